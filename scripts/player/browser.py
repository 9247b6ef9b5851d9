"""The one Chromium all stage windows open in: its flags are made here and nowhere else."""
import ctypes
import fcntl
import os
import signal
import subprocess
from pathlib import Path

from . import cdp, places, web

# ---- memory: nothing runs that a stage does not use (docs/player.md, "Memory") -------------
# The network and audio services run unsandboxed in processes of their own on Linux: in the
# browser's process they cost less and are contained no less. The stage windows' renderers are
# made by the service (its spare window), so Chromium's own spare renderer is not needed.
LEAN_FLAGS = ["--in-process-gpu"]
LEAN_ENABLE_FEATURES = ["NetworkServiceInProcess2"]
LEAN_DISABLE_FEATURES = ["SpareRendererForSitePerProcess", "AudioServiceOutOfProcess"]
# ---- end of memory -------------------------------------------------------------------------


def command(first_url: str, port: int, profile: Path, screen: tuple[int, int] | None, left: int = 0) -> list[str]:
    """The browser's command line; its first window at x = left (a spare one starts off-screen)."""
    flags = [
        f"--app={first_url}", f"--user-data-dir={profile}",
        # The stages' origin is the same at every start whatever port the server got: their
        # saved progress is kept per origin.
        # Every other name resolves to nothing: a stage has no name to reach out with.
        f"--host-resolver-rules=MAP {web.HOST} 127.0.0.1:{port}, MAP * ~NOTFOUND",
        "--remote-debugging-pipe",  # the service drives the browser over fds 3 and 4, no port
        "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-default-apps", "--disable-extensions",
        "--disable-translate", "--password-store=basic", "--disable-session-crashed-bubble",
        "--hide-crash-restore-bubble", "--noerrdialogs",
        # Translate: a Japanese page in an English browser gets no offer.
        "--disable-features=" + ",".join(["Translate", "TranslateUI", *LEAN_DISABLE_FEATURES]),
        "--enable-features=" + ",".join(LEAN_ENABLE_FEATURES), *LEAN_FLAGS,
        "--autoplay-policy=no-user-gesture-required",
        "--disable-popup-blocking",  # the service opens each spare window from a page
        # A spare window waits off-screen and a stage behind another keeps playing, as a
        # Flash Player window did: neither may be throttled.
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--js-flags=--wasm-lazy-compilation",
        # Chromium puts a bar that warns of "unsupported" flags (--host-resolver-rules is one)
        # over the top of the stage; --test-type keeps it away.
        "--test-type",
    ]
    if screen:
        flags += [f"--window-position={left},0", f"--window-size={screen[0]},{screen[1]}"]
    account = places.browser_account()
    if account is not None:
        # Started as root: the browser runs as its own unprivileged account, with its sandbox.
        # A change of user clears the parent-death signal: setpriv sets it again.
        return ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--init-groups",
                "--pdeathsig=KILL", "--", places.CHROMIUM, *flags]
    if os.geteuid() == 0:
        # Root without that account (setup.sh makes it): Chromium will not start as root with its sandbox.
        places.log_line(f"no account {places.BROWSER_ACCOUNT}: the browser runs as root, without its sandbox")
        flags += ["--no-sandbox"]
    return [places.CHROMIUM, *flags]


def environment() -> dict:
    """The browser's environment: for its own account, that account's home and none of
    root's folders."""
    account = places.browser_account()
    if account is None:
        return dict(os.environ)
    # Root's X cookie is not the account's to read: the display admits it by name instead.
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "XAUTHORITY"}
    env.update(HOME=account.pw_dir, USER=account.pw_name, LOGNAME=account.pw_name)
    return env


def _child_setup(to_browser: int, from_browser: int):
    """In the browser's process before exec: the pipe's ends at the fds Chromium expects,
    and an end with the service, however the service ends."""
    os.dup2(to_browser, 3)
    os.dup2(from_browser, 4)
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def admit_account_to_display():
    """A desktop's display admits only clients with its user's cookie, which the browser's
    own account cannot read: that account is let in by name, on this display only (xhost's
    server-interpreted local user; an open display needs nothing)."""
    account = places.browser_account()
    if account is None or not os.environ.get("DISPLAY"):
        return
    try:
        done = subprocess.run(["xhost", f"+SI:localuser:{account.pw_name}"], capture_output=True, text=True,
                              timeout=10, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        places.log_line(f"could not let {account.pw_name} use the display {os.environ['DISPLAY']}: {e}")
        return
    if done.returncode != 0:
        places.log_line(f"could not let {account.pw_name} use the display {os.environ['DISPLAY']}: "
                        f"{done.stderr.strip()}")


def start(args: list[str], log) -> tuple[subprocess.Popen, cdp.Pipe]:
    """Starts the browser; its answers come on a pipe of our own."""
    admit_account_to_display()
    command_r, command_w = os.pipe()
    answer_r, answer_w = os.pipe()
    # Out of the way of 3 and 4, so that neither dup2 in the child overwrites the other end.
    high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (command_r, answer_w)]
    for fd in (command_r, answer_w):
        os.close(fd)
    command_r, answer_w = high
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(3, 4),
                            env=environment(), cwd="/", preexec_fn=lambda: _child_setup(command_r, answer_w))
    os.close(command_r)
    os.close(answer_w)
    return proc, cdp.Pipe(command_w, answer_r)
