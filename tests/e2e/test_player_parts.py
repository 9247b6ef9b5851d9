"""The stage player started as root on a display that wants a cookie: its browser, running
as its own account, still opens its window; and another account of the machine gets nothing
from a player (root's or a user's) and writes nothing in its log. (The player's parts that
need no display are tested beside it, in player/tests.)"""
import fcntl
import json
import os
import pwd
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

import harness
from player import server
from testfiles import make_swf, swf_movies

REPO = Path(__file__).resolve().parents[2]
PLAYER = REPO / "scripts" / "swf-player"


def wild_cookie(path: Path) -> bytes:
    """An X authority file with one MIT-MAGIC-COOKIE-1 for any display of any host."""
    cookie = os.urandom(16)

    def counted(data: bytes) -> bytes:
        return struct.pack(">H", len(data)) + data
    path.write_bytes(struct.pack(">H", 0xFFFF) + counted(b"") + counted(b"") + counted(b"MIT-MAGIC-COOKIE-1")
                     + counted(cookie))
    path.chmod(0o600)
    return cookie


@pytest.mark.skipif(os.geteuid() != 0, reason="only a player started as root runs its browser as another account")
def test_started_as_root_on_a_display_that_wants_a_cookie_the_browser_still_opens_its_window(tmp_path):
    """As on a desktop where root starts StageMenu: the display admits only clients with the
    cookie in root's X authority file, which the browser's own account cannot read."""
    import harness
    cookie = tmp_path / "Xauthority"
    wild_cookie(cookie)
    with open(tmp_path / "xvfb.log", "wb") as log:
        xvfb, display = harness.start_xvfb(log, "1024x768", auth=cookie)
    keeper = subprocess.Popen(["sleep", "600"])
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "STAGEMENU_"))}
    env.update(DISPLAY=display, XAUTHORITY=str(cookie), **harness.player_env(tmp_path))
    try:
        stranger = subprocess.run(["xdotool", "getmouselocation"], capture_output=True,
                                  env={**env, "XAUTHORITY": str(tmp_path / "none")})
        assert stranger.returncode != 0, "the display lets in a client without its cookie: the case is not made"
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper.pid)], env=env, check=True)

        def browser_window():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Chromium"], env=env,
                                  capture_output=True, text=True).stdout.split()
        try:
            harness.poll("the browser's window on the display", browser_window, 60)
        except harness.HarnessError:
            log = tmp_path / "XDG_STATE_HOME" / "stagemenu" / "player"
            said = {f.name: f.read_text(errors="replace")[-2000:] for f in log.glob("*.log")} if log.exists() else {}
            pytest.fail(f"no browser window; the player's logs: {said}")
    finally:
        keeper.kill()
        keeper.wait()
        lock = tmp_path / "XDG_RUNTIME_DIR" / "stagemenu" / "player.lock"
        with open(lock, "w") as held:  # the service ends a few seconds after its keeper
            harness.poll("the player service to end", lambda: try_lock(held), 30)
        xvfb.terminate()
        xvfb.wait()


def try_lock(file) -> bool:
    try:
        fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


# ---- another account of the machine ----------------------------------------------------------
OTHER_ACCOUNT = Path(__file__).resolve().parent / "tools" / "other_account.py"
STRANGER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
TEXT_STAGE, SQUARE_STAGE = "C:\\Game\\Text\\Text.swf", "C:\\Game\\Square\\Square.swf"


class Machine:
    """A player's user on this machine (root, or a normal account) with a prefix holding two
    stages, their XDG folders in a home other accounts may look into, and a copy of the
    player of their own (the checkout may be in a folder they cannot read)."""

    def __init__(self, owner: str):
        self.world = Path(tempfile.mkdtemp(prefix="stagemenu-accounts-"))  # not pytest's: others may look in
        self.world.chmod(0o755)
        self.user = pwd.getpwnam("stagemenu-player") if owner == "a user" else None
        self.checkout = self.world / "checkout"
        shutil.copytree(REPO / "player", self.checkout / "player", ignore=shutil.ignore_patterns("tests", "__pycache__"))
        shutil.copytree(REPO / "third_party" / "ruffle", self.checkout / "third_party" / "ruffle")
        (self.checkout / "scripts").mkdir()
        shutil.copy2(REPO / "scripts" / "swf-player", self.checkout / "scripts")
        shutil.copy2(OTHER_ACCOUNT, self.world)
        drive = self.world / "drive_c"
        for stage, data in ((TEXT_STAGE, swf_movies.text_movie()), (SQUARE_STAGE, make_swf.movie())):
            path = drive.joinpath(*stage.split("\\")[1:])
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        self.home = self.world / "home"
        self.player_env = harness.player_env(self.home, drive)
        self.xdg = {name: Path(self.player_env[name]) for name in harness.PLAYER_XDG}
        self.records = Path(self.player_env["STAGEMENU_PLAYER_LOG"])
        self.records.touch()
        # As a umask of 022 leaves them: what the player keeps private, it must make so itself.
        for path in self.world.rglob("*"):
            if not path.is_symlink():
                path.chmod(0o755 if path.is_dir() else 0o644)
        self.xdg["XDG_RUNTIME_DIR"].chmod(0o700)
        (self.checkout / "scripts" / "swf-player").chmod(0o755)
        if self.user:
            for path in [self.home, *self.home.rglob("*")]:  # the prefix's C: is a link: not followed
                os.lchown(path, self.user.pw_uid, self.user.pw_gid)
        self.log_file = open(self.world / "xvfb.log", "wb")
        self.xvfb, self.display = harness.start_xvfb(self.log_file, "1024x768")
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": self.display,
                    "HOME": self.user.pw_dir if self.user else str(self.home), **self.player_env}
        self.launchers = []
        self.profile: Path | None = None  # the browser's, outside the world when the browser has its own account

    def launch(self, stage: str) -> dict:
        as_owner = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--init-groups"] \
            if self.user else []
        started = len(self.launched())
        self.launchers.append(subprocess.Popen([*as_owner, str(self.checkout / "scripts" / "swf-player"), stage],
                                               env=self.env, cwd="/", stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                               start_new_session=True))
        return harness.poll(f"{stage} to be shown", lambda: self.launched()[started:][:1], 60)[0]

    def launched(self) -> list[dict]:
        return [json.loads(line) for line in self.records.read_text().splitlines()]

    def pixel(self, x: int, y: int) -> tuple:
        return harness.import_png({**os.environ, "DISPLAY": self.display}, ["-window", "root"]).getpixel((x, y))

    def player_log(self) -> bytes | None:
        log = self.xdg["XDG_STATE_HOME"] / "stagemenu" / "player" / "player.log"
        return log.read_bytes() if log.exists() else None

    def close(self):
        for launcher in self.launchers:
            launcher.terminate()
            launcher.wait()
        for record in self.launched():  # the service goes a few seconds after its last window
            harness.poll("the player service to end", lambda: not Path(f"/proc/{record['service_pid']}").exists(), 30)
        self.xvfb.terminate()
        self.xvfb.wait()
        self.log_file.close()
        shutil.rmtree(self.world)
        if self.profile:
            shutil.rmtree(self.profile, ignore_errors=True)


