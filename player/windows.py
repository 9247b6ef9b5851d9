"""The service's stage windows: which exist, which is the spare one made ready for the next
launch, and which have closed. Thread-safe: launches, the browser's events and the service's
life all look at it."""
import threading
import urllib.parse

from . import projector, settings

PAGE_ROUTE = "/window"  # a stage window's page, ?w= its number


def page_address(ident: int) -> str:
    """The page of window `ident`: its number alone, no key (the browser has that as a cookie)."""
    return f"{settings.ORIGIN}{PAGE_ROUTE}?w={ident}"


def page_window(url: str) -> int | None:
    """The number of the window whose page `url` is; None for any other address."""
    parts = urllib.parse.urlsplit(url)
    if f"{parts.scheme}://{parts.netloc}" != settings.ORIGIN or parts.path != PAGE_ROUTE:
        return None
    ident = urllib.parse.parse_qs(parts.query).get("w", [""])[0]
    return int(ident) if ident.isdigit() else None


class Window:
    def __init__(self, ident: int, spare: bool):
        self.id, self.spare = ident, spare
        self.target = self.session = self.browser_window = None
        self.xid = None                    # a spare's X window, withdrawn from the desktop
        self.caught = False                # and never managed by a window manager (desktop.SpareCatcher)
        self.attached = threading.Event()  # the service drives it (a DevTools session)
        self.ready = threading.Event()     # a spare whose Ruffle is up
        self.drawn = threading.Event()     # its page has drawn once
        self.launcher = None               # the socket of the launch it shows
        self.path = ""                     # and that launch's stage, for the log
        self.shown = False                 # its launcher has been told it shows
        self.failed = False                # its page found it cannot play
        self.commands = {}                 # the fscommands its stage's code names, with their arguments
        self.projector = projector.Settings()  # what those have set
        self.closed = False


class Registry:
    def __init__(self):
        self.lock = threading.RLock()
        self._windows: dict[int, Window] = {}
        self._next = 0

    def new(self, spare: bool) -> Window:
        with self.lock:
            self._next += 1
            window = self._windows[self._next] = Window(self._next, spare)
            return window

    def get(self, ident: int) -> Window | None:
        return self._windows.get(ident)

    def spare(self) -> Window | None:
        with self.lock:
            return next((w for w in self._windows.values() if w.spare and not w.closed), None)

    def claim_spare(self) -> Window | None:
        """The spare window, taken for a launch: no other launch gets it."""
        with self.lock:
            spare = self.spare()
            if spare:
                spare.spare = False
            return spare

    def stages(self) -> list[Window]:
        """Open windows that show a stage (or what kept one from playing), oldest first."""
        with self.lock:
            return [w for w in self._windows.values() if not w.spare and not w.closed]

    def open_windows(self) -> list[Window]:
        """Every window not yet closed, the spare one too."""
        with self.lock:
            return [w for w in self._windows.values() if not w.closed]

    def opener(self) -> Window | None:
        """A window the service drives, from whose page another can be opened."""
        with self.lock:
            return next((w for w in self._windows.values() if w.session and not w.closed), None)

    def by_session(self, session: str | None) -> Window | None:
        with self.lock:
            return next((w for w in self._windows.values() if session and w.session == session), None)

    def by_target(self, target: str) -> Window | None:
        with self.lock:
            return next((w for w in self._windows.values() if w.target == target), None)

    def for_page(self, url: str) -> Window | None:
        """The window a page of the player's origin was opened for (its address names it)."""
        ident = page_window(url)
        return None if ident is None else self.get(ident)

    def mark_closed(self, window: Window) -> bool:
        """True the first time only."""
        with self.lock:
            if window.closed:
                return False
            window.closed = True
            return True
