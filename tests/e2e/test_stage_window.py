"""The real StageMenu.exe under Wine: what a user sees, and what clicking does.

One program runs for the whole module (a start costs a minute where Wine's i386
code is emulated); every test leaves it as it found it: no box open, no stage
files, the stand-in registered."""
import time

import pytest
from PIL import Image, ImageChops, ImageStat

import harness
from harness import layout_model
from harness.layout_model import centre

SESSIONS = [dict(lang="C.UTF-8"), dict(lang="ja_JP.UTF-8")]
LAYOUT = layout_model.load()
PICTURES = harness.REPO / "pictures"
STAGE_PICTURES = list(harness.STAGES)
BLACK = (0, 0, 0)


@pytest.fixture(scope="module")
def stage_app(wine_session):
    wine_session.reset()
    with wine_session.painted() as app:
        yield app


@pytest.fixture
def s(wine_session, stage_app):
    """The module's session, cleaned for this test without closing the program."""
    wine_session.recorder_mode(None)
    wine_session.clear_launches()
    wine_session.remove_stage_files()
    yield wine_session
    assert wine_session.boxes() == [], "a test left a message box open"


# The picture whose click closes a run of clicks that should do nothing (see settle).
SENTINEL = "Image1"


def settle(session, app):
    """What a run of clicks that should do nothing did: the launches and the boxes, once a
    click on SENTINEL has shown that every earlier click was handled."""
    return session.settle(app, SENTINEL, centre(SENTINEL))


# ---- the window ------------------------------------------------------------------------

def test_window_is_titled_form1_at_the_top_left_with_its_client_size(s, stage_app):
    info = stage_app.info()
    left, top, right, bottom = info["client"]
    assert (right - left, bottom - top) == (1223, 826)
    assert info["rect"][:2] == [0, 0], "the outer corner is not at the screen's top-left"
    assert info["enabled"]


@pytest.mark.code_pages(1252)
def test_screenshot_matches_the_layout(s, stage_app):
    stage_app.move_away()
    shot = stage_app.screenshot()
    shot.save(harness.REPO / "build" / "e2e-window.png")
    failures = []

    for point in [(620, 20), (1100, 30), (1000, 800), (1220, 820), (604, 400)]:
        if shot.getpixel(point) != BLACK:
            failures.append(f"background at {point} is {shot.getpixel(point)}, not black")

    for name in STAGE_PICTURES + ["Image7"]:
        image = LAYOUT[name]
        source = Image.open(PICTURES / image.prop("Picture")).convert("RGB")
        l, t, r, b = image.visible_rect()
        if image.prop("Stretch") == "true":
            expected = source.resize((r - l, b - t), Image.BILINEAR)
            tolerance = 14
        else:
            expected = source.crop((0, 0, min(r - l, source.width), min(b - t, source.height)))
            tolerance = 4
        shown = shot.crop((l, t, l + expected.width, t + expected.height))
        diff = ImageStat.Stat(ImageChops.difference(shown, expected)).mean
        if max(diff) > tolerance:
            failures.append(f"{name} at {(l, t, r, b)} differs from its picture by {diff}")

    # Image12 is taller than its picture: the rows below the picture stay black.
    l, t, r, b = LAYOUT["Image12"].visible_rect()
    bottom_rows = shot.crop((l, b - 6, r, b))
    if bottom_rows.getextrema() != ((0, 0), (0, 0), (0, 0)):
        failures.append(f"Image12's bottom rows are not black: {bottom_rows.getextrema()}")

    colours = {"clYellow": (255, 255, 0), "clAqua": (0, 255, 255), "clWhite": (255, 255, 255),
               "clRed": (255, 0, 0), "clFuchsia": (255, 0, 255)}
    for name, c in LAYOUT.items():
        if c.kind != "TLabel":
            continue
        want = colours[c.prop("Font.Color")]
        l, t, r, b = c.visible_rect()
        region = shot.crop((l, t, r, b))
        near = sum(1 for p in region.getdata() if sum(abs(p[i] - want[i]) for i in range(3)) < 90)
        if near < 15:
            failures.append(f"{name}: only {near} pixels of {c.prop('Font.Color')} in {(l, t, r, b)}")

    # Label23 runs past its panel: nothing of it shows in the gap to the next panel.
    _, t, _, b = LAYOUT["Label23"].visible_rect()
    gap = shot.crop((601, t, 607, b))
    if gap.getextrema() != ((0, 0), (0, 0), (0, 0)):
        failures.append(f"Label23 is drawn beyond its panel: {gap.getextrema()}")

    # Each panel shows its sunken edge: the outer corner is the shadow colour, not black.
    for name in ["Panel1", "Panel2"] + [f"Panel{n}" for n in range(3, 16)]:
        l, t, _, _ = LAYOUT[name].rect()
        if shot.getpixel((l + 1, t)) == BLACK:
            failures.append(f"{name} has no edge at its top-left")
    assert not failures, "\n".join(failures)


