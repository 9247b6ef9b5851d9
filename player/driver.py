"""Stage windows in the running browser, over its DevTools pipe: opening one, finding and
attaching to it, putting it where it belongs, giving it the keyboard, calling its page and
closing it. The browser's events about its pages come back here and go to the registry."""
import json
import subprocess
import threading

from . import cdp, settings
from .log import log
from .windows import Registry, Window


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


class Driver:
    def __init__(self, pipe: cdp.Pipe, registry: Registry, screen: tuple[int, int], on_closed):
        self.pipe, self.registry, self.screen, self.on_closed = pipe, registry, screen, on_closed
        pipe.on_event(self._event)
        pipe.call("Target.setDiscoverTargets", {"discover": True})

    def open(self, window: Window, url: str):
        """A new browser window for `window`, opened from a page the service drives."""
        opener = self.registry.opener()
        left = settings.OFF_SCREEN if window.spare else 0
        features = f"popup,left={left},top=0,width={self.screen[0]},height={self.screen[1]}"
        self.evaluate(opener, f"stageOpenSpare({json.dumps(url)}, {json.dumps(features)}); 0")

    def _event(self, method: str, params: dict, session: str | None):
        if method in ("Target.targetCreated", "Target.targetInfoChanged"):
            info = params["targetInfo"]
            window = self.registry.for_page(info.get("url", ""))
            if window and window.target is None and info["type"] == "page":
                window.target = info["targetId"]
                threading.Thread(target=self._attach, args=(window,), daemon=True).start()
        elif method == "Target.targetDestroyed":
            window = self.registry.by_target(params["targetId"])
            if window:
                self.on_closed(window)

    def _attach(self, window: Window):
        try:
            found = self.pipe.call("Browser.getWindowForTarget", {"targetId": window.target})
            window.browser_window = found["windowId"]
            # Where a new window goes is the browser's choice (near its opener, which may be the
            # off-screen spare): each is put where it belongs, a spare off-screen first of all.
            self.place(window, on_screen=not window.spare)
            window.session = self.pipe.call("Target.attachToTarget",
                                            {"targetId": window.target, "flatten": True})["sessionId"]
            if window.spare:
                self.refocus()
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"window {window.id}: could not attach: {e}")
            return
        window.attached.set()

    def refocus(self):
        """A new window takes the focus from the stage that opened it: the newest stage
        gets it back."""
        stages = [w for w in self.registry.stages() if w.session]
        if stages:
            self.focus(stages[-1])

    def place(self, window: Window, on_screen: bool):
        left = 0 if on_screen else settings.OFF_SCREEN
        self.pipe.call("Browser.setWindowBounds", {"windowId": window.browser_window, "bounds": {
            "left": left, "top": 0, "width": self.screen[0], "height": self.screen[1], "windowState": "normal"}})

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

    def close(self, window: Window):
        if window.target and not window.closed:
            try:
                self.pipe.call("Target.closeTarget", {"targetId": window.target})
            except (cdp.Closed, RuntimeError):
                pass
