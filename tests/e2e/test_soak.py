"""A long run of clicks over every stage picture: launches that succeed and
fail (boxes dismissed as a user would), double-clicks and drags out. Nothing is
lost, nothing is extra, nothing grows.

STAGEMENU_SOAK_CLICKS sets the length (CI runs a short soak; `scripts/soak.sh`
runs 1,000 clicks)."""
import json
import os

import pytest

import harness
import layout_model

LAYOUT = layout_model.load()
STAGES = list(harness.STAGES)
FAILING = {"Image4", "Image12"}  # their stage files are missing: each click shows the box
CLICKS = int(os.environ.get("STAGEMENU_SOAK_CLICKS", "120"))


def centre(name):
    l, t, r, b = LAYOUT[name].visible_rect()
    return (l + r) // 2, (t + b) // 2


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


@pytest.fixture
def soak_app(session):
    session.make_stage_files([p for p in STAGES if p not in FAILING])
    with session.painted(tools=["procstats"]) as app:
        yield app


def test_a_long_mixed_click_run_loses_nothing_and_grows_nothing(session, soak_app):
    pid = soak_app.info()["pid"]
    # Warm up every path once, so that one-time allocations are not counted as growth.
    expected = 0
    for name in STAGES:
        soak_app.click(*centre(name))
        if name in FAILING:
            session.press_ok(session.wait_box(), how="enter")
        else:
            expected += 1
            session.wait_launches(expected)
    before = stats(session, pid)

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

    assert len(session.wait_launches(expected)) == expected
    assert session.no_box_for(2.0)
    assert len(session.launches()) == expected, "a click launched more than once"
    after = stats(session, pid)
    print(f"\nsoak: {CLICKS} clicks, {expected} launches, {boxes} boxes; before {before}; after {after}")
    assert after["handles"] <= before["handles"] + 4, f"handles grew: {before['handles']} -> {after['handles']}"
    # Wine answers 0 for private bytes; the working set is what it measures.
    memory = "private_bytes" if before["private_bytes"] else "working_set"
    assert after[memory] <= before[memory] * 1.05 + 1024 * 1024, f"{memory} grew: {before[memory]} -> {after[memory]}"
    assert soak_app.info()["enabled"]
    SOAK_STATS.update(before=before, after=after)


SOAK_STATS = {}


def test_the_long_run_grows_no_gdi_or_user_objects():
    if not SOAK_STATS:
        pytest.fail("the soak above did not finish, so there are no counts to compare")
    before, after = SOAK_STATS["before"], SOAK_STATS["after"]
    counts = [before[k] for k in ("gdi_objects", "user_objects")] + [after[k] for k in ("gdi_objects", "user_objects")]
    if not any(counts):
        # A process with a window, fonts and bitmaps owns dozens of each on Windows.
        # Wine 8's GetGuiResources is a stub that returns 0; only that signature (all four
        # counts 0, impossible for this process) is excused, and it comes on every Wine run.
        pytest.skip(f"GetGuiResources is a stub under Wine: it read {before} before and {after} after the soak "
                    "for a process with a window, fonts and bitmaps, so their growth cannot be measured here "
                    "(every run under Wine; on Windows the counts are measured)")
    assert after["gdi_objects"] <= before["gdi_objects"] + 4, f"GDI objects grew: {before} -> {after}"
    assert after["user_objects"] <= before["user_objects"] + 4, f"USER objects grew: {before} -> {after}"
