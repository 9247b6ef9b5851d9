"""Stages that really play under Wine: a click on a stage whose file is in the game folder
opens scripts/swf-player, registered for ".swf" as run.sh registers it, which hands the
stage to the one player service and its one Chromium; the stage shows at once, with its
device text in the fonts Flash Player used on a Japanese Windows, the keyboard, and what it
saved at an earlier launch. A damaged stage says so; a missing one still gives the box."""
import fcntl
import json
import logging
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest

logging.getLogger("fontTools").setLevel(logging.ERROR)  # the Ume fonts' old time stamps
import harness
from harness import frame_movies, make_swf, swf_movies
from harness.layout_model import centre
from player import fonts as player_fonts, paths as player_paths, settings as player_settings

SESSIONS = [dict(lang="ja_JP.UTF-8")]
PLAYER = harness.REPO / "scripts" / "swf-player"
PLAYER_REG = harness.REPO / "scripts" / "player-reg.sh"

SQUARE, TEXT, KEY, SAVE, SAVE_OTHER, DAMAGED, MISSING = \
    "Image10", "Image2", "Image3", "Image4", "Image5", "Image6", "Image1"
MORE_SQUARES = ["Image8", "Image9"]
REACHING = "Image11"  # its movie is written by its test, which knows the outside server's address
BESIDE, LINKS = "Image13", "Image14"  # written by their tests: the files beside a stage, every kind of link
LARGE = "Image12"     # written by its test, and removed after it: 120 MB
REJECTED = LARGE      # written by the test of each failure, and removed after it, as the large one's
MOVIES = {SQUARE: make_swf.movie(), TEXT: swf_movies.text_movie(), KEY: swf_movies.key_movie(),
          SAVE: swf_movies.save_movie(), SAVE_OTHER: swf_movies.save_movie(),
          DAMAGED: make_swf.movie()[:40],  # cut short in its tags
          REACHING: make_swf.movie(),  # replaced by its test
          **{name: make_swf.movie() for name in MORE_SQUARES}}
TIMEOUT = harness.default_timeout()  # the player and its browser run natively on both kinds of machine


