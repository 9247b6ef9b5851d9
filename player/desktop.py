"""The desktop's X side of the stage windows: the screen's size, a stage window put in and
out of full screen by the window manager, and the spare window kept off the desktop.

A window waiting for the next stage is a managed
window to a window manager (listed in its taskbar and Alt+Tab, given the keyboard, moved
back on screen): so its X window is withdrawn (unmapped) once it is found, and mapped again
when a launch takes it, which the window manager then treats as a new window (placed,
maximised, focused). Better still, a spare window is never managed at all: caught as the
browser creates it and made override-redirect before the browser maps it, no window manager
sees it, and it is unmapped as soon as it is mapped (SpareCatcher, which also takes the X
background off every window of the browser's). xdotool and python-xlib do the X side; the
browser knows nothing of it."""
import os
import subprocess
import threading
import time

from . import settings
from .log import log

try:
    from Xlib import X, display as xdisplay, error as xerror  # Debian's python3-xlib
except ImportError:  # then spare windows are only withdrawn, once found by their title
    xdisplay = None

# The browser's small windows of its own (never a browser window): 10 x 10 pixels.
HELPER_SIZE = (10, 10)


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


def admit_account_to_display():
    """A desktop's display admits only clients with its user's cookie, which the browser's
    own account cannot read: that account is let in by name, on this display only (xhost's
    server-interpreted local user; an open display needs nothing)."""
    account = settings.browser_account()
    if account is None or not os.environ.get("DISPLAY"):
        return
    try:
        done = subprocess.run(["xhost", f"+SI:localuser:{account.pw_name}"], capture_output=True, text=True,
                              timeout=10, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        log.info(f"could not let {account.pw_name} use the display {os.environ['DISPLAY']}: {e}")
        return
    if done.returncode != 0:
        log.info(f"could not let {account.pw_name} use the display {os.environ['DISPLAY']}: "
                        f"{done.stderr.strip()}")


def _xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=settings.X_TOOL,
                          stdin=subprocess.DEVNULL).stdout


def find(pid: int, title: str) -> str | None:
    """The browser's X window with this exact title (the page's), once the browser has named it."""
    deadline = time.monotonic() + settings.X_TOOL
    while time.monotonic() < deadline:
        try:
            # (--all: xdotool's search otherwise takes a window that meets either condition)
            found = _xdotool("search", "--all", "--pid", str(pid), "--name", f"^{title}$").split()
        except (OSError, subprocess.TimeoutExpired) as e:
            log.info(f"no X window titled {title}: {e}")
            return None
        if found:
            return found[-1]
        time.sleep(0.02)
    log.info(f"no X window titled {title} in {settings.X_TOOL:.0f} s")
    return None


def managed() -> bool:
    """Whether a window manager manages the display (it names itself on the root window, as
    EWMH asks). On a display without one nothing lists or focuses windows, and nothing is
    withdrawn."""
    try:
        said = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
                              timeout=settings.X_TOOL, stdin=subprocess.DEVNULL).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        log.info(f"could not ask the display for its window manager: {e}")
        return False
    return "window id #" in said


