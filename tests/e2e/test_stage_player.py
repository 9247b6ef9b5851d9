"""Stages that really play under Wine: a click on a stage whose file is in the game folder
opens scripts/swf-player, registered for ".swf" as run.sh registers it, which plays the
stage in a maximised Chromium window through Ruffle; a stage whose file is missing still
gives the error box and starts no player."""
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import harness
import layout_model

sys.path.insert(0, str(Path(__file__).resolve().parent / "tools"))
import make_swf  # noqa: E402

SESSIONS = [dict(lang="ja_JP.UTF-8")]
LAYOUT = layout_model.load()
PLAYER_REG = harness.REPO / "scripts" / "player-reg.sh"
PLAYED, MISSING = "Image10", "Image1"  # the fixture is at Image10's stage path only
FIRST_FRAME_TIMEOUT = 60.0


def centre(name):
    l, t, r, b = LAYOUT[name].visible_rect()
    return (l + r) // 2, (t + b) // 2


def close_to(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


@pytest.fixture(scope="module")
def game(wine_session):
    """A game folder outside the prefix with the fixture movie at one stage's path, linked
    into the prefix as the base folder (as run.sh --game does), and the player registered."""
    s = wine_session
    s.reset()
    folder = s.tmp / "game"
    stage = folder.joinpath(*[p for p in harness.STAGES[PLAYED].split("\\") if p])
    stage.parent.mkdir(parents=True)
    stage.write_bytes(make_swf.movie())
    base = s.unix_path(harness.BASE_FOLDER)
    base.parent.mkdir(parents=True, exist_ok=True)
    base.symlink_to(folder, target_is_directory=True)
    reg = s.tmp / "player.reg"  # the very registration run.sh imports; version 5 files are UTF-16
    reg.write_bytes(("\ufeff" + subprocess.run(["bash", str(PLAYER_REG)], check=True, capture_output=True,
                                                 text=True).stdout).encode("utf-16-le"))
    s.wine_run("regedit", "/S", "Z:" + str(reg).replace("/", "\\"))
    log = s.tmp / "player.log"
    with pytest.MonkeyPatch.context() as env:
        env.setenv("STAGEMENU_PLAYER_LOG", str(log))  # the session's programs inherit it
        with s.painted() as app:
            yield s, app, log
            for record in players(log):
                end(record)


def players(log: Path) -> list[dict]:
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


def end(record):
    """Closes a player's window by its process id, as closing it would, and waits for the
    player to go."""
    for pid in (record["chromium_pid"], record["pid"]):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    harness.poll("the player to end", lambda: not Path(f"/proc/{record['pid']}").exists(), 30)


def window_of(s, record) -> tuple[int, int, int, int]:
    """The geometry of the player's Chromium window: x, y, width, height."""
    out = s.xdotool("search", "--onlyvisible", "--pid", str(record["chromium_pid"]))
    ids = out.split()
    assert ids, "the player shows no window"
    geometries = []
    for wid in ids:
        info = s.xdotool("getwindowgeometry", "--shell", wid)
        g = dict(line.split("=") for line in info.split())
        geometries.append((int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])))
    return max(geometries, key=lambda g: g[2] * g[3])


def stage_point(window, x, y):
    """Where a point of the stage shows in the window: Ruffle scales the stage to fit the
    window, keeping its proportions, and centres it."""
    wx, wy, w, h = window
    scale = min(w / make_swf.WIDTH, h / make_swf.HEIGHT)
    left = wx + (w - make_swf.WIDTH * scale) / 2
    top = wy + (h - make_swf.HEIGHT * scale) / 2
    return round(left + x * scale), round(top + y * scale)


def test_a_click_on_a_stage_plays_it_maximised_and_closing_it_leaves_the_window_as_it_was(game):
    s, app, log = game
    before = app.screenshot()
    clicked = time.monotonic()
    app.click(*centre(PLAYED))
    # The click's handling and the shell run in the program's i386 code (tens of times slower
    # under qemu-user); the player and its browser run natively on both kinds of machine.
    record = harness.poll("the player to start", lambda: (players(log) or [None])[0], s.timeout)
    try:
        assert record["path"] == harness.BASE_FOLDER + harness.STAGES[PLAYED]
        # Wine runs without address randomisation (harness.FIXED_LAYOUT), and what it starts
        # inherits that; the player and its browser, which play a movie from outside, have it.
        for who in ("pid", "chromium_pid"):
            persona = harness.personality(record[who])
            assert not persona & harness.ADDR_NO_RANDOMIZE, f"the player's {who} runs with personality {persona:#x}"
        screen_w, screen_h = (int(v) for v in s.screen_size.split("x"))

        def playing():
            try:
                window = window_of(s, record)
            except (AssertionError, subprocess.CalledProcessError):  # no window yet
                return None
            shot = s.screenshot()
            l, t, r, b = make_swf.SQUARE
            inside = stage_point(window, (l + r) / 2, (t + b) / 2)
            background = stage_point(window, 20, 20)
            if close_to(shot.getpixel(inside), make_swf.SQUARE_COLOUR) and \
                    close_to(shot.getpixel(background), make_swf.BACKGROUND):
                return window, shot
            return None

        window, shot = harness.poll("the stage's first frame on the screen", playing, FIRST_FRAME_TIMEOUT, 0.1)
        first_frame = time.monotonic() - clicked
        print(f"\nclick to the stage's first frame: {first_frame:.2f} s; player window {window}")
        shot.save(harness.REPO / "build" / "e2e-player.png")
        x, y, w, h = window
        # Chromium keeps a window sized to the whole screen a pixel short of it each way.
        assert (x, y) == (0, 0) and w >= screen_w - 1 and h >= screen_h - 1, \
            f"the player's window {window} does not cover the {screen_w}x{screen_h} screen"
        # The square's corners, just inside and just outside, where the stage maps them.
        l, t, r, b = make_swf.SQUARE
        for (px, py), colour in [((l + 2, t + 2), make_swf.SQUARE_COLOUR), ((r - 2, b - 2), make_swf.SQUARE_COLOUR),
                                 ((l - 2, t - 2), make_swf.BACKGROUND), ((r + 2, b + 2), make_swf.BACKGROUND),
                                 ((make_swf.WIDTH - 5, make_swf.HEIGHT - 5), make_swf.BACKGROUND)]:
            at = stage_point(window, px, py)
            assert close_to(shot.getpixel(at), colour), f"stage point {(px, py)} at {at} is {shot.getpixel(at)}"
        assert s.boxes() == []
    finally:
        end(record)
    harness.poll("StageMenu's window as it was",
                 lambda: app.screenshot().tobytes() == before.tobytes() or None, s.timeout)
    assert app.info()["enabled"]


def test_a_stage_whose_file_is_missing_gives_the_box_and_starts_no_player(game):
    s, app, log = game
    started = len(players(log))
    app.click(*centre(MISSING))
    box = s.wait_box()
    assert (box["caption"], box["text"]) == (harness.ERROR_CAPTION, harness.FAILED_TEXT)
    s.press_ok(box)
    assert s.no_box_for(1.0)
    assert len(players(log)) == started, "a player was started for a missing stage"
