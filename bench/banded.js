// A bench way, not the player's: the stage canvas drawn in horizontal bands, each by a worker
// of its own on an OffscreenCanvas, from the calls Ruffle makes on the stage's context. The
// page's own canvas keeps the context's state (what is read back) but gets no pixels; the
// bands, shown over it, are put on screen together once every worker has drawn a frame.
// Enough for the frames bench's movies (colours, gradients, paths, transforms, pictures); a
// colour transform (Ruffle's SVG filter of the page) or text would draw nothing here.
{
  const BANDS = Number(window.__bands || 4);
  const C2D = CanvasRenderingContext2D.prototype;
  const DRAWS = new Set(["clearRect", "fillRect", "strokeRect", "fill", "stroke", "drawImage", "putImageData",
    "fillText", "strokeText"]);
  const stages = new WeakMap();  // a stage context → its bands
  let nextId = 1;
  const ids = new WeakMap();     // a gradient, path, pattern or picture → { id, version, sent: version per band set }

  const defOf = (o) => {
    let d = ids.get(o);
    if (!d) { d = { id: nextId++, version: 0, ops: [] }; ids.set(o, d); }
    return d;
  };

  const WORKER = `
    let canvas, ctx, top = 0;
    const objects = new Map();
    const offset = () => ctx.setTransform(1, 0, 0, 1, 0, -top);
    function arg(a) {
      if (a === null || typeof a !== "object" || ArrayBuffer.isView(a) || a instanceof ImageData ||
          a instanceof ImageBitmap) return a;
      if ("ref" in a) return objects.get(a.ref);
      if ("m" in a) return new DOMMatrix(a.m);
      return a;
    }
    function make(d) {
      if (d.kind === "path") {
        const p = new Path2D(...d.ctor.map(arg));
        for (const [name, args] of d.ops) p[name](...args.map(arg));
        objects.set(d.id, p);
      } else if (d.kind === "gradient") {
        const g = ctx[d.make](...d.args);
        for (const [at, colour] of d.stops) g.addColorStop(at, colour);
        objects.set(d.id, g);
      } else if (d.kind === "picture") {
        objects.set(d.id, d.bitmap);
      } else if (d.kind === "pattern") {
        const p = ctx.createPattern(objects.get(d.picture), d.repetition);
        if (d.matrix) p.setTransform(new DOMMatrix(d.matrix));
        objects.set(d.id, p);
      }
    }
    onmessage = (e) => {
      const m = e.data;
      if (m.size) {
        top = m.top;
        canvas = new OffscreenCanvas(m.size[0], m.height);
        ctx = canvas.getContext("2d", { alpha: false });
        offset();
      }
      for (const d of m.defs) make(d);
      const calls = m.calls;
      for (let i = 0; i < calls.length; i += 2) {
        const name = calls[i], args = calls[i + 1].map(arg);
        try {
          if (name[0] === "=") ctx[name.slice(1)] = args[0];
          else if (name === "setTransform") {
            const t = args.length === 1 ? args[0] : new DOMMatrix(args);
            ctx.setTransform(t.a, t.b, t.c, t.d, t.e, t.f - top);
          } else if (name === "resetTransform") offset();
          else if (name === "reset") { ctx.reset(); offset(); }
          else if (name === "putImageData") { args[2] -= top; ctx.putImageData(...args); }
          else ctx[name](...args);
        } catch {}
      }
      if (m.present) createImageBitmap(canvas).then((b) => postMessage({ seq: m.seq, bitmap: b }, [b]));
    };`;
  const workerUrl = URL.createObjectURL(new Blob([WORKER], { type: "text/javascript" }));

  function bandsOf(ctx) {
    let b = stages.get(ctx);
    if (b) return b;
    b = { workers: [], shown: [], calls: [], defs: [], seq: 0, shownSeq: 0, got: new Map(), size: null,
      overlay: null, queued: false, resized: true, sent: new Set() };
    for (let i = 0; i < BANDS; i++) {
      const w = new Worker(workerUrl);
      w.onmessage = (e) => arrived(b, i, e.data);
      b.workers.push(w);
    }
    stages.set(ctx, b);
    return b;
  }

  function arrived(b, band, { seq, bitmap }) {
    let got = b.got.get(seq);
    if (!got) b.got.set(seq, got = []);
    got[band] = bitmap;
    if (got.filter(Boolean).length < BANDS) return;
    b.got.delete(seq);
    if (seq <= b.shownSeq) { got.forEach((x) => x.close()); return; }
    for (const [s, g] of b.got) if (s < seq) { g.forEach((x) => x && x.close()); b.got.delete(s); }
    b.shownSeq = seq;
    got.forEach((bitmap, i) => b.shown[i].getContext("bitmaprenderer").transferFromImageBitmap(bitmap));
  }

  function place(b, canvas) {
    if (!b.overlay) {
      b.overlay = document.createElement("div");
      b.overlay.style.cssText = "position:absolute;pointer-events:none;display:flex;flex-direction:column";
      for (let i = 0; i < BANDS; i++) {
        const c = document.createElement("canvas");
        c.style.cssText = "display:block;width:100%";
        b.overlay.append(c);
        b.shown.push(c);
      }
    }
    if (canvas.parentNode && b.overlay.parentNode !== canvas.parentNode) canvas.after(b.overlay);
    const s = b.overlay.style;
    s.left = `${canvas.offsetLeft}px`; s.top = `${canvas.offsetTop}px`;
    s.width = `${canvas.clientWidth}px`; s.height = `${canvas.clientHeight}px`;
  }

  function serial(b, a) {
    if (a === null || typeof a !== "object") return a;
    if (a instanceof DOMMatrixReadOnly) return { m: [a.a, a.b, a.c, a.d, a.e, a.f] };
    if (a instanceof ImageData) return a;
    const d = ids.get(a);
    if (d && d.kind) {
      if (d.kind === "path") for (const dep of d.deps || []) serial(b, dep);
      if (d.kind === "pattern" && !b.sent.has(`${d.picture}`)) { b.sent.add(`${d.picture}`); b.defs.push(d.pictureDef); }
      if (!b.sent.has(`${d.id}:${d.version}`)) { b.sent.add(`${d.id}:${d.version}`); b.defs.push(describe(d)); }
      return { ref: d.id };
    }
    if (a instanceof HTMLCanvasElement || a instanceof OffscreenCanvas || a instanceof ImageBitmap ||
        a instanceof HTMLImageElement) {
      const snap = new OffscreenCanvas(a.width, a.height);
      snap.getContext("2d").drawImage(a, 0, 0);
      const id = nextId++;
      b.defs.push({ kind: "picture", id, bitmap: snap.transferToImageBitmap() });
      return { ref: id };
    }
    return a;
  }
  function describe(d) {
    const { kind, id, make, args, stops, ctor, ops, picture, repetition, matrix } = d;
    const ref = (a) => (a instanceof RealPath2D ? { ref: ids.get(a).id } : a);
    return { kind, id, make, args, stops: stops && stops.slice(), ctor: ctor && ctor.map(ref),
      ops: ops && ops.map(([name, args]) => [name, args.map(ref)]), picture, repetition, matrix };
  }

  function queue(ctx, name, args) {
    const b = bandsOf(ctx);
    const canvas = ctx.canvas;
    if (b.resized || !b.size || b.size[0] !== canvas.width || b.size[1] !== canvas.height) {
      b.size = [canvas.width, canvas.height];
      b.resized = true;
    }
    b.calls.push(name, args.map((a) => serial(b, a)));
    if (!b.queued) {
      b.queued = true;
      queueMicrotask(() => flush(ctx, b));
    }
  }

  function flush(ctx, b) {
    b.queued = false;
    place(b, ctx.canvas);
    const seq = ++b.seq;
    const [w, h] = b.size;
    const bandH = Math.ceil(h / BANDS);
    b.workers.forEach((worker, i) => {
      const msg = { seq, calls: b.calls, defs: b.defs, present: true };
      if (b.resized) {
        Object.assign(msg, { size: b.size, top: i * bandH, height: Math.max(1, Math.min(bandH, h - i * bandH)) });
        b.shown[i].width = w;
        b.shown[i].height = msg.height;
        b.shown[i].style.height = `${100 * msg.height / h}%`;
      }
      worker.postMessage(msg);
    });
    b.resized = false;
    b.calls = [];
    b.defs = [];
  }

  for (const name of Object.getOwnPropertyNames(C2D)) {
    const d = Object.getOwnPropertyDescriptor(C2D, name);
    if (typeof d.value === "function" && name !== "constructor") {
      if (name === "createLinearGradient" || name === "createRadialGradient" || name === "createConicGradient") {
        Object.defineProperty(C2D, name, { ...d, value: function (...args) {
          const g = d.value.apply(this, args);
          Object.assign(defOf(g), { kind: "gradient", make: name, args, stops: [] });
          return g;
        } });
      } else if (name === "createPattern") {
        Object.defineProperty(C2D, name, { ...d, value: function (source, repetition) {
          const p = d.value.call(this, source, repetition);
          const snap = new OffscreenCanvas(source.width, source.height);
          snap.getContext("2d").drawImage(source, 0, 0);
          const pictureId = nextId++;
          const pd = Object.assign(defOf(p), { kind: "pattern", repetition, picture: pictureId, matrix: null });
          pd.pictureDef = { kind: "picture", id: pictureId, bitmap: snap.transferToImageBitmap() };
          return p;
        } });
      } else if (!name.startsWith("get") && !name.startsWith("is") && name !== "measureText") {
        Object.defineProperty(C2D, name, { ...d, value: function (...args) {
          if (!stages.has(this)) return d.value.apply(this, args);
          queue(this, name, args);
          if (!DRAWS.has(name)) return d.value.apply(this, args);
        } });
      }
    } else if (d.set && name !== "canvas") {
      Object.defineProperty(C2D, name, { ...d, set(value) {
        if (stages.has(this)) queue(this, `=${name}`, [value]);
        d.set.call(this, value);
      } });
    }
  }
  const addColorStop = CanvasGradient.prototype.addColorStop;
  CanvasGradient.prototype.addColorStop = function (at, colour) {
    addColorStop.call(this, at, colour);
    const d = defOf(this);
    d.stops.push([at, colour]);
    d.version++;
  };
  const patternTransform = CanvasPattern.prototype.setTransform;
  CanvasPattern.prototype.setTransform = function (m) {
    patternTransform.call(this, m);
    const t = DOMMatrix.fromMatrix(m);
    const d = defOf(this);
    d.matrix = [t.a, t.b, t.c, t.d, t.e, t.f];
    d.version++;
  };
  const RealPath2D = window.Path2D;
  window.Path2D = function Path2D(...args) {
    const p = new RealPath2D(...args);
    Object.assign(defOf(p), { kind: "path", ctor: args, deps: args.filter((a) => a instanceof RealPath2D) });
    return p;
  };
  window.Path2D.prototype = RealPath2D.prototype;
  for (const name of Object.getOwnPropertyNames(RealPath2D.prototype)) {
    const d = Object.getOwnPropertyDescriptor(RealPath2D.prototype, name);
    if (name === "constructor" || typeof d.value !== "function") continue;
    Object.defineProperty(RealPath2D.prototype, name, { ...d, value: function (...args) {
      const p = defOf(this);
      p.kind = p.kind || "path";
      p.ctor = p.ctor || [];
      p.deps = p.deps || [];
      const kept = args.map((a) => (a instanceof DOMMatrixReadOnly ? { m: [a.a, a.b, a.c, a.d, a.e, a.f] } : a));
      for (const a of args) if (a instanceof RealPath2D) p.deps.push(a);
      p.ops.push([name, kept]);
      p.version++;
      return d.value.apply(this, args);
    } });
  }
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, options, ...rest) {
    const ctx = getContext.call(this, kind, options, ...rest);
    if (ctx && kind === "2d" && options && typeof options === "object" && "alpha" in options) bandsOf(ctx);
    return ctx;
  };
}