def full_screen(xid: str, on: bool) -> bool:
    """Asks the window manager to put the window in or out of full screen (_NET_WM_STATE), as
    a projector's window went: the browser's own full screen would show its notice over the
    stage. Without a window manager nothing changes: the window covers the screen already."""
    if xdisplay is None:
        return False
    try:
        from Xlib.protocol import event
        d = xdisplay.Display()
        try:
            root, window = d.screen().root, d.create_resource_object("window", int(xid))
            state, fullscreen = d.intern_atom("_NET_WM_STATE"), d.intern_atom("_NET_WM_STATE_FULLSCREEN")
            ask = event.ClientMessage(window=window, client_type=state, data=(32, [1 if on else 0, fullscreen, 0, 1, 0]))
            root.send_event(ask, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            d.sync()
            return True
        finally:
            d.close()
    except (xerror.XError, OSError, ValueError) as e:
        log.info(f"window {xid}: could not put it {'in' if on else 'out of'} full screen: {e}")
        return False


def withdraw(xid: str) -> bool:
    return _run("windowunmap", xid)


def restore(xid: str) -> bool:
    """Maps a withdrawn window again, for the window manager to manage as a new one (a
    caught spare is made an ordinary window first)."""
    if xdisplay is not None:
        try:
            d = xdisplay.Display()
            try:
                d.create_resource_object("window", int(xid)).change_attributes(override_redirect=False)
                d.sync()
            finally:
                d.close()
        except (xerror.XError, OSError, ValueError) as e:
            log.info(f"window {xid}: could not make it an ordinary window: {e}")
    return _run("windowmap", xid)


class SpareCatcher:
    """Watches the browser's windows as it makes them. None has an X background: a window that
    comes on screen, or one uncovered, shows what the screen showed until the browser has drawn
    it, not the X server's fill (Chromium's is its theme's grey). Where a window manager runs,
    it also keeps the spare windows from ever reaching it: expect(window) before the browser
    opens a spare window, and the next top-level window the browser creates is made
    override-redirect at once (before the browser maps it, about 20 ms later), and unmapped as
    soon as the browser maps it; window.xid and window.caught then say so. One the browser maps
    first is left to Driver.withdraw. The browser's first window, made before its pid is told,
    is told by where it starts (x = settings.OFF_SCREEN); later ones by their X client, the one
    that made the browser's first window."""

    def __init__(self, managed: bool):
        self.managed = managed
        self.display = xdisplay.Display()
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.lock = threading.Lock()
        self._pid: int | None = None
        self.placed_base: int | None = None  # the X client of a window told by its place, before the pid
        self.waiting: list = []
        self.caught: dict = {}
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.clients: set[tuple[int, int]] = set()  # (the browser's pid, one of its X clients' id base)
        self.made: dict[int, tuple[str, int]] = {}  # windows not caught: where made, spares expected then
        threading.Thread(target=self._watch, daemon=True).start()

    @property
    def pid(self) -> int | None:
        return self._pid

    @pid.setter
    def pid(self, pid: int | None):
        """The browser's once started (None while it starts): the X client of its first window,
        told by its place, is then known as its own."""
        with self.lock:
            self._pid = pid
            if pid is not None and self.placed_base is not None:
                self.clients.add((pid, self.placed_base))
            self.placed_base = None

    def expect(self, window):
        if not self.managed:  # nothing lists a window or takes the keyboard: nothing to catch
            return
        with self.lock:
            self.waiting.append(window)

    def forget(self, window):
        with self.lock:
            if window in self.waiting:
                self.waiting.remove(window)

    def _watch(self):
        while True:
            try:
                event = self.display.next_event()
                if event.type == X.CreateNotify:
                    self._created(event)
                elif event.type == X.MapNotify:
                    self._mapped(event)
                elif event.type == X.ReparentNotify:
                    self._reparented(event)
            except xerror.ConnectionClosedError as e:  # the display went: nothing more to catch
                log.info(f"spare windows are no longer caught: {e}")
                return
            except Exception as e:  # noqa: BLE001 - a window gone meanwhile: the next is caught
                log.info(f"spare windows: {e!r}")

    def _created(self, event):
        if event.override or event.parent != self.root or (event.width, event.height) == HELPER_SIZE:
            return
        # (A browser's first window starts off-screen by its command line, before its pid is told.)
        read = time.monotonic()
        looked_up = event.x != settings.OFF_SCREEN
        if looked_up and not self._browsers(event.window.id):
            # perhaps a spare the browser made where it was not expected, or its first window
            # made elsewhere than its command line asked, while it starts
            if self.waiting or self.pid is None:
                self._note_made(event, len(self.waiting))
            return
        with self.lock:
            if not looked_up:  # the browser's, by its place: later windows of its client are too
                base = event.window.id & ~self.display.display.info.resource_id_mask
                if self._pid is None:
                    self.placed_base = base
                else:
                    self.clients.add((self._pid, base))
            expected = len(self.waiting)
            window = self.waiting.pop(0) if self.waiting else None
        if window is None and self.managed:  # a stage's own window, or a spare that goes uncaught
            self._note_made(event, expected)
        changes = {"background_pixmap": X.NONE}
        if window is not None:
            changes["override_redirect"] = True
        event.window.change_attributes(**changes)
        self.display.flush()
        changed = time.monotonic()
        self.display.sync()
        if window is not None:
            self.caught[event.window.id] = (window, read, changed, looked_up)
            window.xid = str(event.window.id)

    def _mapped(self, event):
        caught = self.caught.pop(event.window.id, None)
        if caught is None:
            return
        window, read, changed, looked_up = caught
        if event.override:  # as it was caught: never managed
            event.window.unmap()
            self.display.sync()
            window.caught = True
        else:  # the browser mapped it first: the window manager has it, and Driver.withdraw takes it off
            self._too_late(event.window.id, caught, "its mapping read")

    @staticmethod
    def _too_late(xid: int, caught: tuple, seen: str):
        """A spare the window manager had before it was made override-redirect: Driver.withdraw
        takes it off, found by its page."""
        window, read, changed, looked_up = caught
        log.info(f"window {window.id}: the browser mapped its X window {xid} before it was caught (made "
                 f"override-redirect {1000 * (changed - read):.1f} ms after its creation was read, "
                 f"{'after looking up the browser' if looked_up else 'told by its place'}; {seen} "
                 f"{1000 * (time.monotonic() - read):.1f} ms after); it is withdrawn")
        window.xid = None

    def _note_made(self, event, expected: int):
        """Kept to say, should a window manager take it, what a window of the browser's not
        caught was (the latest few)."""
        self.made[event.window.id] = (f"{event.width}x{event.height}+{event.x}+{event.y}", expected)
        if len(self.made) > 16:
            del self.made[next(iter(self.made))]

    def _reparented(self, event):
        """A window manager framing one of the browser's windows: it manages it (the browser
        mapped it first, and the map is the frame's to see, not the root's)."""
        if event.parent == self.root:
            return
        made = self.made.pop(event.window.id, None)
        caught = self.caught.pop(event.window.id, None)
        if caught is not None:
            self._too_late(event.window.id, caught, "the window manager took it")
        elif made is not None and (self.pid is None or self._pid_of(event.window) == self.pid):
            whose = "the browser's" if self.pid is not None else f"an X window (pid {self._pid_of(event.window)}, " \
                                                                 f"the browser starting)"
            log.info(f"the window manager took {whose} X window {event.window.id}, made {made[0]} "
                     f"with {made[1]} spare windows expected")

    def _browsers(self, xid: int) -> bool:
        """Whether the window was made by the browser: by an X client that already has a
        window the browser named as its own (_NET_WM_PID), as its first window is."""
        pid = self.pid
        if pid is None:
            return False
        mask = self.display.display.info.resource_id_mask
        base = xid & ~mask
        if (pid, base) not in self.clients and any(
                w.id & ~mask == base and self._pid_of(w) == pid for w in self.root.query_tree().children):
            self.clients.add((pid, base))
        return (pid, base) in self.clients

    def _pid_of(self, window) -> int | None:
        try:
            named = window.get_full_property(self.pid_atom, X.AnyPropertyType)
        except xerror.XError:  # gone meanwhile
            return None
        return named.value[0] if named and len(named.value) else None


def spare_catcher() -> "SpareCatcher | None":
    """A SpareCatcher where python-xlib can reach the display."""
    if xdisplay is None:
        return None
    try:
        return SpareCatcher(managed())
    except Exception as e:  # noqa: BLE001 - no display to watch: withdrawn once found
        log.info(f"spare windows cannot be caught as they are made: {e}")
        return None


def _run(action: str, xid: str) -> bool:
    try:
        done = subprocess.run(["xdotool", action, "--sync", xid], capture_output=True, text=True,
                              timeout=settings.X_TOOL, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        log.info(f"xdotool {action} {xid}: {e}")
        return False
    if done.returncode != 0:
        log.info(f"xdotool {action} {xid}: {done.stderr.strip()}")
    return done.returncode == 0
