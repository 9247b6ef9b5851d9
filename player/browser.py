"""The one Chromium all stage windows open in: its flags and environment (made here and
nowhere else), and its process, started with a time limit and driven over the DevTools pipe."""
import ctypes
import fcntl
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

from . import audio, cdp, desktop, input_method, procs, settings, ways
from .log import log

BLANK = "data:text/html,<html style=background:%23000>"  # black, as the stage page is

# ---- memory: nothing runs that a stage does not use (docs/player.md, "Memory") -------------
# Ruffle draws with its canvas renderer (no GPU here, and SwiftShader's WebGL is not used): no
# GL, so no Mesa, and what is left of the GPU's work, compositing, is done in the browser's
# process. That work, the network service and the audio service run unsandboxed in processes of
# their own on Linux: in the browser's process they cost less and are contained no less. The
# stage windows' renderers are made by the service (its spare window), so Chromium's own spare
# renderer is not needed.
LEAN_FLAGS = ["--disable-gpu", "--in-process-gpu"]
LEAN_ENABLE_FEATURES = ["NetworkServiceInProcess2"]
LEAN_DISABLE_FEATURES = ["SpareRendererForSitePerProcess", "AudioServiceOutOfProcess"]
# ---- end of memory -------------------------------------------------------------------------


def command(port: int, profile: Path, screen: tuple[int, int] | None) -> list[str]:
    """The browser's command line; its first window starts off-screen (a stage's too: the
    driver puts it on screen once its page has drawn). Every account reads a command line: the
    window starts blank, and the service gives the browser its key and the window its page over
    the DevTools pipe."""
    flags = [
        f"--app={BLANK}", f"--user-data-dir={profile}",
        # The stages' origin is the same at every start whatever port the server got: their
        # saved progress is kept per origin.
        # Every other name resolves to nothing: a stage has no name to reach out with.
        f"--host-resolver-rules=MAP {settings.HOST} 127.0.0.1:{port}, MAP * ~NOTFOUND",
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
        # ---- drawing (docs/player.md, "Every frame" and "Filters and blend modes without a GPU"):
        # no GPU flags. Without a GPU, WebGL stays blocklisted and Ruffle draws with its canvas
        # renderer, the cheapest way measured: SwiftShader's WebGL and GPU rasterisation through
        # it cost 4-40 times more per frame shown, raster threads or partial raster change nothing.
        # The software GL drivers (SwiftShader, Mesa's llvmpipe) start threads before the GPU
        # process's sandbox, which then cannot start; llvmpipe held to one thread keeps it, far
        # too slowly; lavapipe gives Chromium no Vulkan, so no WebGPU but SwiftShader's.
        # ---- end of drawing
        # Chromium puts a bar that warns of "unsupported" flags (--host-resolver-rules is one)
        # over the top of the stage; --test-type keeps it away.
        "--test-type",
    ]
    if screen:
        flags += [f"--window-position={settings.OFF_SCREEN},0", f"--window-size={screen[0]},{screen[1]}"]
    account = settings.browser_account()
    if account is not None:
        # Started as root: the browser runs as its own unprivileged account, with its sandbox.
        # A change of user clears the parent-death signal: setpriv sets it again.
        return ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--init-groups",
                "--pdeathsig=KILL", "--", settings.CHROMIUM, *flags]
    if os.geteuid() == 0:
        # Root without that account (setup.sh makes it): Chromium will not start as root with its sandbox.
        log.info(f"no account {settings.BROWSER_ACCOUNT}: the browser runs as root, without its sandbox")
        flags += ["--no-sandbox"]
    return [settings.CHROMIUM, *flags]


def environment(ways: dict) -> dict:
    """The browser's environment: for its own account, that account's home and none of
    root's folders; and its ways to the audio server and the input method (audio.py,
    input_method.py)."""
    account = settings.browser_account()
    if account is None:
        return {**os.environ, **ways}
    # Root's X cookie is not the account's to read: the display admits it by name instead.
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "XAUTHORITY"}
    env.update(HOME=account.pw_dir, USER=account.pw_name, LOGNAME=account.pw_name)
    # Root's: the account's ways are in `ways`, if there are any.
    for name in ("PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "IBUS_ADDRESS"):
        env.pop(name, None)
    return {**env, **ways}


def _child_setup(to_browser: int, from_browser: int):
    """In the browser's process before exec: the pipe's ends at the fds Chromium expects,
    and an end with the service, however the service ends."""
    os.dup2(to_browser, 3)
    os.dup2(from_browser, 4)
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def spawn(args: list[str], output, env: dict, own_session: bool = False) -> tuple[subprocess.Popen, cdp.Pipe]:
    """Starts a browser whose command line asks for --remote-debugging-pipe: the pipe's ends
    at its fds 3 and 4, its output to `output`, an end with the thread that starts it; with
    own_session, in a session of its own (to be killed as a group)."""
    command_r, command_w = os.pipe()
    answer_r, answer_w = os.pipe()
    # Out of the way of 3 and 4, so that neither dup2 in the child overwrites the other end.
    high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (command_r, answer_w)]
    for fd in (command_r, answer_w):
        os.close(fd)
    command_r, answer_w = high
    try:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=output, stderr=output, pass_fds=(3, 4),
                                env=env, cwd="/", start_new_session=own_session,
                                preexec_fn=lambda: _child_setup(command_r, answer_w))
    except BaseException:
        for fd in (command_w, answer_r):
            os.close(fd)
        raise
    finally:
        os.close(command_r)
        os.close(answer_w)
    return proc, cdp.Pipe(command_w, answer_r)


