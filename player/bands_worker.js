// One band of the stage canvas, drawn by a worker thread of its own (bands.js): the band is
// an OffscreenCanvas as wide as the stage, the page's moved up by its top; each message is one
// frame's calls, packed, and the band's picture goes back as an ImageBitmap.
"use strict";
let canvas = null, ctx = null, top = 0;
const objects = new Map();
const frameObjects = new Map();  // paths the page made for this frame alone
// The band's canvas is the page's moved up by its top: every transform is moved with it.
const offset = () => ctx.setTransform(1, 0, 0, 1, 0, -top);
const arg = (a) => (a !== null && typeof a === "object" && a.constructor === Object ?
  ("ref" in a ? frameObjects.get(a.ref) ?? objects.get(a.ref) : "m" in a ? new DOMMatrix(a.m) : a) : a);
function make(d) {
  let made;
  if (d.kind === "picture") made = d.bitmap;
  else if (d.kind === "path") {
    made = new Path2D(...d.made.map(arg));
    for (const [name, args] of d.ops) made[name](...args.map(arg));
  } else if (d.kind === "gradient") {
    made = ctx[d.made](...d.args);
    for (const [at, colour] of d.stops) made.addColorStop(at, colour);
  } else if (d.kind === "pattern") {
    made = ctx.createPattern(objects.get(d.picture), d.repetition);
    if (made && d.matrix) made.setTransform(new DOMMatrix(d.matrix));
  }
  if (d.forFrame) {
    frameObjects.set(d.id, made);
    return;
  }
  const old = objects.get(d.id);
  if (old instanceof ImageBitmap && old !== made) old.close();
  objects.set(d.id, made);
}
function apply(name, args) {
  if (name === "#define") make(args[0]);  // in its place among the calls: what it was when they were made
  else if (name === "#forget") objects.clear();
  else if (name === "#state") {  // the context's state as the page's has it, at a frame that covers the canvas
    for (let i = 0; i < 64; i++) ctx.restore();  // whatever saves the dropped calls would have closed
    for (const [prop, value] of args[0].state) { try { ctx[prop] = arg(value); } catch {} }
    ctx.setLineDash(args[0].dash);
    offset();
  }
  else if (name[0] === "=") ctx[name.slice(1)] = args[0];
  else if (name === "setTransform") {
    if (args.length >= 6) ctx.setTransform(args[0], args[1], args[2], args[3], args[4], args[5] - top);
    else {
      const t = DOMMatrix.fromMatrix(args[0]);
      ctx.setTransform(t.a, t.b, t.c, t.d, t.e, t.f - top);
    }
  } else if (name === "resetTransform") offset();
  else if (name === "reset") { ctx.reset(); offset(); }
  else {
    if (name === "putImageData") args[2] -= top;
    Reflect.apply(ctx[name], ctx, args);
  }
}
let names = [];
const args = [];  // one call's, made again for each: a frame's calls leave next to nothing to collect
onmessage = async (e) => {
  const m = e.data;
  const started = performance.now();
  if (m.start) {
    names = m.start.names;
    top = m.start.top;
    canvas = new OffscreenCanvas(m.start.width, m.start.height);
    ctx = canvas.getContext("2d", { alpha: false });
    objects.clear();
  }
  for (const d of m.defs) make(d);
  if (m.start) {
    for (const [name, value] of m.start.state) { try { ctx[name] = arg(value); } catch {} }
    ctx.setLineDash(m.start.dash);
    offset();
  }
  const { ops, counts, kinds, nums, objs } = m.calls;
  for (let c = 0, n = 0, o = 0, k = 0; c < ops.length; c++) {
    const count = counts[c];
    args.length = count;
    for (let j = 0; j < count; j++) args[j] = kinds[k++] === 0 ? nums[n++] : arg(objs[o++]);
    try { apply(names[ops[c]], args); } catch {}  // as it failed on the page: nothing drawn
  }
  frameObjects.clear();
  const bitmap = await createImageBitmap(canvas);
  postMessage({ seq: m.seq, bitmap, took: performance.now() - started }, [bitmap]);
};