@pytest.mark.code_pages(1252)
def test_painting_part_of_the_window_again_gives_the_same_pixels(s, stage_app):
    # Parts that cut stretched and unstretched pictures, labels and panel edges
    # at odd rows and columns, as an uncovered window or a closed box would. Each part is
    # first spoilt on the screen behind Wine's back, so only the program's own painting
    # can bring it back.
    stage_app.move_away()
    before = stage_app.screenshot()
    spoilt = (0, 128, 255)
    parts = [(0, 100, 700, 300), (611, 449, 900, 600), (13, 333, 57, 701), (1, 1, 1222, 825)]
    for part in parts:
        l, t, r, b = part
        stage_app.overdraw(part, spoilt)
        shot = stage_app.screenshot()
        assert shot.getpixel((l, t)) == spoilt and shot.getpixel((r - 1, b - 1)) == spoilt, f"{part} was not spoilt"
        s.repaint(part)
        try:
            harness.poll(f"{part} painted again", lambda: ImageChops.difference(
                before, stage_app.screenshot()).getbbox() is None, s.timeout, 0.2)
        except harness.HarnessError:
            changed = ImageChops.difference(before, stage_app.screenshot()).getbbox()
            raise AssertionError(f"painting {part} again left {changed} unlike before") from None


@pytest.mark.code_pages(1252)
def test_the_title_starts_at_the_very_top_and_the_footer_ends_eight_pixels_above_the_bottom(s, stage_app):
    shot = stage_app.screenshot()
    red_rows = [y for y in range(0, 50) if any(shot.getpixel((x, y))[0] > 200 and shot.getpixel((x, y))[1] < 80
                                               for x in range(8, 500, 2))]
    assert red_rows and red_rows[0] <= 8, f"the title's first red row is {red_rows[:1]}"
    fuchsia_rows = [y for y in range(790, 826) if any(shot.getpixel((x, y)) == (255, 0, 255)
                                                      for x in range(480, 800))]
    assert fuchsia_rows and max(fuchsia_rows) < 826 - 8 + 1, f"the last footer line reaches row {fuchsia_rows[-1:]}"
    assert all(shot.getpixel((x, y)) == BLACK for x in range(0, 1223, 7) for y in range(819, 826))


# ---- clicks ----------------------------------------------------------------------------

def test_each_stage_picture_opens_its_stage_file_maximised(s, stage_app):
    s.make_stage_files()
    for count, name in enumerate(STAGE_PICTURES, start=1):
        stage_app.click(*centre(name))
        launches = s.wait_launches(count)
        assert len(launches) == count, f"{name}: {len(launches)} launches"
        got = launches[-1]
        assert got["path"] == harness.BASE_FOLDER + harness.STAGES[name], name
        assert got["show"] == 3, f"{name}: shown with {got['show']}, not SW_SHOWMAXIMIZED"
    assert s.boxes() == []


def test_a_double_click_launches_once_and_two_clicks_twice(s, stage_app):
    s.make_stage_files(["Image9"])
    stage_app.double_click(*centre("Image9"))
    s.wait_launches(1)
    launches, boxes = settle(s, stage_app)
    assert len(launches) == 1 and boxes == []
    s.clear_launches()
    stage_app.click(*centre("Image9"))
    time.sleep(0.6)  # beyond the double-click time, so this is a second click
    stage_app.click(*centre("Image9"))
    launches, boxes = settle(s, stage_app)
    assert [got["path"] for got in launches] == [harness.BASE_FOLDER + harness.STAGES["Image9"]] * 2 and boxes == []


def test_pressing_a_picture_and_releasing_outside_it_launches_nothing(s, stage_app):
    s.make_stage_files()
    x, y = centre("Image13")
    l, t, r, b = LAYOUT["Image13"].visible_rect()
    stage_app.press_release(x, y, r + 20, y)        # released over the label beside it
    stage_app.press_release(x, y, x, b + 200)       # released far below, outside the window's pictures
    px, py = centre("Image1")
    stage_app.press_release(px + 400, py, px, py)   # pressed elsewhere, released over a picture
    assert settle(s, stage_app) == ([], [])


