"""A long run of clicks over every stage picture: launches that succeed and
fail (boxes dismissed as a user would), double-clicks and drags out. Nothing is
lost, nothing is extra, nothing grows.

It runs StageMenu_faults.exe, the product's own code with test hooks beside it,
which tells its GDI and USER object counts on request (Wine's GetGuiResources
answers 0): no fault is asked for.

STAGEMENU_SOAK_CLICKS sets the length (CI runs a short soak; `scripts/soak.sh`
runs 1,000 clicks)."""
import json
import os

import pytest

import harness
from harness.layout_model import centre

STAGES = list(harness.STAGES)
FAILING = {"Image4", "Image12"}  # their stage files are missing: each click shows the box
CLICKS = int(os.environ.get("STAGEMENU_SOAK_CLICKS", "120"))


def stats(session, pid):
    out = json.loads(session.wine_run("C:\\tools\\procstats.exe", str(pid)))
    assert out["ok"], out
    return out


def wait_or_explain(session, app, expected, step):
    """Waits for the launch; when it never comes, adds to what the harness reports (the
    window, the boxes, the session log) a screenshot and whether a second click on the
    same picture still launches."""
    try:
        session.wait_launches(expected)
        return
    except harness.HarnessError as lost:
        shot = session.tmp / f"lost-launch-{expected}.png"
        app.screenshot().save(shot)
        retry = "not tried"
        try:
            app.click(*centre(step.split(": ")[1]))
            session.wait_launches(expected)
            retry = "a second click launched"
        except harness.HarnessError as again:
            retry = f"a second click did not launch either: {again}"
        raise AssertionError(f"{step}: {lost}; {retry}; screen in {shot}") from None


@pytest.fixture(scope="module")
def soak(wine_session, program):
    """The whole click run, once for the module, with the program still open afterwards:
    what it counted (launches, boxes, the process's and the objects' figures before and after)."""
    s = wine_session
    s.reset()
    s.make_stage_files([p for p in STAGES if p not in FAILING])
    with pytest.MonkeyPatch.context() as env:
        env.setenv("STAGEMENU_COUNT_OBJECTS", "1")
        with s.painted(tools=["procstats"], exe=program.with_name("StageMenu_faults.exe")) as app:
            yield click_run(s, app)


def click_run(session, soak_app) -> dict:
    pid = soak_app.info()["pid"]
    # Warm up every path once, so that one-time allocations are not counted as growth.
    expected = 0
    for i, name in enumerate(STAGES):
        soak_app.click(*centre(name))
        if name in FAILING:
            box = session.wait_box()
            soak_app.click(*centre(STAGES[0]))
            session.press_ok(box, how="click" if i % 2 else "enter")
        else:
            expected += 1
            session.wait_launches(expected)
    soak_app.double_click(*centre(STAGES[0]))
    expected += 1
    session.wait_launches(expected)
    before = stats(session, pid)
    objects_before = harness.object_counts(soak_app)

    boxes = 0
    for i in range(CLICKS):
        name = STAGES[i % len(STAGES)]
        x, y = centre(name)
        kind = i % 10
        if kind == 7:      # press on the picture, release outside it: nothing
            soak_app.press_release(x, y, x, 822)
            continue
        if kind == 9:      # a double-click: one click
            soak_app.double_click(x, y)
        else:
            soak_app.click(x, y)
        if name in FAILING:
            box = session.wait_box()
            assert box["text"] == harness.FAILED_TEXT
            soak_app.click(*centre(STAGES[0]))  # clicks while the box is open do nothing
            session.press_ok(box, how="click" if i % 2 else "enter")
            boxes += 1
        else:
            expected += 1
            wait_or_explain(session, soak_app, expected, f"step {i}: {name}")
    after = stats(session, pid)
    objects_after = harness.object_counts(soak_app)
    print(f"\nsoak: {CLICKS} clicks, {expected} launches, {boxes} boxes; before {before}; after {after}; "
          f"objects before {objects_before}, after {objects_after}")
    return dict(app=soak_app, expected=expected, before=before, after=after,
                objects_before=objects_before, objects_after=objects_after)


def test_a_long_mixed_click_run_loses_nothing_and_grows_nothing(wine_session, soak):
    session, expected, before, after = wine_session, soak["expected"], soak["before"], soak["after"]
    assert len(session.wait_launches(expected)) == expected
    launches, boxes = session.settle(soak["app"], STAGES[0], centre(STAGES[0]))
    assert boxes == []
    assert len(launches) == expected, "a click launched more than once"
    assert before["handles"] >= 10, f"implausible handle count: {before}"
    assert after["handles"] <= before["handles"] + 4, f"handles grew: {before['handles']} -> {after['handles']}"
    # Wine answers 0 for private bytes; the working set is what it measures.
    memory = "private_bytes" if before["private_bytes"] else "working_set"
    assert after[memory] <= before[memory] * 1.05 + 1024 * 1024, f"{memory} grew: {before[memory]} -> {after[memory]}"
    assert soak["app"].info()["enabled"]


def test_the_long_run_grows_no_gdi_or_user_objects(soak):
    before, after = soak["objects_before"], soak["objects_after"]
    # A window, its fonts, the paint band and the stretched pictures are dozens of objects.
    assert before["gdi"] >= 20 and before["user"] >= 1, f"implausible counts: {before}"
    assert after["gdi"] <= before["gdi"] + 4, f"GDI objects grew: {before} -> {after}"
    assert after["user"] <= before["user"], f"USER objects grew: {before} -> {after}"