def listening_port(pid: int) -> int:
    """The TCP port a process listens on (its sockets' inodes, found in /proc/net/tcp)."""
    inodes = {os.readlink(fd)[8:-1] for fd in Path(f"/proc/{pid}/fd").iterdir()
              if os.readlink(fd).startswith("socket:[")}
    for line in Path("/proc/net/tcp").read_text().splitlines()[1:]:
        fields = line.split()
        if fields[3] == "0A" and fields[9] in inodes:
            return int(fields[1].rpartition(":")[2], 16)
    raise AssertionError(f"process {pid} listens on no TCP port")


def browser_profile(chromium_pid: int) -> Path:
    args = Path(f"/proc/{chromium_pid}/cmdline").read_bytes().decode().split("\0")
    return Path(next(a for a in args if a.startswith("--user-data-dir=")).partition("=")[2])


@pytest.mark.skipif(os.geteuid() != 0, reason="only root can act as the machine's other accounts")
@pytest.mark.parametrize("owner", ["root", "a user"])
def test_another_account_reading_all_it_can_gets_nothing_from_the_player_nor_writes_its_log(owner):
    """The player of root (its browser as its own account) or of a normal user, playing a
    stage with device text and with a spare window (opened from a page) taken by a second
    launch; nobody reads every command line and environment it can and every file of theirs it
    can, and tries each key-looking string on each path, and fake reports."""
    machine = Machine(owner)
    try:
        first = machine.launch(TEXT_STAGE)
        harness.poll("the text stage on the screen", lambda: machine.pixel(5, 5) == swf_movies.TEXT_BACKGROUND, 60)
        profile = machine.profile = browser_profile(first["chromium_pid"])
        second = machine.launch(SQUARE_STAGE)
        harness.poll("the square stage on the screen", lambda: machine.pixel(512, 384) == make_swf.SQUARE_COLOUR, 60)
        assert (first["window"], second["window"]) == (1, 2), "the second stage did not play in the spare window"
        fonts = machine.xdg["XDG_CACHE_HOME"] / "stagemenu" / "player" / "fonts"
        ruffle = (REPO / "third_party" / "ruffle" / ".version").read_text().strip()
        paths = ["/", "/window?w=1", "/window?w=2", "/window?w=3", "/page.js", "/page.css", "/blank.swf",
                 *[f"/ruffle/{ruffle}/{f.name}" for f in (REPO / "third_party" / "ruffle").iterdir()],
                 "/stages/c/game/text/text.swf", "/stages/c/game/square/square.swf",
                 *[f"/fonts/{f.name}" for f in fonts.glob("*.ttf")], "/event?w=1&what=refused"]
        assert any(p.startswith("/fonts/") for p in paths), "the text stage's fonts were not made"
        logged = machine.player_log()
        folders = [str(machine.home), str(machine.xdg["XDG_RUNTIME_DIR"]), str(profile),
                   pwd.getpwnam("stagemenu-player").pw_dir]  # the player's folders, the browser's profile
        done = subprocess.run([*STRANGER, "/usr/bin/python3", str(machine.world / OTHER_ACCOUNT.name),
                               str(listening_port(first["service_pid"])), server.COOKIE, json.dumps(folders),
                               json.dumps(paths)], capture_output=True, text=True, cwd="/", timeout=600)
        assert done.returncode == 0, done.stderr
        tried = json.loads(done.stdout)
        print(f"\n{owner}'s player, as nobody: read {len(tried['read']['processes'])} of /proc's files and "
              f"{len(tried['read']['files'])} of the player's, {tried['tokens']} key-looking strings; "
              f"answers {tried['answers']}")
        assert f"{first['chromium_pid']}/cmdline" in tried["read"]["processes"], "the case is not made"
        assert tried["got_in"] == [] and list(tried["answers"]) == ["403"], tried["got_in"]
        # The player goes on logging of itself (what draws a stage, why the service stays), and
        # nothing nobody sent: its posts were all refusals.
        now = machine.player_log()
        added = now[len(logged):].decode()
        assert now.startswith(logged) and "refused" not in added, f"another account wrote into the player's log: {added}"
        assert machine.pixel(512, 384) == make_swf.SQUARE_COLOUR
    finally:
        machine.close()
