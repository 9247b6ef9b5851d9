"""The stage canvas drawn only when a frame changes what it shows (player/redraw.js, the top
layer of player/canvas.js) and Ruffle's pace (player/pace.js), in a headless Chromium: each case
draws frames on the stage's canvas as Ruffle's canvas renderer does (one animation-frame
callback a frame), then the same calls on a canvas of its own that is drawn at once; the two
pictures must be the same pixel for pixel, whatever was dropped. The stage's movies themselves
are played by test_stage_player.py and bench/player_frames.py."""
import json
import statistics

import pytest

from harness.headless import headless_page, stage_scripts

# The browser's own getContext, kept for the canvases drawn at once: a canvas asked for with an
# alpha setting through the page's would be taken for a new stage.
OWN_CONTEXT = "window.ownGetContext = HTMLCanvasElement.prototype.getContext; void 0;"

# Each case: setup(ctx) → what its frames draw from; frame(ctx, w, f) draws frame f (0-based).
CASES_JS = r"""
const BACK = (ctx) => { ctx.resetTransform(); ctx.fillStyle = "#102030"; ctx.fillRect(0, 0, 64, 48); };
const sprite = (colour) => {
  const c = document.createElement("canvas"); c.width = 16; c.height = 16;
  const x = c.getContext("2d"); x.fillStyle = colour; x.fillRect(0, 0, 16, 16);
  return { c, x };
};
const square = () => { const p = new Path2D(); p.rect(0, 0, 12, 12); return p; };
window.CASES = {
  still: {
    setup: (ctx) => {
      const g = ctx.createLinearGradient(0, 0, 12, 0);
      g.addColorStop(0, "red"); g.addColorStop(1, "blue");
      return { g, p: square() };
    },
    frame: (ctx, w) => { BACK(ctx); ctx.setTransform(1, 0, 0, 1, 10, 10); ctx.fillStyle = w.g; ctx.globalAlpha = 0.7; ctx.fill(w.p); ctx.globalAlpha = 1; },
  },
  moving: {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => { BACK(ctx); ctx.setTransform(1, 0, 0, 1, 2 * f, 10); ctx.fillStyle = "#ff0000"; ctx.fill(w.p); },
  },
  // The same calls every frame, but from where the last frame left the transform.
  relative: {
    setup: () => ({ p: square() }),
    frame: (ctx, w) => { ctx.fillStyle = "#102030"; ctx.fillRect(0, 0, 64, 48); ctx.translate(2, 0); ctx.fillStyle = "#ff0000"; ctx.fill(w.p); },
  },
  // The same calls every frame, the first frame's colour being what the context had before.
  "state left by the last frame": {
    setup: () => ({}),
    frame: (ctx) => { ctx.resetTransform(); ctx.fillRect(0, 0, 64, 48); ctx.fillStyle = "#ff0000"; },
  },
  // Nothing covers the canvas first: each frame darkens what the last one left.
  uncovered: {
    setup: () => ({}),
    frame: (ctx) => { ctx.resetTransform(); ctx.fillStyle = "rgba(255, 255, 255, 0.25)"; ctx.fillRect(0, 0, 64, 48); },
  },
  cleared: {
    setup: () => ({ p: square() }),
    frame: (ctx, w) => { ctx.resetTransform(); ctx.clearRect(0, 0, 64, 48); ctx.fillStyle = "#00ff00"; ctx.fill(w.p); },
  },
  // A picture the stage draws from changes between frames, and within one.
  "source changed": {
    setup: () => ({ s: sprite("#ff0000") }),
    frame: (ctx, w, f) => {
      if (f === 4 || f === 8) { w.s.x.fillStyle = f === 4 ? "#00ff00" : "#0000ff"; w.s.x.fillRect(0, 0, 16, 16); }
      BACK(ctx); ctx.drawImage(w.s.c, 10, 10);
    },
  },
  "offscreen source changed": {
    setup: () => {
      const c = new OffscreenCanvas(16, 16), x = c.getContext("2d");
      x.fillStyle = "#ff0000"; x.fillRect(0, 0, 16, 16);
      return { c, x };
    },
    frame: (ctx, w, f) => {
      if (f === 5) { w.x.fillStyle = "#00ffff"; w.x.fillRect(4, 4, 8, 8); }
      BACK(ctx); ctx.drawImage(w.c, 10, 10, 32, 32);
    },
  },
  // A picture made once never changes: the frames that draw it repeat.
  "picture made once": {
    setup: () => ({ b: null }),
    frame: (ctx, w) => { BACK(ctx); ctx.drawImage(w.b, 10, 10); },
    ready: async (w) => { w.b = await createImageBitmap(sprite("#ff8800").c); },
  },
  "source changed within the frame": {
    setup: () => ({ s: sprite("#ff0000") }),
    frame: (ctx, w) => {
      BACK(ctx);
      w.s.x.fillStyle = "#ff0000"; w.s.x.fillRect(0, 0, 16, 16); ctx.drawImage(w.s.c, 0, 0);
      w.s.x.fillStyle = "#0000ff"; w.s.x.fillRect(0, 0, 16, 16); ctx.drawImage(w.s.c, 30, 0);
    },
  },
  "gradient changed": {
    setup: (ctx) => {
      const g = ctx.createLinearGradient(0, 0, 12, 0);
      g.addColorStop(0, "red"); g.addColorStop(1, "blue");
      return { g, p: square() };
    },
    frame: (ctx, w, f) => { if (f === 6) w.g.addColorStop(0.5, "#00ff00"); BACK(ctx); ctx.fillStyle = w.g; ctx.fill(w.p); },
  },
  "path changed": {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => { if (f === 6) w.p.rect(30, 20, 10, 10); BACK(ctx); ctx.fillStyle = "#ffff00"; ctx.fill(w.p); },
  },
  // A call that fails (to its caller, where it is made at once) and what comes after it.
  "a call that fails": {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => {
      BACK(ctx);
      try { ctx.fill(w.p, "no such rule"); } catch (e) { if (!(e instanceof TypeError)) throw e; }
      ctx.fillStyle = "#ff0000"; ctx.fillRect(20 + f, 20, 8, 8);
    },
  },
  "pixels put": {
    setup: (ctx) => ({ d: new ImageData(8, 8) }),
    frame: (ctx, w, f) => { BACK(ctx); w.d.data.fill(f * 20); ctx.putImageData(w.d, 4, 4); },
  },
  resized: {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => { if (f === 6) ctx.canvas.width = 64; BACK(ctx); ctx.fillStyle = "#ff00ff"; ctx.fill(w.p); },
  },
  // Frames that differ from the last in part: each must show what drawing it at once shows.
  counter: {
    setup: () => ({ digits: [square(), (() => { const p = new Path2D(); p.moveTo(0, 0); p.lineTo(12, 6); p.lineTo(0, 12); p.closePath(); return p; })()] }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.fillStyle = "#808080"; ctx.fillRect(4, 4, 20, 20);
      ctx.setTransform(1, 0, 0, 1, 40, 30); ctx.fillStyle = "#ffffff"; ctx.fill(w.digits[Math.floor(f / 3) % 2]);
    },
  },
  "moving under what stays": {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.setTransform(1, 0, 0, 1, 3 * f, 12); ctx.fillStyle = "#ff0000"; ctx.fill(w.p);
      ctx.resetTransform(); ctx.fillStyle = "rgba(0, 0, 255, 0.5)"; ctx.fillRect(16, 0, 16, 48);
    },
  },
  "wide stroke": {
    setup: () => ({ p: (() => { const p = new Path2D(); p.moveTo(0, 0); p.lineTo(10, 2); p.lineTo(0, 4); return p; })() }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.setTransform(1, 0, 0, 1, 10 + 2 * f, 20); ctx.lineWidth = 6; ctx.lineJoin = "round";
      ctx.strokeStyle = "#ffff00"; ctx.stroke(w.p);
    },
  },
  rotated: {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.translate(32, 24); ctx.rotate(0.3 * f); ctx.scale(1.5, 1.5); ctx.translate(-6, -6);
      ctx.fillStyle = "#00ffff"; ctx.fill(w.p);
    },
  },
  "arc on the context's path": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.beginPath(); ctx.arc(10 + 3 * f, 24, 6, 0, 2 * Math.PI); ctx.fillStyle = "#ff00ff"; ctx.fill();
    },
  },
  "picture moved and stretched": {
    setup: () => ({ s: sprite("#88ff00") }),
    frame: (ctx, w, f) => { BACK(ctx); ctx.imageSmoothingEnabled = true; ctx.drawImage(w.s.c, 2 * f, 8, 20, 10); },
  },
  "paths made of paths": {
    setup: () => {
      const a = new Path2D(), b = new Path2D();
      a.addPath(square(), { a: 1, b: 0, c: 0, d: 1, e: 4, f: 4 });
      b.addPath(square(), new DOMMatrix([2, 0, 0, 1, 30, 20]));
      return { a, b };
    },
    frame: (ctx, w, f) => { BACK(ctx); ctx.fillStyle = "#ff8080"; ctx.fill(f % 4 < 2 ? w.a : w.b); },
  },
  // The part that changed ends the frame in another state, which the next frame starts from.
  "state left by a frame drawn in part": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      ctx.resetTransform(); ctx.fillRect(0, 0, 64, 48); ctx.fillStyle = "#ff0000";
      ctx.fillRect(20 + (f === 6 ? 4 : 0), 20, 8, 8); ctx.fillStyle = f >= 6 ? "#203040" : "#102030";
    },
  },
  // After what differs, a call that repeats the last frame's still draws elsewhere if what it
  // reads differed: a transform moved on from one that moved, a colour refused (the one before
  // stays), a transform a restore brings back.
  "a relative move after what moved": {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.setTransform(1, 0, 0, 1, 2 * f, 10); ctx.fillStyle = "#ff0000"; ctx.fill(w.p);
      ctx.translate(30, 0); ctx.fill(w.p);
    },
  },
  "a colour refused": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.fillStyle = f % 2 ? "#ff0000" : "#00ff00"; ctx.fillRect(4, 4, 8, 8);
      ctx.fillStyle = "no such colour"; ctx.fillRect(40, 30, 8, 8);
    },
  },
  "restored to what moved": {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.setTransform(1, 0, 0, 1, 2 * f, 4); ctx.save(); ctx.resetTransform(); ctx.fillStyle = "#ffffff";
      ctx.fillRect(50, 30, 4, 4); ctx.restore(); ctx.fillStyle = "#ff0000"; ctx.fill(w.p);
    },
  },
  // The frame starts from another colour than the last (the last frame's end set it), and a
  // colour it sets before drawing is refused: the one before stays, and is drawn with.
  "a colour refused at the start": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      ctx.resetTransform(); ctx.fillStyle = "no such colour"; ctx.fillRect(0, 0, 64, 48);
      ctx.fillStyle = f === 5 ? "#ff0000" : "#102030";
    },
  },
  // Drawings that change the canvas beyond their shape: drawn whole.
  "copied over": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.globalCompositeOperation = "copy"; ctx.fillStyle = "#ff0000"; ctx.fillRect(2 * f, 10, 8, 8);
      ctx.globalCompositeOperation = "source-over";
    },
  },
  // ... also where the compositing that does so was set before one the context refuses.
  "copied over, then a compositing refused": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.globalCompositeOperation = "copy"; ctx.globalCompositeOperation = "no such compositing";
      ctx.fillStyle = "#ff0000"; ctx.fillRect(2 * f, 10, 8, 8); ctx.globalCompositeOperation = "source-over";
    },
  },
  "with a shadow": {
    setup: () => ({ p: square() }),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.shadowColor = "#ffffff"; ctx.shadowOffsetX = 20; ctx.setTransform(1, 0, 0, 1, 2 * f, 10);
      ctx.fillStyle = "#ff0000"; ctx.fill(w.p); ctx.shadowOffsetX = 0;
    },
  },
  "clip left in force": {
    setup: () => ({}),
    frame: (ctx, w, f) => {
      BACK(ctx); ctx.beginPath(); ctx.rect(0, 0, 32 - f, 48); ctx.clip();
      ctx.fillStyle = "#ff8000"; ctx.fillRect(0, 0, 64, 48);
    },
  },
};

// The case drawn for `frames` animation frames on the stage's canvas, its picture kept after
// each, and then at once on a canvas of its own (which, drawn meanwhile, would count as a source
// changed): the frames the stage drew and dropped, and the frames whose pictures differ (their
// numbers).
const redrawCounts = () => stageCanvas.layers.redraw.counts();
window.runCase = async (name, frames) => {
  const c = CASES[name];
  const canvas = (getContext) => {
    const made = document.createElement("canvas");
    made.width = 64; made.height = 48;
    const ctx = getContext.call(made, "2d", { alpha: false });
    return { made, ctx, w: c.setup(ctx) };
  };
  const stage = canvas(HTMLCanvasElement.prototype.getContext);
  document.body.replaceChildren(stage.made);
  const alone = canvas(ownGetContext);
  if (c.ready) { await c.ready(stage.w); await c.ready(alone.w); }
  const before = redrawCounts();
  const shown = [];
  for (let f = 0; f < frames; f++) {
    await new Promise((done) => requestAnimationFrame(() => { c.frame(stage.ctx, stage.w, f); done(); }));
    shown.push(stage.ctx.getImageData(0, 0, 64, 48).data);
  }
  const after = redrawCounts();
  const differ = [];
  for (let f = 0; f < frames; f++) {
    c.frame(alone.ctx, alone.w, f);
    const reference = alone.ctx.getImageData(0, 0, 64, 48).data;
    if (shown[f].some((v, i) => v !== reference[i])) differ.push(f);
  }
  return { drawn: after.drawn - before.drawn, dropped: after.dropped - before.dropped, differ };
};

// Ruffle reads what it drew (a snapshot of the stage) within a frame: it must read it drawn.
window.readWithinFrame = () => new Promise((done) => {
  const stage = document.createElement("canvas");
  stage.width = 64; stage.height = 48;
  document.body.replaceChildren(stage);
  const ctx = stage.getContext("2d", { alpha: false });
  requestAnimationFrame(() => {
    BACK(ctx); ctx.fillStyle = "#ff0000"; ctx.fillRect(8, 8, 8, 8);
    done(Array.from(ctx.getImageData(10, 10, 1, 1).data));
  });
});

// Ruffle draws on its canvas while the movie loads and the canvas is hidden: none of that may
// show when the canvas does; the first frame drawn once it shows is drawn whole, though it
// repeats those before it call for call. The pixel (10, 10), hidden and then shown.
window.hiddenThenShown = async () => {
  const holder = document.createElement("div");
  holder.style.display = "none";
  const stage = document.createElement("canvas");
  stage.width = 64; stage.height = 48;
  holder.append(stage);
  document.body.replaceChildren(holder);
  const ctx = stage.getContext("2d", { alpha: false });
  const frames = (n) => new Promise((done) => {
    const next = () => requestAnimationFrame(() => {
      BACK(ctx); ctx.fillStyle = "#ff0000"; ctx.fillRect(8, 8, 8, 8);
      if (--n > 0) next(); else done();
    });
    next();
  });
  const pixel = () => Array.from(ctx.getImageData(10, 10, 1, 1).data);
  await frames(4);
  const hidden = pixel();
  holder.style.display = "";
  await frames(3);
  return { hidden, shown: pixel() };
};

// How many turns Ruffle's loop gets in a second with the movie's rate told (0: none told).
window.turnIntervals = async (framesPerSecond) => {  // ms between the loop's turns, for 2 s
  stageCanvas.pace(framesPerSecond);
  window.dispatchEvent(new PointerEvent("pointermove"));  // the stage moves again, if it stood still
  const times = [];
  await new Promise((done) => {
    const turn = () => {
      times.push(performance.now());
      if (times[times.length - 1] - times[0] < 2000) requestAnimationFrame(turn); else done();
    };
    requestAnimationFrame(turn);
  });
  stageCanvas.pace(0);
  return times.slice(1).map((t, i) => t - times[i]);
};
"""

