"""The stage player as the e2e tests drive it: a game folder of test movies at their stages'
paths, linked into a StageMenu session's prefix as the base folder (as run.sh --game does), the
player registered for ".swf", and a Player that launches stages and finds their windows, the
spare one and the player's service and log."""
import contextlib
import fcntl
import json
import os
import signal
import subprocess
import time
from pathlib import Path

from player.procs import alive
from testfiles import make_swf, swf_movies

from .host import REPO, default_timeout, poll
from .layout_model import centre
from .player_env import XDG, player_env
from .stagemenu import BASE_FOLDER, STAGES

PLAYER = REPO / "scripts" / "swf-player"
PLAYER_REG = REPO / "scripts" / "player-reg.sh"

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
TIMEOUT = default_timeout()  # the player and its browser run natively on both kinds of machine


def close_to(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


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
        record = poll("the player to start", lambda: self.records()[started:][:1], self.s.timeout)[0]
        return record, clicked

    def launch(self, picture: str) -> dict:
        """Starts the player as Wine's shell does for a stage (for windows that a click
        cannot reach under a full-screen stage)."""
        return self.launch_path(BASE_FOLDER + STAGES[picture])

    def launch_path(self, windows_path: str) -> dict:
        """Starts the player as Wine's shell does for the stage at a Windows path."""
        started = len(self.records())
        subprocess.Popen([str(PLAYER), windows_path], env=self.s.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        return poll("the player to start", lambda: self.records()[started:][:1], TIMEOUT)[0]

    def end(self, record):
        """Ends a stage's launcher, which closes its window, as closing the window ends the launcher."""
        if self.ours(record["pid"]):
            try:
                os.kill(record["pid"], signal.SIGTERM)
            except ProcessLookupError:
                pass
        poll("the launcher to end", lambda: not self.ours(record["pid"]), TIMEOUT)
        if alive(record["chromium_pid"]):  # and its window to go, or the next click lands on it
            poll("the stage window to close", lambda: not self.window(record), TIMEOUT)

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
            poll("the player service to end", free, timeout)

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
                where = [(stage_point(window, size, *p), c) for p, c in points.items()]
                # (A window on its way on screen may have part of it still off it.)
                if all(0 <= x < shot.width and 0 <= y < shot.height and close_to(shot.getpixel((x, y)), c)
                       for (x, y), c in where):
                    return window, shot
            return None
        return poll(f"{points} on the screen", shown, TIMEOUT, 0.05)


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


@contextlib.contextmanager
def stage_game(s):
    """A game folder outside the prefix with the test movies at their stages' paths, linked
    into the prefix as the base folder (as run.sh --game does), the player registered, and
    the player's XDG folders in the session's own folder."""
    folder = s.tmp / "game"
    for picture, data in MOVIES.items():
        stage = folder.joinpath(*[p for p in STAGES[picture].split("\\") if p])
        stage.parent.mkdir(parents=True, exist_ok=True)
        stage.write_bytes(data)
    base = s.unix_path(BASE_FOLDER)
    base.parent.mkdir(parents=True, exist_ok=True)
    base.symlink_to(folder, target_is_directory=True)
    reg = s.tmp / "player.reg"  # the very registration run.sh imports; version 5 files are UTF-16
    reg.write_bytes(("\ufeff" + subprocess.run(["bash", str(PLAYER_REG)], check=True, capture_output=True,
                                                 text=True).stdout).encode("utf-16-le"))
    s.wine_run("regedit", "/S", "Z:" + str(reg).replace("/", "\\"))
    names = player_env(s.tmp / "xdg")
    log, xdg = Path(names["STAGEMENU_PLAYER_LOG"]), {name: Path(names[name]) for name in XDG}
    saved = {name: os.environ.get(name) for name in names}
    os.environ.update(names)  # the session's programs inherit these
    try:
        player = Player(s, log, xdg)
        try:
            yield player
        finally:
            for record in player.records():
                player.end(record)
            player.wait_service_gone()
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
