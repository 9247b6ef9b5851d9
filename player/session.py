"""The one browser the service drives, and its driver: started for the first window, started
anew when no window is left to open one from (a window can only be opened from a page); the
service's key given to it, over its pipe, before any page loads."""
import socket
import threading

from . import browser, cdp, desktop, profiles, settings
from .driver import Driver
from .log import log
from .windows import Registry, Window, page_address


class Session:
    def __init__(self, registry: Registry, site, port: int):
        """on_report(window id, what, detail) and on_crashed(window, why) are set by the owner
        before the first window opens."""
        self.registry, self.site, self.port = registry, site, port
        self.browser = browser.Browser()
        self.driver: Driver | None = None
        self.screen = desktop.screen_size() or settings.DEFAULT_SCREEN
        self.start_lock = threading.Lock()
        self.catcher = desktop.spare_catcher()  # spare windows kept from the window manager
        self.on_report = self.on_crashed = None

    def url(self, window: Window) -> str:
        return page_address(window.id)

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
                args = browser.command(self.port, profiles.prepare(), self.screen)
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
                    self.driver = Driver(self.browser.pipe, self.registry, self.screen, self.closed, self.on_report,
                                         self.on_crashed, first=(window, self.url(window)), browser_pid=self.browser.pid)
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

    def ended(self, ended: browser.Browser) -> bool:
        """The browser has gone by itself: True unless the service had ended it and started
        another since; the next window starts a browser anew."""
        with self.start_lock:
            if ended is not self.browser:
                return False
            self.driver = None
            return True

    def stop(self):
        if self.driver is not None:
            self.driver.drain(settings.REPORTS_DRAIN)  # what the pages sent last: a save among it
        self.browser.close()
