// Ruffle's canvas renderer draws the whole stage again on every frame the movie runs, moved or
// not, and the browser then rasterises the whole canvas in software: a stage standing still
// kept most of a core busy. So the stage canvas's drawing is held for the length of a frame
// (one animation-frame callback) and reaches the canvas only if it would change what is shown:
// a frame that repeats the last one drawn, call for call, from the same state, over sources
// that did not change since, and that begins by covering the whole canvas, is dropped.
// Anything that could make held calls mean something else (another canvas drawn on, a
// gradient, pattern or path changed, a canvas resized, the stage canvas read) first gives the
// canvas what is held, so the order of every call is kept; and what cannot be compared (a
// picture element, pixel data, text) is drawn at once.
"use strict";
(() => {
  const C2D = CanvasRenderingContext2D.prototype;
  const method = {};  // the browser's own methods and accessors, by name
  const getter = {};
  const setter = {};
  // Calls that draw or change the context's state: held within a frame.
  const DRAWS = new Set(["clearRect", "fillRect", "strokeRect", "fill", "stroke", "drawImage", "putImageData",
    "fillText", "strokeText"]);
  const HELD = new Set([...DRAWS, "save", "restore", "scale", "rotate", "translate", "transform", "setTransform",
    "resetTransform", "beginPath", "closePath", "moveTo", "lineTo", "quadraticCurveTo", "bezierCurveTo", "arcTo",
    "rect", "roundRect", "arc", "ellipse", "clip", "setLineDash", "reset"]);
  const PATH = new Set(["closePath", "moveTo", "lineTo", "quadraticCurveTo", "bezierCurveTo", "arcTo", "rect",
    "roundRect", "arc", "ellipse"]);
  // Calls that make something and leave the canvas and the context's state as they were (a
  // pattern takes its picture as the source is when it is made).
  const MAKERS = new Set(["createLinearGradient", "createRadialGradient", "createConicGradient", "createPattern",
    "createImageData"]);

  // Calls that read the stage canvas or the context's state.
  const READS = new Set(["getTransform", "getLineDash", "getImageData", "measureText", "isPointInPath",
    "isPointInStroke", "getContextAttributes", "isContextLost"]);

  const records = new WeakMap();  // a stage context → this frame's calls and the last frame drawn
  const holding = new Set();      // records whose calls are held in this frame
  const touched = new Set();      // records drawn on in this frame
  const kinds = new WeakMap();    // a canvas → the kind of context it gave ("2d", "webgl", ...)
  let inFrame = false;
  let changes = 0;                // counts changes to anything a stage canvas may draw from
  let standing = false;           // the last frame Ruffle drew repeated the one before
  let frameInterval = 0;          // ms between the last two frames Ruffle drew
  let lastFrameAt = 0;
  const STILL_TICK_MIN = 16, STILL_TICK_MAX = 100;  // ms between turns of its loop meanwhile
  const counts = { drawn: 0, dropped: 0 };

  function recordOf(ctx) {
    let r = records.get(ctx);
    if (!r) {
      r = { ctx, calls: [], held: 0, start: null, last: null, broken: false, firstDraw: true, covered: false,
        clips: [], clipped: false, pathEmpty: true, seen: -1, shown: true };
      records.set(ctx, r);
    }
    return r;
  }

  // The state a frame starts from, as the context reads it, with what it cannot read back.
  const STATE = Object.getOwnPropertyNames(C2D).filter((n) => {
    const d = Object.getOwnPropertyDescriptor(C2D, n);
    return d.get && d.set;
  });
  const CLIPPED = 7;  // where stateOf puts whether a clip is in force
  function stateOf(r) {
    const t = method.getTransform.call(r.ctx);
    const values = [t.a, t.b, t.c, t.d, t.e, t.f, r.clips.length, r.clipped, r.pathEmpty,
      method.getLineDash.call(r.ctx).join()];
    for (const name of STATE) values.push(getter[name].call(r.ctx));
    return values;
  }
  const sameMatrix = (a, b) => a instanceof DOMMatrixReadOnly && b instanceof DOMMatrixReadOnly &&
    a.a === b.a && a.b === b.b && a.c === b.c && a.d === b.d && a.e === b.e && a.f === b.f;
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i] || sameMatrix(v, b[i]));

  // The frame's first drawing covers the whole canvas with an opaque colour, or clears it,
  // which on the stage's opaque canvas is opaque black: what the frame draws then does not
  // depend on what was there before.
  function covers(ctx, name, args, clipped) {
    if ((name !== "fillRect" && name !== "clearRect") || clipped) return false;
    if (!method.getTransform.call(ctx).isIdentity) return false;
    const canvas = getter.canvas.call(ctx);
    const [x, y, w, h] = args;
    const left = Math.min(x, x + w), top = Math.min(y, y + h);
    if (!(left <= 0 && top <= 0 && left + Math.abs(w) >= canvas.width && top + Math.abs(h) >= canvas.height)) return false;
    if (name === "clearRect") return method.getContextAttributes.call(ctx).alpha === false;
    const composite = getter.globalCompositeOperation.call(ctx);
    const shadow = getter.shadowBlur.call(ctx) || getter.shadowOffsetX.call(ctx) || getter.shadowOffsetY.call(ctx);
    return getter.globalAlpha.call(ctx) === 1 && (composite === "source-over" || composite === "copy") &&
      getter.filter.call(ctx) === "none" && !shadow && /^#[0-9a-f]{6}$/.test(getter.fillStyle.call(ctx));
  }

  // One call made on the canvas; `clipped` is whether a clip is in force as it is made. A
  // canvas not shown gets no pixels, only the state: Ruffle draws its white default
  // background on its hidden canvas while a movie loads, which the browser would otherwise
  // show, stretched over the window, in the moment between showing the canvas and Ruffle
  // sizing it for the movie's first frame.
  function execute(r, name, args, clipped) {
    if (DRAWS.has(name)) {
      if (r.firstDraw) {
        r.covered = covers(r.ctx, name, args, clipped);
        r.firstDraw = false;
      }
      if (!r.shown) return undefined;
    }
    return name[0] === "=" ? setter[name.slice(1)].call(r.ctx, args[0]) : method[name].apply(r.ctx, args);
  }

  // Gives the canvas the calls held so far, in order, and the rest of the frame's as they come.
  function release(r) {
    let clipped = r.start[CLIPPED];
    const clips = [];
    for (let i = 0; i < 2 * r.held; i += 2) {
      const name = r.calls[i], args = r.calls[i + 1];
      if (name === "save") clips.push(clipped);
      else if (name === "restore" && clips.length) clipped = clips.pop();
      else if (name === "clip") clipped = true;
      try {
        execute(r, name, args, clipped);
      } catch {
        // Made at once it would have failed to its caller and done nothing; so it does nothing now.
      }
    }
    r.held = 0;
    holding.delete(r);
  }

  // Anything held is given to its canvas now; this frame is not compared with the last.
  function releaseAll() {
    for (const r of holding) {
      release(r);
      r.broken = true;
    }
  }
  function changed() {
    changes++;
    releaseAll();
  }

  // A frame is held call by call while it repeats the last one drawn, from the same state.
  function beginFrame(r) {
    touched.add(r);
    r.shown = getter.canvas.call(r.ctx).checkVisibility({ visibilityProperty: true });
    r.start = stateOf(r);
    r.calls = [];
    r.firstDraw = true;
    r.covered = false;
    if (r.last && r.seen === changes && r.clips.length === 0 && same(r.start, r.last.start)) holding.add(r);
  }

  function endFrame() {
    if (holding.size || touched.size) {
      const now = performance.now();
      frameInterval = now - lastFrameAt;
      lastFrameAt = now;
    }
    for (const r of touched) {
      const repeat = holding.has(r) && !r.broken && r.calls.length === r.last.calls.length && r.clips.length === 0;
      if (repeat) {
        r.held = 0;
        counts.dropped++;
      } else {
        if (holding.has(r)) release(r);
        r.last = r.covered && !r.broken && r.shown ? { calls: r.calls, start: r.start } : null;
        counts.drawn++;
      }
      standing = repeat;
      r.calls = [];
      r.broken = false;
      r.seen = changes;
    }
    holding.clear();
    touched.clear();
  }

  const isStage = (ctx) => getter.canvas.call(ctx).isConnected;

  // What a call does to what the context keeps and cannot read back.
  function track(r, name) {
    if (name === "save") r.clips.push(r.clipped);
    else if (name === "restore") { if (r.clips.length) r.clipped = r.clips.pop(); }
    else if (name === "clip") r.clipped = true;
    else if (name === "beginPath") r.pathEmpty = true;
    else if (PATH.has(name)) r.pathEmpty = false;
    else if (name === "reset") forget(r);
  }
  function forget(r) {
    r.clips = [];
    r.clipped = false;
    r.pathEmpty = true;
    r.last = null;
  }

  // A call held until the frame's end must mean then what it meant when it was made, and fail
  // (if it fails) where its caller sees it: a source whose changes are not all seen here, or
  // pixel data, or text (whose faces may load meanwhile), is drawn at once.
  function holdable(name, args) {
    if (name === "putImageData" || name === "fillText" || name === "strokeText") return false;
    if (name !== "drawImage") return true;
    const source = args[0];
    if (!(source instanceof ImageBitmap || source instanceof HTMLCanvasElement || source instanceof OffscreenCanvas)) {
      return false;
    }
    if (!(source.width > 0 && source.height > 0)) return false;
    return source instanceof ImageBitmap || kinds.get(source) === "2d";
  }

  // Every drawing or state call of a 2D context, `name` being "=property" for a property set.
  function call(ctx, name, args) {
    const r = recordOf(ctx);
    const stage = isStage(ctx);
    if (!stage) changed();
    if (!stage || !inFrame || !holdable(name, args)) {
      releaseAll();
      if (stage) {
        if (!touched.has(r)) beginFrame(r);
        holding.delete(r);
        r.broken = true;
      }
      r.last = null;
      if (name[0] !== "=") track(r, name);
      return execute(r, name, args, r.clipped);
    }
    if (!touched.has(r)) beginFrame(r);
    const kept = args.map((a) => (a instanceof DOMMatrixReadOnly ? DOMMatrix.fromMatrix(a) : a));
    const at = r.calls.length;
    r.calls.push(name, kept);
    if (name[0] !== "=") track(r, name);
    if (holding.has(r)) {
      const last = r.last.calls;
      if (at < last.length && last[at] === name && same(kept, last[at + 1])) {
        r.held++;
        return;
      }
      release(r);  // the frame differs from here on
    }
    return execute(r, name, args, r.clipped);
  }

  for (const name of Object.getOwnPropertyNames(C2D)) {
    const d = Object.getOwnPropertyDescriptor(C2D, name);
    if (typeof d.value === "function" && name !== "constructor") {
      method[name] = d.value;
      let wrapped;
      if (HELD.has(name)) {
        wrapped = function (...args) { return call(this, name, args); };
      } else if (name === "createPattern") {  // a pattern of the stage canvas takes it as it is
        wrapped = function (source, ...rest) {
          if (source instanceof HTMLCanvasElement && source.isConnected) releaseAll();
          return d.value.call(this, source, ...rest);
        };
      } else if (MAKERS.has(name)) {
        continue;
      } else if (READS.has(name)) {
        wrapped = function (...args) {
          if (isStage(this)) releaseAll();
          return d.value.apply(this, args);
        };
      } else {  // anything else may draw
        wrapped = function (...args) {
          releaseAll();
          if (isStage(this)) forget(recordOf(this)); else changes++;
          return d.value.apply(this, args);
        };
      }
      Object.defineProperty(C2D, name, { ...d, value: wrapped });
    } else if (d.get) {
      getter[name] = d.get;
      if (d.set) setter[name] = d.set;
      if (name === "canvas") continue;
      Object.defineProperty(C2D, name, {
        ...d,
        get() {
          if (isStage(this)) releaseAll();
          return d.get.call(this);
        },
        set: d.set && function (value) { call(this, `=${name}`, [value]); },
      });
    }
  }

  // Every other thing a stage canvas may draw from tells when it changes.
  function changesOn(proto, names) {
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (!d) continue;
      if (typeof d.value === "function") {
        Object.defineProperty(proto, name, { ...d, value: function (...args) { changed(); return d.value.apply(this, args); } });
      } else if (d.set) {
        Object.defineProperty(proto, name, { ...d, set(value) { changed(); d.set.call(this, value); } });
      }
    }
  }
  const OffscreenC2D = OffscreenCanvasRenderingContext2D.prototype;
  changesOn(OffscreenC2D, Object.getOwnPropertyNames(OffscreenC2D).filter((n) => n !== "constructor" && n !== "canvas" &&
    !MAKERS.has(n)));
  changesOn(CanvasGradient.prototype, ["addColorStop"]);
  changesOn(CanvasPattern.prototype, ["setTransform"]);
  changesOn(Path2D.prototype, Object.getOwnPropertyNames(Path2D.prototype).filter((n) => n !== "constructor"));
  changesOn(HTMLCanvasElement.prototype, ["width", "height", "toDataURL", "toBlob", "transferControlToOffscreen"]);
  changesOn(OffscreenCanvas.prototype, ["width", "height", "convertToBlob", "transferToImageBitmap"]);
  const realImageBitmap = window.createImageBitmap;
  window.createImageBitmap = function (...args) { changed(); return realImageBitmap.apply(this, args); };

  // A canvas resized is cleared and its context's state reset.
  for (const name of ["width", "height"]) {
    const d = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, name);
    Object.defineProperty(HTMLCanvasElement.prototype, name, {
      ...d,
      set(value) {
        d.set.call(this, value);
        const ctx = kinds.get(this) === "2d" ? this.getContext("2d") : null;
        if (ctx) forget(recordOf(ctx));
      },
    });
  }
  for (const proto of [HTMLCanvasElement.prototype, OffscreenCanvas.prototype]) {
    const getContext = proto.getContext;
    proto.getContext = function (kind, ...rest) {
      const ctx = getContext.call(this, kind, ...rest);
      if (ctx && !kinds.has(this)) kinds.set(this, kind === "2d" ? "2d" : String(kind));
      return ctx;
    };
  }

  // While the stage stands still nothing asks the browser for its frames (each one costs its
  // compositors work even when nothing is drawn): Ruffle's loop turns on a timer instead, once
  // a movie frame, until a frame is drawn again or the child moves the mouse or presses a key,
  // which brings the browser's frames back at once.
  const requestFrame = window.requestAnimationFrame.bind(window);
  const cancelFrame = window.cancelAnimationFrame.bind(window);
  const turns = new Map();  // an id given to Ruffle → how to cancel what it is waiting on now
  let ids = 0;
  function run(callback, time) {
    inFrame = true;
    try {
      callback(time);
    } finally {
      inFrame = false;
      endFrame();
    }
  }
  function onFrame(id, callback) {
    const frame = requestFrame((time) => {
      turns.delete(id);
      run(callback, time);
    });
    turns.set(id, { cancel: () => cancelFrame(frame), callback });
  }
  function onTimer(id, callback) {
    const timer = setTimeout(() => {
      turns.delete(id);
      run(callback, performance.now());
    }, Math.min(STILL_TICK_MAX, Math.max(STILL_TICK_MIN, frameInterval)));
    turns.set(id, { cancel: () => clearTimeout(timer), callback, timer: true });
  }
  window.requestAnimationFrame = (callback) => {
    const id = ++ids;
    (standing ? onTimer : onFrame)(id, callback);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    turns.get(id)?.cancel();
    turns.delete(id);
  };
  function wake() {
    standing = false;
    for (const [id, turn] of turns) {
      if (!turn.timer) continue;
      turn.cancel();
      onFrame(id, turn.callback);
    }
  }
  for (const kind of ["pointermove", "pointerdown", "pointerup", "wheel", "keydown", "keyup"]) {
    window.addEventListener(kind, wake, { capture: true, passive: true });
  }
  window.stageRedraws = () => ({ ...counts });
})();
