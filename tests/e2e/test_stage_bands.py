"""The stage canvas drawn in bands on worker threads (player/bands.js, the layer beneath redraw's
in player/canvas.js), in a headless Chromium: frames drawn on a canvas in the page as Ruffle's canvas renderer draws them,
each frame's picture read from the screen as the browser composited it, and compared with the
same calls drawn at once on a canvas of their own. The canvas goes to bands when a whole frame
takes longer to rasterise than a movie frame (a movie of a very quick rate is told here, so
that any does), back when the workers need little (a very slow rate), and for good at what a
worker cannot draw as the page does."""
import base64
import io
import json
import time

import pytest
from PIL import Image, ImageChops, ImageFilter

from harness.headless import headless_page, stage_scripts

SIZE = (320, 240)
QUICK, SLOW = 1e9, 1e-3  # movie frames a second: any frame is slow to draw, or none is
# Levels a pixel may lie outside the reference's around it: a cut edge's antialiasing came out
# up to 6 levels apart; a shape out of place, a colour or a picture not as drawn, 30 and more.
TOLERANCE = 8

# A page that says it has eight cores, whatever the machine, so that it has bands to draw in.
# (And the browser's own getContext kept, for the pictures drawn at once: an opaque canvas of
# the page's would be taken for a new stage.)
CORES = ("Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', { get: () => 8 });"
         "window.ownGetContext = HTMLCanvasElement.prototype.getContext; void 0;")

