// The stage canvas drawn in bands, each by a worker thread of its own (bands_worker.js), when
// drawing it on the page's thread cannot keep up with the movie. Without a GPU the browser
// rasterises a 2D canvas on the page's one thread: a busy full-screen stage (hundreds of moving
// gradient shapes) takes longer than a frame's time, so frames are never drawn (docs/player.md,
// "Every frame"). Here each of a
// few horizontal bands of the canvas is an OffscreenCanvas in a worker that makes the same calls,
// offset to its band; the bands, shown over the page's canvas, are put on the screen together
// once every worker has drawn the frame.
//
// The layer below redraw (canvas.js): the calls that reach the canvas come here. The page's
// canvas keeps the context's state (what Ruffle and redraw read back) at all times; in bands it
// gets no pixels. The canvas goes over to bands, and back, only at a frame that covers it whole
// (Ruffle's frames begin by filling the stage), so whichever draws the frame needs nothing the
// other drew:
// - to bands, when rasterising a whole frame takes the page's thread longer than a frame of
//   the movie (measured once in a while by reading a pixel back, which rasterises what is
//   pending);
// - back, when the workers together spend less than half a movie frame on a frame;
// - for good, at anything a worker cannot draw as the page does: a filter (Ruffle's colour
//   transforms use an SVG filter of the page), text, a picture a worker cannot be given, or a
//   read of the stage canvas. The bands stay shown until the page's canvas has drawn a whole
//   frame (redraw is asked to draw the next one whole).
//
// The stage's bands, as a machine (newStage() makes them):
//   field      what it says                          set                         cleared
//   mode       "page" or "bands": what rasterises    switchAt(), at a frame      toPage() makes it "page"
//              the frames drawn now                  that covers the canvas
//   want       where the next frame that covers the  endTask() ("bands": whole   switchAt(), toPageForGood()
//              canvas goes (null: where it is)       frames measured slow),
//                                                    arrived() ("page": the
//                                                    workers quick)
//   forGood    never to bands again                  toPageForGood()             (a new stage)
//   revealing  back on the page, the bands still     toPage()                    endTask(), once the page's
//              shown till it has drawn a frame whole                             canvas drew one whole
//   held       a frame's calls wait: the workers     flush()                     flush(), restart(), toPage()
//              are MOST_AHEAD frames behind
"use strict";
(() => {
  // At most three: more drew no more of the heavy movie's frames, for more memory and CPU
  // (docs/player.md, "Every frame").
  const BANDS = Math.min(3, (navigator.hardwareConcurrency || 1) - 1);
  const { own, covers, STATE, READS } = window.stageCanvas;
  if (BANDS < 2) {  // no thread to spare: the page draws, and nothing here stands in its way
    let told = false;
    window.stageCanvas.layer("bands", {
      rate() {  // once a movie plays, the log hears why it is drawn on the page's thread
        if (told) return;
        told = true;
        try {
          window.stageDrawing?.(`on the page's thread: no thread to spare (${navigator.hardwareConcurrency || 1} cores)`);
        } catch {}
      },
      counts: () => null,
    });
    return;
  }
  // What a worker draws as the page does (text aside) and, with the calls of the state and the
  // path, what it makes.
  const DRAWS = new Set([...window.stageCanvas.DRAWS].filter((n) => n !== "fillText" && n !== "strokeText"));
  const BANDED = new Set([...DRAWS, ...window.stageCanvas.STATE_CALLS]);
  // Each call the workers make, by its number in this list.
  const NAMES = [...BANDED, ...STATE.map((n) => `=${n}`), "#define", "#forget", "#state"];
  const CODES = new Map(NAMES.map((n, i) => [n, i]));
  const DEFINE = CODES.get("#define"), FORGET = CODES.get("#forget"), STATE_SET = CODES.get("#state");
  const ENTER = 1.0;    // a whole frame's rasterising, in movie frames, that sends the canvas to bands
  const LEAVE = 0.5;    // the workers' time for a frame, all together, in movie frames, that brings it back
  const MEASURE_EVERY = 5;  // whole frames drawn on the page between two measures
  const MEASURES = 3;       // measures in a row over ENTER
  const WORKERS_KEPT = 10000;  // ms the workers are kept once the page draws again
  const MOST_SENT = 4096;      // objects the workers keep before they are given anew what is drawn
  const MOST_AHEAD = 2;        // frames sent and not yet shown: more wait, and a whole frame drops those waiting
  const STUCK = 1000;          // ms a frame sent waits to be shown: the workers stopped

  const { method, get: getter } = own;
  const RealPath2D = window.Path2D;  // canvas.js's, whose prototype is the browser's: instanceof holds

  // ---- what a worker needs of the page's objects ------------------------------------------
  // Gradients, patterns and paths are described as they are made, so that a worker can make
  // them again; pictures are copied as they are when drawn, once for each change.
  let nextId = 1;
  const described = new WeakMap();  // a gradient, pattern or path → { id, version, kind, ... }
  const versions = new WeakMap();   // a canvas drawn from → how often it changed
  const describe = (o, what) => {
    let d = described.get(o);
    if (!d) described.set(o, d = { id: nextId++, version: 0, ...what });
    return d;
  };
  const bump = (canvas) => versions.set(canvas, (versions.get(canvas) || 0) + 1);

  let turn = 0;      // counts the tasks that drew on the stage: a path made in this one is for this frame
  let stage = null;  // the stage context's bands, once Ruffle has asked for it
  let interval = 0;  // ms between the movie's frames; 0 while not known (the page draws)

  // ---- the stage's bands ----------------------------------------------------------------
  function newStage(ctx) {
    return { ctx, canvas: getter.canvas.call(ctx), mode: "page", forGood: false, want: null, revealing: false,
      workers: null, shown: null, overlay: null, idle: null, calls: newCalls(), defs: [], sent: new Map(), seq: 0,
      shownSeq: 0, arrived: new Map(), start: null, inTask: false, firstDraw: true,
      drewWhole: false, wholeFrames: 0, measures: [], took: [], depth: 0, clipped: [false], waitingSince: null,
      rastered: 0, toldMeasured: false, held: false,
      counts: { page: 0, bands: 0, shown: 0, dropped: 0, toBands: 0, toPage: 0, forGood: "" } };
  }

  function startWorkers(s) {
    s.workers = [];
    s.shown = [];
    s.overlay = document.createElement("div");
    s.overlay.style.cssText = "position:fixed;pointer-events:none;display:none;flex-direction:column;margin:0;" +
      "padding:0;border:0";
    for (let i = 0; i < BANDS; i++) {
      const worker = new Worker("/bands_worker.js");
      worker.onmessage = (e) => arrived(s, i, e.data);
      worker.onerror = () => toPageForGood(s, "a worker failed");
      s.workers.push(worker);
      const c = document.createElement("canvas");
      c.style.cssText = "display:block;width:100%;flex:none";
      s.overlay.append(c);
      s.shown.push(c);
    }
    s.canvas.after(s.overlay);
  }

  function stopWorkers(s) {
    if (!s.workers) return;
    s.workers.forEach((w) => w.terminate());
    s.overlay.remove();
    for (const got of s.arrived.values()) got.bitmaps.forEach((b) => b.close());
    s.workers = s.shown = s.overlay = null;
    s.arrived.clear();
  }

  // A frame's bands, as each worker sends its own; shown together, the latest only.
  function arrived(s, band, { seq, bitmap, took }) {
    let got = s.arrived.get(seq);
    if (!got) s.arrived.set(seq, got = { bitmaps: [], took: 0, count: 0 });
    got.bitmaps[band] = bitmap;
    got.took += took;
    if (++got.count < BANDS) return;
    s.arrived.delete(seq);
    s.took.push(got.took);
    if (s.took.length > 16) s.took.shift();
    if (s.mode !== "bands" || seq <= s.shownSeq) {
      got.bitmaps.forEach((b) => b.close());
      return;
    }
    s.shownSeq = seq;
    s.waitingSince = seq === s.seq ? null : performance.now();  // from now on, for the frames after it
    place(s);
    got.bitmaps.forEach((b, i) => s.shown[i].getContext("bitmaprenderer", { alpha: false }).transferFromImageBitmap(b));
    s.overlay.style.display = "flex";
    s.counts.shown++;
    if (s.took.length >= 8 && interval && median(s.took) < LEAVE * interval) s.want = "page";
    if (s.held && !s.inTask) flush(s);
  }

  function place(s) {
    const box = s.canvas.getBoundingClientRect();
    const o = s.overlay.style;
    o.left = `${box.left}px`; o.top = `${box.top}px`; o.width = `${box.width}px`; o.height = `${box.height}px`;
  }

  const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
  // What draws the stage, for the log (page.js passes it to the service).
  const say = (text) => { try { window.stageDrawing?.(text); } catch {} };

  // ---- the calls ----------------------------------------------------------------------------
  // What a worker is given for a value, or NOT_BANDED for one it could not be given.
  const NOT_BANDED = Symbol("not banded");
  function serial(s, a) {
    if (a === null || typeof a !== "object") return a;
    if (a instanceof DOMMatrixReadOnly) return { m: [a.a, a.b, a.c, a.d, a.e, a.f] };
    if (a instanceof ImageData || Array.isArray(a)) return a;
    if (a instanceof CanvasGradient || a instanceof CanvasPattern || a instanceof RealPath2D) {
      const d = described.get(a);
      if (!d) return NOT_BANDED;
      if (d.kind === "path") for (const dep of d.deps) if (serial(s, dep) === NOT_BANDED) return NOT_BANDED;
      if (d.kind === "pattern" && d.source) {  // its picture as it was when the pattern was made
        if ((versions.get(d.source) || 0) !== d.sourceVersion) return NOT_BANDED;
        if (sendPicture(s, d.source, d.picture) === NOT_BANDED) return NOT_BANDED;
      }
      // A path made in this frame (Ruffle makes one for each gradient fill it draws) is given for
      // the frame alone: kept, a frame's hundreds of them would wait for the workers' collector.
      const forFrame = d.kind === "path" && d.born === turn;
      if (forFrame || s.sent.get(d.id) !== d.version) {
        if (!forFrame) s.sent.set(d.id, d.version);
        s.defs.push({ ...definition(d), forFrame });
      }
      return { ref: d.id };
    }
    if (a instanceof HTMLCanvasElement || a instanceof OffscreenCanvas || a instanceof ImageBitmap ||
        a instanceof HTMLImageElement) {
      let d = described.get(a);
      if (!d) described.set(a, d = { id: nextId++ });
      return sendPicture(s, a, d.id);
    }
    return NOT_BANDED;
  }
  function definition(d) {
    const ref = (a) => (a instanceof RealPath2D ? { ref: described.get(a).id } :
      a instanceof DOMMatrixReadOnly ? { m: [a.a, a.b, a.c, a.d, a.e, a.f] } : a);
    if (d.kind === "path") return { kind: "path", id: d.id, made: d.made.map(ref), ops: d.ops.map(([n, a]) => [n, a.map(ref)]) };
    if (d.kind === "gradient") return { kind: "gradient", id: d.id, made: d.made, args: d.args, stops: d.stops.slice() };
    return { kind: "pattern", id: d.id, picture: d.picture, repetition: d.repetition, matrix: d.matrix };
  }
  // A picture as it is now, given to the workers once for each change.
  function sendPicture(s, source, id) {
    if (source === s.canvas) return NOT_BANDED;
    const version = source instanceof ImageBitmap ? 0 : versions.get(source) || 0;
    if (s.sent.get(id) !== version || source instanceof HTMLImageElement) {
      if (source instanceof HTMLImageElement && !source.complete) return NOT_BANDED;
      const w = source.naturalWidth || source.width, h = source.naturalHeight || source.height;
      let bitmap;
      if (!(w > 0 && h > 0)) return { ref: 0 };  // drawn as nothing, as the page draws it
      if (source instanceof ImageBitmap) bitmap = source;
      else {
        const copy = new OffscreenCanvas(w, h);
        copy.getContext("2d").drawImage(source, 0, 0);
        bitmap = copy.transferToImageBitmap();
      }
      s.sent.set(id, version);
      s.defs.push({ kind: "picture", id, bitmap, copy: bitmap !== source });
    }
    return { ref: id };
  }

  // Pixels put with some transparency on an opaque canvas come out otherwise in a worker.
  function opaque(data) {
    if (!(data instanceof ImageData)) return false;
    const bytes = data.data;
    for (let i = 3; i < bytes.length; i += 4) if (bytes[i] !== 255) return false;
    return true;
  }

  // The first drawing of a task covers the whole canvas, from no clip and no save: what the
  // frame draws then depends on nothing drawn before.
  const coversStage = (s, name, args) => covers(s.ctx, name, args, s.depth !== 0 || s.clipped[0]);

  function track(s, name) {
    if (name === "save") { s.depth++; s.clipped.unshift(s.clipped[0]); }
    else if (name === "restore") { if (s.depth) { s.depth--; s.clipped.shift(); } }
    else if (name === "clip") s.clipped[0] = true;
    else if (name === "reset") { s.depth = 0; s.clipped = [false]; }
  }

  // A frame's calls for the workers, packed: which each is, how many arguments it has, and of
  // those the numbers apart from the rest: a frame of thousands of calls makes few objects in the
  // workers' heaps.
  function newCalls() { return { ops: [], counts: [], kinds: [], nums: [], objs: [] }; }
  function pack(s, name, args) {
    const given = args.map((a) => serial(s, a));
    if (given.includes(NOT_BANDED)) return false;  // the call is not the workers' to make
    const c = s.calls;
    emitDefinitions(s);
    for (const a of given) {
      if (typeof a === "number") {
        c.kinds.push(0);
        c.nums.push(a);
      } else {
        c.kinds.push(1);
        c.objs.push(a);
      }
    }
    c.ops.push(CODES.get(name));
    c.counts.push(args.length);
    return true;
  }

  // At a frame that covers the canvas, the workers start again from it: what they keep is given
  // anew as it is drawn, and the calls waiting for them (they fell behind) are dropped, frames
  // the screen would not have shown in time.
  function restart(s) {
    for (const d of s.calls.objs) if (d && d.kind === "picture" && d.copy) d.bitmap.close();
    s.calls = newCalls();
    s.defs = [];
    s.sent.clear();
    if (s.held) s.counts.dropped++;
    s.held = false;
    s.calls.ops.push(FORGET);
    s.calls.counts.push(0);
    const state = [];
    for (const name of STATE) {
      const value = serial(s, getter[name].call(s.ctx));
      if (value !== NOT_BANDED) state.push([name, value]);
    }
    emit(s, STATE_SET, { state, dash: method.getLineDash.call(s.ctx) });
  }
  function emit(s, code, value) {  // a call of the workers' own, after what it draws from
    emitDefinitions(s);
    pushOwn(s.calls, code, value);
  }
  // What the next call draws from, made for the workers just before it.
  function emitDefinitions(s) {
    for (const d of s.defs) pushOwn(s.calls, DEFINE, d);
    s.defs.length = 0;
  }
  function pushOwn(c, code, value) {
    c.ops.push(code); c.counts.push(1); c.kinds.push(1); c.objs.push(value);
  }

  // A call on the stage's context the workers can make; `name` is "=property" for a property set.
  function call(s, name, args, next) {
    if (!s.inTask) {
      s.inTask = true;
      s.firstDraw = true;
      s.drewWhole = false;
      queueMicrotask(() => endTask(s));
    }
    if (DRAWS.has(name) && s.firstDraw) {
      s.firstDraw = false;
      s.drewWhole = coversStage(s, name, args);
      if (s.drewWhole && s.want) switchAt(s);
      else if (s.drewWhole && s.mode === "bands" && (s.held || s.sent.size > MOST_SENT)) restart(s);
    }
    if (s.mode === "bands") {
      const banded = name === "=filter" ? args[0] === "none" : name === "putImageData" ? opaque(args[0]) : true;
      if (banded && pack(s, name, args)) {
        track(s, name);
        if (DRAWS.has(name)) return undefined;
      } else {
        toPageForGood(s, name === "=filter" ? `a filter (${args[0]})` : name);
        track(s, name);
      }
    } else {
      track(s, name);
    }
    return next(name, args);
  }

  // At a frame that covers the canvas: the frame, from its first drawing, goes where it is wanted.
  function switchAt(s) {
    if (s.want === "bands" && s.mode === "page" && !s.forGood) {
      if (!s.workers) startWorkers(s);
      clearTimeout(s.idle);
      s.mode = "bands";
      s.counts.toBands++;
      s.waitingSince = null;
      // The workers start from the context's state as it is now (no save, no clip, no transform).
      s.sent.clear();
      const state = [];
      for (const name of STATE) {
        const value = serial(s, getter[name].call(s.ctx));
        if (value !== NOT_BANDED) state.push([name, value]);
      }
      s.start = { width: s.canvas.width, state, dash: method.getLineDash.call(s.ctx) };
      say(`in bands on ${BANDS} workers: a whole frame took ${s.rastered.toFixed(1)} ms to rasterise on the page's ` +
        `thread, the movie's frames come every ${interval.toFixed(1)} ms`);
    } else if (s.want === "page" && s.mode === "bands") {
      toPage(s);
      s.counts.toPage++;
      say(`on the page's thread again: the workers need ${median(s.took).toFixed(0)} ms for a frame together`);
    }
    s.want = null;
  }

  // The page draws from here; the bands stay shown until it has drawn a whole frame.
  function toPage(s) {
    s.mode = "page";
    s.held = false;
    s.revealing = true;
    s.calls = newCalls();
    s.defs = [];
    s.start = null;
  }

  function toPageForGood(s, why) {
    if (s.forGood) return;
    s.forGood = true;
    s.want = null;
    s.counts.forGood = why;
    if (s.mode !== "bands" && !s.revealing) return;
    say(`on the page's thread from now on: ${why}`);
    toPage(s);
    s.drewWhole = false;  // what this frame drew so far went to the bands
    window.stageCanvas.layers.redraw?.drawNextWhole();  // so that the next frame is drawn whole, here
  }

  function endTask(s) {
    s.inTask = false;
    turn++;
    if (s.mode === "bands") {
      if (s.calls.ops.length) flush(s);
      return;
    }
    if (s.revealing && s.drewWhole) {  // the page's canvas has the whole frame: the bands go
      s.revealing = false;
      if (s.overlay) s.overlay.style.display = "none";
      s.shownSeq = ++s.seq;
      clearTimeout(s.idle);
      s.idle = setTimeout(() => stopWorkers(s), s.forGood ? 0 : WORKERS_KEPT);
    }
    if (!s.drewWhole) return;
    s.counts.page++;
    if (s.forGood || BANDS < 2 || !interval || ++s.wholeFrames % MEASURE_EVERY) return;
    // Reading one pixel back rasterises what the frame drew, on this thread, now.
    const started = performance.now();
    method.getImageData.call(s.ctx, 0, 0, 1, 1);
    s.measures.push(performance.now() - started);
    if (s.measures.length > MEASURES) s.measures.shift();
    if (s.measures.length < MEASURES) return;
    if (s.measures.every((m) => m > ENTER * interval)) {
      s.want = "bands";
      s.rastered = median(s.measures);
      s.measures = [];
    } else if (!s.toldMeasured) {  // the first figures, for the log: what the page's thread keeps up with
      s.toldMeasured = true;
      say(`on the page's thread: whole frames took ${s.measures.map((m) => m.toFixed(1)).join(", ")} ms to ` +
        `rasterise there, the movie's frames come every ${interval.toFixed(1)} ms`);
    }
  }

  function flush(s) {
    // Bands that do not come, or come too late for the keys and the mouse: the page draws.
    const now = performance.now();
    if (s.waitingSince !== null && now - s.waitingSince > STUCK) {
      toPageForGood(s, "the workers stopped");
      return;
    }
    if (s.seq - s.shownSeq >= MOST_AHEAD) {  // the calls wait for the workers, till a whole frame drops them
      s.held = true;
      return;
    }
    s.held = false;
    if (s.waitingSince === null) s.waitingSince = now;
    const { width, height } = s.canvas;
    const bandHeight = Math.ceil(height / BANDS);
    const seq = ++s.seq;
    const start = s.start;
    const c = s.calls;
    const calls = { ops: Uint8Array.from(c.ops), counts: Uint8Array.from(c.counts), kinds: Uint8Array.from(c.kinds),
      nums: Float64Array.from(c.nums), objs: c.objs };
    s.workers.forEach((worker, i) => {
      const message = { seq, calls, defs: s.defs };
      if (start) {
        const top = i * bandHeight, h = Math.max(1, Math.min(bandHeight, height - top));
        message.start = { ...start, names: NAMES, top, height: h };
        s.shown[i].width = width;
        s.shown[i].height = h;
        s.shown[i].style.height = `${(100 * h) / height}%`;
      }
      worker.postMessage(message);
    });
    for (const d of [...s.defs, ...c.objs]) if (d && d.kind === "picture" && d.copy) d.bitmap.close();  // the workers have theirs
    s.start = null;
    s.calls = newCalls();
    s.defs = [];
    s.counts.bands++;
  }

  // ---- the layer ----------------------------------------------------------------------------
  function made(object, how) {
    if (how.kind === "gradient") {
      describe(object, { kind: "gradient", made: how.made, args: how.args, stops: [] });
    } else if (how.kind === "pattern") {
      const { source } = how;
      const drawable = source instanceof HTMLCanvasElement || source instanceof OffscreenCanvas ||
        source instanceof ImageBitmap;
      describe(object, { kind: "pattern", source: drawable ? source : null, sourceVersion: versions.get(source) || 0,
        picture: nextId++, repetition: how.repetition, matrix: null });
    } else {
      describe(object, { kind: "path", made: how.args, ops: [], deps: how.args.filter((a) => a instanceof RealPath2D),
        born: turn });
    }
  }
  // What changed of something a worker may be given: told once the change is made.
  function altered(object, name, args) {
    if (object instanceof CanvasGradient) {
      const d = described.get(object);
      if (d) { d.stops.push([args[0], args[1]]); d.version++; }
    } else if (object instanceof CanvasPattern) {
      const d = described.get(object);
      if (d) {
        const t = DOMMatrix.fromMatrix(args[0]);
        d.matrix = [t.a, t.b, t.c, t.d, t.e, t.f];
        d.version++;
      }
    } else if (object instanceof RealPath2D) {
      const p = describe(object, { kind: "path", made: [], ops: [], deps: [], born: turn });
      p.ops.push([name, args.map((a) => (a instanceof DOMMatrixReadOnly ? DOMMatrix.fromMatrix(a) : a))]);
      for (const a of args) if (a instanceof RealPath2D) p.deps.push(a);
      p.version++;
    } else {
      bump(object);
    }
  }

  window.stageCanvas.layer("bands", {
    call(name, args, next) {
      if (BANDED.has(name) || name[0] === "=") return call(stage, name, args, next);
      if (READS.has(name) && name !== "getImageData") return next(name, args);  // of the state: the page's context answers
      toPageForGood(stage, name);  // text, or the stage's pixels read
      track(stage, name);
      return next(name, args);
    },
    stageFound(ctx) {
      if (stage) stopWorkers(stage);
      stage = newStage(ctx);
    },
    made,
    altered,
    stageRead(what) { toPageForGood(stage, what); },
    resized() {  // cleared, its context's state reset: the page draws again
      stage.depth = 0;
      stage.clipped = [false];
      if (stage.mode === "bands") toPage(stage);
    },
    // The movie's rate, told by page.js once it plays.
    rate(framesPerSecond) { interval = framesPerSecond > 0 ? 1000 / framesPerSecond : 0; },
    counts: () => (stage ? { mode: stage.mode, workers: BANDS, waiting: stage.held, ...stage.counts } : null),
  });
})();
