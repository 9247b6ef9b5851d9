"""The client of boxprobe (harness/tools/boxprobe.c), a 64-bit program that reads
the desktop as Windows sees it: message boxes with their texts, icons, buttons and
owners, top-level windows by title, the code page; it also closes, repaints and
posts to windows. A mixin of WineDesktop, which runs it."""

from __future__ import annotations

import json

from .host import HarnessError, poll


class BoxProbeClient:
    def probe(self, *args: str):
        """Runs boxprobe and returns what it printed, as JSON. A probe that prints no JSON
        fails the test with its exit code and what Wine logged while it ran."""
        log_offset = self.log_offset()
        code, out = self._wine_run("C:\\tools\\boxprobe.exe", *args)
        try:
            return json.loads(out)
        except ValueError:
            logged = self.log_since(log_offset)
            raise HarnessError(f"the probe {list(args)} ended with {code} and printed {out!r}; Wine logged "
                               f"meanwhile: {logged[-3000:]!r}") from None

    def boxes(self, wait: float = 0.0) -> list[dict]:
        """The visible message boxes; with wait, first waits up to that many seconds for one."""
        return self.probe("--wait", str(int(wait * 1000)))

    def wait_box(self, timeout: float | None = None) -> dict:
        """Waits for exactly one visible message box and returns it."""
        found = self.boxes(wait=timeout or self.timeout)
        if len(found) != 1:
            raise HarnessError(f"expected one message box, found {len(found)}: {found}")
        return found[0]

    def windows(self, title: str = "Form1", wait: float = 0.0) -> list[dict]:
        """The visible top-level windows with that title as Windows sees them: rect and
        client rect in screen coordinates, enabled, pid."""
        return self.probe("--window", title, "--wait", str(int(wait * 1000)))

    def repaint(self, rect: tuple[int, int, int, int], title: str = "Form1") -> None:
        """Has that part of the window's client area painted again, now (no erase first)."""
        self.wine_run("C:\\tools\\boxprobe.exe", "--window", title, "--repaint", *map(str, rect))

    def code_page(self) -> int:
        """The ANSI code page programs get in this prefix (1252 for C.UTF-8, 932 for ja_JP)."""
        return self.probe("--codepage")["acp"]

    def no_box_for(self, seconds: float) -> bool:
        """True when no message box shows up within seconds."""
        return self.boxes(wait=seconds) == []

    def press_ok(self, box: dict, how: str = "click") -> None:
        """Dismisses a box: "click" clicks its OK button with the mouse, "enter" presses
        Return (the OK button has the focus), "message" sends BM_CLICK from the probe."""
        if how == "message":
            self.wine_run("C:\\tools\\boxprobe.exe", "--press-ok")
        else:
            ok = next((b for b in box["buttons"] if b["id"] == 1), None)
            if ok is None:
                raise HarnessError(f"the box has no OK button: {box}")
            if how == "click":
                x0, y0, x1, y1 = ok["rect"]
                self.xdotool("mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "click", "1")
            elif how == "enter":
                self.xdotool("key", "Return")
            else:
                raise ValueError(how)
        poll(f'the box "{box["caption"]}" to close', lambda: not any(
            b["hwnd"] == box["hwnd"] for b in self.boxes()), self.timeout)