def alive(pid: int) -> bool:
    """Whether a process runs (a zombie that its parent has not reaped yet does not)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def close_to(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


@pytest.fixture(scope="module")
def game(wine_session):
    """A game folder outside the prefix with the test movies at their stages' paths, linked
    into the prefix as the base folder (as run.sh --game does), the player registered, and
    the player's XDG folders in the session's own folder."""
    s = wine_session
    s.reset()
    folder = s.tmp / "game"
    for picture, data in MOVIES.items():
        stage = folder.joinpath(*[p for p in harness.STAGES[picture].split("\\") if p])
        stage.parent.mkdir(parents=True, exist_ok=True)
        stage.write_bytes(data)
    base = s.unix_path(harness.BASE_FOLDER)
    base.parent.mkdir(parents=True, exist_ok=True)
    base.symlink_to(folder, target_is_directory=True)
    reg = s.tmp / "player.reg"  # the very registration run.sh imports; version 5 files are UTF-16
    reg.write_bytes(("\ufeff" + subprocess.run(["bash", str(PLAYER_REG)], check=True, capture_output=True,
                                                 text=True).stdout).encode("utf-16-le"))
    s.wine_run("regedit", "/S", "Z:" + str(reg).replace("/", "\\"))
    log = s.tmp / "player.log"
    xdg = {name: s.tmp / "xdg" / name for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                                    "XDG_RUNTIME_DIR")}
    xdg["XDG_RUNTIME_DIR"].mkdir(mode=0o700, parents=True)
    with pytest.MonkeyPatch.context() as env:
        env.setenv("STAGEMENU_PLAYER_LOG", str(log))  # the session's programs inherit these
        for name, path in xdg.items():
            env.setenv(name, str(path))
        player = Player(s, log, xdg)
        try:
            yield player
        finally:
            for record in player.records():
                player.end(record)
            player.wait_service_gone()


class Player:
    """The player as a test sees it: its launch records, its windows, its service."""

    def __init__(self, session, log: Path, xdg: dict):
        self.s, self.log, self.xdg = session, log, xdg
        self.app = None

    def start(self):
        """StageMenu, started and painted, the pointer off its window."""
        self.app = self.s.start()
        self.app.move_away()
        self.app.wait_painted()

    def records(self) -> list[dict]:
        return [json.loads(line) for line in self.log.read_text().splitlines()] if self.log.exists() else []

    def click(self, picture: str) -> tuple[dict, float]:
        """Clicks a stage's picture in StageMenu; the launch's record and the click's time."""
        started = len(self.records())
        clicked = time.monotonic()
        self.app.click(*centre(picture))
        # The click's handling and the shell run in the program's i386 code (tens of times slower
        # under qemu-user); the player and its browser run natively on both kinds of machine.
        record = harness.poll("the player to start", lambda: self.records()[started:][:1], self.s.timeout)[0]
        return record, clicked

    def launch(self, picture: str) -> dict:
        """Starts the player as Wine's shell does for a stage (for windows that a click
        cannot reach under a full-screen stage)."""
        return self.launch_path(harness.BASE_FOLDER + harness.STAGES[picture])

    def launch_path(self, windows_path: str) -> dict:
        """Starts the player as Wine's shell does for the stage at a Windows path."""
        started = len(self.records())
        subprocess.Popen([str(PLAYER), windows_path], env=self.s.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        return harness.poll("the player to start", lambda: self.records()[started:][:1], TIMEOUT)[0]

    def end(self, record):
        """Ends a stage's launcher, which closes its window, as closing the window ends the launcher."""
        if self.ours(record["pid"]):
            try:
                os.kill(record["pid"], signal.SIGTERM)
            except ProcessLookupError:
                pass
        harness.poll("the launcher to end", lambda: not self.ours(record["pid"]), TIMEOUT)
        if alive(record["chromium_pid"]):  # and its window to go, or the next click lands on it
            harness.poll("the stage window to close", lambda: not self.window(record), TIMEOUT)

    def ours(self, pid: int) -> bool:
        """Whether pid still runs a program of this module's player (its environment names this
        module's player log): the pid of one that ended long ago may be another's by now, even
        another account's (pids wrap round at 32768 on a busy machine)."""
        try:
            environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        except OSError:
            return False
        return f"STAGEMENU_PLAYER_LOG={self.log}".encode() in environ and alive(pid)

    def wait_service_gone(self, timeout=TIMEOUT):
        """Until the service has ended, its browser with it: it holds its lock till then."""
        lock_path = self.xdg["XDG_RUNTIME_DIR"] / "stagemenu" / "player.lock"
        if not lock_path.exists():
            return
        with open(lock_path, "w") as lock:
            def free():
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(lock, fcntl.LOCK_UN)
                    return True
                except BlockingIOError:
                    return False
            harness.poll("the player service to end", free, timeout)

    def browser_windows(self, record) -> list[tuple[tuple[int, int, int, int], str]]:
        """The browser's visible X windows: geometry (x, y, width, height) and title."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(record["chromium_pid"])],
                               env=self.s.env, capture_output=True, text=True).stdout.split()  # 1: none yet
        windows = []
        for wid in found:
            try:
                g = dict(line.split("=") for line in self.s.xdotool("getwindowgeometry", "--shell", wid).split())
                title = self.s.xdotool("getwindowname", wid).strip()
            except subprocess.CalledProcessError:  # closed meanwhile
                continue
            windows.append(((int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])), title))
        return windows

    def window(self, record) -> list[tuple[tuple[int, int, int, int], str]]:
        """The browser's stage-sized windows on the screen (the spare one waits off it)."""
        screen_w = int(self.s.screen_size.split("x")[0])
        return [(g, t) for g, t in self.browser_windows(record) if g[0] < screen_w and g[2] * g[3] > 10000]

    def spare(self, record) -> bool:
        """Whether the window made ready for the next stage waits out of sight, as its title
        names it: withdrawn (unmapped) where a window manager would list or focus it, off-screen
        on a display without one."""
        return bool(self.spares(record["chromium_pid"]))

    def spares(self, chromium_pid: int | None = None) -> list[str]:
        """The browser's spare windows out of sight (any browser's on the session's display)."""
        which = ["--all", "--pid", str(chromium_pid)] if chromium_pid else []  # both, not either
        found = subprocess.run(["xdotool", "search", *which, "--name", "^StageMenu [0-9]+$"],
                               env=self.s.env, capture_output=True, text=True).stdout.split()
        return [w for w in found if self.out_of_sight(w)]

    def out_of_sight(self, wid: str) -> bool:
        info = subprocess.run(["xwininfo", "-id", wid], env=self.s.env, capture_output=True, text=True).stdout
        x = next((int(line.split(":")[1]) for line in info.splitlines() if "Absolute upper-left X" in line), 0)
        return "IsUnMapped" in info or x >= int(self.s.screen_size.split("x")[0])

    def showing(self, record, points: dict, size=(make_swf.WIDTH, make_swf.HEIGHT)):
        """Waits until the stage window shows each stage point's colour; its geometry and
        the screenshot."""
        def shown():
            for window, _ in self.window(record):
                shot = self.s.screenshot()
                if all(close_to(shot.getpixel(stage_point(window, size, *p)), c) for p, c in points.items()):
                    return window, shot
            return None
        return harness.poll(f"{points} on the screen", shown, TIMEOUT, 0.05)


def process_status(pid: int) -> dict:
    """/proc/PID/status as a dict of its fields."""
    return dict(line.split(":\t", 1) for line in Path(f"/proc/{pid}/status").read_text().splitlines() if ":\t" in line)


def descendants(pid: int) -> list[int]:
    """The processes below pid (children, theirs, ...), as the kernel's parent links give them."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = int(process_status(int(entry.name))["PPid"])
            except (OSError, KeyError, ValueError):
                continue
    found, frontier = [], [pid]
    while frontier:
        children = [child for child, parent in parents.items() if parent in frontier]
        found += children
        frontier = children
    return found


def player_log(p) -> str:
    """What the player logged of what failed or was refused."""
    log = p.xdg["XDG_STATE_HOME"] / "stagemenu" / "player" / "player.log"
    return log.read_text(encoding="utf-8") if log.exists() else ""


def stage_point(window, size, x, y):
    """Where a point of the stage shows in the window: Ruffle scales the stage to fit the
    window, keeping its proportions, and centres it."""
    wx, wy, w, h = window
    scale = min(w / size[0], h / size[1])
    return round(wx + (w - size[0] * scale) / 2 + x * scale), round(wy + (h - size[1] * scale) / 2 + y * scale)


SQUARE_MIDDLE = ((make_swf.SQUARE[0] + make_swf.SQUARE[2]) / 2, (make_swf.SQUARE[1] + make_swf.SQUARE[3]) / 2)


@pytest.fixture(scope="module")
def stagemenu(game):
    """StageMenu running with the player registered; a test may restart it (game.start())."""
    game.start()
    try:
        yield game
    finally:
        game.app.kill()


def test_a_click_plays_the_stage_at_once_covering_the_screen_and_closing_it_leaves_the_window(stagemenu):
    p = stagemenu
    before = p.app.screenshot()
    record, clicked = p.click(SQUARE)
    try:
        assert record["path"] == harness.BASE_FOLDER + harness.STAGES[SQUARE]
        # Wine runs without address randomisation (harness.FIXED_LAYOUT), and what it starts
        # inherits that; the player, its service and its browser, which play a movie from
        # outside, have it.
        for who in ("pid", "service_pid", "chromium_pid"):
            persona = harness.personality(record[who])
            assert not persona & harness.ADDR_NO_RANDOMIZE, f"the player's {who} runs with personality {persona:#x}"
        window, shot = p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
        print(f"\nclick to the stage's first frame (no player running before): {time.monotonic() - clicked:.2f} s")
        # The browser runs as an unprivileged user (its own account when the tests run as root),
        # and the renderer that plays the movie inside Chromium's sandbox (seccomp-bpf, mode 2).
        # Looked at once the stage shows: the renderer of the blank page the browser starts on
        # ends as the window gets its page.
        assert process_status(record["chromium_pid"])["Uid"].split()[0] != "0", "the browser runs as root"
        renderers = [pid for pid in descendants(record["chromium_pid"]) if b"--type=renderer" in
                     Path(f"/proc/{pid}/cmdline").read_bytes()]
        assert renderers, "the browser has no renderer process"
        for pid in renderers:
            status = process_status(pid)
            assert status["Uid"].split()[0] != "0" and status["Seccomp"] == "2", \
                f"renderer {pid}: uid {status['Uid']}, seccomp {status['Seccomp']}: not sandboxed"
        shot.save(harness.REPO / "build" / "e2e-player.png")
        screen_w, screen_h = (int(v) for v in p.s.screen_size.split("x"))
        x, y, w, h = window
        # Chromium keeps a window sized to the whole screen a pixel short of it each way.
        assert (x, y) == (0, 0) and w >= screen_w - 1 and h >= screen_h - 1, \
            f"the player's window {window} does not cover the {screen_w}x{screen_h} screen"
        l, t, r, b = make_swf.SQUARE
        for (px, py), colour in [((l + 2, t + 2), make_swf.SQUARE_COLOUR), ((r - 2, b - 2), make_swf.SQUARE_COLOUR),
                                 ((l - 2, t - 2), make_swf.BACKGROUND), ((r + 2, b + 2), make_swf.BACKGROUND),
                                 ((make_swf.WIDTH - 5, make_swf.HEIGHT - 5), make_swf.BACKGROUND)]:
            at = stage_point(window, (make_swf.WIDTH, make_swf.HEIGHT), px, py)
            assert close_to(shot.getpixel(at), colour), f"stage point {(px, py)} at {at} is {shot.getpixel(at)}"
        assert p.s.boxes() == []
    finally:
        p.end(record)
    harness.poll("StageMenu's window as it was", lambda: p.app.screenshot().tobytes() == before.tobytes() or None,
                 p.s.timeout)
    assert p.app.info()["enabled"]


def text_ink(shot, window, row) -> tuple[int, int] | None:
    """The left and right ends of the dark pixels inside a text field's box on the screen."""
    l, t, r, b = swf_movies.field_box(row)
    x0, y0 = stage_point(window, swf_movies.TEXT_SIZE, l, t)
    x1, y1 = stage_point(window, swf_movies.TEXT_SIZE, r, b)
    box = shot.crop((x0, y0, x1, y1)).convert("L").point(lambda v: 255 if v < 128 else 0)
    found = box.getbbox()
    return (x0 + found[0], x0 + found[2]) if found else None


def expected_ink(name: str, scale: float) -> float:
    """The line's ink width in the Debian font the table gives the name: the advances of all
    but the last character, then the last one's right edge, less the first one's left side."""
    from fontTools.ttLib import TTFont
    font = TTFont(player_fonts.UME / player_fonts.FACES[player_fonts.face_for(name)][0])
    cmap, hmtx, glyf = font.getBestCmap(), font["hmtx"], font["glyf"]
    glyphs = [cmap[ord(c)] for c in swf_movies.LINE]
    width = sum(hmtx[g][0] for g in glyphs[:-1]) + glyf[glyphs[-1]].xMax - hmtx[glyphs[0]][1]
    return width * swf_movies.FONT_PX * scale / font["head"].unitsPerEm


def test_device_text_is_drawn_in_the_font_of_each_windows_name(stagemenu):
    p = stagemenu
    record, _ = p.click(TEXT)
    try:
        corners = {(3, 3): swf_movies.TEXT_BACKGROUND, (swf_movies.TEXT_SIZE[0] - 3, swf_movies.TEXT_SIZE[1] - 3): swf_movies.TEXT_BACKGROUND}
        window, _ = p.showing(record, corners, swf_movies.TEXT_SIZE)
        rows = range(len(swf_movies.DEVICE_NAMES))
        try:
            shot, inks = harness.poll("text in every field", lambda: (lambda shot: (lambda inks: (shot, inks) if all(
                inks) else None)([text_ink(shot, window, row) for row in rows]))(p.s.screenshot()), 10)
        except harness.HarnessError:
            shot = p.s.screenshot()
            undrawn = [n for row, n in enumerate(swf_movies.DEVICE_NAMES) if not text_ink(shot, window, row)]
            pytest.fail(f"nothing is drawn for {undrawn}")
        shot.save(harness.REPO / "build" / "e2e-player-text.png")
        scale = min(window[2] / swf_movies.TEXT_SIZE[0], window[3] / swf_movies.TEXT_SIZE[1])
        widths = {name: (ink[1] - ink[0], expected_ink(name, scale))
                  for name, ink in zip(swf_movies.DEVICE_NAMES, inks)}
        off = {n: f"{got} px, {want:.0f} px in {player_fonts.face_for(n)}" for n, (got, want) in widths.items()
               if abs(got - want) > 0.05 * want}
        assert not off, f"lines not as wide as their font draws them: {off}"
    finally:
        p.end(record)


def test_a_key_reaches_the_movie_without_a_click(stagemenu):
    p = stagemenu
    record, _ = p.click(KEY)
    try:
        p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        p.s.xdotool("key", swf_movies.KEY)
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})
    finally:
        p.end(record)


