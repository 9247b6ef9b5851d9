"""The spare window kept off the desktop. A window waiting for the next stage is a managed
window to a window manager (listed in its taskbar and Alt+Tab, given the keyboard, moved
back on screen): so its X window is withdrawn (unmapped) once it is found, and mapped again
when a launch takes it, which the window manager then treats as a new window (placed,
maximised, focused). xdotool does the X side; the browser knows nothing of it."""
import subprocess
import time

from . import settings
from .log import log


def _xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=settings.X_TOOL,
                          stdin=subprocess.DEVNULL).stdout


def find(pid: int, title: str) -> str | None:
    """The browser's X window with this exact title (the page's), once the browser has named it."""
    deadline = time.monotonic() + settings.X_TOOL
    while time.monotonic() < deadline:
        try:
            found = _xdotool("search", "--pid", str(pid), "--name", f"^{title}$").split()
        except (OSError, subprocess.TimeoutExpired) as e:
            log.info(f"no X window titled {title}: {e}")
            return None
        if found:
            return found[-1]
        time.sleep(0.02)
    log.info(f"no X window titled {title} in {settings.X_TOOL:.0f} s")
    return None


def withdraw(xid: str) -> bool:
    return _run("windowunmap", xid)


def restore(xid: str) -> bool:
    return _run("windowmap", xid)


def _run(action: str, xid: str) -> bool:
    try:
        done = subprocess.run(["xdotool", action, "--sync", xid], capture_output=True, text=True,
                              timeout=settings.X_TOOL, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        log.info(f"xdotool {action} {xid}: {e}")
        return False
    if done.returncode != 0:
        log.info(f"xdotool {action} {xid}: {done.stderr.strip()}")
    return done.returncode == 0
