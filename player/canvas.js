// The one place the page's 2D canvases are hooked. Every call on the stage's context (the one
// Ruffle draws the movie on) runs down the layers in ORDER (below), each passing it on to the
// next, the last to the browser; everything else a stage may draw from, or that reads the
// stage, is told to every layer, in the same order. The layers' files may load in any order
// after this one; each joins with stageCanvas.layer(name, layer).
//
// The stage's context is the one asked for with an alpha setting on a page's canvas: Ruffle
// asks so for its stage, and with none for its pictures' canvases. The latest is the stage.
//
// A layer is an object with any of these hooks, each called on every layer that has it, top first:
//   call(name, args, next)  a call on the stage's context, `name` "=property" for a property set
//                           (not one that only makes a gradient or pattern); next(name, args)
//                           gives it to the layer below; what it returns goes to the caller
//   reading()               a property of the stage's context is about to be read
//   stageFound(ctx)         the stage's context, as Ruffle first asks for it
//   made(object, how)       a gradient, pattern or path made: how is {kind: "gradient", made, args},
//                           {kind: "pattern", source, repetition} or {kind: "path", args}
//   altering(object, name, args)  about to change something the stage may draw from: another
//                           canvas drawn on or resized, a gradient's stops, a pattern's transform, a
//                           path; `name` and `args` are the call (a size: "width" or "height")
//   altered(object, name, args)   the same, once made (not told if the change failed)
//   stageRead(what)         the stage's pixels about to be read other than through its context
//                           (a picture or pattern of it, toDataURL, toBlob), `what` for the log
//   resized()               the stage's canvas was resized: cleared, its context's state reset
//   frameStarted(), frameEnded()  around one turn of Ruffle's loop (pace.js); frameEnded()
//                           returns, if the stage was drawn on, whether its frame repeated the last
"use strict";
(() => {
  // The layers, top first (a layer missing, as bands.js is when its first line fails, is left
  // out), and what else each offers, as stageCanvas.layers.NAME:
  const ORDER = [
    "redraw",  // redraw.js: what of a frame reaches the canvas (a frame that repeats the last is
               // dropped); drawNextWhole(), counts() → {drawn, dropped}
    "bands",   // bands.js: what rasterises it, the page's thread or workers in bands; rate(frames
               // a second), told by page.js; counts() → the mode and what it did, or null
    "caret",   // caret.js: where the movie's text caret was last drawn (it only looks: no call
               // hook); where(), forget(), for ime.js
  ];

  const C2D = CanvasRenderingContext2D.prototype;
  const OffscreenC2D = OffscreenCanvasRenderingContext2D.prototype;
  const RealPath2D = window.Path2D;

  // The browser's own methods and accessors of a 2D context, by name.
  const own = { method: {}, get: {}, set: {} };
  for (const name of Object.getOwnPropertyNames(C2D)) {
    const d = Object.getOwnPropertyDescriptor(C2D, name);
    if (typeof d.value === "function") own.method[name] = d.value;
    else if (d.get) { own.get[name] = d.get; if (d.set) own.set[name] = d.set; }
  }
  // The state a context keeps that can be read back: the properties with a setter.
  const STATE = Object.keys(own.set);
  // Calls that draw, and those that change the state or the current path without drawing.
  const DRAWS = new Set(["clearRect", "fillRect", "strokeRect", "fill", "stroke", "drawImage", "putImageData",
    "fillText", "strokeText"]);
  const PATH = new Set(["closePath", "moveTo", "lineTo", "quadraticCurveTo", "bezierCurveTo", "arcTo", "rect",
    "roundRect", "arc", "ellipse"]);
  const STATE_CALLS = new Set(["save", "restore", "scale", "rotate", "translate", "transform", "setTransform",
    "resetTransform", "beginPath", "clip", "setLineDash", "reset", ...PATH]);
  // Calls that make a gradient or a pattern, leaving the canvas and the state as they were.
  const MAKERS = new Set(["createLinearGradient", "createRadialGradient", "createConicGradient", "createPattern"]);
  // Calls that read the canvas or the state and change neither.
  const READS = new Set(["getTransform", "getLineDash", "getImageData", "measureText", "isPointInPath",
    "isPointInStroke", "getContextAttributes", "isContextLost"]);
  // Pixel data made blank, from nothing of the canvas: not hooked.
  const INERT = new Set(["constructor", "createImageData"]);

  const layers = {};  // by name, as registered
  let chain = [];     // the registered layers, in ORDER
  let enter = null;   // the top layer's call, or the browser's
  let stage = null;   // { ctx, canvas } once Ruffle has asked for it
  const kinds = new WeakMap();  // a canvas → the kind of context it gave ("2d", "webgl", ...)

  const isStage = (ctx) => stage !== null && stage.ctx === ctx;
  const isStageCanvas = (canvas) => stage !== null && stage.canvas === canvas;
  const browserCall = (ctx) => (name, args) =>
    (name[0] === "=" ? own.set[name.slice(1)].call(ctx, args[0]) : own.method[name].apply(ctx, args));
  function tell(hook, ...args) {
    for (const layer of chain) layer[hook]?.(...args);
  }
  // The stage's calls enter the top layer; each layer's next is the call of the one below it.
  function link() {
    chain = ORDER.filter((name) => layers[name]).map((name) => layers[name]);
    let next = stage ? browserCall(stage.ctx) : null;
    for (const layer of chain.slice().reverse()) {
      if (!layer.call || !next) continue;
      const below = next;
      next = (name, args) => layer.call(name, args, below);
    }
    enter = next;
  }

  // ---- the 2D context ---------------------------------------------------------------------
  for (const name of Object.getOwnPropertyNames(C2D)) {
    const d = Object.getOwnPropertyDescriptor(C2D, name);
    if (typeof d.value === "function" && !INERT.has(name)) {
      const browser = d.value;
      let wrapped;
      if (MAKERS.has(name)) {
        wrapped = made(browser, name);
      } else if (READS.has(name)) {
        wrapped = function (...args) { return isStage(this) ? enter(name, args) : browser.apply(this, args); };
      } else {
        wrapped = function (...args) {
          if (isStage(this)) return enter(name, args);
          if (name === "drawImage" && isStageCanvas(args[0])) tell("stageRead", "a picture of the stage");
          return alter(own.get.canvas.call(this), name, args, () => browser.apply(this, args));
        };
      }
      Object.defineProperty(C2D, name, { ...d, value: wrapped });
    } else if (d.get && name !== "canvas") {
      Object.defineProperty(C2D, name, {
        ...d,
        get() {
          if (isStage(this)) tell("reading");
          return d.get.call(this);
        },
        set: d.set && function (value) {
          if (isStage(this)) enter(`=${name}`, [value]);
          else d.set.call(this, value);
        },
      });
    }
  }
  for (const name of Object.getOwnPropertyNames(OffscreenC2D)) {
    const d = Object.getOwnPropertyDescriptor(OffscreenC2D, name);
    if (typeof d.value !== "function" || INERT.has(name) || READS.has(name)) continue;
    const browser = d.value;
    const wrapped = MAKERS.has(name) ? made(browser, name) : function (...args) {
      return alter(this.canvas, name, args, () => browser.apply(this, args));
    };
    Object.defineProperty(OffscreenC2D, name, { ...d, value: wrapped });
  }
  // A gradient or a pattern, told as it is made.
  function made(browser, name) {
    if (name !== "createPattern") {
      return function (...args) {
        const gradient = browser.apply(this, args);
        tell("made", gradient, { kind: "gradient", made: name, args });
        return gradient;
      };
    }
    return function (source, repetition) {
      if (isStageCanvas(source)) tell("stageRead", "a pattern of the stage");
      const pattern = browser.call(this, source, repetition);
      if (pattern) tell("made", pattern, { kind: "pattern", source, repetition });
      return pattern;
    };
  }

  // ---- what else a stage draws from ----------------------------------------------------------
  // A change the layers hear of before it is made, and once it is made (not if it fails).
  function alter(object, name, args, change) {
    tell("altering", object, name, args);
    const result = change();
    tell("altered", object, name, args);
    return result;
  }
  function altering(proto, name) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, { ...d, value: function (...args) {
      return alter(this, name, args, () => d.value.apply(this, args));
    } });
  }
  altering(CanvasGradient.prototype, "addColorStop");
  altering(CanvasPattern.prototype, "setTransform");
  for (const name of Object.getOwnPropertyNames(RealPath2D.prototype)) {
    if (name !== "constructor" && typeof RealPath2D.prototype[name] === "function") altering(RealPath2D.prototype, name);
  }
  function Path2D(...args) {
    const path = new RealPath2D(...args);
    tell("made", path, { kind: "path", args });
    return path;
  }
  Path2D.prototype = RealPath2D.prototype;
  window.Path2D = Path2D;
  altering(HTMLCanvasElement.prototype, "transferControlToOffscreen");
  altering(OffscreenCanvas.prototype, "transferToImageBitmap");  // which clears the canvas

  // A canvas resized is cleared and its context's state reset.
  for (const proto of [HTMLCanvasElement.prototype, OffscreenCanvas.prototype]) {
    for (const name of ["width", "height"]) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      Object.defineProperty(proto, name, { ...d, set(value) {
        alter(this, name, [value], () => d.set.call(this, value));
        if (isStageCanvas(this)) tell("resized");
      } });
    }
  }
  // The stage read whole.
  for (const name of ["toDataURL", "toBlob"]) {
    const browser = HTMLCanvasElement.prototype[name];
    HTMLCanvasElement.prototype[name] = function (...args) {
      if (isStageCanvas(this)) tell("stageRead", name);
      return browser.apply(this, args);
    };
  }
  const createImageBitmap = window.createImageBitmap;
  window.createImageBitmap = function (source, ...rest) {
    if (isStageCanvas(source)) tell("stageRead", "a picture of the stage");
    return createImageBitmap.call(this, source, ...rest);
  };

  // The stage's canvas is drawn desynchronized: the browser otherwise copies the whole bitmap
  // for its compositor on every frame that draws on it, however small the part drawn
  // (docs/player.md, "The stage canvas drawn desynchronized"). Its pictures' canvases stay as
  // they are, read by the stage's drawing.
  const asksForStage = (canvas, kind, options) => canvas instanceof HTMLCanvasElement && kind === "2d" &&
    options !== null && typeof options === "object" && "alpha" in options;
  for (const proto of [HTMLCanvasElement.prototype, OffscreenCanvas.prototype]) {
    const getContext = proto.getContext;
    proto.getContext = function (kind, options, ...rest) {
      const forStage = asksForStage(this, kind, options);
      const ctx = getContext.call(this, kind, forStage ? { ...options, desynchronized: true } : options, ...rest);
      if (ctx && !kinds.has(this)) kinds.set(this, kind === "2d" ? "2d" : String(kind));
      if (ctx && forStage && !isStage(ctx)) {
        stage = { ctx, canvas: this };
        link();
        tell("stageFound", ctx);
      }
      return ctx;
    };
  }

  // One turn of Ruffle's loop (pace.js): whether the stage was drawn on, and whether its frame
  // repeated the one before.
  function frame(callback, time) {
    tell("frameStarted");
    let drawn = false, repeated = false;
    try {
      callback(time);
    } finally {
      for (const layer of chain) {
        const verdict = layer.frameEnded?.();
        if (verdict !== undefined) drawn = true;
        if (verdict === true) repeated = true;
      }
    }
    return { drawn, repeated };
  }

  // What the layers, pace.js (which adds pace(frames a second)) and page.js share.
  window.stageCanvas = {
    layer(name, layer) {  // joins the chain at its place in ORDER
      if (!ORDER.includes(name)) throw new Error(`no layer ${name} in the order`);
      layers[name] = layer;
      link();
    },
    layers,
    own,    // the browser's own methods and accessors of a 2D context
    frame,  // one turn of Ruffle's loop
    STATE, DRAWS, PATH, STATE_CALLS, READS,
    kindOf: (canvas) => kinds.get(canvas),  // the kind of context a canvas gave, if any
    covers,
  };

  // The first drawing of a frame covers the whole canvas with an opaque colour, or clears it,
  // which on the stage's opaque canvas is opaque black: what the frame draws then depends on
  // nothing drawn before; not where `clipped` (the caller knows of a clip that may be in force).
  function covers(ctx, name, args, clipped) {
    if ((name !== "fillRect" && name !== "clearRect") || clipped) return false;
    if (!own.method.getTransform.call(ctx).isIdentity) return false;
    const canvas = own.get.canvas.call(ctx);
    const [x, y, w, h] = args;
    const left = Math.min(x, x + w), top = Math.min(y, y + h);
    if (!(left <= 0 && top <= 0 && left + Math.abs(w) >= canvas.width && top + Math.abs(h) >= canvas.height)) {
      return false;
    }
    if (name === "clearRect") return own.method.getContextAttributes.call(ctx).alpha === false;
    const get = (prop) => own.get[prop].call(ctx);
    const shadow = get("shadowBlur") || get("shadowOffsetX") || get("shadowOffsetY");
    const composite = get("globalCompositeOperation");
    return get("globalAlpha") === 1 && (composite === "source-over" || composite === "copy") &&
      get("filter") === "none" && !shadow && /^#[0-9a-f]{6}$/.test(get("fillStyle"));
  }
})();