class OutsideServer:
    """Stands for the internet: a web server on another loopback address, 127.0.0.2, that
    notes every request it gets."""

    def __init__(self):
        import http.server
        import threading
        requests = self.requests = []

        class Noting(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Noting)
        self.url = f"http://127.0.0.2:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_a_stage_reaches_nothing_beyond_the_player_and_keeps_its_window(stagemenu):
    p = stagemenu
    outside = OutsideServer()
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REACHING])
    stage.write_bytes(swf_movies.reaching_movie(f"{outside.url}/loaded.swf", f"{outside.url}/page.html"))
    record = p.launch(REACHING)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
        # Its first frame asked for both at once; the player and its browser run natively on
        # every machine, and a request would have come within milliseconds.
        time.sleep(3)
        window, _ = p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
        assert outside.requests == [], f"the stage reached {outside.url}: {outside.requests}"
        titles = [t for g, t in p.window(record)]
        assert titles == [stage.name], f"the browser shows {titles}, not the stage's window alone: it opened a page"
        # Each refusal is in the player's log, with the address the stage asked for.
        refusals = [line for line in player_log(p).splitlines() if "refused" in line and outside.url in line]
        for what in ("loaded.swf", "page.html"):
            assert any(f"{outside.url}/{what}" in line for line in refusals), \
                f"no refusal of {what} in the player's log: {player_log(p)}"
        print("\n" + "\n".join(refusals))
    finally:
        p.end(record)
        outside.close()


