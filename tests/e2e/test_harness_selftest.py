"""The harness itself, driven against fake_stagemenu (two pictures: Image1 and Image10).

Run: /usr/bin/python3 -m pytest tests/e2e/test_harness_selftest.py
"""

import ast
import contextlib
import os
import subprocess
from pathlib import Path

import pytest

import harness
from harness import BASE_FOLDER, ERROR_CAPTION, FAILED_TEXT, STAGES

SESSIONS = [dict(lang="C.UTF-8"), dict(lang="ja_JP.UTF-8")]

# The fake's pictures in client coordinates at 96 DPI: centre of each.
PICTURES = {"Image1": (24 + 39, 219 + 44), "Image10": (616 + 45, 255 + 46)}
BLACK_SPOT = (400, 700)


@pytest.fixture(scope="module")
def program():
    return harness.build_tool("fake_stagemenu", "x86_64")


def settle(session, app):
    """The launches and boxes of the clicks so far, once a click on Image10 has shown that
    every earlier one was handled."""
    return session.settle(app, "Image10", PICTURES["Image10"])


def expected_path(picture):
    return BASE_FOLDER + STAGES[picture]


def test_prefix_code_page_follows_lang(session):
    assert session.code_page() == harness.CODE_PAGES[session.lang], session.lang


def test_programs_run_with_the_heap_where_wine_can_map_its_pages(app):
    """Without a fixed layout, about one 64-bit start in 7,700 ends at once with "failed to
    map the shared user data" (harness.FIXED_LAYOUT): the started loader has the flag."""
    persona = harness.personality(app.proc.pid)
    assert persona & harness.ADDR_NO_RANDOMIZE, f"ADDR_NO_RANDOMIZE missing from personality {persona:#x}"


def test_window_found_with_client_size_and_frame_at_origin(app):
    info = app.info()
    assert app.client_size == (1223, 826), info
    assert info["rect"][:2] == [0, 0], f"outer corner not at 0,0: {info}"
    # Clicks go to X coordinates computed from Windows' client origin; that only works if
    # the X window sits where Windows has the window.
    x, y, w, h = app.frame_geometry()
    assert [x, y, x + w, y + h] == info["rect"], f"X window {x, y, w, h} vs Windows {info}"
    assert info["enabled"]


def test_screenshot_shows_client_area(app):
    shot = app.screenshot()
    assert shot.size == (1223, 826)
    for picture, colour in (("Image1", (0, 160, 255)), ("Image10", (255, 128, 0))):
        assert shot.getpixel(PICTURES[picture]) == colour, picture
    assert shot.getpixel(BLACK_SPOT) == (0, 0, 0)


@pytest.mark.parametrize("picture", PICTURES)
def test_click_launches_recorder_with_exact_path_maximised(session, app, picture):
    session.make_stage_files()
    app.click(*PICTURES[picture])
    (launch,) = session.wait_launches(1)
    path = expected_path(picture)
    assert launch["path"] == path, picture
    assert launch["cmdline"] == f'"C:\\tools\\recorder.exe" "{path}"', picture
    assert launch["flags"] & 1, f"{picture}: STARTF_USESHOWWINDOW missing: {launch}"
    assert launch["show"] == 3, f"{picture}: wShowWindow {launch['show']}, want SW_SHOWMAXIMIZED"
    assert settle(session, app) == ([launch], []), picture


@pytest.mark.parametrize("gesture, launches", [
    ("click twice", 2),
    ("double-click", 1),
    ("press inside, release outside", 0),
])
def test_mouse_gestures_arrive_as_windows_sees_them(session, app, gesture, launches):
    session.make_stage_files()
    x, y = PICTURES["Image1"]
    if gesture == "click twice":
        app.click(x, y)
        session.wait_launches(1)
        app.click(x, y)
    elif gesture == "double-click":
        app.double_click(x, y)
    else:
        app.press_release(x, y, *BLACK_SPOT)
    got, boxes = settle(session, app)
    assert boxes == [], gesture
    assert len(got) == launches, gesture


def _base_folder_missing(s):
    s.remove_stage_files()
    return contextlib.nullcontext()


def _stage_file_missing(s):
    (path,) = s.make_stage_files(["Image1"])
    path.unlink()  # its folder stays
    return contextlib.nullcontext()


def _no_program_for_swf(s):
    s.make_stage_files()
    return s.swf_unregistered()


