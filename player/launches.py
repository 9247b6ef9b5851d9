"""What the service does for each launcher: a launch gets a stage window (the spare one
made ready in advance when there is one) showing its stage or what keeps it from playing,
for as long as the launcher's connection stays open; a request to prepare makes a spare
window ready. The browser is started for the first window."""
import base64
import binascii
import json
import os
import socket
import threading
import traceback

from . import browser, cdp, desktop, failures, projector, protocol, saves, settings, stage
from .driver import Driver, screen_size
from .lifetime import Lifetime
from .log import log, readable
from .windows import Registry, Window


class Launches:
    def __init__(self, registry: Registry, life: Lifetime, site, fonts, port: int):
        self.registry, self.life, self.site, self.fonts, self.port = registry, life, site, fonts, port
        self.browser = browser.Browser()
        self.driver: Driver | None = None
        self.screen = screen_size() or settings.DEFAULT_SCREEN
        self.start_lock = threading.Lock()
        self.catcher = desktop.spare_catcher()  # spare windows kept from the window manager

    # ---- windows ------------------------------------------------------------------------
    def url(self, window: Window) -> str:
        """A window's page: no key in it (the browser has that as a cookie)."""
        return f"{settings.ORIGIN}/window?w={window.id}"

    def open_window(self, window: Window):
        """A new browser window for `window`: the browser's first, or opened from a page;
        raises browser.StartFailed, the window forgotten."""
        if window.spare and self.catcher:
            self.catcher.expect(window)
        try:
            self._open_window(window)
        except Exception:
            if self.catcher:
                self.catcher.forget(window)
            self.registry.mark_closed(window)  # nothing waits for a window that never came
            raise

    def _open_window(self, window: Window):
        with self.start_lock:
            if self.driver is not None and not self.opener_within_reach(window):
                # Every window the browser had is gone or could not be driven: a window can
                # only be opened from a page, so the browser starts anew for this one.
                log.info(f"window {window.id}: no window is left to open it from; the browser starts anew")
                old, self.browser, self.driver = self.browser, browser.Browser(), None
                old.close()
            if self.driver is None:
                args = browser.command(self.port, browser.prepare_profile(), self.screen)
                self.browser = browser.Browser()
                if self.catcher:
                    self.catcher.pid = None  # until this browser's is known
                try:
                    self.browser.start(args)
                    if self.catcher:
                        self.catcher.pid = self.browser.pid
                    # The key, before any page of the player's loads: only over the pipe, never
                    # where another account could read it.
                    self.browser.pipe.call("Storage.setCookies", {"cookies": [self.site.cookie()]})
                    self.driver = Driver(self.browser.pipe, self.registry, self.screen, self.closed, self.page_event,
                                         self.crashed, first=(window, self.url(window)), browser_pid=self.browser.pid)
                except (browser.StartFailed, cdp.Closed, RuntimeError) as e:
                    self.browser.kill()
                    self.registry.mark_closed(window)
                    raise browser.StartFailed(str(e)) from None
                return
        self.driver.open(window, self.url(window))

    def opener_within_reach(self, opening: Window) -> bool:
        """Whether a window the service drives is there to open `opening` from, once the other
        windows still being attached have been (or have failed to be)."""
        for w in self.registry.stages() + [self.registry.spare()]:
            if w and w is not opening and not w.session and not w.closed:
                w.attached.wait(settings.WINDOW_ATTACH)
        return self.registry.opener() is not None

    def closed(self, window: Window):
        """The window has gone (the browser closed it, or its launcher went): so does its launcher's connection."""
        if not self.registry.mark_closed(window):
            return
        window.ready.set()  # whatever waits for it waits no longer
        window.attached.set()
        if not window.spare and self.driver is not None:  # what the closed stage held, given back
            live = [w for w in self.registry.stages() + [self.registry.spare()] if w and w.session]
            threading.Thread(target=self.driver.collect, args=(live, True), daemon=True).start()
        if window.launcher:
            try:
                window.launcher.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def page_event(self, ident: int, what: str, detail: str):
        """What a window's page tells the service."""
        window = self.registry.get(ident)
        if window is None:
            return
        if what == "drawn":
            window.drawn.set()
        elif what == "ready":
            window.ready.set()
            threading.Thread(target=self.collect_blank, args=(window,), daemon=True).start()
        elif what == "failed":
            log.info(f"window {ident}: failed: {detail}")
            self.window_failed(window)
        elif what == "close":
            self.driver.close(window)
        elif what == "fscommand":
            self.fscommand(window, detail.strip().lower())
        elif what == "escape" and window.projector.fullscreen:
            self.leave_full_screen(window)
        elif what == "refused":
            log.info(f"window {ident}: refused what the stage asked for: {readable(detail)}")
        elif what == "save":
            self.save(window, detail)
        elif what == "carry":
            self.carry(detail)
        elif what == "stopped":
            log.info(f"window {ident}: stopped the browser's own {readable(detail)}")
        elif what == "drawing":
            log.info(f"window {ident}: the stage is drawn {readable(detail)}")
        elif what == "playing":
            self.ensure_spare()

    def fscommand(self, window: Window, command: str):
        """A movie's fscommand, answered as the projector answered it (projector.py)."""
        answer = projector.answer(command, window.commands.get(command, []), window.projector)
        if answer.said:
            log.info(f"window {window.id}: {answer.said}")
        if answer.do == "close":
            self.driver.close(window)
        elif answer.do:
            self.set_projector(window, answer.do == "fullscreen")

    def leave_full_screen(self, window: Window):
        """Escape, in full screen, from a movie that did not take every key."""
        window.projector.fullscreen = False
        if said := window.projector.once("Escape pressed: the window leaves full screen"):
            log.info(f"window {window.id}: {said}")
        self.set_projector(window, True)

    def set_projector(self, window: Window, screen: bool):
        """The window (with `screen`, its full screen too) and its page as the movie's
        fscommands have set them."""
        if screen:
            title = self.site.pages.get(window.id, {}).get("stage", {}).get("title", "")
            self.driver.fullscreen(window, title, window.projector.fullscreen)
        told = {k: getattr(window.projector, k) for k in ("fullscreen", "allowscale", "trapallkeys")}
        self.driver.evaluate(window, f"window.stageProjector?.({json.dumps(told)})")

    def save(self, window: Window, detail: str):
        """A change the stage made to one of its saved objects (its bytes in base64; none when
        it cleared it): on disk before the next, or said on the stage and in the log."""
        try:
            change = json.loads(detail)
            key, data = str(change["key"]), change["data"]
            if not window.path:
                raise saves.SaveRefused(f"a save from a window with no stage: {key}")
            if data is None:
                saves.remove(window.path, key)
            else:
                saves.write(window.path, key, base64.b64decode(data, validate=True))
            shown = self.site.pages.get(window.id, {}).get("stage")
            if shown is not None:  # a page reloaded gets the objects as they are now
                shown["saves"] = saves.for_stage(window.path)
        except saves.SaveRefused as e:
            log.info(f"window {window.id}: refused what the stage asked for: {readable(str(e))}")
        except (ValueError, KeyError, TypeError, binascii.Error) as e:
            log.info(f"window {window.id}: refused what the stage asked for: a save the page could not make ({e})")
        except saves.SaveFailed as e:
            log.info(f"window {window.id}: the stage's progress was not saved ({readable(key)}): {e}")
            if self.driver is not None:
                notice = failures.with_reason(failures.NOT_SAVED, str(e))
                self.driver.evaluate(window, f"window.stageNotice?.({json.dumps(notice)})")

    def carry(self, detail: str):
        """The saves the browser's own storage held, from before they were files: made files
        once (a page sends them while none have been)."""
        if saves.carried():
            return
        try:
            done = saves.carry(json.loads(detail))
        except (ValueError, TypeError, AttributeError) as e:
            log.info(f"the browser's saves could not be read: {e}")
        except saves.SaveFailed as e:
            log.info(f"the browser's saves were not made files yet: {e}")
        else:
            log.info(f"the browser's saves made files: {len(done)} ({', '.join(map(readable, done)) or 'none new'})")

    def window_failed(self, window: Window):
        """A page found that its window cannot play: a stage window says so and a spare one
        is of no use (a launch waiting for it goes on at once)."""
        with self.registry.lock:
            window.failed = True
            spare = window.spare
        window.ready.set()
        if spare:
            self.drop_spare(window)
        else:
            self.ensure_spare()

    def drop_spare(self, window: Window):
        """Closes a spare window that is of no use. Where it had the keyboard (a new window
        takes it) the display's focus goes nowhere, and with no window manager Wine then
        raises StageMenu over the stages: the newest stage gets it back."""
        self.driver.close(window)
        self.closed(window)
        try:
            self.driver.refocus()
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"no stage window to give the keyboard back to: {e}")

    def crashed(self, window: Window, why: str):
        """A window's page process ended under it (killed, out of memory, a fault): a stage
        window says so in place of the browser's own English page; a spare one is dropped."""
        log.info(f"window {window.id}: its page's process ended ({why})")
        if window.spare or not window.path:  # a spare one starts Ruffle anew (and stays one to open windows from)
            window.ready.clear()
            try:
                self.driver.reload(window)
            except (cdp.Closed, RuntimeError) as e:
                log.info(f"window {window.id}: could not start anew: {e}")
                self.drop_spare(window)
            return
        failure = failures.with_reason(failures.STOPPED, f"{window.path}: the browser's page process ended ({why})")
        self.site.pages[window.id] = {"failure": failure}
        try:
            self.driver.reload(window)
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"window {window.id}: could not say it stopped: {e}")

    def browser_ended(self, ended: browser.Browser):
        """The browser has gone by itself (killed, or crashed): each stage window's launcher is
        told, since no window is left to say it; the next launch starts a browser anew."""
        with self.start_lock:
            if ended is not self.browser:
                return  # one the service ended itself, and has started anew since
            self.driver = None
        code = ended.proc.returncode if ended.proc else None
        how = f"killed by signal {-code}" if code is not None and code < 0 else f"with exit status {code}"
        for window in self.registry.open_windows():
            if not window.shown and not window.spare:
                continue  # a launch still under way: its own thread says what failed
            if window.launcher:
                failure = failures.with_reason(failures.PLAYER_ENDED,
                                        f"{window.path}: {how}; see {settings.state_dir() / 'chromium.log'}")
                log.info(f"window {window.id}: {failure['en']} {failure['why']}")
                try:
                    window.launcher.sendall(protocol.encode(protocol.Failed(failure)))
                except OSError:
                    pass
            self.closed(window)

    # ---- the spare window ---------------------------------------------------------------
    def ensure_spare(self):
        """A window ready for the next launch, once a browser runs."""
        if self.driver is None:
            return
        try:
            self.prepare()
        except (browser.StartFailed, cdp.Closed, RuntimeError) as e:
            log.info(f"no spare window: {e}")

    def prepare(self, keeper: int | None = None):
        """A window ready for the next launch, starting the browser for it if need be; the
        service stays while keeper lives."""
        self.life.keep_while(keeper)
        with self.registry.lock:
            if self.registry.spare():
                return
            spare = self.registry.new(spare=True)
        self.site.pages[spare.id] = {}
        self.open_window(spare)

    def collect_blank(self, window: Window):
        """A spare window's page, once ready, has let go of the blank movie that started its
        Ruffle: that memory is given back now."""
        if window.attached.wait(settings.WINDOW_ATTACH) and self.driver is not None:
            self.driver.collect([window], pressure=False)

    def await_spare(self):
        """Until the spare window, if there is one, has its Ruffle up (or has failed to), left
        unclaimed: a launch whose launcher goes meanwhile leaves it as it was."""
        spare = self.registry.spare()
        if spare:
            spare.ready.wait(settings.SPARE_READY) and spare.attached.wait(settings.WINDOW_ATTACH)

    def ready_spare(self) -> Window | None:
        """The spare window, claimed, once its Ruffle is up; a spare that does not get ready
        in time is closed, and the launch gets a window of its own."""
        spare = self.registry.claim_spare()
        # A spare window still starting Ruffle is still the quickest way: a new window would
        # start Ruffle from the beginning, in the same renderer.
        if spare and not (spare.ready.wait(settings.SPARE_READY) and spare.attached.wait(settings.WINDOW_ATTACH)
                          and not spare.failed and not spare.closed):
            log.info(f"window {spare.id}: the spare window did not get ready; a new one is opened")
            if self.driver is not None:
                self.driver.close(spare)
            self.closed(spare)
            return None
        return spare

    # ---- launches -----------------------------------------------------------------------
    def launch(self, request: protocol.Launch, conn: socket.socket) -> Window | None:
        """The stage shown in a window for `conn`'s launcher, or None: what kept it from one was
        said, or the launcher went before it played (its stage closed while it was being
        checked, or its window made), and no window of it is ever shown."""
        checked = stage.check(request.path, request.file, settings.RUFFLE, self.fonts)
        if checked.failure:
            log.info(f"{request.path}: {checked.failure['en']} {checked.failure['why']}")
        self.life.played()
        self.await_spare()
        if protocol.gone(conn):
            return self.gone_before_it_played(request, None)
        spare = self.ready_spare()
        with self.registry.lock:
            window = spare or self.registry.new(spare=False)
            self.site.pages[window.id] = checked.page  # what the page shows, also if it is reloaded
            if checked.root:
                self.site.add_stage(window.id, checked.root_route, checked.root, checked.movie)
            window.launcher, window.path = conn, request.path
            window.commands, window.projector = checked.commands, projector.Settings()
        if spare:
            self.driver.reveal(window, checked.page)
            self.driver.focus(window)
        else:
            try:
                self.open_window(window)
            except browser.StartFailed as e:
                return self.refuse(request, conn, failures.with_reason(failures.PLAYER_FAILED, f"{request.path}: {e}"))
            if not window.attached.wait(settings.WINDOW_ATTACH):
                self.driver.close(window)
                self.closed(window)
                return self.refuse(request, conn, failures.with_reason(
                    failures.PLAYER_FAILED, f"{request.path}: its window did not open in {settings.WINDOW_ATTACH:.0f} s"))
            if protocol.gone(conn):  # still off-screen: its page has not drawn yet
                return self.gone_before_it_played(request, window)
            self.driver.focus(window)
        if checked.failure:
            self.ensure_spare()
        window.shown = True
        try:
            conn.sendall(protocol.encode(protocol.Shown(window.id, self.browser.pid, os.getpid())))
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
            self.closed(window)
        return None

    def close_leaving_spare(self, window: Window):
        """Closes a stage window, a spare ready for the next stage first: a stage closed before
        it played has made none yet, and this window may be the last to open one from (the
        browser ends with its last window)."""
        if self.registry.spare() is None:
            window.drawn.wait(settings.PAGE_DRAWN)  # its page opens the spare once it has loaded
            self.ensure_spare()
            spare = self.registry.spare()
            if spare:
                spare.attached.wait(settings.WINDOW_ATTACH)
        self.driver.close(window)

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
                        self.prepare(request.while_pid)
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
                if self.driver:
                    self.close_leaving_spare(window)
                self.closed(window)
            conn.close()

    def stop(self):
        if self.driver is not None:
            self.driver.drain(settings.REPORTS_DRAIN)  # what the pages sent last: a save among it
        self.browser.close()