SIBLING = harness.STAGES[TEXT].split("\\")[1]  # another stage's folder, beside this one's
GAME_NAME = harness.BASE_FOLDER.rpartition("\\")[2]
# What a stage loads by a relative address, as its own folder names it: (kind, address,
# whether it comes). Its folder "Parts" is named in another case, as Windows allows.
IN_THE_GAME = [
    ("movie", "part.swf", True), ("jpeg", "pic.jpg", True), ("text", "vars.txt", True),
    ("loadvars", "lv.txt", True), ("xml", "data.xml", True),
    ("movie", "parts/part.swf", True), ("jpeg", "PARTS/pic.jpg", True), ("text", "parts/vars.txt", True),
    ("loadvars", "parts/lv.txt", True), ("xml", "parts/data.xml", True),
    ("movie", f"../{SIBLING}/part.swf", True), ("xml", f"../{SIBLING}/data.xml", True),
    ("movie", "out/part.swf", False),       # a link in its folder to a folder outside the game
    ("movie", "linked.swf", False),         # a link to a file outside the game
    ("movie", "../../outside.swf", False),  # `..` out of the game folder: c:\\もくもくナイト\\outside.swf
]
# A stage launched from outside the game folder has its own folder and nothing else.
ALONE = "c:\\もくもくナイト\\ひとり\\alone.swf"
OUTSIDE_THE_GAME = [("movie", "part.swf", True), ("text", "vars.txt", True),
                    ("movie", f"../{GAME_NAME}/{SIBLING}/part.swf", False)]


def write_loads(p, stage: Path, loads):
    """The files a stage's loads name, where they come from; the links out of the game and
    the file above it, for those that do not."""
    stage.parent.mkdir(parents=True, exist_ok=True)
    outside = p.s.tmp / "outside the game"
    outside.mkdir(exist_ok=True)
    (outside / "part.swf").write_bytes(swf_movies.part_movie())
    for link, target in ((stage.parent / "out", outside), (stage.parent / "linked.swf", outside / "part.swf")):
        if not link.is_symlink():
            link.symlink_to(target)
    game = p.s.unix_path(harness.BASE_FOLDER)
    (game.parent / "outside.swf").write_bytes(swf_movies.part_movie())
    (game / SIBLING / "part.swf").write_bytes(swf_movies.part_movie())  # the game's, not a stage's from elsewhere
    for index, (kind, address, comes) in enumerate(loads):
        if not comes:
            continue
        file = Path(os.path.normpath(stage.parent / address.replace("parts/", "Parts/").replace("PARTS/", "Parts/")))
        file.parent.mkdir(parents=True, exist_ok=True)
        if kind == "jpeg":
            from PIL import Image
            Image.new("RGB", (swf_movies.CELL_SQUARE, swf_movies.CELL_SQUARE), swf_movies.ARRIVED).save(file, quality=95)
        else:
            file.write_bytes(swf_movies.file_for(kind, index))
    stage.write_bytes(swf_movies.beside_movie([(kind, address) for kind, address, _ in loads]))


@pytest.mark.parametrize("windows_path, loads", [(harness.BASE_FOLDER + harness.STAGES[BESIDE], IN_THE_GAME),
                                                 (ALONE, OUTSIDE_THE_GAME)], ids=["in the game", "outside it"])
def test_a_stage_loads_the_files_of_the_game_and_nothing_outside_it(stagemenu, windows_path, loads):
    """Movies, pictures, texts and XML beside the stage, below it and in another stage's
    folder, by the relative addresses the projector resolved against the stage's folder: each
    shows on the stage as it comes. A link or `..` leading out of the game folder (for a stage
    from elsewhere, out of its own folder) is refused, and the log says which."""
    p = stagemenu
    stage = p.s.unix_path(windows_path)
    write_loads(p, stage, loads)
    record = p.launch_path(windows_path)
    try:
        came = {swf_movies.cell_middle(i): swf_movies.ARRIVED for i, (_, _, comes) in enumerate(loads) if comes}
        p.showing(record, came)
        folder = player_paths.stage_route(windows_path).rpartition("/")[0]
        refused = [player_settings.ORIGIN + os.path.normpath(f"{folder}/{address}")
                   for _, address, comes in loads if not comes]

        def logged():
            lines = [line for line in player_log(p).splitlines() if "refused what the stage asked for: a load of" in line]
            found = [[line for line in lines if f"a load of {address} (" in line] for address in refused]
            return found if all(found) else None
        lines = harness.poll(f"the refusals of {refused} in the player's log", logged, TIMEOUT)
        print("\n" + "\n".join(line[0] for line in lines))
        # The refused loads were answered before they were logged: nothing of theirs shows.
        not_come = {swf_movies.cell_middle(i): swf_movies.NOT_ARRIVED for i, (_, _, comes) in enumerate(loads)
                    if not comes}
        p.showing(record, {**came, **not_come})
    finally:
        p.end(record)


def link_said(address: str, window: str) -> str:
    """What the log says of a link the stage opened."""
    if address.startswith("javascript:"):
        return f"a script link {address}"
    if address.lower().startswith("fscommand:"):
        return f"an FSCommand link {address}"
    if window.lower() in ("", "_self", "_parent", "_top"):
        return f"a page opened in the stage's own window at {address}"
    return f"a page opened in another window at {address}"


def test_every_link_a_stage_opens_is_refused_and_logged_with_its_address(stagemenu):
    """Its own window (_self, none, _parent, _top), another (_blank, a named one), a script,
    an FSCommand, a local file, each in turn: none opens anything, the stage still shows."""
    p = stagemenu
    outside = OutsideServer()
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LINKS])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(swf_movies.links_movie(outside.url))
    record = p.launch(LINKS)
    try:
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})  # it went through them all
        wanted = [link_said(address, window) for address, window in swf_movies.links(outside.url)]
        wanted.append(f"a load of {swf_movies.LOCAL_LOAD}")

        def logged():
            said = [line.partition("refused what the stage asked for: ")[2] for line in player_log(p).splitlines()]
            return said if all(w in said for w in wanted) else None
        said = harness.poll("every link in the player's log", logged, TIMEOUT)
        print("\n" + "\n".join(w for w in said if w in wanted))
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # withdrawn: not among those shown
        screen_w = int(p.s.screen_size.split("x")[0])
        titles = sorted(t for (x, _, _, _), t in p.browser_windows(record) if x < screen_w)
        assert titles == [stage.name], f"the browser shows {titles}: a link opened a window"
        assert outside.requests == [], f"a link reached {outside.url}: {outside.requests}"
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})  # in its own window still: nothing replaced it
        assert [t for _, t in p.window(record)] == [stage.name]
    finally:
        p.end(record)
        outside.close()


# Every address the page uses, and the one it once reported to (/event, with the window and
# what it reports in the address), with what the page's reports carried: the stage posts each.
POSTED_TO = ["/event?w=1&what=refused", f"{player_settings.ORIGIN}/event?w=2&what=failed", "/event", "/window?w=1",
             "/page.js", "/blank.swf"]
POSTED_HEADERS = {"X-Stage": "refused", "Content-Type": "application/x-www-form-urlencoded"}
POSTED = {"w": "1", "what": "refused", "detail": "FORGED-BY-THE-STAGE"}