FRAMES = 12
# case → (least frames dropped, most): a frame is dropped only when it repeats the last one
# drawn from the same state, or from one whose differences it sets before anything reads them
# (so a still stage draws only its first frame), and each change is drawn once.
EXPECTED = {
    "still": (FRAMES - 1, FRAMES - 1),
    "moving": (0, 0),
    "relative": (0, 0),
    "state left by the last frame": (FRAMES - 2, FRAMES - 2),
    "uncovered": (0, 0),
    "cleared": (FRAMES - 2, FRAMES - 2),
    "source changed": (FRAMES - 5, FRAMES - 3),
    "offscreen source changed": (FRAMES - 4, FRAMES - 2),
    "picture made once": (FRAMES - 1, FRAMES - 1),
    "source changed within the frame": (0, 0),
    "gradient changed": (FRAMES - 4, FRAMES - 2),
    "path changed": (FRAMES - 4, FRAMES - 2),
    "a call that fails": (0, 0),
    "pixels put": (0, 0),
    "resized": (FRAMES - 4, FRAMES - 2),
    "clip left in force": (0, 0),
    "counter": (FRAMES - 6, FRAMES - 4),
    "moving under what stays": (0, 0),
    "wide stroke": (0, 0),
    "rotated": (0, 0),
    "arc on the context's path": (0, 0),
    "picture moved and stretched": (0, 0),
    "paths made of paths": (FRAMES - 8, FRAMES - 4),
    "state left by a frame drawn in part": (FRAMES - 4, FRAMES - 3),
    "a relative move after what moved": (0, 0),
    "a colour refused": (0, 0),
    "restored to what moved": (0, 0),
    "a colour refused at the start": (FRAMES - 5, FRAMES - 5),
    "copied over": (0, 0),
    "copied over, then a compositing refused": (0, 0),
    "with a shadow": (0, 0),
}
@pytest.fixture(scope="module")
def page():
    """A headless Chromium with one blank page that has the scripts the stage's page has
    before Ruffle (the bands beneath redraw: here the page's canvas draws, as no movie's rate
    is told), driven over its pipe."""
    with headless_page(OWN_CONTEXT, *stage_scripts(), CASES_JS) as evaluate:
        yield evaluate


