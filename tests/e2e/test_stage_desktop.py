"""The stage player on a desktop with a window manager (Debian's openbox), as a user has it:
the window made ready for the next stage is nowhere to be seen, listed, switched to or
focused until a click makes it a stage; StageMenu keeps the keyboard until then; the stage's
window is then listed, maximised by the window manager and focused, and keys reach the
movie; once it closes, StageMenu has the keyboard again."""
import subprocess
import threading
import time

from Xlib import X, display as xdisplay  # Debian's python3-xlib

import harness
from harness.display import root_property
from harness.stage_player import KEY, LARGE, PLAYER, SQUARE_MIDDLE, TIMEOUT, close_to, player_log
from testfiles import make_swf, swf_movies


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


class DesktopRecord:
    """Every change of the window manager's client list and of its active window, as it
    happens (the root window's property events), from start() to stop(): (time, listed ids,
    active id) after each change."""

    def __init__(self, display: str):
        self.d = xdisplay.Display(display)
        self.root = self.d.screen().root
        self.atoms = [self.d.intern_atom(name) for name in ("_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW")]
        self.changes: list[tuple[float, list[str], str]] = []
        self.described: dict[str, str] = {}
        self.running = threading.Event()

    def start(self):
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.d.sync()
        self.running.set()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _state(self):
        listed, active = (self.root.get_full_property(atom, X.AnyPropertyType) for atom in self.atoms)
        return ([str(w) for w in listed.value] if listed else [],
                str(active.value[0]) if active and len(active.value) else "0")

    def _watch(self):
        while self.running.is_set():
            while self.d.pending_events():
                if self.d.next_event().type == X.PropertyNotify:
                    self.changes.append((time.monotonic(), *self._state()))
                    for w in [*self.changes[-1][1], self.changes[-1][2]]:
                        if w not in self.described and w != "0":
                            self.described[w] = self._describe(int(w))
            time.sleep(0.001)

    def _describe(self, wid: int) -> str:
        """What a window was when first seen: its title, class, owner and place (a window
        listed that should not be says what it was)."""
        try:
            window = self.d.create_resource_object("window", wid)
            g = window.get_geometry()
            pid = window.get_full_property(self.d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
            return (f"{window.get_wm_name()!r} {window.get_wm_class()} pid {pid.value[0] if pid else '?'} "
                    f"at {g.x},{g.y} {g.width}x{g.height}, {time.monotonic():.3f}")
        except Exception as e:  # noqa: BLE001 - gone meanwhile
            return f"gone ({e!r})"

    def stop(self) -> list[tuple[float, list[str], str]]:
        self.running.clear()
        self.thread.join(5)
        return self.changes

    def seen(self, since: float = 0, until: float = float("inf")) -> set[str]:
        """The windows ever listed or active in that time."""
        return {w for t, listed, active in self.changes if since <= t <= until for w in [*listed, active] if w != "0"}


def explain(record: DesktopRecord, windows: set[str], p) -> str:
    """What each window that should not have been listed was, when, and the player's log."""
    seen = {w: [f"{t:.3f}" for t, listed, active in record.changes if w in listed or w == active] for w in windows}
    return (f"those windows: {[(w, record.described.get(w), seen[w][:3]) for w in windows]}; "
            f"the player's log: {player_log(p)[-3000:]}")


def test_the_spare_window_is_not_on_the_desktop_and_the_stage_window_is_with_the_keyboard(game):
    p, s = game, game.s
    p.start()
    try:
        desktop_kept_clean(p, s)
    finally:
        p.app.kill()  # StageMenu keeps its player service: it ends with StageMenu, whatever failed


def desktop_kept_clean(p, s):
    stagemenu = p.app.wid
    keeper = p.app.proc.pid
    record_desktop = DesktopRecord(s.display)
    record_desktop.start()
    subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper)], env=s.env, check=True, timeout=60)
    # Before any click: the spare window ready and withdrawn, StageMenu alone listed and focused.
    harness.poll("the spare window, withdrawn", p.spares, TIMEOUT)
    harness.poll("StageMenu alone on the desktop, with the keyboard",
                 lambda: clients(s) == [stagemenu] and focused(s) == stagemenu, TIMEOUT)
    assert p.spares() and clients(s) == [stagemenu] and focused(s) == stagemenu, \
        f"before a click: listed {clients(s)}, focus {focused(s)}, StageMenu {stagemenu}"

    record, clicked = p.click(KEY)
    # Never, from its start: the spare window made ready in advance, listed or given the keyboard.
    before = record_desktop.seen(until=clicked)
    assert before <= {stagemenu}, f"before a click, listed or active at some moment: {before}, StageMenu " \
                                  f"{stagemenu}; {explain(record_desktop, before - {stagemenu}, p)}"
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
        # Nor the next stage's spare window, made as the stage started: only StageMenu and the stage.
        after = record_desktop.seen(since=clicked)
        assert after <= {stagemenu, stage}, f"after the click, listed or active at some moment: {after}; " \
                                            f"StageMenu {stagemenu}, the stage {stage}; clicked at {clicked:.3f}; " \
                                            f"{explain(record_desktop, after - {stagemenu, stage}, p)}"
    finally:
        p.end(record)
        record_desktop.stop()
    harness.poll("StageMenu alone on the desktop again, with the keyboard",
                 lambda: clients(s) == [stagemenu] and focused(s) == stagemenu, TIMEOUT)


