// What of a frame reaches the stage canvas: the top layer of canvas.js's. Ruffle's canvas
// renderer draws the whole stage again on every frame the movie runs, moved or not, and the
// browser then rasterises the whole canvas in software: a stage standing still kept most of a
// core busy. So the stage's calls are held for the length of a frame (one turn of Ruffle's loop,
// pace.js) and reach the canvas only if the frame would change what is shown: a frame that
// repeats the last one drawn, call for call, from the same state, over sources that did not
// change since, and that begins by covering the whole canvas, is dropped. From its first call
// that differs a frame is given to the canvas as its calls come. Anything that could make held
// calls mean something else (another canvas drawn on, a gradient, pattern or path changed, a
// canvas resized, the stage read) first gives the canvas what is held, so the order of every
// call is kept; and what cannot be compared (a picture element, pixel data, text) is made at once.
//
// The stage's frame, as `r` keeps it (newRecord() makes it; beginFrame() starts each frame):
//   field         what it holds                                 set by
//   calls         this frame's calls so far: name, args, ...    hold()
//   held          how many of them the canvas has not had yet   hold(); release() gives them
//   holding       the frame repeats the last one so far, held   beginFrame(); release() ends it
//   touched       the stage was drawn on in this frame          beginFrame(); endFrame() clears it
//   start         the state the frame started from (stateOf)    beginFrame()
//   pending       what of `start` differs from the last         beginFrame(); hold() as the frame
//                 frame's and the frame has not set whole yet   sets it whole
//   startedApart  the frame started with `pending`              beginFrame()
//   broken        a call made at once (not comparable), or      hold(), releaseAll()
//                 held calls given early: not a repeat
//   firstDraw,    whether the frame's first drawing covered     execute()
//   covered       the whole canvas
//   shown         the canvas is shown: a hidden one gets no     beginFrame()
//                 pixels, only the state
//   clips,        what the context keeps and cannot say: the    track(), forget()
//   clipped,      saves' clip flags, a clip in force, whether
//   pathEmpty     the current path is empty
//   last          the last frame drawn, {calls, start}, if a    endFrame(); null when it cannot
//                 frame may be compared with it                 be (forget(), a call made at once)
//   seen          `changes` when it ended: a source changed     endFrame()
//                 since, if they differ
"use strict";
(() => {
  const { own, STATE, DRAWS, PATH, STATE_CALLS, READS, covers, kindOf } = window.stageCanvas;
  const HELD = new Set([...DRAWS, ...STATE_CALLS]);  // calls held within a frame
  const TRANSFORMS = new Set(["setTransform", "resetTransform", "transform", "translate", "scale", "rotate"]);

  let r = null;       // the stage's frame, once Ruffle has asked for the stage's context
  let below = null;   // the layer beneath's call, as the stage's calls pass it (canvas.js)
  let inFrame = false;
  let changes = 0;    // counts changes to anything a stage canvas may draw from
  const counts = { drawn: 0, dropped: 0 };

  function newRecord(ctx) {
    return { ctx, calls: [], held: 0, holding: false, touched: false, start: null, pending: null,
      startedApart: false, broken: false, firstDraw: true, covered: false, shown: true, clips: [], clipped: false,
      pathEmpty: true, last: null, seen: -1 };
  }

  // The state a frame starts from, as the context reads it, with what it cannot read back.
  const CLIPPED = 7;    // where stateOf puts whether a clip is in force
  const STATE_AT = 10;  // ... and the properties in STATE
  function stateOf() {
    const t = own.method.getTransform.call(r.ctx);
    const values = [t.a, t.b, t.c, t.d, t.e, t.f, r.clips.length, r.clipped, r.pathEmpty,
      own.method.getLineDash.call(r.ctx).join()];
    for (const name of STATE) values.push(own.get[name].call(r.ctx));
    return values;
  }
  const sameMatrix = (a, b) => a instanceof DOMMatrixReadOnly && b instanceof DOMMatrixReadOnly &&
    a.a === b.a && a.b === b.b && a.c === b.c && a.d === b.d && a.e === b.e && a.f === b.f;
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i] || sameMatrix(v, b[i]));
  const finite = (args) => args.every((a) => typeof a === "number" && Number.isFinite(a));

  // One call given to the layer beneath. A canvas not shown gets no pixels, only the state:
  // Ruffle draws its white default background on its hidden canvas while a movie loads, which
  // the browser would otherwise show, stretched over the window, in the moment between showing
  // the canvas and Ruffle sizing it for the movie's first frame.
  function execute(name, args, clipped) {
    if (DRAWS.has(name)) {
      if (r.firstDraw) {
        r.covered = covers(r.ctx, name, args, clipped);
        r.firstDraw = false;
      }
      if (!r.shown) return undefined;
    }
    return below(name, args);
  }

  // Gives the canvas the calls held so far, in order, and the rest of the frame's as they come;
  // without `drawing`, only what they do to the state (a frame that repeats the last one's
  // drawing from a state set apart).
  function release(drawing = true) {
    let clipped = r.start[CLIPPED];
    const clips = [];
    for (let i = 0; i < 2 * r.held; i += 2) {
      const name = r.calls[i], args = r.calls[i + 1];
      if (!drawing && DRAWS.has(name)) continue;
      if (name === "save") clips.push(clipped);
      else if (name === "restore" && clips.length) clipped = clips.pop();
      else if (name === "clip") clipped = true;
      try {
        execute(name, args, clipped);
      } catch {
        // Made at once it would have failed to its caller and done nothing; so it does nothing now.
      }
    }
    r.held = 0;
    r.holding = false;
  }

  // Anything held is given to the canvas now; this frame is not compared with the last.
  function releaseAll() {
    if (!r?.holding) return;
    release();
    r.broken = true;
  }
  function changed() {
    changes++;
    releaseAll();
  }

  // A frame is held call by call while it repeats the last one drawn, from the same state.
  function beginFrame() {
    r.touched = true;
    r.shown = own.get.canvas.call(r.ctx).checkVisibility({ visibilityProperty: true });
    r.start = stateOf();
    r.calls = [];
    r.firstDraw = true;
    r.covered = false;
    r.pending = null;
    if (r.last && r.seen === changes && r.clips.length === 0) {
      const apart = startsApart(r.start, r.last.start);
      if (apart) r.holding = true;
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
  function readsApart(name) {
    if (DRAWS.has(name) || name === "save") return true;
    return r.pending.has("transform") && ((TRANSFORMS.has(name) && !setsWhole(name, [])) || PATH.has(name));
  }
  // The part of the state a call sets whole, or null: a property the context takes the value
  // for (one it refuses leaves the one before), or the transform.
  function setsWhole(name, args) {
    if (name === "resetTransform" || (name === "setTransform" && (args.length <= 1 || finite(args)))) return "transform";
    return name[0] === "=" && takes(name.slice(1), args[0]) ? name.slice(1) : null;
  }
  // Whether the stage's context would take a value for a property, asked of a context of the
  // same kind: set over two different values (the stage's, which while held is the frame's
  // starting one, and the default), a value it takes changes one of them. A filter or
  // currentcolor depends on the element: taken as refused.
  const probe = document.createElement("canvas").getContext("2d");
  function takes(prop, value) {
    if (prop === "filter" || (typeof value === "string" && /currentcolor/i.test(value))) return false;
    for (const start of [own.get[prop].call(r.ctx), null]) {
      if (start === null) own.method.reset.call(probe); else own.set[prop].call(probe, start);
      const from = own.get[prop].call(probe);
      own.set[prop].call(probe, value);
      if (own.get[prop].call(probe) !== from) return true;
    }
    return false;
  }

  function endFrame() {
    if (!r?.touched) return undefined;
    const repeat = r.holding && !r.broken && r.calls.length === r.last.calls.length && r.clips.length === 0;
    if (repeat) {
      if (r.startedApart) release(false);  // nothing drawn differs; the state it leaves may
      else r.held = 0;
      r.holding = false;
      counts.dropped++;
    } else {
      if (r.holding) release();
      r.last = r.covered && !r.broken && r.shown ? { calls: r.calls, start: r.start } : null;
      counts.drawn++;
    }
    r.calls = [];
    r.broken = false;
    r.touched = false;
    r.seen = changes;
    return repeat;
  }

  // What a call does to what the context keeps and cannot read back.
  function track(name) {
    if (name === "save") r.clips.push(r.clipped);
    else if (name === "restore") { if (r.clips.length) r.clipped = r.clips.pop(); }
    else if (name === "clip") r.clipped = true;
    else if (name === "beginPath") r.pathEmpty = true;
    else if (PATH.has(name)) r.pathEmpty = false;
    else if (name === "reset") forget();
  }
  function forget() {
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
    return source instanceof ImageBitmap || kindOf(source) === "2d";
  }

  // A drawing or state call on the stage's context, `name` being "=property" for a property set.
  function hold(name, args) {
    if (!inFrame || !holdable(name, args)) {
      releaseAll();
      if (!r.touched) beginFrame();
      r.holding = false;
      r.broken = true;
      r.last = null;
      if (name[0] !== "=") track(name);
      return execute(name, args, r.clipped);
    }
    if (!r.touched) beginFrame();
    const kept = args.map((a) => (a instanceof DOMMatrixReadOnly ? DOMMatrix.fromMatrix(a) : a));
    const at = r.calls.length;
    r.calls.push(name, kept);
    if (name[0] !== "=") track(name);
    if (r.holding) {
      const last = r.last.calls;
      const repeats = at < last.length && last[at] === name && same(kept, last[at + 1]);
      if (repeats && !(r.pending && readsApart(name))) {
        if (r.pending) {
          r.pending.delete(setsWhole(name, kept));
          if (!r.pending.size) r.pending = null;
        }
        r.held++;
        return undefined;
      }
      release();  // the frame differs from here: given to the canvas as it comes
    }
    return execute(name, args, r.clipped);
  }

  window.stageCanvas.layer("redraw", {
    call(name, args, next) {
      below = next;
      if (HELD.has(name) || name[0] === "=") return hold(name, args);
      releaseAll();
      if (!READS.has(name)) forget();  // anything else may draw
      return next(name, args);
    },
    stageFound(ctx) {
      r = newRecord(ctx);
    },
    reading: releaseAll,
    altering: changed,
    stageRead: releaseAll,
    resized() { forget(); },
    frameStarted() { inFrame = true; },
    frameEnded() {
      inFrame = false;
      return endFrame();
    },
    // The next frame drawn whole (bands: the page's canvas draws again after the bands).
    drawNextWhole() { if (r) r.last = null; },
    counts: () => ({ ...counts }),
  });
})();
