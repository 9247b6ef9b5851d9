"""The player service: one per user. It owns the web server and the one browser, keeps a
spare stage window ready (off-screen, Ruffle started) and hands it to each launch.

Launchers talk to it on a Unix socket in the runtime folder, one JSON line each way:
    → {"path": windows path, "file": unix path or null}
    ← {"window": id, "chromium_pid": pid, "service_pid": pid}
and the launcher's connection stays open as long as its window: the service closes it when
the window closes, and closes the window when the launcher goes."""
import fcntl
import json
import os
import socket
import subprocess
import threading
import time
import traceback
import urllib.parse
from pathlib import Path

from . import browser, cdp, failures, fonts, movie, places, web

LINGER = 3.0          # seconds the service stays after its last stage window closed
IDLE_PREPARED = 600.0  # a service started in advance, with nothing ever played, waits this long
OFF_SCREEN = 20000     # x of the spare window: well past any screen


log_line = places.log_line


def screen_size() -> tuple[int, int] | None:
    """The X screen's size: a display without a window manager does not maximise a window."""
    try:
        out = subprocess.run(["xdpyinfo"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    for line in out.splitlines():
        if line.strip().startswith("dimensions:"):
            w, _, h = line.split()[1].partition("x")
            return int(w), int(h)
    return None


class Window:
    def __init__(self, ident: int, spare: bool):
        self.id, self.spare = ident, spare
        self.target = self.session = self.browser_window = None
        self.attached = threading.Event()
        self.ready = threading.Event()  # a spare whose Ruffle is up
        self.launcher: socket.socket | None = None
        self.closed = False


class Hub:
    def __init__(self, keeper: int | None = None):
        self.keepers = {keeper} if keeper else set()  # processes the service stays for
        self.kept_once = bool(keeper)  # once they have gone, it lingers as after a stage
        self.lock = threading.RLock()
        self.windows: dict[int, Window] = {}
        self.next_id = 0
        self.fonts = fonts.Library(places.cache_dir())
        self.site = web.Site(self.fonts, self.page_event)
        self.server = web.serve(self.site)
        self.screen = screen_size() or (1280, 1024)
        self.proc = self.pipe = None
        self.played_any = False
        self.launching = 0  # launches accepted and not yet in a window: they keep the service
        self.last_busy = time.monotonic()
        self.done = threading.Event()

    # ---- windows ------------------------------------------------------------------------
    def new_window(self, spare: bool) -> Window:
        with self.lock:
            self.next_id += 1
            window = Window(self.next_id, spare)
            self.windows[window.id] = window
            return window

    def url(self, window: Window) -> str:
        return f"{web.ORIGIN}/window?w={window.id}&key={self.site.key}"

    def open_window(self, window: Window):
        """A new browser window for `window`: the browser's first, or opened from a page."""
        if self.proc is None:
            self.start_browser(self.url(window), OFF_SCREEN if window.spare else 0)
            return
        opener = next((w for w in self.windows.values() if w.session and not w.closed), None)
        left = OFF_SCREEN if window.spare else 0
        # noopener: each window in a renderer of its own, which ends with it (nothing of a closed
        # stage stays) and which a stage that hangs hangs alone.
        features = f"popup,left={left},top=0,width={self.screen[0]},height={self.screen[1]}"
        self.evaluate(opener, f"stageOpenSpare({json.dumps(self.url(window))}, {json.dumps(features)}); 0")

    def start_browser(self, url: str, left: int):
        """Starts the browser from a thread that lives as long as it does: the kernel's
        end-with-parent signal goes when the starting thread ends, not the process."""
        profile = places.profile_dir()
        profile.mkdir(parents=True, exist_ok=True)
        account = places.browser_account()
        if account is not None:  # the profile and the folder above it are the browser's own
            for folder in (profile.parent, profile):
                os.chown(folder, account.pw_uid, account.pw_gid)
                folder.chmod(0o700)
        args = browser.command(url, self.server.server_address[1], profile, self.screen, left)
        started = threading.Event()

        def own():
            with open(places.state_dir() / "chromium.log", "ab") as log:
                self.proc, self.pipe = browser.start(args, log)
                started.set()
                self.proc.wait()
            log_line(f"the browser ended with {self.proc.returncode}")
            self.done.set()

        threading.Thread(target=own, daemon=True).start()
        started.wait()
        self.pipe.on_event(self.browser_event)
        self.pipe.call("Target.setDiscoverTargets", {"discover": True})

    def browser_event(self, method: str, params: dict, session: str | None):
        if method == "Target.targetCreated" or method == "Target.targetInfoChanged":
            info = params["targetInfo"]
            window = self.window_of(info)
            if window and window.target is None and info["type"] == "page":
                window.target = info["targetId"]
                threading.Thread(target=self.attach, args=(window,), daemon=True).start()
        elif method == "Target.targetDestroyed":
            with self.lock:
                window = next((w for w in self.windows.values() if w.target == params["targetId"]), None)
            if window:
                self.closed(window)

    def window_of(self, info: dict) -> Window | None:
        url = urllib.parse.urlsplit(info.get("url", ""))
        if f"{url.scheme}://{url.netloc}" != web.ORIGIN or url.path != "/window":
            return None
        ident = urllib.parse.parse_qs(url.query).get("w", ["0"])[0]
        return self.windows.get(int(ident)) if ident.isdigit() else None

    def attach(self, window: Window):
        try:
            found = self.pipe.call("Browser.getWindowForTarget", {"targetId": window.target})
            window.browser_window = found["windowId"]
            # Where a new window goes is the browser's choice (near its opener, which may be the
            # off-screen spare): each is put where it belongs, a spare off-screen first of all.
            self.bounds(window, OFF_SCREEN if window.spare else 0)
            window.session = self.pipe.call("Target.attachToTarget",
                                            {"targetId": window.target, "flatten": True})["sessionId"]
            if window.spare:
                self.refocus()
        except (cdp.Closed, RuntimeError) as e:
            log_line(f"window {window.id}: could not attach: {e}")
            return
        window.attached.set()

    def refocus(self):
        """A new window takes the focus from the stage that opened it: the newest stage
        gets it back."""
        with self.lock:
            stages = [w for w in self.windows.values() if not w.spare and not w.closed and w.session]
        if stages:
            self.pipe.call("Page.bringToFront", session=stages[-1].session)
            self.evaluate(stages[-1], "window.stageFocus && stageFocus()")

    def bounds(self, window: Window, left: int):
        self.pipe.call("Browser.setWindowBounds", {"windowId": window.browser_window, "bounds": {
            "left": left, "top": 0, "width": self.screen[0], "height": self.screen[1], "windowState": "normal"}})

    def evaluate(self, window: Window, expression: str):
        return self.pipe.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                              session=window.session)

    def page_event(self, ident: int, what: str, detail: str):
        window = self.windows.get(ident)
        if window is None:
            return
        if what == "ready":
            window.ready.set()
            threading.Thread(target=self.collect_in, args=(window,), daemon=True).start()
        elif what == "failed":
            log_line(f"window {ident}: {detail}")
        elif what == "refused":
            log_line(f"window {ident}: refused what the stage asked for: {detail}")
        elif what == "playing":
            self.ensure_spare()

    def ensure_spare(self):
        """A window ready for the next launch, once a browser runs."""
        if self.proc is not None:
            self.prepare()

    def prepare(self, keeper: int | None = None):
        """A window ready for the next launch, starting the browser for it if need be; the
        service stays while keeper lives."""
        with self.lock:
            if keeper:
                self.keepers.add(keeper)
                self.kept_once = True
            if any(w.spare and not w.closed for w in self.windows.values()):
                return
            spare = self.new_window(spare=True)
        self.site.pages[spare.id] = {}
        self.open_window(spare)

    def closed(self, window: Window):
        with self.lock:
            if window.closed:
                return
            window.closed = True
            self.last_busy = time.monotonic()
        if not window.spare:
            threading.Thread(target=self.collect, daemon=True).start()
        if window.launcher:
            try:
                window.launcher.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def collect(self):
        """The stage windows share one renderer, and a closed stage's page leaves its memory
        (its Ruffle's above all) to that renderer's next collection, which a renderer with
        nothing to do may not make for minutes: it is asked for now, with the caches each
        process keeps given back as under memory pressure."""
        with self.lock:
            live = [w for w in self.windows.values() if w.session and not w.closed]
        try:
            for window in live:
                self.pipe.call("HeapProfiler.collectGarbage", session=window.session)
            if live:
                self.pipe.call("Memory.simulatePressureNotification", {"level": "critical"}, session=live[0].session)
        except (cdp.Closed, RuntimeError) as e:
            log_line(f"could not collect a closed stage's memory: {e}")

    def collect_in(self, window: Window):
        """A spare window's blank movie, which only started Ruffle, is gone once it is ready:
        its memory is given back now rather than at the renderer's next collection."""
        if window.attached.wait(30):
            try:
                self.pipe.call("HeapProfiler.collectGarbage", session=window.session)
            except (cdp.Closed, RuntimeError):
                pass

    def close_window(self, window: Window):
        if window.target and not window.closed:
            try:
                self.pipe.call("Target.closeTarget", {"targetId": window.target})
            except (cdp.Closed, RuntimeError):
                pass

    # ---- launches -----------------------------------------------------------------------
    def setup_for(self, request: dict) -> dict:
        """What the stage window is to show: the stage, or what keeps it from playing."""
        path, file = request.get("path", ""), request.get("file")
        if not (places.RUFFLE / "ruffle.js").is_file():
            return {"failure": failures.told(failures.RUFFLE_MISSING, str(places.RUFFLE))}
        if not file or not Path(file).is_file():
            return {"failure": failures.told(failures.MISSING, path)}
        file = Path(file)
        try:
            names, text = movie.read(file)
        except movie.Damaged as e:
            return {"failure": failures.told(failures.DAMAGED, f"{path}: {e}")}
        except OSError as e:
            return {"failure": failures.told(failures.MISSING, f"{path}: {e.strerror}")}
        route = places.stage_route(path)
        self.site.add_stage(route, file)
        try:
            options = self.fonts.options_for(names, text)
        except Exception as e:  # a font that cannot be made: the stage still plays, in Ruffle's own font
            log_line(f"{path}: fonts {sorted(names)}: {e}")
            options = {}
        return {"stage": {"url": urllib.parse.quote(route), "title": file.name, "options": options}}

    def launch(self, request: dict, conn: socket.socket):
        setup = self.setup_for(request)
        if "failure" in setup:
            log_line(f"{request.get('path')}: {setup['failure']['en']} {setup['failure']['why']}")
        with self.lock:
            self.played_any = True
            spare = next((w for w in self.windows.values() if w.spare and not w.closed), None)
            if spare:
                spare.spare = False  # claimed: no other launch takes it
        # A spare window still starting Ruffle is still the quickest way: a new window would
        # start Ruffle from the beginning, in the same renderer.
        if spare and not (spare.ready.wait(15) and spare.attached.is_set()):
            log_line(f"window {spare.id}: the spare window did not get ready; a new one is opened")
            self.close_window(spare)
            self.closed(spare)
            spare = None
        with self.lock:
            window = spare or self.new_window(spare=False)
            self.site.pages[window.id] = setup  # what the page shows, also if it is reloaded
            window.launcher = conn
        if spare:
            self.bounds(window, 0)
            call = "stagePlay" if "stage" in setup else "stageFail"
            self.evaluate(window, f"{call}({json.dumps(setup.get('stage') or setup.get('failure'), ensure_ascii=False)})")
            self.pipe.call("Page.bringToFront", session=window.session)
            self.evaluate(window, "stageFocus()")
        else:
            self.open_window(window)
            if window.attached.wait(30):
                self.pipe.call("Page.bringToFront", session=window.session)
        if "failure" in setup:
            self.ensure_spare()
        conn.sendall(json.dumps({"window": window.id, "chromium_pid": self.proc.pid,
                                 "service_pid": os.getpid()}).encode() + b"\n")
        return window

    def serve_launcher(self, conn: socket.socket):
        window = None
        try:
            try:
                line = conn.makefile("rb").readline()
                request = json.loads(line) if line else {}
                if request.get("prepare"):
                    self.prepare(request.get("while_pid"))
                    return
                if request:
                    window = self.launch(request, conn)
            finally:
                with self.lock:
                    self.launching -= 1
            if not window:
                return
            while conn.recv(64):  # nothing more is said: a read that ends means the launcher went
                pass
        except Exception:  # whatever it was, the log says it; the launcher sees its socket close
            log_line(f"a launch failed: {traceback.format_exc()}")
        finally:
            if window:
                self.close_window(window)
                self.closed(window)
            conn.close()

    # ---- life ---------------------------------------------------------------------------
    def busy(self) -> bool:
        with self.lock:
            if self.launching or any(not w.spare and not w.closed for w in self.windows.values()):
                self.last_busy = time.monotonic()
                return True
        with self.lock:
            self.keepers = {pid for pid in self.keepers if Path(f"/proc/{pid}").exists()}
            kept = bool(self.keepers)
        if kept:
            self.last_busy = time.monotonic()
            return True
        limit = LINGER if self.played_any or self.kept_once else IDLE_PREPARED
        return time.monotonic() - self.last_busy < limit

    def run(self, listener: socket.socket, prepared: bool):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        threading.Thread(target=self.accept, args=(listener,), daemon=True).start()
        if prepared:
            self.prepare()
        while not self.done.wait(0.5) and self.busy():
            pass
        places.socket_path().unlink(missing_ok=True)
        listener.close()
        self.stop()

    def accept(self, listener: socket.socket):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:  # closed: the service is stopping
                return
            with self.lock:
                self.launching += 1
            threading.Thread(target=self.serve_launcher, args=(conn,), daemon=True).start()

    def stop(self):
        """Ends the browser the way closing it does, so that it writes what the stages
        saved (their local storage) to the profile; killed only if it does not end."""
        if self.proc and self.proc.poll() is None:
            try:
                self.pipe.call("Browser.close", timeout=5)
            except (cdp.Closed, RuntimeError):
                self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.server.shutdown()


def answering(path: Path) -> bool:
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(str(path))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def main(prepared: bool, keeper: int | None):
    """Runs the service unless one runs already; returns when it ends. The lock is held
    until the browser has ended: a service that is stopping still owns the profile, and the
    next one waits for it rather than hand its window to a browser on its way out."""
    folder = places.runtime_dir()
    lock = open(folder / "player.lock", "w")
    path = places.socket_path()
    deadline = time.monotonic() + 20
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if answering(path) or time.monotonic() > deadline:
                return  # another service serves, or will (its launcher waits for it)
            time.sleep(0.05)
    places.state_dir().mkdir(parents=True, exist_ok=True)
    path.unlink(missing_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(16)
    try:
        Hub(keeper).run(listener, prepared)
    finally:
        listener.close()
