// Ruffle's canvas renderer draws the whole stage again on every frame the movie runs, moved or
// not, and the browser then rasterises the whole canvas in software: a stage standing still
// kept most of a core busy. So the stage canvas's drawing is held for the length of a frame
// (one animation-frame callback) and reaches the canvas only if it would change what is shown:
// a frame that repeats the last one drawn, call for call, from the same state, over sources
// that did not change since, and that begins by covering the whole canvas, is dropped.
// Anything that could make held calls mean something else (another canvas drawn on, a
// gradient, pattern or path changed, a canvas resized, the stage canvas read) first gives the
// canvas what is held, so the order of every call is kept; and what cannot be compared (a
// picture element, pixel data, text) is drawn at once. A frame that differs from the last
// only in part is drawn under a clip of the part that changed: the bounds, on the canvas, of
// each call from the first that differs, in both frames (a counter changing redrew the whole
// stage, and the browser rasterised and composited all of it).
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
  const counts = { drawn: 0, dropped: 0, clipped: 0, clippedArea: 0 };

  function recordOf(ctx) {
    let r = records.get(ctx);
    if (!r) {
      r = { ctx, calls: [], held: 0, start: null, last: null, broken: false, firstDraw: true, covered: false,
        clips: [], clipped: false, pathEmpty: true, seen: -1, shown: true, boxes: [], diverged: null,
        sim: null, taint: null, taintStack: null, damaged: null };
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
  const PATH_EMPTY = 8;  // ... whether the current path is empty
  const STATE_AT = 10;  // ... and from where, the properties in STATE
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

  // ---- where each call draws, on the canvas ----------------------------------------------
  // A box is [left, top, right, bottom] in canvas pixels; ALL where it cannot be told; null
  // for a call that draws nothing. Matrices are [a, b, c, d, e, f], as the context's.
  const ALL = "all";
  const IDENTITY = [1, 0, 0, 1, 0, 0];
  const MARGIN = 2;  // antialiasing
  const multiply = (m, n) => [m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3], m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]];
  const finite = (args) => args.every((a) => typeof a === "number" && Number.isFinite(a));
  function matrixOf(init) {  // a DOMMatrix2DInit, as setTransform and addPath take it
    if (init == null) return IDENTITY;
    const pick = (short, long, fallback) => init[short] ?? init[long] ?? fallback;
    return [pick("a", "m11", 1), pick("b", "m12", 0), pick("c", "m21", 0), pick("d", "m22", 1),
      pick("e", "m41", 0), pick("f", "m42", 0)];
  }
  function extend(box, m, xs, ys) {
    const out = box ? box.slice() : [Infinity, Infinity, -Infinity, -Infinity];
    for (let i = 0; i < xs.length; i++) {
      const x = m[0] * xs[i] + m[2] * ys[i] + m[4], y = m[1] * xs[i] + m[3] * ys[i] + m[5];
      if (!Number.isFinite(x) || !Number.isFinite(y)) return ALL;
      out[0] = Math.min(out[0], x); out[1] = Math.min(out[1], y);
      out[2] = Math.max(out[2], x); out[3] = Math.max(out[3], y);
    }
    return out;
  }
  const corners = (box, m) => (box === ALL ? ALL : box && extend(null, m, [box[0], box[2], box[0], box[2]],
    [box[1], box[1], box[3], box[3]]));
  const grow = (box, by) => (box === ALL || !box ? box : [box[0] - by, box[1] - by, box[2] + by, box[3] + by]);
  function union(a, b) {
    if (a === ALL || b === ALL) return ALL;
    if (!a || !b) return a || b;
    return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
  }

  // Where a call adding to a path puts its points (control points too: the curve lies within
  // them), as x and y lists; null for a call whose arguments the browser ignores.
  function pathPoints(name, a) {
    if (name === "arcTo") return ALL;  // its tangent points may lie past the points it is given
    if (!finite(a.slice(0, name === "roundRect" ? 4 : a.length).filter((v) => typeof v === "number"))) return null;
    switch (name) {
      case "moveTo": case "lineTo": return [[a[0]], [a[1]]];
      case "quadraticCurveTo": return [[a[0], a[2]], [a[1], a[3]]];
      case "bezierCurveTo": return [[a[0], a[2], a[4]], [a[1], a[3], a[5]]];
      case "rect": case "roundRect": return [[a[0], a[0] + a[2]], [a[1], a[1] + a[3]]];
      case "arc": return [[a[0] - a[2], a[0] + a[2]], [a[1] - a[2], a[1] + a[2]]];
      case "ellipse": {
        const r = Math.max(Math.abs(a[2]), Math.abs(a[3]));
        return [[a[0] - r, a[0] + r], [a[1] - r, a[1] + r]];
      }
      default: return [[], []];  // closePath
    }
  }

  // The bounds of each Path2D, in its own coordinates, from the calls that made it; a path
  // made from a string has none that can be told.
  const pathBoxes = new WeakMap();
  const RealPath2D = window.Path2D;
  function Path2D(...args) {
    const path = new RealPath2D(...args);
    if (args.length) pathBoxes.set(path, args[0] instanceof RealPath2D ? pathBoxes.get(args[0]) ?? null : ALL);
    return path;
  }
  Path2D.prototype = RealPath2D.prototype;
  window.Path2D = Path2D;
  function addToPath(path, name, args) {
    let box = pathBoxes.get(path) ?? null;
    if (box === ALL) return;
    if (name === "addPath") {
      const added = args[0] instanceof RealPath2D ? pathBoxes.get(args[0]) ?? null : ALL;
      box = union(box, corners(added, matrixOf(args[1])));
    } else {
      const points = pathPoints(name, args);
      if (points === ALL) box = ALL;
      else if (points) box = extend(box, IDENTITY, points[0], points[1]);
    }
    pathBoxes.set(path, box);
  }

  // What the context's state would be after the calls made so far, held ones included: the
  // transform, what widens a drawing, the save stack; and the current path's bounds on the canvas.
  const SIM_STATE = ["lineWidth", "lineJoin", "miterLimit", "shadowBlur", "shadowOffsetX", "shadowOffsetY",
    "filter", "globalCompositeOperation"];
  // Compositing that changes the canvas outside what is drawn.
  const UNBOUNDED = new Set(["source-in", "source-out", "destination-in", "destination-atop", "copy"]);
  function startSim(r) {
    const props = {};
    for (const name of SIM_STATE) props[name] = r.start[STATE_AT + STATE.indexOf(name)];
    // A path left by the last frame is not followed: a frame that uses it is drawn whole.
    const startPath = !r.start[PATH_EMPTY];
    r.sim = { m: r.start.slice(0, 6), props, stack: [], path: startPath ? ALL : null, startPath, sound: true };
  }
  function simulate(r, name, args) {
    const sim = r.sim;
    if (!sim) return;
    const m = sim.m;
    if (name[0] === "=") {
      const prop = name.slice(1);
      // A value the context refuses leaves the one before (any filter but "none" is taken as
      // one: a drawing under it is drawn whole).
      if (prop in sim.props && (prop === "filter" || takes(prop, args[0]))) sim.props[prop] = args[0];
      return;
    }
    switch (name) {
      case "save": sim.stack.push({ m, props: { ...sim.props } }); return;
      case "restore":
        if (!sim.stack.length) { sim.sound = false; return; }  // it would undo a state from before the frame
        ({ m: sim.m, props: sim.props } = sim.stack.pop());
        return;
      case "reset": sim.sound = false; return;
      case "setTransform":
        if (args.length <= 1 || finite(args)) sim.m = args.length <= 1 ? matrixOf(args[0]) : args.slice(0, 6);
        return;
      case "resetTransform": sim.m = IDENTITY; return;
      case "transform": if (finite(args)) sim.m = multiply(m, args.slice(0, 6)); return;
      case "translate": if (finite(args)) sim.m = multiply(m, [1, 0, 0, 1, args[0], args[1]]); return;
      case "scale": if (finite(args)) sim.m = multiply(m, [args[0], 0, 0, args[1], 0, 0]); return;
      case "rotate": {
        const [cos, sin] = [Math.cos(args[0]), Math.sin(args[0])];
        if (finite(args)) sim.m = multiply(m, [cos, sin, -sin, cos, 0, 0]);
        return;
      }
      case "beginPath": sim.path = null; sim.startPath = false; return;
      default:
        if (sim.startPath && (PATH.has(name) || name === "clip" || ((name === "fill" || name === "stroke") &&
          !(args[0] instanceof RealPath2D)))) sim.sound = false;
        if (PATH.has(name)) {
          const points = pathPoints(name, args);
          if (points === ALL) sim.path = ALL;
          else if (points && sim.path !== ALL) sim.path = extend(sim.path, m, points[0], points[1]);
        }
    }
  }
  // The most a length grows under the transform: its largest singular value.
  function stretch(m) {
    const sum = m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3], det = m[0] * m[3] - m[1] * m[2];
    return Math.sqrt((sum + Math.sqrt(Math.max(0, sum * sum - 4 * det * det))) / 2);
  }
  function strokeWidening(sim) {
    const p = sim.props;
    return (p.lineWidth / 2) * stretch(sim.m) * (p.lineJoin === "miter" ? Math.max(1, p.miterLimit) : 1);
  }
  function boxOf(r, name, args) {
    const sim = r.sim;
    if (!sim || !sim.sound) return ALL;
    const p = sim.props;
    if (UNBOUNDED.has(p.globalCompositeOperation) || p.filter !== "none" || p.shadowBlur || p.shadowOffsetX ||
      p.shadowOffsetY) return ALL;
    const m = sim.m;
    let box;
    switch (name) {
      case "fillRect": case "clearRect": case "strokeRect":
        if (!finite(args.slice(0, 4))) return null;
        box = corners([args[0], args[1], args[0] + args[2], args[1] + args[3]], m);
        return grow(box, MARGIN + (name === "strokeRect" ? strokeWidening(sim) : 0));
      case "fill": case "stroke":
        box = args[0] instanceof RealPath2D ? corners(pathBoxes.get(args[0]) ?? null, m) : sim.path;
        return grow(box, MARGIN + (name === "stroke" ? strokeWidening(sim) : 0));
      case "drawImage": {
        const [source] = args;
        const d = args.length >= 9 ? args.slice(5, 9) : args.length >= 5 ? args.slice(1, 5) :
          [args[1], args[2], source.width, source.height];
        if (!finite(d)) return null;
        return grow(corners([d[0], d[1], d[0] + d[2], d[1] + d[3]], m), MARGIN);
      }
      default: return ALL;
    }
  }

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

  // Gives the canvas the calls held so far, in order, and the rest of the frame's as they come;
  // without `drawing`, only what they do to the state (a frame that repeats the last one's
  // drawing from a state set apart).
  function release(r, drawing = true) {
    let clipped = r.start[CLIPPED];
    const clips = [];
    for (let i = 0; i < 2 * r.held; i += 2) {
      const name = r.calls[i], args = r.calls[i + 1];
      if (!drawing && DRAWS.has(name)) continue;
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
    r.boxes = [];
    r.diverged = null;
    r.firstDraw = true;
    r.covered = false;
    if (r.clips.length === 0) startSim(r); else r.sim = null;  // a save from before the frame: not followed
    r.pending = null;
    if (r.last && r.seen === changes && r.clips.length === 0) {
      const apart = startsApart(r.start, r.last.start);
      if (apart) holding.add(r);
      if (apart && apart.size) r.pending = apart;
    }
    r.startedApart = r.pending !== null;
  }

  // What of the state a frame starts from differs from where the last frame started: the
  // transform and the properties, each of which the frame may set before anything reads it
  // (Ruffle leaves the transform of the last shape it drew, and sets its own for the next
  // frame's first); null where anything else differs.
  function startsApart(a, b) {
    if (a.length !== b.length) return null;
    const apart = new Set();
    for (let i = 0; i < a.length; i++) {
      if (a[i] === b[i] || sameMatrix(a[i], b[i])) continue;
      if (i < 6) apart.add("transform");
      else if (i >= STATE_AT) apart.add(STATE[i - STATE_AT]);
      else return null;  // the save depth, a clip, the current path, the line dash
    }
    return apart;
  }
  // Whether a call reads a part of the state that differs from the last frame's: any drawing
  // reads it all, a save keeps it, and a transform made relative or a path's points read the
  // transform.
  function readsApart(r, name) {
    if (DRAWS.has(name) || name === "save") return true;
    return r.pending.has("transform") && ((TRANSFORMS.has(name) && !setsWhole(name, [])) || PATH.has(name));
  }
  // The part of the state a call sets whole, to a value the context takes, or null.
  function setsWhole(name, args) {
    if (name === "resetTransform" || (name === "setTransform" && (args.length <= 1 || finite(args)))) return "transform";
    return name[0] === "=" && takes(name.slice(1), args[0]) ? name.slice(1) : null;
  }
  const TRANSFORMS = new Set(["setTransform", "resetTransform", "transform", "translate", "scale", "rotate"]);

  // From its first call that differs from the last frame's, a frame can be drawn under a clip
  // of what the calls from there draw, in this frame and in the last: the rest of the canvas
  // shows what the last frame drew there, the same calls from the same state. So the frame is
  // held to its end, when that part is known.
  const MOST_DAMAGED = 0.5;  // of the canvas: more is drawn whole
  function damageable(r) {
    return r.last.boxes !== null && r.sim !== null && !r.start[CLIPPED];
  }
  // From the first call that differs, a call draws what the last frame's drew at its place
  // when it repeats that call and nothing it may read has differed since. What differed (a
  // property, the transform, the path, or anything else: "all") taints every call that
  // follows until a repeated call sets it whole again, to a value the context takes.
  function follow(r, name, args, repeats) {
    const taint = r.taint;
    r.damaged.push(!repeats || taint.size > 0);
    if (!repeats) {
      if (name[0] === "=") taint.add(name.slice(1));
      else if (TRANSFORMS.has(name)) taint.add("transform");
      else if (PATH.has(name) || name === "beginPath") taint.add("path");
      else if (!DRAWS.has(name)) taint.add("all");  // save, restore, clip, a line dash
      return;
    }
    const whole = setsWhole(name, args);
    if (whole) taint.delete(whole);
    else if (name === "beginPath") taint.delete("path");
    else if (PATH.has(name) && taint.has("transform")) taint.add("path");
    else if (name === "clip" && (taint.has("path") || taint.has("transform"))) taint.add("all");
    else if (name === "save") r.taintStack.push(new Set(taint));
    else if (name === "restore") {
      const kept = r.taintStack.pop() ?? new Set(["all"]);
      for (const t of ["path", "all"]) if (taint.has(t)) kept.add(t);
      r.taint = kept;
    }
  }
  // Whether the context takes a value for a property (a value it refuses leaves the one before).
  const ALPHA = (v) => v >= 0 && v <= 1, POSITIVE = (v) => v > 0, NOT_NEGATIVE = (v) => v >= 0, ANY = () => true;
  const NUMBERS = { globalAlpha: ALPHA, lineWidth: POSITIVE, miterLimit: POSITIVE, shadowBlur: NOT_NEGATIVE,
    shadowOffsetX: ANY, shadowOffsetY: ANY, lineDashOffset: ANY };
  const COMPOSITES = new Set(["source-over", "source-in", "source-out", "source-atop", "destination-over",
    "destination-in", "destination-out", "destination-atop", "lighter", "copy", "xor", "multiply", "screen", "overlay",
    "darken", "lighten", "color-dodge", "color-burn", "hard-light", "soft-light", "difference", "exclusion", "hue",
    "saturation", "color", "luminosity"]);
  const colours = new Map();  // a colour's text → whether it is one
  function takes(prop, v) {
    if (typeof v === "boolean") return true;
    if (typeof v === "number") return Number.isFinite(v) && prop in NUMBERS && NUMBERS[prop](v);
    if (prop === "fillStyle" || prop === "strokeStyle") {
      if (v instanceof CanvasGradient || v instanceof CanvasPattern) return true;
    }
    if (typeof v !== "string") return false;
    if (prop === "globalCompositeOperation") return COMPOSITES.has(v);
    if (prop === "lineJoin") return v === "round" || v === "bevel" || v === "miter";
    if (prop !== "fillStyle" && prop !== "strokeStyle" && prop !== "shadowColor") return false;
    if (!colours.has(v)) {
      if (colours.size > 1000) colours.clear();
      colours.set(v, CSS.supports("color", v) && !/currentcolor/i.test(v));
    }
    return colours.get(v);
  }

  // The parts of the canvas the calls from the first that differs draw on, in this frame and
  // the last, as a few rectangles in whole pixels (boxes that meet or come near are one), or
  // ALL: where a reach cannot be told, or what is left would be too much to be worth a clip.
  const MOST_PARTS = 6, NEAR = 8;
  function damage(r) {
    let parts = [];
    const here = r.boxes, before = r.last.boxes;
    for (let i = r.diverged; i < Math.max(here.length, before.length); i++) {
      if (i < here.length && !r.damaged[i - r.diverged]) continue;
      for (const box of [here[i], before[i]]) {
        if (box === ALL) return ALL;
        if (box) parts = addPart(parts, box);
      }
    }
    if (!r.sim.sound || r.sim.startPath || r.clips.length || r.clipped) return ALL;
    const canvas = getter.canvas.call(r.ctx);
    parts = parts.map((b) => [Math.max(0, Math.floor(b[0])), Math.max(0, Math.floor(b[1])),
      Math.min(canvas.width, Math.ceil(b[2])), Math.min(canvas.height, Math.ceil(b[3]))])
      .filter((b) => b[2] > b[0] && b[3] > b[1]);
    const area = parts.reduce((sum, b) => sum + areaOf(b), 0);
    return area > MOST_DAMAGED * canvas.width * canvas.height ? ALL : parts;
  }
  const areaOf = (b) => (b[2] - b[0]) * (b[3] - b[1]);
  const near = (a, b) => a[0] - NEAR <= b[2] && b[0] - NEAR <= a[2] && a[1] - NEAR <= b[3] && b[1] - NEAR <= a[3];
  function addPart(parts, box) {
    let merged = box;
    let rest = parts;
    for (let joined = true; joined;) {  // a union may come near another part
      joined = false;
      const next = [];
      for (const p of rest) {
        if (near(p, merged)) { merged = union(p, merged); joined = true; } else next.push(p);
      }
      rest = next;
    }
    rest.push(merged);
    while (rest.length > MOST_PARTS) {  // the two whose union adds least are one
      let best = null;
      for (let i = 0; i < rest.length; i++) {
        for (let j = i + 1; j < rest.length; j++) {
          const u = union(rest[i], rest[j]), cost = areaOf(u) - areaOf(rest[i]) - areaOf(rest[j]);
          if (!best || cost < best.cost) best = { i, j, u, cost };
        }
      }
      rest = rest.filter((_, k) => k !== best.i && k !== best.j).concat([best.u]);
    }
    return rest;
  }
  // The held frame drawn under a clip of `parts`; the state it leaves is kept once the clip is off.
  function releaseClipped(r, parts) {
    const ctx = r.ctx;
    method.save.call(ctx);
    method.resetTransform.call(ctx);
    method.beginPath.call(ctx);
    for (const b of parts) method.rect.call(ctx, b[0], b[1], b[2] - b[0], b[3] - b[1]);
    method.clip.call(ctx);
    method.beginPath.call(ctx);
    method.setTransform.call(ctx, ...r.start.slice(0, 6));
    release(r);
    const transform = method.getTransform.call(ctx), dash = method.getLineDash.call(ctx);
    const values = STATE.map((name) => getter[name].call(ctx));
    method.restore.call(ctx);
    method.setTransform.call(ctx, transform);
    method.setLineDash.call(ctx, dash);
    STATE.forEach((name, i) => setter[name].call(ctx, values[i]));
    counts.clipped++;
    counts.clippedArea += parts.reduce((sum, b) => sum + areaOf(b), 0) / (ctx.canvas.width * ctx.canvas.height);
  }

  function endFrame() {
    if (holding.size || touched.size) {
      const now = performance.now();
      frameInterval = now - lastFrameAt;
      lastFrameAt = now;
    }
    for (const r of touched) {
      const repeat = holding.has(r) && !r.broken && r.diverged === null && r.calls.length === r.last.calls.length &&
        r.clips.length === 0;
      if (repeat) {
        if (r.startedApart) release(r, false);  // nothing drawn differs; the state it leaves may
        else r.held = 0;
        counts.dropped++;
      } else {
        if (holding.has(r)) {
          const parts = r.diverged === null ? ALL : damage(r);
          if (parts === ALL) release(r);
          else releaseClipped(r, parts);
        }
        const sound = r.sim !== null && r.sim.sound;
        r.last = r.covered && !r.broken && r.shown ? { calls: r.calls, start: r.start, boxes: sound ? r.boxes : null } :
          null;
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
  // pixel data, or text (whose faces may load meanwhile), is drawn at once, and so is a reset.
  function holdable(name, args) {
    if (name === "putImageData" || name === "fillText" || name === "strokeText" || name === "reset") return false;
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
        simulate(r, name, args);
      }
      r.last = null;
      if (name[0] !== "=") track(r, name);
      return execute(r, name, args, r.clipped);
    }
    if (!touched.has(r)) beginFrame(r);
    const kept = args.map((a) => (a instanceof DOMMatrixReadOnly ? DOMMatrix.fromMatrix(a) : a));
    const at = r.calls.length;
    r.calls.push(name, kept);
    r.boxes.push(DRAWS.has(name) ? boxOf(r, name, kept) : null);
    simulate(r, name, kept);
    const depth = r.clips.length;  // saves open in the frame before this call
    if (name[0] !== "=") track(r, name);
    if (holding.has(r)) {
      const last = r.last.calls;
      const repeats = at < last.length && last[at] === name && same(kept, last[at + 1]);
      if (r.diverged !== null) {
        follow(r, name, kept, repeats);
        r.held++;
        return;
      }
      if (repeats && !(r.pending && readsApart(r, name))) {
        if (r.pending) {
          r.pending.delete(setsWhole(name, kept));
          if (!r.pending.size) r.pending = null;
        }
        r.held++;
        return;
      }
      if (damageable(r)) {  // the frame differs from here: held to its end, to be drawn in part
        r.diverged = at / 2;
        r.taint = new Set(r.pending || []);
        r.taintStack = Array.from({ length: depth }, () => new Set());  // what the repeated calls saved
        r.damaged = [];
        follow(r, name, kept, repeats);
        r.held++;
        return;
      }
      release(r);  // drawn whole, as it comes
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
  for (const name of Object.getOwnPropertyNames(RealPath2D.prototype)) {
    const d = Object.getOwnPropertyDescriptor(RealPath2D.prototype, name);
    if (name === "constructor" || typeof d.value !== "function") continue;
    Object.defineProperty(RealPath2D.prototype, name, { ...d, value: function (...args) {
      changed();
      addToPath(this, name, args);
      return d.value.apply(this, args);
    } });
  }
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
  // The stage's canvas is drawn desynchronized: the browser otherwise copies the whole bitmap
  // for its compositor on every frame that draws on it (7.7 MB at 1600 × 1200), however small
  // the part drawn. Ruffle asks for its stage's context with an alpha setting, and for its
  // pictures' canvases with none; those stay as they are, read by the stage's drawing.
  const desynchronized = (canvas, kind, options) =>
    canvas instanceof HTMLCanvasElement && kind === "2d" && options !== null && typeof options === "object" &&
      "alpha" in options ?
      {...options, desynchronized: true} : options;
  for (const proto of [HTMLCanvasElement.prototype, OffscreenCanvas.prototype]) {
    const getContext = proto.getContext;
    proto.getContext = function (kind, options, ...rest) {
      const ctx = getContext.call(this, kind, desynchronized(this, kind, options), ...rest);
      if (ctx && !kinds.has(this)) kinds.set(this, kind === "2d" ? "2d" : String(kind));
      return ctx;
    };
  }

  // Ruffle's loop turns on the browser's animation frames, 60 a second, whatever the movie's
  // rate; each costs the browser's compositors their work even when nothing is drawn. So a
  // movie whose rate is known and cannot change (an ActionScript 1 or 2 movie: the page says,
  // stagePace) turns it on a timer at its own rate, as Flash Player did, a little quicker so
  // that no turn falls behind a frame (Ruffle runs a frame when one is due and draws it).
  // While the stage stands still any movie's loop turns on a timer of its own, once a movie
  // frame or less often, until a frame is drawn again or the child moves the mouse or presses
  // a key, which brings the movie's pace, or the browser's frames, back at once.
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
  const PACE_AHEAD = 0.97;  // of a movie frame, between turns
  const FASTEST_PACED = 55;  // frames a second; a quicker movie keeps the animation frames
  let pace = 0;             // ms between turns on the movie's own timer; 0: none
  let nextTurn = 0;
  function onPace(id, callback) {
    const now = performance.now();
    // Due at even steps from the last turn's time, so that the turns keep the movie's rate
    // on average; one that came late by a whole step starts again from now.
    nextTurn = nextTurn > now - pace ? nextTurn + pace : now + pace;
    const timer = setTimeout(() => {
      turns.delete(id);
      run(callback, performance.now());
    }, Math.max(0, nextTurn - now));
    turns.set(id, { cancel: () => clearTimeout(timer), callback });
  }
  window.stagePace = (framesPerSecond) => {
    pace = framesPerSecond > 0 && framesPerSecond < FASTEST_PACED ? (1000 / framesPerSecond) * PACE_AHEAD : 0;
  };
  window.requestAnimationFrame = (callback) => {
    const id = ++ids;
    (standing ? onTimer : pace ? onPace : onFrame)(id, callback);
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
      (pace ? onPace : onFrame)(id, turn.callback);
    }
  }
  for (const kind of ["pointermove", "pointerdown", "pointerup", "wheel", "keydown", "keyup"]) {
    window.addEventListener(kind, wake, { capture: true, passive: true });
  }
  window.stageRedraws = () => ({ ...counts });
  // The next frame drawn whole (bands.js: the page's canvas draws again after the bands).
  window.stageRedrawWhole = (ctx) => {
    const r = records.get(ctx);
    if (r) r.last = null;
  };
})();