def test_what_a_stage_posts_to_the_players_own_addresses_writes_nothing_in_its_log(stagemenu):
    """The log is the one record a parent reads of what a stage tried: nothing the stage
    sends may become a line of it. A stage's sends that open a page (LoadVars.send,
    XML.send) are refused by the page as any page it opens is, and logged as that."""
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REACHING])
    stage.write_bytes(swf_movies.posting_movie(POSTED_TO, POSTED_HEADERS, POSTED))
    before = player_log(p)
    record = p.launch(REACHING)
    try:
        # Green once every sendAndLoad had its answer: the stage plays on, in its window.
        p.showing(record, {SQUARE_MIDDLE: swf_movies.POSTED, (20, 20): make_swf.BACKGROUND})
        assert [t for _, t in p.window(record)] == [stage.name]
        logged = player_log(p)
        assert logged.startswith(before), f"the log was rewritten: {logged}"
        opened = [urllib.parse.urljoin(player_settings.ORIGIN, a) for a in POSTED_TO]
        gained = logged[len(before):].splitlines()
        written = [line for line in gained if POSTED["detail"] in line or "refused" not in line
                   or not any(line.endswith(f" {page}") for page in opened)]
        assert written == [], f"the stage wrote into the player's log: {written}"
        print("\n" + "\n".join(gained))
    finally:
        p.end(record)


# Browser shortcuts a child may press while a stage plays: new windows and tabs, the file, save
# and print dialogs, history, downloads, the page's source, the developer tools, the home page.
SHORTCUTS = ["ctrl+n", "ctrl+t", "ctrl+shift+n", "ctrl+o", "ctrl+s", "ctrl+p", "ctrl+shift+p", "ctrl+h", "ctrl+j",
             "ctrl+u", "ctrl+f", "ctrl+g", "ctrl+d", "ctrl+e", "ctrl+k", "ctrl+l", "ctrl+shift+b", "ctrl+shift+o",
             "ctrl+shift+delete", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c", "F12", "alt+Home", "F3", "F6",
             "ctrl+F5", "F5"]


def test_ruffles_own_menu_opens_no_page(stagemenu):
    """Its last item, "About Ruffle", would open Ruffle's web site in a full browser window."""
    p = stagemenu
    record = p.launch(SQUARE)
    try:
        window, _ = p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # which a stage opens: settled first
        everything = p.browser_windows(record)
        x, y = stage_point(window, (make_swf.WIDTH, make_swf.HEIGHT), *SQUARE_MIDDLE)
        p.s.xdotool("mousemove", str(x), str(y), "click", "3")

        def menu():  # the only white on a blue and red stage
            shot = p.s.screenshot().crop((window[0], window[1], window[0] + window[2], window[1] + window[3]))
            return shot.convert("L").point(lambda v: 255 if v > 235 else 0).getbbox()
        l, t, r, b = harness.poll("Ruffle's menu", menu, 10)
        p.s.xdotool("mousemove", str(window[0] + (l + r) // 2), str(window[1] + b - 18), "click", "1")
        time.sleep(2)  # the browser runs natively on every machine: a window it opened is there by now
        assert p.browser_windows(record) == everything, f"the menu opened {p.browser_windows(record)}"
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        refused = [line for line in player_log(p).splitlines() if "refused" in line and "ruffle.rs" in line]
        assert refused, f"the menu's page is not in the player's log: {player_log(p)}"
    finally:
        p.end(record)


@pytest.mark.parametrize("kind", ["stage", "failure"])
def test_browser_shortcuts_open_no_other_window_dialog_or_page(stagemenu, kind):
    """In a stage window (where the movie has the keyboard) and in a window that says what
    failed (no movie at all)."""
    p = stagemenu
    record = p.launch(KEY if kind == "stage" else DAMAGED)
    try:
        if kind == "stage":
            p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        else:
            harness.poll("the failure's window", lambda: [t for _, t in p.window(record) if t == "ステージを開けません"],
                         TIMEOUT)
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # which a stage opens: settled first
        stage, everything = p.window(record), p.browser_windows(record)
        before = p.s.screenshot()
        for keys in SHORTCUTS:
            p.s.xdotool("key", "--clearmodifiers", keys)
            # The browser runs natively on every machine: a window, dialog or bar it opened
            # would be there by now.
            time.sleep(1)
            assert p.browser_windows(record) == everything, f"{keys}: the browser opened {p.browser_windows(record)}"
            assert p.s.screenshot().tobytes() == before.tobytes(), f"{keys}: the window's picture changed"
        if kind == "failure":  # nor does a right click: the browser's menu there has "Open in Chromium"
            p.s.xdotool("mousemove", str(stage[0][0][0] + 40), str(stage[0][0][1] + 40), "click", "3")
            time.sleep(1)
            assert p.s.screenshot().tobytes() == before.tobytes(), "a right click showed the browser's menu"
            assert p.browser_windows(record) == everything
        assert p.window(record) == stage
        if kind == "stage":  # and the movie had the keyboard all along
            p.s.xdotool("key", swf_movies.KEY)
            p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})
        else:  # as had the window that says what failed: Return closes it, and with it its launcher
            p.s.xdotool("key", "Return")
            harness.poll("the failure's window to close on Return", lambda: not p.window(record), 10)
            harness.poll("its launcher to end", lambda: not alive(record["pid"]), 10)
    finally:
        p.end(record)