@pytest.mark.parametrize("case", EXPECTED)
def test_each_frame_shows_what_drawing_it_at_once_shows_and_only_repeats_are_dropped(page, case):
    """Each frame's picture, and the frames dropped: every frame is either dropped or drawn whole."""
    result = page(f"runCase({json.dumps(case)}, {FRAMES})")
    least, most = EXPECTED[case]
    assert result["differ"] == [], f"{case}: frames whose picture differs from the one drawn at once: {result}"
    assert least <= result["dropped"] <= most, f"{case}: {result}"
    assert result["drawn"] + result["dropped"] == FRAMES, result


def test_what_a_frame_reads_back_is_what_it_drew(page):
    assert page("readWithinFrame()") == [255, 0, 0, 255]


def test_a_hidden_canvas_gets_no_pixels_and_is_drawn_whole_once_shown(page):
    # an opaque canvas starts black
    assert page("hiddenThenShown()") == {"hidden": [0, 0, 0, 255], "shown": [255, 0, 0, 255]}


def test_the_stage_canvas_alone_is_drawn_desynchronized(page):
    """Ruffle asks for its stage's context with an alpha setting, and for its pictures' canvases
    with none: a picture's canvas is read whole by the stage's drawing, so it keeps the usual way."""
    kinds = page("""[document.createElement("canvas").getContext("2d", {alpha: false}),
                     document.createElement("canvas").getContext("2d", {alpha: true}),
                     document.createElement("canvas").getContext("2d"),
                     new OffscreenCanvas(4, 4).getContext("2d", {alpha: false})]
                    .map((ctx) => ctx.getContextAttributes().desynchronized)""")
    assert kinds == [True, True, False, False]


@pytest.mark.parametrize("rate, least, most", [(30, 30, 33), (12, 12, 14), (60, 45, 70), (0, 45, 70)],
                         ids=["30 a second", "12 a second", "60: the browser's frames", "not told: the browser's frames"])
def test_a_movie_of_a_known_rate_turns_at_that_rate(page, rate, least, most):
    """Turns a second, from the middle interval between turns: a busy machine's late timer
    lengthens a few of them, not the rate they are made at."""
    intervals = page(f"turnIntervals({rate})")
    assert least <= 1000 / statistics.median(intervals) <= most, sorted(intervals)
