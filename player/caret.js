// Where the movie's text caret was last drawn on the stage canvas, for ime.js: the input
// method's composition and its candidate window go there, where the child types.
//
// Ruffle tells the page nothing of its text fields. It draws a field's caret as a line: its one
// unit line (a path of moveTo(0, 0), lineTo(1, 0), made once for each player) added to a new path through the
// caret's matrix (Path2D.addPath) and stroked, in the canvas's own pixels. A field's border is
// drawn with the same line, four times in a row (top, bottom, left, right); a vertical line that
// is not one side of such a box is a caret. A caret blinks: the last one drawn stays the answer.
//
// stageCanvas.layers.caret offers where() → {x, top, bottom} in canvas pixels, or null, and
// forget(), for a field that lost the keyboard.
"use strict";
(() => {
  const ops = new WeakMap();   // a path → what was done to it, while it may be the unit line
  let lines = [];              // the unit line's uses in this frame: {x0, y0, x1, y1}
  let caret = null;

  const isUnit = (path) => {
    const done = ops.get(path);
    return done !== undefined && done.length === 2 && done[0] === "moveTo 0 0" && done[1] === "lineTo 1 0";
  };
  // (A rotated line keeps a pixel or so of its width as its run.)
  const vertical = (l) => Math.abs(l.x1 - l.x0) <= 1.5 && Math.abs(l.y1 - l.y0) >= 4;
  const horizontal = (l) => Math.abs(l.y1 - l.y0) <= 1.5 && Math.abs(l.x1 - l.x0) >= 4;
  const near = (a, b) => Math.abs(a - b) <= 1.5;

  // The sides of boxes: two horizontal lines and two vertical ones, in a row, meeting.
  function boxSides(all) {
    const sides = new Set();
    for (let i = 0; i + 3 < all.length; i++) {
      const [top, bottom, left, right] = all.slice(i, i + 4);
      if (!horizontal(top) || !horizontal(bottom) || !vertical(left) || !vertical(right)) continue;
      const x0 = Math.min(top.x0, top.x1), x1 = Math.max(top.x0, top.x1);
      if (near(left.x0, x0) && near(right.x0, x1)) sides.add(left).add(right);
    }
    return sides;
  }

  function settle() {
    const sides = boxSides(lines);
    const carets = lines.filter((l) => vertical(l) && !sides.has(l));
    if (carets.length) {
      const l = carets[carets.length - 1];
      caret = { x: l.x0, top: Math.min(l.y0, l.y1), bottom: Math.max(l.y0, l.y1) };
    }
    lines = [];
  }

  window.stageCanvas.layer("caret", {
    made(object, how) {
      if (how.kind === "path" && how.args.length === 0) ops.set(object, []);
    },
    altering(object, name, args) {
      const done = ops.get(object);
      if (done !== undefined) {
        done.push(`${name} ${args.join(" ")}`);
        if (done.length > 2) ops.delete(object);
      }
      if (name !== "addPath" || !isUnit(args[0])) return;
      const m = args[1] || { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
      lines.push({ x0: m.e, y0: m.f, x1: m.a + m.e, y1: m.b + m.f });
    },
    frameStarted() { lines = []; },
    frameEnded() { settle(); },
    resized() { caret = null; },
    where() { if (lines.length) settle(); return caret; },
    forget() { caret = null; },
  });
})();
