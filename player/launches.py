"""What the service does for each launcher: a launch gets a stage window (the spare one
made ready in advance when there is one) showing its stage or what keeps it from playing,
for as long as the launcher's connection stays open; a request to prepare makes a spare
window ready. The browser (session.py) is started for the first window."""
import os
import socket
import traceback

from . import browser, failures, projector, protocol, settings, stage
from .lifetime import Lifetime
from .log import log
from .reports import Reports
from .session import Session
from .spare import Spares
from .windows import Registry, Window


class Launches:
    def __init__(self, registry: Registry, life: Lifetime, site, fonts, port: int):
        self.registry, self.life, self.site, self.fonts = registry, life, site, fonts
        self.session = Session(registry, site, port)
        self.spares = Spares(self.session, registry, site, life)
        self.reports = Reports(self.session, registry, site, self.spares)
        self.session.on_report, self.session.on_crashed = self.reports.handle, self.reports.crashed

    def browser_ended(self, ended: browser.Browser):
        """The browser has gone by itself (killed, or crashed): each stage window's launcher is
        told, since no window is left to say it; the next launch starts a browser anew."""
        if not self.session.ended(ended):
            return  # one the service ended itself, and has started anew since
        code = ended.proc.returncode if ended.proc else None
        how = f"killed by signal {-code}" if code is not None and code < 0 else f"with exit status {code}"
        for window in self.registry.open_windows():
            if not window.shown and not window.spare:
                continue  # a launch still under way: its own thread says what failed
            if window.launcher:
                failure = failures.with_reason(failures.PLAYER_ENDED,
                                        f"{window.path}: {how}; see {settings.browser_log()}")
                log.info(f"window {window.id}: {failure['en']} {failure['why']}")
                try:
                    window.launcher.sendall(protocol.encode(protocol.Failed(failure)))
                except OSError:
                    pass
            self.session.closed(window)

    def launch(self, request: protocol.Launch, conn: socket.socket) -> Window | None:
        """The stage shown in a window for `conn`'s launcher, or None: what kept it from one was
        said, or the launcher went before it played (its stage closed while it was being
        checked, or its window made), and no window of it is ever shown."""
        checked = stage.check(request.path, request.file, settings.RUFFLE, self.fonts)
        if checked.failure:
            log.info(f"{request.path}: {checked.failure['en']} {checked.failure['why']}")
        self.life.played()
        self.spares.await_ready()
        if protocol.gone(conn):
            return self.gone_before_it_played(request, None)
        spare = self.spares.claim()
        with self.registry.lock:
            window = spare or self.registry.new(spare=False)
            self.site.pages[window.id] = checked.page  # what the page shows, also if it is reloaded
            if checked.root:
                self.site.add_stage(window.id, checked.root_route, checked.root, checked.movie)
            window.launcher, window.path = conn, request.path
            window.commands, window.projector = checked.commands, projector.Settings()
        if spare:
            self.session.driver.reveal(window, checked.page)
            self.session.driver.focus(window)
        else:
            try:
                self.session.open_window(window)
            except browser.StartFailed as e:
                return self.refuse(request, conn, failures.with_reason(failures.PLAYER_FAILED, f"{request.path}: {e}"))
            if not window.attached.wait(settings.WINDOW_ATTACH):
                self.session.driver.close(window)
                self.session.closed(window)
                return self.refuse(request, conn, failures.with_reason(
                    failures.PLAYER_FAILED, f"{request.path}: its window did not open in {settings.WINDOW_ATTACH:.0f} s"))
            if protocol.gone(conn):  # still off-screen: its page has not drawn yet
                return self.gone_before_it_played(request, window)
            self.session.driver.focus(window)
        if checked.failure:
            self.spares.ensure()
        window.shown = True
        try:
            conn.sendall(protocol.encode(protocol.Shown(window.id, self.session.browser.pid, os.getpid())))
        except OSError:
            return self.gone_before_it_played(request, window)
        return window

    def gone_before_it_played(self, request: protocol.Launch, window: Window | None) -> None:
        """The launcher went while its stage was on its way: its window, if it has one, closes."""
        log.info(f"{request.path}: the stage was closed before it played"
                 + (f": window {window.id} closes" if window else ""))
        if window:
            window.launcher = None  # and never comes on screen
            self.close_leaving_spare(window)
            self.session.closed(window)
        return None

    def close_leaving_spare(self, window: Window):
        """Closes a stage window, a spare ready for the next stage first: a stage closed before
        it played has made none yet, and this window may be the last to open one from (the
        browser ends with its last window)."""
        if self.registry.spare() is None:
            window.drawn.wait(settings.PAGE_DRAWN)  # its page opens the spare once it has loaded
            self.spares.ensure()
            spare = self.registry.spare()
            if spare:
                spare.attached.wait(settings.WINDOW_ATTACH)
        self.session.driver.close(window)

    def refuse(self, request: protocol.Launch, conn: socket.socket, failure: dict) -> None:
        """No window can show the stage: its launcher shows what failed, in a window of its own."""
        log.info(f"{failure['en']} {failure['why']}")
        conn.sendall(protocol.encode(protocol.Failed(failure)))
        return None

    def serve(self, conn: socket.socket, done):
        """One launcher's connection, to its end; `done` is called once the request is handled."""
        window = None
        try:
            try:
                conn.settimeout(settings.REQUEST)  # a launcher that connects says what it wants at once
                line = protocol.read_line(conn)
                conn.settimeout(None)  # then the connection lasts as long as its stage's window
                request = protocol.decode_request(line) if line else None
                if isinstance(request, protocol.Prepare):
                    try:
                        self.spares.prepare(request.while_pid)
                    except browser.StartFailed as e:
                        log.info(f"no window could be made ready: {e}")
                elif isinstance(request, protocol.Launch):
                    window = self.launch(request, conn)
            finally:
                done()
            while window and conn.recv(64):  # nothing more is said: a read that ends means the launcher went
                pass
        except protocol.Garbled as e:
            log.info(f"a launcher's request was refused: {e}")
        except Exception:  # whatever it was, the log says it; the launcher sees its socket close
            log.info(f"a launch failed: {traceback.format_exc()}")
        finally:
            if window:
                if self.session.driver:
                    self.close_leaving_spare(window)
                self.session.closed(window)
            conn.close()

    def stop(self):
        self.session.stop()
