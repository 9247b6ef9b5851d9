"""Stage windows in the running browser, over its DevTools pipe: opening one, finding and
attaching to it, putting it where it belongs, giving it the keyboard, calling its page and
closing it. The browser's events about its pages come back here and go to the registry, and
what a page reports (through its binding, which only the page's own script can call) to the
service."""
import json
import queue
import re
import threading
import time

from . import browser, cdp, desktop, page, settings
from .log import log
from .windows import Registry, Window


# The function each window's page reports through (page.js tell()): a DevTools binding, so a
# report comes over the pipe from that window's page, and nothing a movie requests is one.
REPORT = "stageReport"
REPORT_SIZE = 4096  # characters of a report's detail that reach the log
SAVE_SIZE = 16 << 20  # ... of a save or the saves carried, in base64 (Flash Player asked past 100 KB)


class Driver:
    def __init__(self, pipe: cdp.Pipe, registry: Registry, screen: tuple[int, int], on_closed, on_report,
                 on_crashed, first: tuple[Window, str], browser_pid: int):
        """`first`: the window the browser started with (blank) and the page it is to show;
        on_report(window id, what, detail) hears what a page reports, in order; on_crashed(window,
        why) that a window's page process ended."""
        self.pipe, self.registry, self.screen, self.on_closed = pipe, registry, screen, on_closed
        self.on_crashed, self.browser_pid = on_crashed, browser_pid
        self.first: tuple[Window, str] | None = first
        self.reports: queue.Queue = queue.Queue()
        # Not on the pipe's reader thread: what a report sets off calls the browser and waits for its answer.
        threading.Thread(target=self._hand_reports, args=(on_report,), daemon=True).start()
        pipe.on_event(self._event)
        pipe.call("Target.setDiscoverTargets", {"discover": True})

    def open(self, window: Window, url: str):
        """A new browser window for `window`, opened from a page the service drives."""
        opener = self.registry.opener()
        features = f"popup,left={settings.OFF_SCREEN},top=0,width={self.screen[0]},height={self.screen[1]}"
        result = self.evaluate(opener, f"stageOpenSpare({json.dumps(url)}, {json.dumps(features)}); 0")
        if "exceptionDetails" in result:  # its page has not loaded its script yet
            raise RuntimeError(f"window {opener.id} could not open another: {result['exceptionDetails'].get('text')}")

    def _event(self, method: str, params: dict, session: str | None):
        if method in ("Target.targetCreated", "Target.targetInfoChanged"):
            info = params["targetInfo"]
            if info["type"] != "page":
                return
            window, url = self.registry.for_page(info.get("url", "")), None
            if window is None and self.first and info.get("url") == browser.BLANK:
                (window, url), self.first = self.first, None
            if window and window.target is None:
                window.target = info["targetId"]
                threading.Thread(target=self._attach, args=(window, url), daemon=True).start()
        elif method == "Target.targetDestroyed":
            window = self.registry.by_target(params["targetId"])
            if window:
                self.on_closed(window)
        elif method == "Target.targetCrashed":  # its page's process ended: the browser shows its own "Aw, Snap!"
            window = self.registry.by_target(params["targetId"])
            if window:
                why = f"{params.get('status', 'ended')}, code {params.get('errorCode', '?')}"
                threading.Thread(target=self.on_crashed, args=(window, why), daemon=True).start()
        elif method == "Runtime.bindingCalled" and params.get("name") == REPORT:
            window = self.registry.by_session(session)
            if window:
                self.reports.put((window, params.get("payload", "")))

    def _hand_reports(self, on_report):
        while True:
            window, payload = self.reports.get()
            try:
                report = json.loads(payload)
                what = str(report["what"])
                detail = str(report.get("detail", ""))[:SAVE_SIZE if what in ("save", "carry") else REPORT_SIZE]
            except (ValueError, TypeError, KeyError):
                log.info(f"window {window.id}: a report that is not one: {payload[:REPORT_SIZE]!r}")
                continue
            try:
                on_report(window.id, what, detail)
            except Exception as e:  # one report's failure is logged; the next still comes
                log.info(f"window {window.id}: the report {what!r} failed: {e}")
            finally:
                self.reports.task_done()

    def drain(self, timeout: float):
        """Until every report the pages sent so far has been handled, for at most timeout s."""
        deadline = time.monotonic() + timeout
        while self.reports.unfinished_tasks and time.monotonic() < deadline:
            time.sleep(0.01)

    def _attach(self, window: Window, url: str | None = None):
        """Drives a new window: `url` is the page to give it (the browser's first window
        starts blank); a window opened from a page has its page already."""
        try:
            found = self.pipe.call("Browser.getWindowForTarget", {"targetId": window.target})
            window.browser_window = found["windowId"]
            # Where a new window goes is the browser's choice (near its opener, which may be the
            # off-screen spare): each is put off-screen first of all; a stage's comes on screen
            # once its page has drawn (until then the browser shows it white).
            self.place(window, on_screen=False)
            window.session = self.pipe.call("Target.attachToTarget",
                                            {"targetId": window.target, "flatten": True})["sessionId"]
            # The binding reaches the pages a window loads later only with the Runtime domain on.
            self.pipe.call("Runtime.enable", session=window.session)
            self.pipe.call("Runtime.addBinding", {"name": REPORT}, session=window.session)
            if url:
                self.pipe.call("Page.navigate", {"url": url}, session=window.session)
            else:  # its page may have reported before it had the binding: those reports come now
                self.evaluate(window, "window.stageBound && stageBound()")
            if window.spare:
                self.withdraw(window)  # once its page has named it
                if not window.caught:  # a window manager gave it the keyboard
                    self.refocus()
            else:
                threading.Thread(target=self._on_screen_once_drawn, args=(window,), daemon=True).start()
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"window {window.id}: could not attach: {e}")
            window.failed = True  # nothing waits for it any longer: a launch takes another way
        window.attached.set()

    def _on_screen_once_drawn(self, window: Window):
        if not window.drawn.wait(settings.PAGE_DRAWN):
            log.info(f"window {window.id}: its page did not draw in {settings.PAGE_DRAWN:.0f} s; shown as it is")
        if window.closed or window.launcher is None:  # its launcher went meanwhile
            return
        try:
            self.place(window, on_screen=True)
            self.maximise(window)
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"window {window.id}: could not put it on screen: {e}")

    def refocus(self):
        """A new window takes the focus from the stage that opened it: the newest stage
        gets it back."""
        stages = [w for w in self.registry.stages() if w.session]
        if stages:
            self.focus(stages[-1])

    def withdraw(self, window: Window):
        """A spare window off the desktop: no window manager lists it, focuses it or moves
        it on screen. Its page names it, so that its X window can be found: one caught as the
        browser made it is checked to be it (another window opened at the same moment may
        have been caught instead, and is given back to the window manager)."""
        if not desktop.managed():
            return
        found = desktop.find(self.browser_pid, page.spare_title(window.id))
        if window.caught and found == window.xid:
            return
        if window.caught:
            log.info(f"window {window.id}: the window caught for it was another ({window.xid}, not {found})")
            desktop.restore(window.xid)
            window.caught = False
        window.xid = found
        if window.xid and not desktop.withdraw(window.xid):
            window.xid = None

    def place(self, window: Window, on_screen: bool):
        left = 0 if on_screen else settings.OFF_SCREEN
        self.pipe.call("Browser.setWindowBounds", {"windowId": window.browser_window, "bounds": {
            "left": left, "top": 0, "width": self.screen[0], "height": self.screen[1], "windowState": "normal"}})

    def reveal(self, window: Window, content: dict):
        """A spare window taken for a stage, showing it, on screen and on the desktop: mapped
        again (with the stage's title), a window manager manages it as a new window; it is
        maximised where one runs."""
        self.place(window, on_screen=True)
        if window.xid and not desktop.restore(window.xid):
            # Its X window was made anew while withdrawn: found again by the spare's title
            # (which the stage's replaces once it shows), and mapped.
            again = desktop.find(self.browser_pid, page.spare_title(window.id))
            if again:
                desktop.restore(again)
        window.xid, window.caught = None, False
        self.show(window, content)
        self.maximise(window)

    def maximise(self, window: Window):
        """Maximised by the window manager (with none, the window already covers the screen)."""
        self.pipe.call("Browser.setWindowBounds", {"windowId": window.browser_window,
                                                   "bounds": {"windowState": "maximized"}})

    def fullscreen(self, window: Window, title: str, on: bool):
        """In or out of full screen, as the projector's window went (out of it, maximised again),
        by the window manager; the window is found by its title."""
        xid = desktop.find(self.browser_pid, re.escape(title))
        if xid:
            desktop.full_screen(xid, on)

    def focus(self, window: Window):
        self.pipe.call("Page.bringToFront", session=window.session)
        self.evaluate(window, "window.stageFocus && stageFocus()")

    def evaluate(self, window: Window, expression: str):
        return self.pipe.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                              session=window.session)

    def show(self, window: Window, page: dict):
        """A spare window's page shows the stage it was claimed for, or what kept it from playing."""
        call, arg = ("stagePlay", page["stage"]) if page.get("stage") else ("stageFail", page["failure"])
        self.evaluate(window, f"{call}({json.dumps(arg, ensure_ascii=False)})")

    def reload(self, window: Window):
        """The window's page loaded anew (what it shows is the service's to say)."""
        self.pipe.call("Page.reload", session=window.session)

    def collect(self, windows: list[Window], pressure: bool):
        """Asks the renderer of each window (the stage windows share one) to collect its
        garbage now, and with `pressure` every process to give back what it keeps for later,
        as under memory pressure. A closed page's memory, a Ruffle's above all, otherwise waits
        for the renderer's next collection, which one with nothing to do may not make for
        minutes, and what is freed is kept: over an afternoon of stages the tree grew by a
        third with the collection alone. (DevTools' forcible purge of a renderer's JavaScript
        memory is no way: it leaves the spare page without its script context.)"""
        calls = [("HeapProfiler.collectGarbage", {}, w.session) for w in windows]
        if pressure and windows:
            calls.append(("Memory.simulatePressureNotification", {"level": "critical"}, windows[0].session))
        for method, params, session in calls:
            try:  # a window closing meanwhile does not answer: its renderer's collection is moot
                self.pipe.call(method, params, session=session, timeout=5)
            except (cdp.Closed, RuntimeError) as e:
                log.info(f"could not have the renderer collect its memory: {e}")

    def close(self, window: Window):
        if window.target and not window.closed:
            try:
                self.pipe.call("Target.closeTarget", {"targetId": window.target})
            except (cdp.Closed, RuntimeError):
                pass