def tree_work(pid: int) -> tuple[int, ...] | None:
    """What the process and all it started have done so far (their processor time, and 1 for
    each of them running or waiting for the disk now); None while one of them is working."""
    stats = procs.stats()
    parents = {p: int(fields[1]) for p, fields in stats.items()}
    tree, grown = {pid}, True
    while grown:
        grown = False
        for child, parent in parents.items():
            if parent in tree and child not in tree:
                tree.add(child)
                grown = True
    if any(stats[p][0] in (b"R", b"D") for p in tree if p in stats):
        return None
    return tuple(sorted((p, int(stats[p][11]) + int(stats[p][12])) for p in tree if p in stats))


class StartFailed(Exception):
    """The browser could not be started, or did not answer in time."""


class Browser:
    """The browser's process and its DevTools pipe. `ended` is set when it has gone."""

    def __init__(self):
        self.proc: subprocess.Popen | None = None
        self.pipe: cdp.Pipe | None = None
        self.ended = threading.Event()
        self.sound = ways.Way()
        self.typing = ways.Way()

    def start(self, args: list[str]):
        """Starts the browser from a thread that lives as long as it does (the kernel's
        end-with-parent signal goes when the starting thread ends, not the process), and
        waits for its first answer; raises StartFailed."""
        started = threading.Event()
        failure: list[BaseException] = []
        self.sound = audio.for_browser(settings.browser_account())
        self.typing = input_method.for_browser(settings.browser_account())

        def own():
            try:
                with settings.private_file(settings.browser_log()) as output:
                    desktop.admit_account_to_display()
                    self.proc, self.pipe = spawn(args, output, environment({**self.sound.env, **self.typing.env}))
                    started.set()
                    self.proc.wait()
                log.info(f"the browser ended with {self.proc.returncode}")
            except BaseException as e:  # the launch itself failed: the caller says why
                failure.append(e)
            finally:
                started.set()
                self.ended.set()

        threading.Thread(target=own, daemon=True).start()
        if not started.wait(settings.BROWSER_START) or failure or self.pipe is None:
            raise StartFailed(f"the browser did not start: {failure[0] if failure else 'no process'}")
        try:
            self._first_answer()
        except (cdp.Closed, RuntimeError) as e:
            self.ended.wait(settings.BROWSER_KILLED)  # a pipe that closed: the process is on its way out
            code = self.proc.returncode
            raise StartFailed(f"the browser ended as it started, with {code}; see {settings.browser_log()}"
                              if code is not None else
                              f"the browser did not answer in {settings.BROWSER_START:.0f} s ({e})") from None

    def _first_answer(self):
        """Waits for the browser's first answer over its pipe. A browser starting works the
        whole time, however busy the machine (a process of it running, waiting for the disk
        or using the processor): one that does nothing for BROWSER_IDLE s is not starting."""
        answer: list = []

        def ask():
            try:
                answer.append(self.pipe.call("Browser.getVersion", timeout=settings.BROWSER_START))
            except BaseException as e:  # handed to the waiting thread
                answer.append(e)
        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        started = work_seen = time.monotonic()
        work, longest_pause = None, 0.0
        while asking.is_alive():
            asking.join(settings.BROWSER_LOOK)
            now_work, now = tree_work(self.proc.pid), time.monotonic()
            if now_work is None or now_work != work:
                work, work_seen = now_work, now
            longest_pause = max(longest_pause, now - work_seen)
            if longest_pause >= settings.BROWSER_IDLE and asking.is_alive():
                raise StartFailed(f"the browser did not answer: it did nothing for {settings.BROWSER_IDLE:g} s")
        if isinstance(answer[0], BaseException):
            raise answer[0]
        log.info(f"the browser answered in {time.monotonic() - started:.2f} s (its longest pause {longest_pause:.2f} s)")

    @property
    def pid(self) -> int:
        return self.proc.pid if self.proc else 0

    def close(self):
        """Ends the browser the way closing it does, so that it writes what the stages
        saved (their local storage) to the profile; killed only if it does not end. Its way
        to the audio server and the input method goes after it."""
        try:
            if not self.proc or self.proc.poll() is not None:
                return
            try:
                self.pipe.call("Browser.close", timeout=5)
            except (cdp.Closed, RuntimeError):
                self.proc.terminate()
            try:
                self.proc.wait(settings.BROWSER_CLOSE)
            except subprocess.TimeoutExpired:
                self.kill()
        finally:
            self.sound.close()
            self.typing.close()

    def kill(self):
        """Ends a browser that is of no use (it did not answer): nothing of it is worth saving."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            try:
                self.proc.wait(settings.BROWSER_KILLED)
            except subprocess.TimeoutExpired:
                log.info(f"the browser ({self.proc.pid}) did not end when killed")