def test_a_damaged_stage_says_what_failed_in_a_window_and_in_the_log(stagemenu):
    p = stagemenu
    record, _ = p.click(DAMAGED)
    try:
        def titled():
            return [title for _, title in p.window(record) if title == "ステージを開けません"]
        harness.poll("the window that says the stage is damaged", titled, TIMEOUT)

        def words():
            shot = p.s.screenshot()
            w, h = shot.size
            middle = shot.crop((w // 4, h // 3, 3 * w // 4, 2 * h // 3)).convert("L").point(lambda v: 255 if v > 128 else 0)
            return shot if middle.getbbox() else None
        harness.poll("words in the window", words, 10).save(harness.REPO / "build" / "e2e-player-damaged.png")
        logged = player_log(p)
        assert harness.STAGES[DAMAGED].rpartition("\\")[2] in logged and "damaged" in logged and "cut short" in logged
    finally:
        p.end(record)


def failure_shown(p, record, title: str, shot: str):
    """Waits for the stage's window to say what failed (its title), in the page's words on the
    page's black, not Ruffle's screen (blue, English only), and keeps the screenshot."""
    harness.poll(f"the window titled {title}", lambda: [t for _, t in p.window(record) if t == title], TIMEOUT)

    def said():
        shot = p.s.screenshot()
        for (x, y, w, h), t in p.window(record):
            middle = shot.crop((x + w // 4, y + h // 3, x + 3 * w // 4, y + 2 * h // 3))
            ink = middle.convert("L").point(lambda v: 255 if v > 128 else 0).getbbox()
            corners = [(x + 10, y + 10), (x + w - 10, y + 10), (x + 10, y + h - 10), (x + w - 10, y + h - 10)]
            painted = all(close_to(shot.getpixel(c), (0, 0, 0), 4) for c in corners)  # not what was under it
            if t == title and ink and painted:
                return shot
        return None
    harness.poll("the words on the window's black", said, 10).save(harness.REPO / "build" / f"e2e-player-{shot}.png")


def damage(p, case: str) -> dict:
    """Makes the failure the case names; the launch's environment for it. Ruffle's copies are
    the session's own: the checkout's Ruffle stays whole for the other tests."""
    ruffle = harness.REPO / "third_party" / "ruffle"
    if case == "rejected":  # whole by every check of the player's, but version 0: Ruffle refuses it
        movie = bytearray(make_swf.movie())
        movie[3] = 0
        p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED]).write_bytes(bytes(movie))
        return {}
    if case == "unreadable":
        p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED]).chmod(0)
        return {}
    copy = p.s.tmp / f"ruffle-{case}-{time.monotonic_ns()}"
    if case == "ruffle missing":  # as in a clone where set-up has not fetched it
        copy.mkdir()
        return {"STAGEMENU_RUFFLE": str(copy)}
    shutil.copytree(ruffle, copy)
    for file in copy.glob("ruffle.js" if case == "ruffle.js damaged" else "*.wasm"):
        file.write_bytes(file.read_bytes()[:len(file.read_bytes()) // 3])  # cut short, as a broken download is
    return {"STAGEMENU_RUFFLE": str(copy)}


# Each way a stage fails in its own window → that window's (Japanese) title, and what the
# player's log says. The screenshots in build/ show the words.
FAILURES = [("rejected", "ステージを開けません", "rejected: Ruffle: Not a valid swf"),
            ("unreadable", "ステージを開けません", "Permission denied"),
            ("ruffle missing", "プレーヤーがありません", "is missing"),
            ("ruffle.js damaged", "プレーヤーが壊れています", "ruffleDamaged: its script did not"),
            ("wasm damaged", "プレーヤーが壊れています", "ruffleDamaged: Ruffle: WebAssembly")]


@pytest.mark.parametrize("case, title, logged", FAILURES, ids=[f[0] for f in FAILURES])
def test_each_way_a_stage_fails_is_said_in_its_window_and_in_the_log(stagemenu, case, title, logged):
    p = stagemenu
    if case == "unreadable" and os.geteuid() == 0:
        pytest.skip("root reads every file (the check itself is tested without root's capabilities in player/tests)")
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(make_swf.movie())
    env = damage(p, case)
    if env:
        p.wait_service_gone()  # a Ruffle of its own: a service of its own
    try:
        started = len(p.records())
        launched = time.monotonic()
        subprocess.Popen([str(PLAYER), harness.BASE_FOLDER + harness.STAGES[REJECTED]], env={**p.s.env, **env},
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        record = harness.poll("the player to start", lambda: p.records()[started:][:1], TIMEOUT)[0]
        try:
            failure_shown(p, record, title, f"failure-{case.replace(' ', '-').replace('.', '-')}")
            print(f"\n{case}: launch to the window that says so {time.monotonic() - launched:.2f} s")
            logged_lines = [line for line in player_log(p).splitlines() if logged in line]
            assert logged_lines, f"the player's log does not say {logged!r}: {player_log(p)[-2000:]}"
        finally:
            p.end(record)
    finally:
        stage.chmod(0o644)
        stage.unlink()
        if env:
            p.wait_service_gone()  # and the next test gets the checkout's Ruffle back


RUFFLE_SPLASH = (0x37, 0x52, 0x8C)  # the background of Ruffle's loading screen


class ScreenPixels:
    """Points of the screen read straight from the X server, a thousand times faster than
    a screenshot: what shows for a few milliseconds is seen."""

    def __init__(self, display: str):
        from Xlib import X, display as xdisplay  # Debian's python3-xlib
        self.x, self.display = X, xdisplay.Display(display)
        self.root = self.display.screen().root

    def __call__(self, x: int, y: int) -> tuple[int, int, int]:
        blue, green, red = self.root.get_image(x, y, 1, 1, self.x.ZPixmap, 0xFFFFFFFF).data[:3]
        return red, green, blue

    def close(self):
        self.display.close()


def test_a_large_stage_shows_that_it_is_loading_then_the_stage_and_nothing_else(stagemenu):
    """Read every few milliseconds: the window shows Ruffle's loading screen, then the stage
    (its background colour, then what its first frame draws on it), which stays while the
    window for the next stage is made; before them at most what the screen showed under the
    window, before it is first drawn; never a white or grey window between them (Ruffle's
    canvas as it was while hidden, its default white, the browser's new window over the stage,
    or a window's X background)."""
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(swf_movies.large_movie(120 << 20))
    pixels = ScreenPixels(p.s.display)
    before = p.s.screenshot()  # what a window without an X background shows until it is drawn
    try:
        record = p.launch(LARGE)
        try:
            window = harness.poll("the stage's window", lambda: p.window(record), TIMEOUT)[0][0]
            middle = stage_point(window, (make_swf.WIDTH, make_swf.HEIGHT), *SQUARE_MIDDLE)
            corner = (window[0] + 5, window[1] + 5)
            underneath = (before.getpixel(corner)[:3], before.getpixel(middle)[:3])
            seen = []  # what the window showed, each change with when (s)
            started = time.monotonic()
            deadline = started + TIMEOUT
            stage_at = None
            while time.monotonic() < deadline:
                shown = (pixels(*corner), pixels(*middle))
                what = ("splash" if close_to(shown[0], RUFFLE_SPLASH, 8) else
                        "stage" if close_to(shown[1], make_swf.SQUARE_COLOUR) else
                        "its background" if close_to(shown[1], make_swf.BACKGROUND) else
                        "black" if close_to(shown[0], (0, 0, 0), 8) and close_to(shown[1], (0, 0, 0), 8) else
                        # (the window's first picture may reach one point before the other)
                        "what was underneath" if any(close_to(a, b, 8) for a, b in zip(shown, underneath)) else
                        f"{shown}")
                if not seen or seen[-1][0] != what:
                    seen.append((what, round(time.monotonic() - started, 3)))
                if what == "stage" and stage_at is None:
                    stage_at = time.monotonic()
                # until the next stage's window is ready, out of sight, and a little after
                if stage_at and time.monotonic() - stage_at > 0.3 and p.spare(record):
                    break
                time.sleep(0.002)
            print(f"\nthe large stage's window showed: {seen}")
            kinds = [what for what, _ in seen]
            assert "stage" in kinds and "splash" in kinds[:kinds.index("stage")], \
                f"no loading screen before the stage: {seen}"
            # The screen as it was may show for the moment before the moved window is drawn.
            assert set(kinds[kinds[0] == "what was underneath":]) <= {"splash", "black", "its background", "stage"}, \
                f"something else showed: {seen}"
            assert kinds[kinds.index("stage"):] == ["stage"], f"the stage did not stay: {seen}"
        finally:
            p.end(record)
    finally:
        pixels.close()
        stage.unlink()


def test_a_busy_stage_is_drawn_in_bands_where_the_machine_has_threads_to_spare(stagemenu):
    """The frames bench's heavy movie (300 turned gradient squares, 30 a second) full screen: its
    whole frames take the page's one thread longer than a movie frame to rasterise, so where the
    machine has three cores or more the stage goes to bands on worker threads and the log says so;
    with two there are none to spare, and it stays on the page. (How many frames reach the screen
    either way is a bench figure: bench/player_frames.py.)"""
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(frame_movies.movie("heavy"))
    spare_cores = len(os.sched_getaffinity(0)) >= 3  # the browser's, inherited from here
    try:
        record = p.launch(LARGE)
        try:
            harness.poll("the stage's window", lambda: p.window(record), TIMEOUT)
            said = lambda: re.findall(r"window \d+: the stage is drawn (.*)", player_log(p))  # noqa: E731
            if spare_cores:
                drawn = harness.poll("the log's word that the stage is drawn in bands", said, 30)
                assert drawn[0].startswith("in bands on "), drawn
                print(f"\nthe log: the stage is drawn {drawn[0]}")
            else:
                time.sleep(10)
                assert not said(), said()
        finally:
            p.end(record)
    finally:
        stage.unlink()


# A browser that is not there, one that ends as it starts (as one that cannot open the display
# does) and one that never answers → the window's title, and what the player's log says.
NO_BROWSER = [(None, "プレーヤーがありません", "is missing"),
              ("#!/bin/sh\necho 'cannot open the display' >&2\nexit 1\n", "プレーヤーが動きません", "ended as it started"),
              ("#!/bin/sh\nexec sleep 600\n", "プレーヤーが動きません", "did not answer")]


def said_in_a_window_of_its_own(p, title: str, logged: str, shot: str) -> str:
    """The launcher's own window (no browser can show one) with its title and words, and the
    player's log line for the stage that says so; the window's id."""
    def notice():
        # By its class: Tk writes the Japanese title right only in _NET_WM_NAME, which window
        # managers show, and xdotool's search does not read.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Stagemenu$"], env=p.s.env,
                               capture_output=True, text=True).stdout.split()
        return [w for w in found if p.s.xdotool("getwindowname", w).strip() == title]
    wid = harness.poll(f"the window titled {title}", notice, TIMEOUT)[0]
    g = dict(line.split("=") for line in p.s.xdotool("getwindowgeometry", "--shell", wid).split())
    x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def words():
        shot = p.s.screenshot()
        lines = shot.crop((x, y, x + w, y + h)).convert("L").point(lambda v: 255 if v > 128 else 0)
        return shot if lines.getbbox() else None
    harness.poll("words in the window", words, 10).save(harness.REPO / "build" / f"e2e-player-{shot}.png")
    said = [line for line in player_log(p).splitlines() if harness.STAGES[SQUARE].rpartition("\\")[2] in line]
    assert said and logged in said[-1], player_log(p)
    return wid


@pytest.mark.parametrize("script, title, logged", NO_BROWSER, ids=["missing", "ends at once", "never answers"])
def test_with_no_browser_a_window_of_its_own_says_so_and_the_log_too(stagemenu, script, title, logged):
    p = stagemenu
    p.wait_service_gone()  # a service still running would play the stage in its own browser
    # Where the browser's own account (the tests run as root) may run it: not the session's 0700 folder.
    folder = Path(tempfile.mkdtemp(prefix="stagemenu-browser-"))
    folder.chmod(0o755)
    browser = folder / "chromium"
    if script:
        browser.write_text(script)
        browser.chmod(0o755)
    launched = time.monotonic()
    launcher = subprocess.Popen([str(PLAYER), harness.BASE_FOLDER + harness.STAGES[SQUARE]],
                                env={**p.s.env, "STAGEMENU_CHROMIUM": str(browser)}, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wid = said_in_a_window_of_its_own(p, title, logged, f"no-browser-{'-'.join(logged.split()[:2])}")
        took = time.monotonic() - launched
        print(f"\n{logged}: launch to the window that says so {took:.2f} s")
        # Within 2 s of what the player can tell (a browser doing nothing for 1 s is not
        # starting), with the launcher's and the window's own start on a busy machine.
        assert took <= 4.0, f"the window said so {took:.1f} s after the launch"
        if not script:
            assert str(browser) in [line for line in player_log(p).splitlines() if logged in line][-1]
        assert launcher.poll() is None, "the launcher ended while its window shows"
        p.s.xdotool("windowfocus", "--sync", wid, "key", "Return")
        assert launcher.wait(10) == 1
        assert not subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Stagemenu$"], env=p.s.env,
                                  capture_output=True, text=True).stdout.split()
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()
        # Its service, with this stand-in for a browser, is not for the next test.
        p.wait_service_gone(timeout=player_settings.BROWSER_START + 30)
        shutil.rmtree(folder)


def test_a_stage_whose_page_process_ends_under_it_says_so_in_its_window(stagemenu):
    """Killed, or out of memory: in place of the browser's own page ("Aw, Snap!", English)."""
    p = stagemenu
    record = p.launch(SQUARE)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        renderers = [pid for pid in descendants(record["chromium_pid"])
                     if b"--type=renderer" in Path(f"/proc/{pid}/cmdline").read_bytes()]
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        failure_shown(p, record, "ステージが止まりました", "page-process-ended")
        print(f"\nthe page's process killed to the window that says so {time.monotonic() - killed:.2f} s")
        assert [line for line in player_log(p).splitlines() if "page's process ended (killed" in line], player_log(p)
    finally:
        p.end(record)


def test_a_browser_that_ends_under_a_stage_is_said_in_a_window_of_its_own(stagemenu):
    """Killed, or crashed: the stage's window went with it, and its launcher says why."""
    p = stagemenu
    record = p.launch(SQUARE)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        os.kill(record["chromium_pid"], signal.SIGKILL)
        killed = time.monotonic()
        wid = said_in_a_window_of_its_own(p, "プレーヤーが止まりました", "killed by signal 9", "browser-ended")
        print(f"\nthe browser killed to the window that says so {time.monotonic() - killed:.2f} s")
        assert alive(record["pid"]), "the launcher ended while its window shows"
        p.s.xdotool("windowfocus", "--sync", wid, "key", "Return")
        harness.poll("the launcher to end", lambda: not alive(record["pid"]), 10)
    finally:
        p.end(record)


def test_what_a_stage_saves_is_read_back_after_stagemenu_restarts_and_stays_its_own(stagemenu):
    p = stagemenu
    record, _ = p.click(SAVE)
    p.showing(record, {SQUARE_MIDDLE: swf_movies.FIRST_TIME})
    p.end(record)
    p.app.kill()
    p.wait_service_gone(timeout=10)  # nothing of the player is left a few seconds after its last window
    p.start()
    for picture, colour in ((SAVE, swf_movies.SAVED_SEEN), (SAVE_OTHER, swf_movies.FIRST_TIME)):
        record, _ = p.click(picture)
        try:
            p.showing(record, {SQUARE_MIDDLE: colour})
        finally:
            p.end(record)


def tree_pss(pid: int) -> int:
    """Proportional set size of a process and all its descendants, in kB."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rpartition(")")[2].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        todo += children.get(current, [])
        try:
            for line in (Path(f"/proc/{current}") / "smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def test_three_stage_windows_cost_at_most_twice_one_and_killing_the_player_leaves_nothing(stagemenu):
    p = stagemenu
    records = []
    try:
        for picture in [SQUARE, *MORE_SQUARES]:
            records.append(p.launch(picture))
            p.showing(records[-1], {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
            harness.poll("the spare window", lambda: p.spare(records[-1]), TIMEOUT)
            if len(records) == 1:
                one = statistics.median(tree_pss(records[0]["service_pid"]) for _ in range(3))
        three = statistics.median(tree_pss(records[0]["service_pid"]) for _ in range(3))
        print(f"\nplayer memory (PSS): one stage window {one / 1024:.0f} MB, three {three / 1024:.0f} MB")
        assert len({r["chromium_pid"] for r in records}) == 1, "the stages are not in one browser"
        assert three <= 2 * one, f"three windows take {three} kB, one {one} kB"
        service, browser = records[0]["service_pid"], records[0]["chromium_pid"]
        os.kill(service, signal.SIGKILL)
        harness.poll("the browser to end with the killed player", lambda: not alive(browser), 5)
        for r in records:
            harness.poll("the launchers to end with the killed player", lambda: not alive(r["pid"]), 5)
    finally:
        for r in records:
            if alive(r["pid"]):
                p.end(r)


def test_started_in_advance_the_player_shows_nothing_until_a_click_plays_at_once_and_stays_for_its_keeper(stagemenu):
    """As run.sh starts it: ready in advance for as long as StageMenu (here a stand-in process)
    runs, and gone a few seconds after it."""
    from player import settings
    p = stagemenu
    p.wait_service_gone()
    keeper, second = subprocess.Popen(["sleep", "600"]), subprocess.Popen(["sleep", "600"])
    try:
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper.pid)], env=p.s.env, check=True)

        def browser_windows():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Chromium"], env=p.s.env,
                                   capture_output=True, text=True).stdout.split()
            return [dict(line.split("=") for line in p.s.xdotool("getwindowgeometry", "--shell", w).split())
                    for w in found]
        screen_w = int(p.s.screen_size.split("x")[0])
        harness.poll("the spare window, withdrawn", p.spares, TIMEOUT)
        on_screen = [g for g in browser_windows() if int(g["X"]) < screen_w and int(g["WIDTH"]) * int(g["HEIGHT"]) > 10000]
        assert not on_screen, f"the player started in advance shows {on_screen}"
        record, clicked = p.click(SQUARE)
        try:
            p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
            print(f"\nclick to the stage's first frame (player started in advance): {time.monotonic() - clicked:.2f} s")
        finally:
            p.end(record)
        time.sleep(settings.LINGER + 2)
        assert alive(record["service_pid"]) and alive(record["chromium_pid"]), \
            "the player ended after its stage while the process it was made ready for still runs"
        # Asked again while it runs (a second StageMenu): the one service takes it.
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(second.pid)], env=p.s.env, check=True)
        keeper.kill()
        keeper.wait()
        time.sleep(settings.LINGER + 2)
        assert alive(record["service_pid"]), "the player ended while the second process it was made ready for runs"
        second.kill()
        second.wait()
        p.wait_service_gone(timeout=settings.LINGER + 10)
        assert not alive(record["chromium_pid"])
    finally:
        for process in (keeper, second):
            process.kill()
            process.wait()


def test_a_stage_closed_at_once_leaves_the_next_one_as_quick(stagemenu):
    """A stage closed while its window is still being made, or as the service opens the next
    spare window from it: nothing the service asked of the closed window keeps the next stage
    waiting (a call to it waited out the 30 s a DevTools call may take)."""
    p = stagemenu
    took = []
    for delay in [0.02 * i for i in range(25)]:  # from before its window shows to after its first frame
        closing = p.launch(SQUARE)
        time.sleep(delay)
        p.end(closing)
        started = time.monotonic()
        record = p.launch(KEY)
        p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        took.append(round(time.monotonic() - started, 2))
        p.end(record)
    print(f"\nthe next stage after one closed at once, shown in (s): {took}")
    assert max(took) < player_settings.BROWSER_CALL / 2, took


def test_a_stage_whose_file_is_missing_gives_the_box_and_starts_no_player(stagemenu):
    p = stagemenu
    started = len(p.records())
    p.app.click(*centre(MISSING))
    box = p.s.wait_box()
    assert (box["caption"], box["text"]) == (harness.ERROR_CAPTION, harness.FAILED_TEXT)
    p.s.press_ok(box)
    assert p.s.no_box_for(1.0)
    assert len(p.records()) == started, "a player was started for a missing stage"
