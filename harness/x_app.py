"""A started program and its top-level window, driven as a user would: real X input at
client coordinates, screenshots of what the screen shows, and what the program told a
debugger (Wine's log)."""

from __future__ import annotations

import importlib.util
import os
import re
import signal
import subprocess
import time
from typing import TYPE_CHECKING

from PIL import Image

from .display import import_png
from .host import REPO, ExitedEarly, HarnessError, poll


def _load_script(name: str):
    """A module of scripts/ (a folder of programs, not a package), loaded from its file."""
    found = importlib.util.spec_from_file_location(name, REPO / "scripts" / f"{name}.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


painted = _load_script("painted")  # when a window counts as painted, decided there for run.sh too

if TYPE_CHECKING:
    from .wine_desktop import WineDesktop


class App:
    """A started program and its top-level window. The session's prefix runs windows
    unmanaged, so Wine draws the frame itself and the X window is the whole window; the
    client area's place comes from Windows (boxprobe --window), checked against X."""

    def __init__(self, session: WineDesktop, proc: subprocess.Popen, title: str, log_offset: int = 0):
        self.session, self.proc, self.title, self.log_offset = session, proc, title, log_offset
        self.wid = ""
        self.startup_seconds = 0.0
        self._client = None
        self._last_press = None

    def _find_window(self):
        if self.proc.poll() is not None:
            raise ExitedEarly(f'the program exited with {self.proc.returncode} before "{self.title}" showed; '
                              f'it told a debugger {self.debug_output()}; the session log since it started: '
                              f'{self.log_since_start()[-3000:]!r}')
        return self._find_window_quiet()

    def _find_window_quiet(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(self.title)}$"],
                             env=self.session.env, capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def log_since_start(self) -> str:
        """What Xvfb, the Wine server and the programs wrote since this program started."""
        return self.session.log_since(self.log_offset)

    def debug_output(self) -> list[str]:
        """What programs sent to a debugger (OutputDebugStringA, as Wine logs it with
        +debugstr) since this program was started, each string as Wine quotes it."""
        return re.findall(r':debugstr:OutputDebugStringA "(.*)"$', self.log_since_start(), re.MULTILINE)

    def info(self) -> dict:
        """The window as Windows sees it: rect, client (screen coordinates), enabled, pid."""
        found = self.session.windows(self.title)
        if len(found) != 1:
            raise HarnessError(f'expected one visible window "{self.title}", found {found}')
        return found[0]

    def frame_geometry(self) -> tuple[int, int, int, int]:
        """(x, y, width, height) of the X window on the screen, from xwininfo."""
        out = subprocess.run(["xwininfo", "-id", self.wid], env=self.session.env, check=True,
                             capture_output=True, text=True).stdout
        field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def geometry(self, refresh: bool = False) -> tuple[int, int, int, int]:
        """(x, y, width, height) of the client area on the screen; cached after the first call."""
        if self._client is None or refresh:
            left, top, right, bottom = self.info()["client"]
            self._client = (left, top, right - left, bottom - top)
        return self._client

    @property
    def client_origin(self) -> tuple[int, int]:
        return self.geometry()[:2]

    @property
    def client_size(self) -> tuple[int, int]:
        return self.geometry()[2:]

    def _screen(self, x: int, y: int) -> tuple[str, str]:
        ox, oy = self.client_origin
        return str(ox + x), str(oy + y)

    # ---- input (client coordinates) ---------------------------------------------------
    # No "mousemove --sync": it waits for the pointer to move, forever (about 15 s here)
    # when it is already there. XTEST keeps the motion ahead of the button events anyway.
    def click(self, x: int, y: int):
        """One click. A click soon after another at the same spot would reach the program
        as the second half of a double-click, so it waits out the double-click time."""
        self._separate_from_last_press(x, y)
        self.session.xdotool("mousemove", *self._screen(x, y), "click", "1")
        self._pressed(x, y)

    def double_click(self, x: int, y: int):
        # Two clicks 80 ms apart arrive as DOWN, UP, DBLCLK, UP for a CS_DBLCLKS class.
        self._separate_from_last_press(x, y)
        self.session.xdotool("mousemove", *self._screen(x, y), "click", "--repeat", "2",
                             "--delay", "80", "1")
        self._pressed(x, y)

    def press_release(self, x: int, y: int, x2: int, y2: int):
        """Presses the left button at (x, y) and releases it at (x2, y2)."""
        self._separate_from_last_press(x, y)
        self.session.xdotool("mousemove", *self._screen(x, y), "mousedown", "1",
                             "mousemove", *self._screen(x2, y2), "mouseup", "1")
        self._pressed(x, y)

    # Windows' defaults, which Wine keeps: 500 ms, and a 4x4 pixel box around the first press.
    DOUBLE_CLICK_SECONDS = 0.5
    DOUBLE_CLICK_BOX = 4

    def _separate_from_last_press(self, x: int, y: int):
        if self._last_press is None:
            return
        when, px, py = self._last_press
        near = abs(x - px) <= self.DOUBLE_CLICK_BOX // 2 and abs(y - py) <= self.DOUBLE_CLICK_BOX // 2
        left = when + self.DOUBLE_CLICK_SECONDS + 0.1 - time.monotonic()
        if near and left > 0:
            time.sleep(left)

    def _pressed(self, x: int, y: int):
        self._last_press = (time.monotonic(), x, y)

    def move_away(self):
        w, h = (int(v) for v in self.session.screen_size.split("x"))
        self.session.xdotool("mousemove", str(w - 1), str(h - 1))

    # ---- looking ----------------------------------------------------------------------
    def screenshot(self, frame: bool = False) -> Image.Image:
        """The client area (or with frame, the whole window) as shown on screen, boxes over
        it included, as RGB."""
        x, y, w, h = self.frame_geometry() if frame else self.geometry()
        return import_png(self.session.env, ["-window", "root", "-crop", f"{w}x{h}+{x}+{y}"])

    def overdraw(self, rect: tuple[int, int, int, int], colour: tuple[int, int, int]) -> None:
        """Fills that part of the client area on the X screen itself, behind Wine's back:
        what shows there afterwards is only what the program paints again."""
        from Xlib import X, display as xdisplay  # Debian's python3-xlib
        ox, oy = self.client_origin
        l, t, r, b = rect
        shown = xdisplay.Display(self.session.display)
        try:
            root = shown.screen().root
            pixel = (colour[0] << 16) | (colour[1] << 8) | colour[2]  # a 24-bit TrueColor screen
            gc = root.create_gc(foreground=pixel, subwindow_mode=X.IncludeInferiors)
            root.fill_rectangle(gc, ox + l, oy + t, r - l, b - t)
            shown.sync()
        finally:
            shown.close()

    def wait_painted(self) -> Image.Image:
        """Waits until the client area is painted (scripts/painted.py's rule, run.sh's too),
        and returns what it shows."""
        return poll("the window painted", lambda: painted.settled(self.screenshot), self.session.timeout)

    def visible(self) -> bool:
        return bool(self._find_window_quiet())

    # ---- ending -----------------------------------------------------------------------
    def close(self, how: str = "message") -> int:
        """Closes the window and returns the program's exit code: "message" posts WM_CLOSE
        from the probe (what the close box and Alt+F4 lead to); "alt_f4" focuses the window
        and types the key, as a user would (it reaches the window only when no other
        window of the prefix is on top); "button" clicks the close box Wine draws."""
        if how == "message":
            self.session.wine_run("C:\\tools\\boxprobe.exe", "--window", self.title, "--close")
        elif how == "alt_f4":
            self.session.xdotool("windowfocus", "--sync", self.wid, "key", "--clearmodifiers", "alt+F4")
        elif how == "button":
            left, top, right, _ = self.info()["rect"]
            cx, cy = self.client_origin
            # The close box is the caption's rightmost button, square, one frame width in.
            frame = cx - left
            self.session.xdotool("mousemove", str(right - frame - (cy - top - frame) // 2), str(top + (cy - top) // 2),
                                 "click", "1")
        else:
            raise ValueError(how)
        return self.wait_exit()

    def wait_exit(self, timeout: float | None = None) -> int:
        try:
            return self.proc.wait(timeout or self.session.timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f'"{self.title}" did not exit within {timeout or self.session.timeout:.0f} s')

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