SCENES_JS = r"""
const [W, H] = [320, 240];
const sprite = document.createElement("canvas");
sprite.width = 24; sprite.height = 24;
const spriteCtx = sprite.getContext("2d");
let spriteColour = null;
function paintSprite(colour) {  // a picture the stage draws from, changed between frames
  if (colour === spriteColour) return;
  spriteColour = colour;
  spriteCtx.fillStyle = colour; spriteCtx.fillRect(0, 0, 24, 24);
  spriteCtx.fillStyle = "#ffffff"; spriteCtx.fillRect(6, 6, 6, 6);
}
const square = new Path2D(); square.rect(-20, -20, 40, 40);
const hollow = new Path2D(square); hollow.arc(0, 0, 12, 0, 2 * Math.PI);
let gradient = null;
function shapes(ctx, n, f) {
  if (!gradient) {  // made once, as Ruffle makes a shape's gradient
    gradient = ctx.createLinearGradient(-20, 0, 20, 0);
    gradient.addColorStop(0, "rgba(255, 80, 0, 0.9)"); gradient.addColorStop(1, "rgba(0, 120, 255, 0.5)");
  }
  ctx.fillStyle = gradient;
  for (let i = 0; i < n; i++) {
    const a = 0.1 * f + i, x = (37 * i + 3 * f) % W, y = (53 * i + 2 * f) % H;
    ctx.setTransform(Math.cos(a), Math.sin(a), -Math.sin(a), Math.cos(a), x, y);
    ctx.globalAlpha = 0.6;
    ctx.fill(i % 3 ? square : hollow, "evenodd");
  }
  ctx.globalAlpha = 1;
}
function background(ctx) { ctx.resetTransform(); ctx.fillStyle = "#203040"; ctx.fillRect(0, 0, W, H); }
const SCENES = {
  busy: (ctx, f) => { background(ctx); shapes(ctx, 150, f); },
  "busy, standing still": (ctx) => { background(ctx); shapes(ctx, 150, 0); },
  // all but one square stands still
  "one moves": (ctx, f) => { background(ctx); shapes(ctx, 150, 0); ctx.setTransform(1, 0, 0, 1, 20 + 4 * f, 100);
    ctx.fillStyle = "#ffff00"; ctx.fill(square); },
  pictures: (ctx, f) => {
    paintSprite(f % 4 < 2 ? "#ff0000" : "#00ff00");
    background(ctx); shapes(ctx, 40, f);
    ctx.setTransform(2, 0, 0, 2, 10 + f, 150); ctx.drawImage(sprite, 0, 0);
    const pattern = ctx.createPattern(sprite, "repeat");
    pattern.setTransform(new DOMMatrix([1, 0, 0, 1, f, 0]));
    ctx.resetTransform(); ctx.fillStyle = pattern; ctx.fillRect(200, 20, 100, 80);
    ctx.strokeStyle = "#ffffff"; ctx.lineWidth = 3; ctx.setLineDash([6, 4]); ctx.strokeRect(30, 30, 120, 60);
    ctx.setLineDash([]);
    const bits = new ImageData(16, 16); bits.data.fill(200); for (let i = 3; i < 1024; i += 4) bits.data[i] = 255;
    ctx.putImageData(bits, 280, 200 - f);
    // within the frame: the picture changed after it was drawn, a path added to after it was
    // filled, and a path made for one fill alone, as Ruffle makes one for each gradient fill
    ctx.setTransform(1, 0, 0, 1, 150, 190); ctx.drawImage(sprite, 0, 0);
    paintSprite(f % 4 < 2 ? "#0000ff" : "#ff00ff");
    ctx.setTransform(1, 0, 0, 1, 180, 190); ctx.drawImage(sprite, 0, 0);
    const growing = new Path2D(); growing.rect(220, 120, 10, 10);
    ctx.resetTransform(); ctx.fillStyle = "#00ffff"; ctx.fill(growing);
    growing.rect(240, 120 + f, 10, 10); ctx.fillStyle = "#ff8800"; ctx.fill(growing);
    const once = new Path2D(); once.addPath(hollow, new DOMMatrix([0.5, 0, 0, 0.5, 0, 0]));
    ctx.setTransform(1, 0, 0, 1, 60 + 2 * f, 210); ctx.fillStyle = gradient; ctx.fill(once, "evenodd");
  },
  // 300 paths made anew for each frame ahead of it, and a gradient stroke style set before the
  // background: the workers, given more paths than they keep, start again from what is drawn
  "fresh paths": (ctx, f) => {
    const paths = fresh.get(f) || made(f);
    if (!strokes) strokes = ["#ff0000", "#00ff00"].map((c) => {
      const g = ctx.createLinearGradient(0, 0, W, 0); g.addColorStop(0, c); g.addColorStop(1, "#0000ff"); return g;
    });
    ctx.strokeStyle = strokes[f % 2]; background(ctx);
    ctx.fillStyle = "#40a040";
    paths.forEach((p, i) => { ctx.setTransform(1, 0, 0, 1, (7 * i + f) % W, (11 * i) % H); ctx.fill(p); });
    ctx.resetTransform(); ctx.lineWidth = 6; ctx.strokeRect(40, 40, 240, 160);
    fresh.set(f + 1, made(f + 1));
  },
  // Ruffle's colour transforms use a filter, which the workers cannot use as the page does
  filtered: (ctx, f) => { background(ctx); shapes(ctx, 40, f); ctx.filter = "blur(2px)";
    ctx.setTransform(1, 0, 0, 1, 160, 120); ctx.fillStyle = "#ffffff"; ctx.fill(square); ctx.filter = "none"; },
};

const fresh = new Map();
let strokes = null;  // two stroke styles made once, taken in turns
function made(f) {  // a frame's paths, made in the frame before it
  return Array.from({ length: 300 }, (_, i) => { const p = new Path2D(); p.rect(0, 0, 4 + ((i + f) % 9), 4); return p; });
}
let stage = null, stageCtx = null;
const bands = stageCanvas.layers.bands;
const drawn = [];  // each frame's scene, to draw them all again at once
window.bandsStart = () => {
  Worker.prototype.postMessage = post;
  fresh.clear();
  strokes = null;
  stage = document.createElement("canvas");
  stage.width = W; stage.height = H;
  stage.style.cssText = `position: fixed; left: 0; top: 0; width: ${W}px; height: ${H}px`;
  document.body.style.margin = "0";
  document.body.replaceChildren(stage);
  stageCtx = stage.getContext("2d", { alpha: false });
  drawn.length = 0;
  gradient = null;
};
const later = (ms) => new Promise((done) => setTimeout(done, ms));
// One frame drawn on the stage, on an animation frame as Ruffle draws; then until what it
// drew is on the screen (the bands come from the workers a little later).
window.bandsFrame = async (scene, rate, resize) => {
  if (rate !== null) bands.rate(rate);
  if (resize) stage.width = W;  // the same size: cleared, its state reset
  const f = drawn.length;
  drawn.push([scene, resize]);
  await new Promise((done) => requestAnimationFrame(() => { SCENES[scene](stageCtx, f); done(); }));
  await later(0);  // what the frame drew has reached the bands, if it goes there
  for (let waited = 0; waited < 2000; waited += 5) {
    const c = bands.counts();
    if (c.mode !== "bands" || (c.shown >= c.bands && !c.waiting)) break;
    await later(5);
  }
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  return bands.counts();
};
// From now on the workers are given nothing, as if they had stopped.
const post = Worker.prototype.postMessage;
window.bandsStall = () => { Worker.prototype.postMessage = () => {}; };
// From now on the workers are given each message that much later, as if they were slow.
window.bandsDelay = (ms) => {
  Worker.prototype.postMessage = function (...message) { setTimeout(() => post.apply(this, message), ms); };
};
// Frames drawn one after another on animation frames, without waiting for the screen.
window.bandsBurst = async (scene, count) => {
  for (let i = 0; i < count; i++) {
    const f = drawn.length;
    drawn.push([scene, false]);
    await new Promise((done) => requestAnimationFrame(() => { SCENES[scene](stageCtx, f); done(); }));
  }
};
// Each frame as the same calls drawn at once on a canvas of its own show it, as PNG.
window.bandsReference = async () => {
  const alone = document.createElement("canvas");
  alone.width = W; alone.height = H;
  const ctx = ownGetContext.call(alone, "2d", { alpha: false });
  gradient = null;
  spriteColour = null;
  fresh.clear();
  strokes = null;
  const pictures = [];
  for (let f = 0; f < drawn.length; f++) {
    const [scene, resize] = drawn[f];
    if (resize) { alone.width = W; }
    SCENES[scene](ctx, f);
    pictures.push(alone.toDataURL("image/png"));
  }
  return pictures;
};
"""