def _registered_program_missing(s):
    s.make_stage_files()
    return s.recorder_missing()


FAILURES = {
    "base folder missing": _base_folder_missing,
    "stage file missing": _stage_file_missing,
    "no program for .swf": _no_program_for_swf,
    "registered program missing": _registered_program_missing,
}


@pytest.mark.parametrize("failure", FAILURES)
def test_failure_box_owned_by_window_until_ok(session, app, failure):
    with FAILURES[failure](session):
        app.click(*PICTURES["Image1"])
        box = session.wait_box()
        assert (box["caption"], box["text"]) == (ERROR_CAPTION, FAILED_TEXT), failure
        assert box["icon"] == "hand", f"{failure}: {box['icon_scores']}"
        assert [b["text"] for b in box["buttons"]] == ["OK"], failure
        assert box["owner"] and box["owner"]["title"] == "Form1", f"{failure}: owner {box['owner']}"
        assert box["owner"]["enabled"] is False, f"{failure}: window usable under the box"
        assert session.launches() == [], failure
        session.press_ok(box, how="click")
    assert app.info()["enabled"], f"{failure}: window still disabled after OK"
    session.make_stage_files()
    app.click(*PICTURES["Image1"])
    assert session.wait_launches(1)[0]["path"] == expected_path("Image1"), f"{failure}: not usable again"


@pytest.mark.parametrize("box_type, icon", [("0x10", "hand"), ("0x20", "question"), ("0x30", "exclamation"),
                                            ("0x40", "asterisk"), ("0", "none")])
def test_probe_tells_box_icons_apart(session, program, box_type, icon):
    app = session.start(program, args=["--box-type", box_type])
    app.click(*PICTURES["Image10"])
    box = session.wait_box()
    assert box["icon"] == icon, f"type {box_type}: {box['icon_scores']}"
    session.press_ok(box, how="enter")


def test_recorder_modes(session, app):
    session.make_stage_files()
    session.recorder_mode("fail")
    app.click(*PICTURES["Image1"])
    assert session.wait_launches(1)[0]["mode"] == "fail"
    session.recorder_mode(None)
    assert settle(session, app)[1] == [], "a program that starts and then fails is not the shell's failure"

    session.recorder_mode("linger", seconds=60)
    app.click(*PICTURES["Image10"])
    assert session.wait_launches(3)[2]["mode"] == "linger"
    (recorder,) = harness.poll("the recorder's window", lambda: session.windows("recorder"), session.timeout)
    left, top, right, bottom = recorder["rect"]
    assert right - left >= 1600 and bottom - top >= 1200, f"not maximised: {recorder}"
    assert app.close() == 0
    assert session.windows("recorder"), "closing Form1 ended the launched program"


@pytest.mark.parametrize("how", ["alt_f4", "message", "button"])
def test_close_gives_exit_code_and_removes_window(app, how):
    assert app.close(how) == 0, how
    assert not app.visible(), how


def test_teardown_ends_only_what_it_started():
    bystander = subprocess.Popen(["sleep", "60"])
    try:
        with harness.StageMenuDesktop() as s:
            app = s.start(harness.build_tool("fake_stagemenu", "x86_64"))
            pids = [s.xvfb.pid, s.wineserver.pid, app.proc.pid]
            prefix = str(s.prefix)
        for pid in pids:
            assert not Path(f"/proc/{pid}").exists() or _zombie(pid), f"pid {pid} still running"
        assert not _processes_with_prefix(prefix), f"left behind: {_processes_with_prefix(prefix)}"
        assert bystander.poll() is None, "teardown ended a process it had not started"
    finally:
        bystander.kill()
        bystander.wait()


def _zombie(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1].startswith("Z")
    except OSError:
        return True


def _processes_with_prefix(prefix):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and entry.name != str(os.getpid()):
            try:
                if f"WINEPREFIX={prefix}".encode() in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def test_the_order_the_modules_run_in_names_every_module_there_is():
    """A module missing from it runs last, and may end long after the others on two cores."""
    here = Path(__file__).parent
    tree = ast.parse((here / "conftest.py").read_text(encoding="utf-8"))
    (order,) = [ast.literal_eval(n.value) for n in tree.body
                if isinstance(n, ast.Assign) and [t.id for t in n.targets] == ["LONGEST_FIRST"]]
    assert sorted(order) == sorted(p.name for p in here.glob("test_*.py"))
