"""A start-up that runs out of memory or crashes says so once, in the same box as
a damaged resource, tells a debugger why, and exits with code 1: no abort, no
crash dialog, no silent exit. Driven with the product built with faults on demand
(StageMenu_faults.exe, beside the product)."""
import re

import pytest


@pytest.fixture
def failing_program(program):
    exe = program.with_name("StageMenu_faults.exe")
    if not exe.is_file():
        pytest.fail(f"no {exe.name} beside {program}: build the windows preset's tests")
    return exe


# Both faults happen while the program's own static objects are made, before
# wWinMain: the report must be in place from the first moment. Allocation 1 is the
# first the program makes.
FAULTS = {
    "out of memory": ("STAGEMENU_FAIL_ALLOCATION", "1", r"out of memory"),
    "access violation": ("STAGEMENU_CRASH", "1", r"exception C0000005 at [0-9A-F]{8}"),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_a_start_up_that_cannot_go_on_shows_the_box_once_and_exits_1(session, failing_program, monkeypatch, fault):
    variable, value, reason = FAULTS[fault]
    monkeypatch.setenv(variable, value)
    app = session.start(failing_program, title="StageMenu")
    box = session.wait_box()
    assert box["caption"] == "StageMenu" and box["icon"] == "hand", box
    assert re.fullmatch("画面を作成できませんでした。\n\n" + reason, box["text"]), box["text"]
    assert session.windows("Form1") == [], "a window was shown anyway"
    told = [s for s in app.debug_output() if s.startswith("StageMenu: ")]
    assert len(told) == 1 and re.fullmatch(f"StageMenu: {reason}\\\\n", told[0]), f"Wine's debugger output: {told}"
    session.press_ok(box)
    assert app.wait_exit() == 1
