"""One Windows desktop under Wine: a private X display, a Wine prefix made like
Windows, one persistent wineserver, and the programs started in it. Everything a
session starts it ends by pid.

    with WineDesktop(lang="ja_JP.UTF-8") as desk:
        app = desk.start(exe)           # an App, once its window shows
        desk.boxes()                    # the message boxes on the desktop (box_probe)
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from PIL import Image

from .box_probe import BoxProbeClient
from .display import import_png, start_openbox, start_xvfb
from .host import (WINE_DLL_OVERRIDES, HarnessError, default_timeout, die_with_parent, ensure_i386, pe_arch, poll,
                   stop, wine_command)
from .prefix_cache import WINEPREFIX_SH, template_prefix
from .win_tools import build_tool
from .x_app import App

# Managed=N: with no window manager, Wine waits 2 s for each managed window to be
# withdrawn when it is hidden ("wait_for_withdrawn_state ... wait timed out").
DESKTOP_REG = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"
"""


class WineDesktop(BoxProbeClient):
    """One display, one prefix, one wineserver. Use as a context manager."""

    def __init__(self, lang: str = "C.UTF-8", dpi: int = 96, arch: str = "x86_64", screen: str = "1600x1200",
                 window_manager: bool = False):
        """lang: "C.UTF-8" (code page 1252) or "ja_JP.UTF-8" (932); dpi: LogPixels;
        arch: of the prefix's tools (boxprobe and the like), independent of the program's;
        screen: Xvfb's size (Wine keeps a window within the screen: at 144 DPI the 1223x826
        client needs more than 1600x1200); window_manager: a desktop's window manager
        (openbox) on the display, Wine's windows managed by it, as a user's are."""
        self.lang, self.dpi, self.arch, self.screen_size = lang, dpi, arch, screen
        self.window_manager = window_manager
        self.timeout = default_timeout()
        self._procs: list[subprocess.Popen] = []
        self.apps: list[App] = []
        self.tmp = Path(tempfile.mkdtemp(prefix="stagemenu-e2e-"))
        self.prefix = self.tmp / "prefix"
        self.drive_c = self.prefix / "drive_c"
        self.tools_dir = self.drive_c / "tools"
        self.log = open(self.tmp / "session.log", "ab")
        self.display = ""
        self.xvfb = None
        self.wineserver = None

    # ---- life cycle -------------------------------------------------------------------
    def __enter__(self) -> "WineDesktop":
        try:
            self.open()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def open(self):
        started = time.monotonic()
        self.xvfb, self.display = start_xvfb(self.log, self.screen_size)
        self._procs.append(self.xvfb)
        if self.window_manager:
            self._procs.append(start_openbox(self.display, self.log, self.timeout))
        reg = self.tmp / "session.reg"
        reg.write_text(self.registry())
        # -x: the session log shows each step, so a failing one is named in the error below.
        made = subprocess.run(["bash", "-x", str(WINEPREFIX_SH), str(self.prefix), self.lang, "--dpi", str(self.dpi),
                               "--template", str(template_prefix(self.arch)), "--reg", str(reg)],
                              stdout=self.log, stderr=self.log)
        if made.returncode != 0:
            raise HarnessError(f"wineprefix.sh ended with {made.returncode}; the session log ends: {self.log_tail()!r}")
        self.tools_dir.mkdir(parents=True, exist_ok=True)
        for name in self.tools():
            shutil.copy2(build_tool(name, self.arch), self.tools_dir / f"{name}.exe")
        # -f keeps it in the foreground so that its pid is ours; -p keeps it alive between
        # programs, which saves a server start on every launch.
        self.wineserver = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdout=self.log,
                                           stderr=self.log, start_new_session=True, preexec_fn=die_with_parent)
        self._procs.append(self.wineserver)
        self.code_page()  # starts the prefix's services now rather than in the first test
        # And the desktop (explorer), from a quick 64-bit program, so that the program
        # under test, whose i386 code is emulated, does not start it under its own clock.
        self.windows("Form1")
        self.setup_seconds = time.monotonic() - started

    def registry(self) -> str:
        """The .reg text the prefix is given for this session."""
        return "Windows Registry Editor Version 5.00\n" if self.window_manager else DESKTOP_REG

    def tools(self) -> list[str]:
        """The test tools copied into C:\\tools."""
        return ["boxprobe"]

    def close(self):
        for app in self.apps:
            app.kill()
        if self.wineserver is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=self.log, stderr=self.log)
        stop(self._procs, 5)
        self._procs.clear()
        self.log.close()
        if not os.environ.get("STAGEMENU_E2E_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    @property
    def env(self) -> dict:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_"))}
        debug = os.environ.get("STAGEMENU_E2E_WINEDEBUG", "-all,err+all,+debugstr")
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG=debug, DISPLAY=self.display, LANG=self.lang,
                   LC_ALL=self.lang, WINEDLLOVERRIDES=WINE_DLL_OVERRIDES)
        return env

    # ---- programs ---------------------------------------------------------------------
    def start(self, exe: str | Path, args=(), cwd: Path | None = None, title: str = "Form1") -> App:
        """Starts exe once and waits until its window is visible.
        A program that ends first fails the test with what it and Wine said meanwhile:
        bench/trace.sh found no early exit in 99 starts each of StageMenu and a bare
        window natively, nor in 44 each under qemu-user, so none is excused as the
        machine's, and none is started twice."""
        exe = Path(exe)
        if not exe.is_file():
            raise HarnessError(f"no program at {exe}: build it first")
        started = time.monotonic()
        arch = pe_arch(exe)
        if arch == "i686":
            ensure_i386()
        self.timeout = max(self.timeout, default_timeout(arch))
        log_offset = self.log_offset()
        proc = subprocess.Popen([*wine_command(arch), str(exe), *args], env=self.env,
                                cwd=cwd or self.drive_c, stdin=subprocess.DEVNULL,
                                stdout=self.log, stderr=self.log, start_new_session=True)
        app = App(self, proc, title, log_offset)
        self.apps.append(app)
        app.wid = poll(f'the visible window "{title}" of {exe.name}', app._find_window, self.timeout)
        app.startup_seconds = time.monotonic() - started
        return app

    def log_tail(self, size: int = 1500) -> str:
        """The end of what Xvfb, the Wine server and the programs wrote, for a failure's message."""
        self.log.flush()
        data = (self.tmp / "session.log").read_bytes()
        return data[-size:].decode("utf-8", errors="replace")

    def wine_run(self, windows_exe: str, *args: str, timeout: float | None = None) -> str:
        """Runs a console program of the prefix to its end and returns its stdout; one that
        ends with another code than 0 fails the test with what it printed."""
        code, out = self._wine_run(windows_exe, *args, timeout=timeout)
        if code != 0:
            raise HarnessError(f"{windows_exe} {list(args)} ended with {code} and printed {out!r}")
        return out

    def _wine_run(self, windows_exe: str, *args: str, timeout: float | None = None) -> tuple[int, str]:
        # stdout goes to a file, not a pipe: the first program of a prefix starts services
        # and explorer, which inherit its handles and would hold a pipe open for good.
        with tempfile.TemporaryFile(dir=self.tmp) as out:
            done = subprocess.run([*wine_command(self.arch), windows_exe, *args], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=self.log, timeout=timeout or self.timeout)
            out.seek(0)
            return done.returncode, out.read().decode("utf-8", "replace")

    def log_offset(self) -> int:
        """Where the session log ends now, for log_since."""
        self.log.flush()
        return (self.tmp / "session.log").stat().st_size

    def log_since(self, offset: int) -> str:
        """What Xvfb, the Wine server and the programs wrote to the session log since offset."""
        self.log.flush()
        with open(self.tmp / "session.log", "rb") as log:
            log.seek(offset)
            return log.read().decode("utf-8", errors="replace")

    def xdotool(self, *args: str) -> str:
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def screenshot(self) -> Image.Image:
        """The whole screen, as RGB."""
        return import_png(self.env, ["-window", "root"])
