"""The stage player started as root on a display that wants a cookie: its browser, running
as its own account, still opens its window. (The player's parts that need no display are
tested beside it, in player/tests.)"""
import fcntl
import os
import struct
import subprocess
from pathlib import Path

import pytest

PLAYER = Path(__file__).resolve().parents[2] / "scripts" / "swf-player"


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
    env.update(DISPLAY=display, XAUTHORITY=str(cookie),
               **{name: str(tmp_path / name) for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                                           "XDG_RUNTIME_DIR")})
    (tmp_path / "XDG_RUNTIME_DIR").mkdir(mode=0o700)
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