def test_a_stages_fscommands_set_its_window_as_the_projector_did(game):
    """fullscreen in and out (and Escape out, unless the movie traps every key), allowscale
    false at the movie's own size, centred, and back; exec refused with its argument; each
    command said once in the log; quit closes the window, gone from the window list too."""
    p, s = game, game.s
    stage = s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(swf_movies.projector_movie())
    screen = tuple(int(v) for v in s.screen_size.split("x"))
    record = p.launch(LARGE)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        wid = harness.poll("the stage's window listed", lambda: [
            w for w in clients(s) if s.xdotool("getwindowname", w).strip() == stage.name], TIMEOUT)[0]
        harness.poll("the stage's window with the keyboard", lambda: focused(s) == wid, TIMEOUT)

        def press(key: str, said: str):
            logged = len(player_log(p))
            s.xdotool("key", key)
            harness.poll(f"the log to say {said!r}", lambda: said in player_log(p)[logged:], TIMEOUT)

        def full_screen(on: bool):
            harness.poll(f"the window {'in' if on else 'out of'} full screen", lambda:
                         ("_NET_WM_STATE_FULLSCREEN" in states(s, wid)) == on and
                         ("_NET_WM_STATE_MAXIMIZED_VERT" in states(s, wid)) != on, TIMEOUT)
            if on:  # the window manager sets the state, then the window's size
                harness.poll("the window covering the screen", lambda: (0, 0, *screen) in [
                    g for g, _ in p.window(record)], TIMEOUT)
                p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
                # Alone on the screen: no notice of the browser's own over the stage.
                assert [g for g, _ in p.window(record)] == [(0, 0, *screen)], p.window(record)
        full_screen(False)
        press("f", "the stage asked for fullscreen with 'true' or 'false': turned on")
        full_screen(True)
        press("w", "the stage asked for fullscreen with 'true' or 'false': turned off")
        full_screen(False)
        press("f", "")
        full_screen(True)
        press("Escape", "Escape pressed: the window leaves full screen")
        full_screen(False)

        # At its own size, centred on whole pixels, in full screen: the square's edges where 1:1 puts them.
        press("f", "")
        full_screen(True)
        press("s", "the stage asked for allowscale with 'false' or 'true': turned off")
        left, top = (screen[0] - make_swf.WIDTH) // 2, (screen[1] - make_swf.HEIGHT) // 2
        l, t, r, b = make_swf.SQUARE
        edges = {(left + l, top + t): make_swf.SQUARE_COLOUR, (left + r - 1, top + b - 1): make_swf.SQUARE_COLOUR,
                 (left + l - 1, top + t): make_swf.BACKGROUND, (left + r, top + b - 1): make_swf.BACKGROUND,
                 (left - 1, top + 1): (0, 0, 0), (left + 1, top + 1): make_swf.BACKGROUND}
        harness.poll("the movie at its own size, centred", lambda: all(
            close_to(s.screenshot().getpixel(point)[:3], colour, 8) for point, colour in edges.items()), TIMEOUT)
        press("a", "the stage asked for allowscale with 'false' or 'true': turned on")
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (2, 2): make_swf.BACKGROUND})

        # The movie takes every key: Escape is its own, the window stays in full screen.
        press("t", "the stage asked for trapallkeys 'true'")
        s.xdotool("key", "Escape")
        press("x", "refused what the stage asked for: to run a program (fscommand exec, of 'calc.exe')")
        assert "_NET_WM_STATE_FULLSCREEN" in states(s, wid), states(s, wid)
        press("m", "the stage asked for showmenu 'false': the window has no menu to show or hide")
        commands = [line.partition(": ")[2] for line in player_log(p).splitlines()
                    if "the stage asked for" in line or "to run a program" in line or "Escape pressed" in line]
        assert len(commands) == len(set(commands)), f"a command said twice: {commands}"
        print("\n" + "\n".join(commands))
        pressed = time.monotonic()  # its quit button: gone from the screen and the window list
        s.xdotool("key", "q")
        harness.poll("the stage's window gone", lambda: wid not in clients(s) and not p.window(record), TIMEOUT, 0.01)
        print(f"quit to the window gone: {time.monotonic() - pressed:.2f} s")
        assert time.monotonic() - pressed <= 1.0
    finally:
        p.end(record)
        stage.unlink()
