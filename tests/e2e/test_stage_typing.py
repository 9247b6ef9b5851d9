"""A keyword typed into a stage's input field through the desktop's input method (IBus or
Fcitx 5, with Mozc, started by the test on a private display with its settings in the test's
own HOME), through the player's real service and browser, as root (the browser then runs as
its own account) and as a normal user (`nobody` when the tests run as root). What the movie
reads from its field is read back off the screen (testfiles.swf_movies.input_movie)."""
import os
import subprocess
from pathlib import Path

import pytest
from PIL import ImageChops

import harness
from harness import account_desk, input_method
from harness.account_desk import AccountDesk
from test_stage_sound import USER_PARAMS
from testfiles import swf_movies

SCREEN = (1024, 768)
MOVIES = {"as2": swf_movies.input_movie, "as3": swf_movies.input_movie_as3}  # the same stage in each
TIMEOUT = 60.0


class Desk(AccountDesk):
    """An input method (or none) on an account's desk; the input stages."""

    def __init__(self, base: Path, who: str, kind: str | None):
        super().__init__(base, who, SCREEN, {name: movie() for name, movie in MOVIES.items()}, "ja_JP.UTF-8")
        self.im = None
        if kind:
            # Mozc's server will not run as root.
            engine = "anthy" if self.account.pw.pw_uid == 0 else "mozc"
            self.im = input_method.InputMethod(kind, engine, self.home, self.runtime, self.display,
                                               self.account.command, self.account.own, self.log, self.env)
            self.env = {**self.env, **self.im.env}

    def end_services(self):
        if self.im:
            self.im.stop()

    def xdotool(self, *args: str) -> str:
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display}, check=True,
                              capture_output=True, text=True).stdout

    def screenshot(self):
        return harness.import_png({**os.environ, "DISPLAY": self.display}, ["-window", "root"])

    def stage_point(self, x: float, y: float) -> tuple[int, int]:
        """Where a point of the stage shows: the stage window covers the screen, the stage
        scaled to fit and centred."""
        w, h = SCREEN
        scale = min(w / swf_movies.INPUT_SIZE[0], h / swf_movies.INPUT_SIZE[1])
        return (round((w - swf_movies.INPUT_SIZE[0] * scale) / 2 + x * scale),
                round((h - swf_movies.INPUT_SIZE[1] * scale) / 2 + y * scale))

    def read(self, shot=None) -> str | None:
        """What the movie reads from its field, off the screen; None before it shows."""
        shot = shot or self.screenshot().convert("RGB")
        if shot.getpixel(self.stage_point(5, 5)) != swf_movies.INPUT_BACKGROUND:
            return None  # not the stage (yet)
        values = []
        for i in range(swf_movies.READ_CELLS):
            l, t, r, b = swf_movies.read_cell(i)
            red, green, blue = shot.getpixel(self.stage_point((l + r) / 2, (t + b) / 2))
            values.append(red << 16 | green << 8 | blue)
        length, codes = values[0], values[1:]
        if length > len(codes) or any(codes[length:]) or not all(codes[:length]):
            return None  # not the movie's cells (yet)
        return "".join(chr(c) for c in codes[:length])

    def shown(self) -> str:
        """Waits until the movie's cells show; what it reads then."""
        def read():
            text = self.read()
            return None if text is None else (text,)
        return harness.poll("the input stage on the screen", read, TIMEOUT, 0.1)[0]

    def drawn_width(self) -> float:
        """How wide the field's text shows, in ems of its font: its dark pixels inside the
        field's border, from the first to the last (the caret among them)."""
        l, t, r, b = swf_movies.INPUT_FIELD
        (x0, y0), (x1, y1) = self.stage_point(l + 2, t + 2), self.stage_point(r - 2, b - 2)
        dark = self.screenshot().convert("L").crop((x0, y0, x1, y1)).point(lambda v: 255 if v < 128 else 0)
        box = dark.getbbox()
        return (box[2] - box[0]) / (self.stage_point(swf_movies.INPUT_FONT_PX, 0)[0] - self.stage_point(0, 0)[0]) \
            if box else 0.0

    def click_field(self):
        l, t, r, b = swf_movies.INPUT_FIELD
        x, y = self.stage_point(l + 10, (t + b) / 2)
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def reads(self, *texts: str) -> str:
        """Waits until the movie reads one of texts; what it read last otherwise (the test's failure)."""
        seen = []

        def now():
            seen.append(self.read())
            return seen[-1] in texts
        try:
            harness.poll(f"the movie to read one of {texts!r}", now, TIMEOUT, 0.1)
        except harness.HarnessError:
            pass
        return seen[-1]