@pytest.fixture(scope="module")
def page():
    with headless_page(CORES, *stage_scripts(), SCENES_JS) as evaluate:
        yield evaluate


def run(page, frames: list[tuple[str, float | None, bool]], stall_at: int | None = None, pause_at: int | None = None):
    """Each frame (scene, the movie's rate told before it, whether the canvas is resized first)
    drawn; what the screen showed after each, what the same calls drawn at once show, and the
    bands' counts after each."""
    page("bandsStart()")
    shown, counts = [], []
    for f, (scene, rate, resize) in enumerate(frames):
        if f == stall_at:
            page("bandsStall()")
        if f == pause_at:  # the stage stands still a while: nothing drawn
            time.sleep(1.5)
        counts.append(page(f"bandsFrame({json.dumps(scene)}, {json.dumps(rate)}, {json.dumps(resize)})"))
        shown.append(page.screenshot(*SIZE))
    references = [Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")
                  for url in page("bandsReference()")]
    return shown, references, counts


def differs(shown: Image.Image, reference: Image.Image) -> int:
    """How far the picture shown is from the reference, in levels of a channel: how far any
    pixel of it lies outside what the reference has at that pixel and those around it. A band
    antialiases the edges of a shape that its own edge cuts a little differently (Skia takes
    another way to rasterise a path clipped by its canvas), within the colours either side of
    the edge; a shape, a colour or a picture that is not as drawn lies outside them."""
    low = reference.filter(ImageFilter.MinFilter(3))
    high = reference.filter(ImageFilter.MaxFilter(3))
    below = ImageChops.subtract(low, shown)
    above = ImageChops.subtract(shown, high)
    return max(top for _, top in ImageChops.lighter(below, above).getextrema())


def frames(scene, count, rate=None):
    return [(scene, rate if i == 0 else None, False) for i in range(count)]


def test_a_busy_stage_goes_to_bands_draws_every_frame_as_the_page_would_and_comes_back(page):
    plan = (frames("busy", 24, QUICK) + frames("one moves", 8) + frames("pictures", 8) + frames("fresh paths", 20) +
            frames("busy", 4, SLOW) + frames("busy", 16))
    shown, references, counts = run(page, plan)
    where = [c["mode"] for c in counts]
    assert "bands" in where[:24], f"a busy stage did not go to bands: {where}"
    first = where.index("bands")
    assert all(m == "bands" for m in where[first:61]), where  # till the slow rate is told, at frame 60
    assert where[64:] == ["page"] * 16 and counts[-1]["toPage"] == 1, f"a light stage did not come back: {where}"
    assert counts[-1]["forGood"] == "", counts[-1]
    wrong = {f: differs(s, r) for f, (s, r) in enumerate(zip(shown, references)) if differs(s, r) > TOLERANCE}
    assert not wrong, f"frames not shown as drawn at once (frame: largest difference; in bands from {first}): {wrong}"