def test_clicks_on_labels_panels_background_and_the_hero_portrait_do_nothing(s, stage_app):
    s.make_stage_files()
    targets = []
    for name, c in LAYOUT.items():
        if c.kind == "TLabel":
            l, t, r, b = c.visible_rect()
            targets.append((name, (l + 3, (t + b) // 2)))
    for name in ["Panel1", "Panel2", "Panel3", "Panel8", "Panel15"]:
        l, t, r, b = LAYOUT[name].rect()
        targets.append((name + " edge", (l + 1, (t + b) // 2)))
    targets += [("Panel3 area", (500, 300)), ("background", (1000, 800)), ("gap", (604, 400)),
                ("Image7", centre("Image7"))]
    for _, point in targets:
        stage_app.click(*point)
    launches, boxes = settle(s, stage_app)
    assert launches == [], f"launched by one of {[n for n, _ in targets]}: {launches}"
    assert boxes == []


# ---- failures ----------------------------------------------------------------------------

def dismiss(s, box):
    s.press_ok(box)
    assert s.boxes() == []


def assert_error_box(s, stage_app, box):
    assert box["caption"] == harness.ERROR_CAPTION
    assert box["text"] == harness.FAILED_TEXT
    assert box["icon"] == "hand", f"icon: {box['icon']} {box.get('icon_scores')}"
    assert [b["id"] for b in box["buttons"]] == [1], f"buttons: {box['buttons']}"
    assert box["owner"] and box["owner"]["title"] == "Form1", f"owner: {box['owner']}"
    assert box["owner"]["pid"] == stage_app.info()["pid"]
    assert box["owner"]["enabled"] is False, "the window takes input while the box is open"


def test_missing_base_folder_shows_the_error_box_and_the_window_is_usable_after_ok(s, stage_app):
    stage_app.click(*centre("Image10"))
    box = s.wait_box()
    assert_error_box(s, stage_app, box)
    stage_app.click(*centre("Image3"))  # the window ignores clicks while the box is open
    assert len(s.boxes()) == 1
    dismiss(s, box)
    assert stage_app.info()["enabled"]
    s.make_stage_files(["Image3"])
    stage_app.click(*centre("Image3"))
    # A click kept for later while the box was open would show now, as a box or a launch.
    launches, boxes = settle(s, stage_app)
    assert [got["path"] for got in launches] == [harness.BASE_FOLDER + harness.STAGES["Image3"]] and boxes == []


@pytest.mark.parametrize("failure", ["stage file missing", "stage folder missing", "nothing registered",
                                     "registered program missing"])
def test_every_shell_failure_shows_the_same_box(s, stage_app, failure):
    s.make_stage_files()
    target = "Image14"
    path = s.unix_path(harness.BASE_FOLDER + harness.STAGES[target])
    if failure == "stage file missing":
        path.unlink()
    elif failure == "stage folder missing":
        path.unlink()
        path.parent.rmdir()
    context = {"nothing registered": s.swf_unregistered, "registered program missing": s.recorder_missing}.get(failure)
    if context:
        with context():
            stage_app.click(*centre(target))
            box = s.wait_box()
            assert_error_box(s, stage_app, box)
            dismiss(s, box)
    else:
        stage_app.click(*centre(target))
        box = s.wait_box()
        assert_error_box(s, stage_app, box)
        dismiss(s, box)
    assert s.launches() == []


def test_a_stage_program_that_fails_after_starting_shows_no_box(s, stage_app):
    s.make_stage_files(["Image5"])
    s.recorder_mode("fail")
    stage_app.click(*centre("Image5"))
    s.wait_launches(1)
    launches, boxes = settle(s, stage_app)
    assert boxes == [], "the shell started the program: its own failure is no failure to open"
    assert len(launches) == 1, f"one click, one start: {launches}"


# ---- the end ---------------------------------------------------------------------------

# Last in the module, as pytest runs a module's tests in the order they are written: it
# ends the program the tests before it share.
def test_closing_ends_the_program_with_code_0_and_leaves_the_stage_running(s, stage_app):
    s.make_stage_files(["Image8"])
    s.recorder_mode("linger", seconds=int(s.timeout) + 60)  # past StageMenu's close, however slow
    stage_app.click(*centre("Image8"))
    stage_pid = s.wait_launches(1)[0]["pid"]
    assert stage_app.close("message") == 0  # WM_CLOSE, what the close box and Alt+F4 send
    still = s.windows("recorder", wait=s.timeout)  # it logs before it makes its window
    assert any(w["pid"] == stage_pid for w in still), f"the stage program went with the window: {still}"