class Clipboard:
    """Text on the display's clipboard, offered (as UTF-8) by a window of the test's own until
    close(), as a program the child copied from offers it."""

    def __init__(self, display: str, text: str):
        import threading
        from Xlib import X, Xatom, display as xdisplay
        self.d = xdisplay.Display(display)
        self.window = self.d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        atom = self.d.intern_atom
        self.clipboard, self.utf8, self.targets = atom("CLIPBOARD"), atom("UTF8_STRING"), atom("TARGETS")
        self.data, self.string, self.open = text.encode(), Xatom.STRING, True
        self.window.set_selection_owner(self.clipboard, X.CurrentTime)
        self.d.flush()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        from Xlib import X, Xatom
        from Xlib.protocol import event
        while self.open:
            try:
                e = self.d.next_event()
            except Exception:  # closed (close(), or the display's end)
                return
            if e.type != X.SelectionRequest:
                continue
            prop = e.property or e.target
            if e.target == self.targets:
                e.requestor.change_property(prop, Xatom.ATOM, 32, [self.targets, self.utf8])
            elif e.target in (self.utf8, self.string):
                e.requestor.change_property(prop, e.target, 8, self.data)
            else:
                prop = X.NONE
            e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                         target=e.target, property=prop))
            self.d.flush()

    def close(self):
        self.open = False
        self.d.close()


@pytest.fixture
def desk_for():
    yield from account_desk.desks("stagemenu-typing-", Desk)


# What is typed (words: typed as they are; "key:NAME": a key) and what the movie then reads,
# for each input method and engine (Mozc's server will not run as root: root's desktop has
# Anthy). The engine starts in hiragana: F7 makes the composition katakana, Return commits it,
# Backspace in a composition takes from the composition, and after it from the field; Return
# with nothing composed leaves a one-line field as it was. Mozc's "〜" (U+301C) reaches the movie
# as a Windows input method gives it, "～" (U+FF5E); digits reach it as the engine commits them
# (full-width from Mozc, and from Anthy under IBus).
TYPED = [
    (["rumipo", "key:F7", "key:Return"], {"*": "ルミポ"}),
    (["nemu~", "key:Return"], {"*": "ねむ～", "fcitx5 anthy": "ねむ~"}),
    (["nemuu", "key:BackSpace", "key:Return", "key:BackSpace", "key:Return"], {"*": "ね"}),
    (["56", "key:Return"], {"*": "５６", "fcitx5 anthy": "56"}),
]


def assert_shown_in_the_field(desk, text: str):
    """The field shows what the movie read, in the movie's font: as wide as its characters
    (MS UI Gothic is proportional: a kana more than half an em), not just a caret."""
    least = sum(0.3 if ord(c) < 0x3000 else 0.6 for c in text) - 0.1
    width = desk.drawn_width()
    assert width >= least, f"the field shows {width:.2f} em of text for {text!r} (at least {least:.2f})"


def composing(desk):
    """The input method composes what is typed into the field: a letter and Return commit its
    kana (the window's keys reach the field as keys where the page's input element lost the
    keyboard, or the input method has no engine on the window's input context)."""
    type_keys(desk, ["a", "key:Return"])
    read = desk.reads("あ", "a")
    assert read == "あ", \
        f"{desk.im.name} did not compose: the movie read {read!r}; the engine in use: {desk.im.current()!r}; " \
        f"processes with its HOME: {desk.im.running()}; the player said: " \
        f"{[line for line in desk.player_log().splitlines() if 'input method' in line]}"
    type_keys(desk, ["key:ctrl+a", "key:BackSpace"])
    assert desk.reads("") == ""