def test_in_bands_a_frame_that_repeats_the_last_is_dropped(page):
    """Redraw is the layer above the bands: the frames it drops reach them as the state they
    leave alone, and the screen keeps showing the frame they repeat."""
    plan = frames("busy", 24, QUICK) + frames("busy, standing still", 6)
    dropped_before = page("stageCanvas.layers.redraw.counts().dropped")
    shown, references, counts = run(page, plan)
    where = [c["mode"] for c in counts]
    assert where[23:] == ["bands"] * 7, where
    assert page("stageCanvas.layers.redraw.counts().dropped") - dropped_before == 5
    wrong = {f: differs(s, r) for f, (s, r) in enumerate(zip(shown, references)) if differs(s, r) > TOLERANCE}
    assert not wrong, wrong


def test_what_a_worker_cannot_draw_sends_the_stage_back_to_the_page_for_good(page):
    plan = frames("busy", 24, QUICK) + frames("filtered", 6) + frames("busy", 20)
    shown, references, counts = run(page, plan)
    where = [c["mode"] for c in counts]
    assert "bands" in where[:24], where
    assert where[24:] == ["page"] * 26 and counts[-1]["forGood"].startswith("a filter"), (where, counts[-1])
    # The frame that set the filter was going to the bands: the screen keeps the one before until
    # the page's canvas has drawn a whole frame, the next.
    assert differs(shown[24], references[23]) <= TOLERANCE
    wrong = {f: differs(shown[f], references[f]) for f in range(len(plan)) if f != 24 and
             differs(shown[f], references[f]) > TOLERANCE}
    assert not wrong, wrong


def test_a_stage_resized_in_bands_is_drawn_by_the_page_until_it_is_busy_again(page):
    plan = frames("busy", 24, QUICK) + [("busy", None, True)] + frames("busy", 24)
    shown, references, counts = run(page, plan)
    where = [c["mode"] for c in counts]
    assert where[23] == "bands" and where[24] == "page" and where[-1] == "bands", where
    wrong = {f: differs(s, r) for f, (s, r) in enumerate(zip(shown, references)) if differs(s, r) > TOLERANCE}
    assert not wrong, wrong


def test_a_stage_that_stood_still_a_while_moves_on_in_bands(page):
    plan = frames("busy", 24, QUICK) + frames("busy", 6)
    shown, references, counts = run(page, plan, pause_at=24)
    where = [c["mode"] for c in counts]
    assert where[20:] == ["bands"] * 10 and counts[-1]["forGood"] == "", (where, counts[-1])
    wrong = {f: differs(s, r) for f, (s, r) in enumerate(zip(shown, references)) if differs(s, r) > TOLERANCE}
    assert not wrong, wrong


def test_workers_that_stop_answering_leave_the_stage_to_the_page(page):
    """Bands that stop coming: within a second the page draws again, for good (the frames till
    then keep the last bands shown)."""
    plan = frames("busy", 24, QUICK) + frames("busy", 8)
    shown, references, counts = run(page, plan, stall_at=24)
    where = [c["mode"] for c in counts]
    assert "bands" in where[:24] and where[-1] == "page", where
    assert counts[-1]["forGood"] == "the workers stopped", counts[-1]
    back = where.index("page", 24)
    assert back <= 26, f"the page drew again only at frame {back}: {where}"  # each stalled frame waits 2 s
    wrong = {f: differs(shown[f], references[f]) for f in range(back + 1, len(plan))
             if differs(shown[f], references[f]) > TOLERANCE}
    assert not wrong, wrong


def test_workers_that_fall_behind_drop_frames_and_the_screen_catches_up(page):
    """Workers slow to answer: the frames waiting for them are dropped at the next whole frame
    (the screen would not have shown them in time), the stage stays in bands, and once they
    keep up again the screen shows the stage's frame."""
    plan = frames("busy", 24, QUICK)
    run(page, plan)  # in bands by now
    page("bandsDelay(150)")
    page("bandsBurst('busy', 20)")
    page("bandsDelay(0)")
    counts = page("bandsFrame('busy', null, false)")
    shown = page.screenshot(*SIZE)
    reference = Image.open(io.BytesIO(base64.b64decode(page("bandsReference()")[-1].split(",", 1)[1]))).convert("RGB")
    assert counts["mode"] == "bands" and counts["forGood"] == "" and counts["dropped"] > 0, counts
    assert differs(shown, reference) <= TOLERANCE
