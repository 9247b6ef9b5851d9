"""The stage player on a desktop with a window manager (Debian's openbox), as a user has it:
the window made ready for the next stage is nowhere to be seen, listed, switched to or
focused until a click makes it a stage; StageMenu keeps the keyboard until then; the stage's
window is then listed, maximised by the window manager and focused, and keys reach the
movie; once it closes, StageMenu has the keyboard again."""
import subprocess
import time

import harness
from harness import swf_movies
from harness.display import root_property
from test_stage_player import KEY, PLAYER, SQUARE_MIDDLE, TIMEOUT, game  # noqa: F401 (game: the fixture)


SESSIONS = [dict(lang="ja_JP.UTF-8", window_manager=True)]


def clients(s) -> list[str]:
    """The windows the window manager lists (a taskbar's and Alt+Tab's), as X ids."""
    listed = root_property(s.display, "_NET_CLIENT_LIST").partition("#")[2]
    return [str(int(w.strip(), 16)) for w in listed.split(",") if w.strip()]


def focused(s) -> str:
    """The top-level window with the keyboard."""
    return s.xdotool("getwindowfocus").strip()


def states(s, wid: str) -> str:
    return subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], env=s.env, capture_output=True, text=True).stdout


def test_the_spare_window_is_not_on_the_desktop_and_the_stage_window_is_with_the_keyboard(game):
    p, s = game, game.s
    p.start()
    stagemenu = p.app.wid
    keeper = p.app.proc.pid
    subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper)], env=s.env, check=True, timeout=60)
    # Before any click: the spare window ready and withdrawn, StageMenu alone listed and focused.
    harness.poll("the spare window, withdrawn", p.spares, TIMEOUT)
    harness.poll("StageMenu alone on the desktop, with the keyboard",
                 lambda: clients(s) == [stagemenu] and focused(s) == stagemenu, TIMEOUT)
    assert p.spares() and clients(s) == [stagemenu] and focused(s) == stagemenu, \
        f"before a click: listed {clients(s)}, focus {focused(s)}, StageMenu {stagemenu}"

    record, clicked = p.click(KEY)
    try:
        window, _ = p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        print(f"\nclick to the stage's first frame (spare made ready in advance, openbox): "
              f"{time.monotonic() - clicked:.2f} s")
        title = harness.STAGES[KEY].rpartition("\\")[2]
        # (The next spare window, as the browser opens it, is listed and focused for a moment
        # before it is withdrawn: the stage's window is the one titled by its stage.)
        stage = harness.poll("the stage's window listed and focused", lambda: [
            w for w in clients(s) if w == focused(s) and s.xdotool("getwindowname", w).strip() == title], TIMEOUT)[0]
        state = harness.poll("the stage's window maximised", lambda: "MAXIMIZED_HORZ" in states(s, stage) and
                             "MAXIMIZED_VERT" in states(s, stage) and states(s, stage), 10)
        # The next stage's spare is withdrawn again: StageMenu and the stage are all there is.
        harness.poll("the next spare window, withdrawn", lambda: p.spare(record), TIMEOUT)
        assert sorted(clients(s)) == sorted([stagemenu, stage]) and focused(s) == stage, \
            f"with the stage: listed {clients(s)}, focus {focused(s)}; stage {stage}, state {state}"
        s.xdotool("key", swf_movies.KEY)  # to whatever has the keyboard: the stage's window
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})
    finally:
        p.end(record)
    harness.poll("StageMenu alone on the desktop again, with the keyboard",
                 lambda: clients(s) == [stagemenu] and focused(s) == stagemenu, TIMEOUT)
    p.app.kill()