def type_keys(desk, keys: list[str]):
    for k in keys:
        if k.startswith("key:"):
            desk.xdotool("key", k[4:])
        else:
            desk.xdotool("type", "--delay", "60", k)


@pytest.mark.parametrize("stage", MOVIES)
@pytest.mark.parametrize("kind", input_method.KINDS)
@pytest.mark.parametrize("who", USER_PARAMS)
def test_a_keyword_typed_through_the_input_method_reaches_the_movie(desk_for, who, kind, stage):
    desk = desk_for(who, kind)
    record = desk.launch(stage)
    assert desk.shown() == ""
    desk.click_field()
    if who == "root":  # the field's input context gets the keyboard through the relay, after the click
        log = Path(desk.env["XDG_STATE_HOME"]) / "stagemenu" / "player" / "player.log"
        harness.poll("the browser's input context with the keyboard in root's input method", lambda: log.exists() and
                     "the browser's input context has the keyboard in root's" in log.read_text(encoding="utf-8"),
                     TIMEOUT)
    composing(desk)
    for keys, reads in TYPED:
        read = reads.get(desk.im.name, reads["*"])
        type_keys(desk, keys)
        assert desk.reads(read) == read, f"{keys} through {desk.im.name} into the {stage} stage"
        assert_shown_in_the_field(desk, read)
        type_keys(desk, ["key:ctrl+a", "key:BackSpace"])
        assert desk.reads("") == ""
    assert_the_candidates_open_at_the_field(desk, kind)
    if who == "root":
        assert_the_browsers_way_types_and_no_more(desk, record, kind)


