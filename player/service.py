"""The player service: one per user. It wires the parts — the web server, the window
registry, the launches (with the one browser and its spare window) and the rule for how long
it stays — and runs until that rule says it is no longer needed. Launchers talk to it on a
Unix socket (protocol.py)."""
import fcntl
import signal
import socket
import threading
import time

from . import fonts, protocol, server, settings
from .launches import Launches
from .lifetime import Lifetime
from .log import log, open_log
from .windows import Registry


class Service:
    def __init__(self, keeper: int | None = None):
        self.registry = Registry()
        self.life = Lifetime()
        self.life.keep_while(keeper)
        self.fonts = fonts.Library(settings.cache_dir())
        self.site = server.Site(self.fonts)
        self.http = server.serve(self.site)
        self.launches = Launches(self.registry, self.life, self.site, self.fonts, self.http.server_address[1])
        self.pending = 0  # launches accepted and not yet handled: they keep the service
        self.lock = threading.Lock()

    def busy(self) -> bool:
        with self.lock:
            return self.pending > 0 or bool(self.registry.stages())

    def run(self, listener: socket.socket, prepared: bool):
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        threading.Thread(target=self.accept, args=(listener,), daemon=True).start()
        # A logout, a shut-down or ^C: the loop ends, what the pages sent is written and the
        # browser closed in order, rather than the browser killed with the service.
        asked_to_end = threading.Event()
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, lambda number, _: asked_to_end.set())
        if prepared:
            self.launches.spares.prepare()
        told = None
        while not asked_to_end.is_set():
            current = self.launches.session.browser
            if current.ended.wait(settings.TICK):
                # Gone by itself (stopping, the service closes it after this loop): its stage
                # windows' launchers are told, and once no launch is under way the service ends.
                self.launches.browser_ended(current)
                if not self.busy():
                    break
                continue
            why = self.life.why(self.busy())
            if why != told:  # each change, so that the log says why the service is still there
                log.info(f"the player service stays: {why}" if why else "the player service ends: nothing needs it")
                told = why
            if why is None:
                break
        if asked_to_end.is_set():
            log.info("the player service was asked to end: it closes the browser")
        settings.socket_path().unlink(missing_ok=True)
        listener.close()
        self.launches.stop()
        self.http.shutdown()

    def accept(self, listener: socket.socket):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:  # closed: the service is stopping
                return
            with self.lock:
                self.pending += 1
            threading.Thread(target=self.launches.serve, args=(conn, self.handled), daemon=True).start()

    def handled(self):
        with self.lock:
            self.pending -= 1


def main(prepared: bool, keeper: int | None):
    """Runs the service unless one runs already; returns when it ends. The lock is held
    until the browser has ended: a service that is stopping still owns the profile, and the
    next one waits for it rather than hand its window to a browser on its way out."""
    open_log()
    lock = open(settings.lock_path(), "w")
    path = settings.socket_path()
    deadline = time.monotonic() + settings.SERVICE_START
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if protocol.answering(path) or time.monotonic() > deadline:
                return  # another service serves, or will (its launcher waits for it)
            time.sleep(0.05)
    path.unlink(missing_ok=True)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(16)
    try:
        Service(keeper).run(listener, prepared)
    except Exception as e:
        log.info(f"the player service stopped: {e}")
        raise
    finally:
        listener.close()
