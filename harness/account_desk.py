"""A desk of one account's, for the stage player's own desktop services (sound, an input
method): a private X display, the stages' folder as a Wine prefix's C:, the player's folders,
and the player launched as Wine's shell launches a stage. The account is the test's own user,
or `nobody` when the tests run as root and a normal user's set-up is tried; that account gets
a copy of the player it can read, since the checkout may be in a folder no other account can
enter."""
import fcntl
import json
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

from .display import start_xvfb
from .host import REPO, HarnessError, die_with_parent, poll, stop
from .player_env import player_env

TIMEOUT = 60.0


class Account:
    """Whom the player and the desktop's services run as."""

    def __init__(self, who: str):
        self.other = who == "user" and os.geteuid() == 0
        self.pw = pwd.getpwnam("nobody") if self.other else pwd.getpwuid(os.geteuid())

    def command(self, args: list[str]) -> list[str]:
        if not self.other:
            return args
        return ["setpriv", f"--reuid={self.pw.pw_uid}", f"--regid={self.pw.pw_gid}", "--clear-groups", *args]

    def folder(self, path: Path, mode=0o755) -> Path:
        path.mkdir(parents=True, exist_ok=True)
        os.chown(path, self.pw.pw_uid, self.pw.pw_gid)
        path.chmod(mode)
        return path

    def own(self, path: Path):
        os.chown(path, self.pw.pw_uid, self.pw.pw_gid)


def readable_copy(source: Path, target: Path):
    """A copy that every account can read, for a checkout other accounts may not enter."""
    shutil.copytree(source, target, symlinks=True)
    for folder, dirs, files in os.walk(target):
        os.chmod(folder, 0o755)
        for name in files:
            path = Path(folder) / name
            if not path.is_symlink():
                path.chmod(path.stat().st_mode | stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


class AccountDesk:
    """The desk in base (a folder the account may enter): screen is (width, height), stages
    the movies by name (C:\\NAME.swf), lang the session's language."""

    def __init__(self, base: Path, who: str, screen: tuple[int, int], stages: dict[str, bytes], lang: str):
        self.account = Account(who)
        self.base, self.screen = base, screen
        base.chmod(0o755)
        self.log = open(base / "desk.log", "ab")
        self.xvfb, self.display = start_xvfb(self.log, f"{screen[0]}x{screen[1]}")
        if self.account.other:
            for part in ("scripts", "player", "third_party/ruffle"):
                if (REPO / part).exists():
                    readable_copy(REPO / part, base / "repo" / part)
            self.player = base / "repo" / "scripts" / "swf-player"
        else:
            self.player = REPO / "scripts" / "swf-player"
        folder = base / "stages"
        folder.mkdir()
        for name, movie in stages.items():
            (folder / f"{name}.swf").write_bytes(movie)
        self.home = self.account.folder(base / "home", 0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": lang, "DISPLAY": self.display,
                    "HOME": str(self.home), **player_env(base, folder, self.account.folder)}
        self.runtime = Path(self.env["XDG_RUNTIME_DIR"])
        self.services: list[subprocess.Popen] = []
        self.launchers: list[subprocess.Popen] = []

    def serve(self, args: list[str]):
        """A desktop service of the account's, running until end()."""
        self.services.append(subprocess.Popen(self.account.command(args), env=self.env, stdin=subprocess.DEVNULL,
                                              stdout=self.log, stderr=self.log, preexec_fn=die_with_parent))

    def records(self) -> list[dict]:
        log = Path(self.env["STAGEMENU_PLAYER_LOG"])
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def launch(self, name: str) -> dict:
        """A stage started as Wine's shell starts it; its launch record."""
        started = len(self.records())
        self.launchers.append(subprocess.Popen(self.account.command([str(self.player), f"C:\\{name}.swf"]),
                                               env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                               stderr=self.log, start_new_session=True))
        return poll("the player to start", lambda: self.records()[started:][:1], TIMEOUT)[0]

    def player_log(self) -> str:
        log = Path(self.env["XDG_STATE_HOME"]) / "stagemenu" / "player" / "player.log"
        return log.read_text(encoding="utf-8") if log.exists() else ""

    def end(self):
        for launcher in self.launchers:
            if launcher.poll() is None:
                launcher.terminate()
            launcher.wait(30)
        lock = self.runtime / "stagemenu" / "player.lock"
        if lock.exists():  # the service ends a few seconds after its last window, its browser with it
            with open(lock) as held:
                def free():
                    try:
                        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        return True
                    except BlockingIOError:
                        return False
                poll("the player service to end", free, 30)
        self.end_services()
        self.xvfb.terminate()
        self.xvfb.wait(10)
        self.log.close()

    def end_services(self):
        stop(self.services)


def desks(prefix: str, kind):
    """A fixture's body: yields make(*args, **kwargs), a new desk of kind in a folder of its own (not in
    pytest's: another account must be able to enter it); after the test each desk ends and
    its folder goes, unless STAGEMENU_E2E_KEEP is set."""
    made = []

    def make(*args, **kwargs):
        made.append(kind(Path(tempfile.mkdtemp(prefix=prefix)), *args, **kwargs))
        return made[-1]
    yield make
    errors = []
    for desk in made:
        try:
            desk.end()
        except HarnessError as e:
            errors.append(e)
        if not os.environ.get("STAGEMENU_E2E_KEEP"):
            shutil.rmtree(desk.base, ignore_errors=True)
    if errors:
        raise errors[0]