# What the browser's account may not do through its way to root's input method: change root's
# engine, end the input method, look at what else is on root's bus.
BEYOND_TYPING = {"ibus": [["ibus", "engine", "xkb:us::eng"], ["ibus", "exit"]],
                 "fcitx5": [["fcitx5-remote", "-s", "keyboard-us"], ["fcitx5-remote", "-e"],
                            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.ListNames"]]}


def assert_the_browsers_way_types_and_no_more(desk, record, kind):
    """The browser's way to root's input method: its account may type through it and do no
    more; no other account can reach it."""
    import pwd
    sockets = sorted(Path("/run").glob(f"stagemenu-ime-{record['service_pid']}-*/bus0"))
    assert len(sockets) == 1, f"the service has no socket of its own for the browser's input method: {sockets}"
    variable = "IBUS_ADDRESS" if kind == "ibus" else "DBUS_SESSION_BUS_ADDRESS"
    uid = int(Path(f"/proc/{record['chromium_pid']}/status").read_text().split("Uid:")[1].split()[0])
    account = pwd.getpwuid(uid)

    def run(who, args):
        return subprocess.run(["setpriv", f"--reuid={who.pw_uid}", f"--regid={who.pw_gid}", "--init-groups",
                               "env", "-i", f"HOME={who.pw_dir}", f"DISPLAY={desk.display}", "PATH=/usr/bin:/bin",
                               f"{variable}=unix:path={sockets[0]}", *args],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=30)
    engine = desk.im.current()
    for args in BEYOND_TYPING[kind]:
        run(account, args)
        assert desk.im.current() == engine, f"through its socket, {account.pw_name} ran {args}"
    knock = run(pwd.getpwnam("nobody"), ["/usr/bin/python3", "-c", "import socket; "
                                          f"socket.socket(socket.AF_UNIX).connect({str(sockets[0])!r})"])
    assert "PermissionError" in knock.stderr, f"another account reaches root's input method: {knock}"
    said = [line for line in desk.player_log().splitlines() if "input method:" in line and "refused" in line]
    assert any("SetGlobalEngine" in line or "SetCurrentIM" in line for line in said), said


def assert_the_candidates_open_at_the_field(desk, kind):
    """The candidate window, seen on the screen below the field's line, where the child types.
    Where IBus's panel (which draws Anthy's) crashed meanwhile, the harness has started it again,
    and the window is asked for again (the panel crashes in Pango, now and then, as it draws)."""
    l, t, r, b = swf_movies.INPUT_FIELD
    line = t + swf_movies.INPUT_FONT_PX + 2  # below the field's line of text, and so below the composition
    (left, top), (right, bottom) = desk.stage_point(l, line), desk.stage_point(r, swf_movies.READ_TOP - 10)
    crashes = lambda: getattr(desk.im, "panel_crashes", 0)  # noqa: E731
    while True:
        crashed = crashes()
        type_keys(desk, ["rumipo"])
        before = desk.screenshot().convert("RGB").crop((0, top, SCREEN[0], bottom))
        type_keys(desk, ["key:space", "key:space"])

        def candidates():
            shot = desk.screenshot().convert("RGB")
            region = shot.crop((0, top, SCREEN[0], bottom))
            changed = ImageChops.difference(region, before).convert("L").point(
                lambda v: 255 if v > 40 else 0).getbbox()
            if changed and changed[3] - changed[1] > 60:
                return changed, shot
            return "crashed" if crashes() > crashed else None
        found = harness.poll("the candidate window on the screen", candidates, TIMEOUT, 0.1)
        type_keys(desk, ["key:Escape", "key:Escape", "key:Escape"])
        if found != "crashed":
            break
        assert crashes() < 3, "IBus's panel crashed three times"
        harness.poll("the panel to be up again", lambda: desk.im.panel_up(), TIMEOUT)
        # The field given the keyboard anew, as a child would click it again, before the next ask.
        desk.xdotool("mousemove", *map(str, desk.stage_point(5, 5)), "click", "1")
        desk.click_field()
    (changed, shot) = found
    shot.save(desk.base / f"candidates-{kind}.png")
    x0, y0 = changed[0], changed[1] + top
    print(f"\n{kind}: the candidate window's top left at ({x0}, {y0}); the field from x {left} to {right}, "
          f"its line of text down to y {top}")
    # (Mozc under IBus lines its list up under the composition's start, less its own margin.)
    assert left - 20 <= x0 <= right and y0 - top <= 20, \
        f"the candidate window at ({x0}, {y0}) is not at the field ({left}..{right}, its line down to {top})"


@pytest.mark.parametrize("stage", MOVIES)
@pytest.mark.parametrize("who", USER_PARAMS)
def test_without_an_input_method_keys_and_pasted_and_typed_kana_reach_the_movie_and_nothing_is_logged(
        desk_for, who, stage):
    desk = desk_for(who, None)
    desk.launch(stage)
    assert desk.shown() == ""
    desk.click_field()
    type_keys(desk, ["57", "key:BackSpace", "6"])
    assert desk.reads("56") == "56"
    assert_shown_in_the_field(desk, "56")
    # Kana typed as keys, on the Japanese kana keyboard layout (the keys Q, Y, 4 there).
    type_keys(desk, ["key:ctrl+a", "key:BackSpace"])
    assert desk.reads("") == ""
    clipboard = Clipboard(desk.display, "ねむ～")
    try:
        type_keys(desk, ["key:ctrl+v"])
        assert desk.reads("ねむ～") == "ねむ～"
        assert_shown_in_the_field(desk, "ねむ～")
    finally:
        clipboard.close()
    type_keys(desk, ["key:ctrl+a", "key:BackSpace"])
    assert desk.reads("") == ""
    subprocess.run(["setxkbmap", "-display", desk.display, "jp", "-variant", "kana"], check=True)
    type_keys(desk, ["key:kana_TA", "key:kana_N", "key:kana_U"])
    assert desk.reads("タンウ") == "タンウ"
    assert_shown_in_the_field(desk, "タンウ")
    said = [line for line in desk.player_log().splitlines() if "input method" in line or "error" in line.lower()]
    assert not said, said
