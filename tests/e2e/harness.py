"""Drives a Windows program under Wine on a private Xvfb display, as a user would.

A `WineSession` owns one X display, one Wine prefix (with the ".swf" stand-in
registered) and one persistent wineserver; `session.start(exe)` returns an `App`
for the program's "Form1" window. Everything a session starts it ends by pid.

    with WineSession(lang="ja_JP.UTF-8") as s:
        app = s.start()                      # StageMenu.exe, or any exe
        app.click(50, 250)                   # client coordinates
        assert s.wait_launches(1)[0]["show"] == 3

Environment:
    STAGEMENU_EXE           the program (default build/windows/StageMenu.exe)
    STAGEMENU_E2E_TIMEOUT   seconds to wait for a window or a box (default: 60, or
                            600 where i386 code runs emulated by qemu-user)
    STAGEMENU_E2E_KEEP      keep the session's temp folder (prefix, logs) after the end
    STAGEMENU_E2E_WINEDEBUG Wine's debug channels for the session log (default: errors and
                            what programs send to a debugger; Wine 8 logs OutputDebugStringA only)
"""

from __future__ import annotations

import contextlib
import fcntl
import io
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from PIL import Image

REPO = Path(__file__).resolve().parents[2]
TOOLS_SRC = Path(__file__).resolve().parent / "tools"
WINEPREFIX_SH = REPO / "scripts" / "wineprefix.sh"
DEFAULT_EXE = REPO / "build" / "windows" / "StageMenu.exe"

BASE_FOLDER = "c:\\もくもくナイト\\もくもくナイト（ゲーム）.files"
# Picture → path under BASE_FOLDER that its click opens.
STAGES = {
    "Image1": "\\もくもくナイトるぴ【１のだん】_files\\tobi1.swf",
    "Image2": "\\もくもくナイトるぴ【２のだん】_files\\tobi2.swf",
    "Image3": "\\もくもくナイトるぴ【３のだん】_files\\tobi3.swf",
    "Image4": "\\もくもくナイトるぴ【４のだん】_files\\tobi4.swf",
    "Image5": "\\もくもくナイトるぴ【５のだん】_files\\tobi5.swf",
    "Image6": "\\もくもくナイトるぴ【２～５の段まとめ】_files\\tobi-a2-5.swf",
    "Image8": "\\もくもくナイトるぴ【６のだん】_files\\tobi6.swf",
    "Image9": "\\もくもくナイトるぴ【７のだん】_files\\tobi7.swf",
    "Image10": "\\もくもくナイトるぴ【８のだん】_files\\tobi8.swf",
    "Image11": "\\もくもくナイトるぴ【９のだん】_files\\tobi9.swf",
    "Image12": "\\もくもくナイトるぴ【６～９の段まとめ】_files\\tobi-b6-9.swf",
    "Image13": "\\もくもくナイトるぴ【ぽん川道場】_files\\tobi-c-ALL.swf",
    "Image14": "\\もくもくナイトるぴ【雷丸＜最終ステージ＞】_files\\tobi-d-Last.swf",
}
FAILED_TEXT = "起動に失敗しました"
ERROR_CAPTION = "エラー"
CODE_PAGES = {"C.UTF-8": 1252, "ja_JP.UTF-8": 932}

PE_MACHINES = {0x14C: "i686", 0x8664: "x86_64"}
COMPILERS = {"i686": "i686-w64-mingw32-gcc", "x86_64": "x86_64-w64-mingw32-gcc"}
# -municode: the tools use wmain/wWinMain. -mwindows: no console window for GUI tools.
TOOLS = {
    "recorder": (["recorder.c"], ["-mwindows"], ["-lgdi32"]),
    "boxprobe": (["boxprobe.c"], [], ["-lgdi32"]),
    "fake_stagemenu": (["fake_stagemenu.c"], ["-mwindows"], ["-lole32", "-lshell32", "-lgdi32"]),
    "dpichange": (["dpichange.c"], [], []),
    "procstats": (["procstats.c"], [], ["-lpsapi", "-lntdll"]),
    "textprobe": (["textprobe.c"], [], ["-lgdi32"]),
}
WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"


class HarnessError(AssertionError):
    """A step of the harness did not happen in time or failed; the message says which."""


def i386_emulated() -> bool:
    """True when i386 programs (the 32-bit Wine loader) run through qemu-user binfmt."""
    for entry in Path("/proc/sys/fs/binfmt_misc").glob("*"):
        with contextlib.suppress(OSError):
            text = entry.read_text()
            if text.startswith("enabled") and "qemu-i386" in text:
                return True
    return False


def ensure_i386():
    """PE32 programs need Wine's i386 loader to start; where the kernel has 32-bit
    emulation off, scripts/qemu-i386-binfmt.sh makes it start through qemu-user."""
    if subprocess.run([WINE32, "--version"], capture_output=True).returncode != 0:
        subprocess.run(["bash", str(REPO / "scripts" / "qemu-i386-binfmt.sh")], check=True)


def default_timeout(exe_arch: str = "x86_64") -> float:
    if os.environ.get("STAGEMENU_E2E_TIMEOUT"):
        return float(os.environ["STAGEMENU_E2E_TIMEOUT"])
    # Under qemu-user every start of an i386 Wine process takes 40-60 s of CPU.
    return 600.0 if exe_arch == "i686" and i386_emulated() else 60.0


def _die_with_parent():
    """preexec_fn: SIGTERM this child when the harness dies, even by SIGKILL, so that a
    killed test run leaves no Xvfb or wineserver behind (the wineserver's end takes the
    prefix's programs with it)."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def pe_arch(exe: Path) -> str:
    """The PE machine of an exe: "i686" or "x86_64"."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    (pe_offset,) = struct.unpack_from("<I", head, 0x3C)
    if head[:2] != b"MZ" or head[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise HarnessError(f"{exe} is not a PE executable")
    (machine,) = struct.unpack_from("<H", head, pe_offset + 4)
    return PE_MACHINES[machine]


def build_tool(name: str, arch: str) -> Path:
    """Compiles the test tool <name> (TOOLS, in tests/e2e/tools) for arch, once."""
    sources, flags, libs = TOOLS[name]
    return compile_tool(name, arch, [TOOLS_SRC / s for s in sources], flags, libs)


def compile_tool(name: str, arch: str, sources: list[Path], flags=(), libs=()) -> Path:
    """Compiles a small Windows tool for arch into build/e2e-tools, rebuilt only when a
    source (or the tools' shared jsonw.h) is newer."""
    out = REPO / "build" / "e2e-tools" / arch / f"{name}.exe"
    inputs = [*sources, TOOLS_SRC / "jsonw.h"]
    if out.exists() and all(out.stat().st_mtime >= p.stat().st_mtime for p in inputs):
        return out
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(f".{os.getpid()}.tmp.exe")  # two test runs may build at once
    cmd = [COMPILERS[arch], "-Wall", "-Wextra", "-Werror", "-O2", "-municode", *flags,
           "-o", str(tmp), *[str(s) for s in sources], *libs]
    subprocess.run(cmd, check=True)
    tmp.replace(out)
    return out


class ExitedEarly(HarnessError):
    """The program ended before the window a test waits for showed."""


def poll(what: str, fn, timeout: float, interval: float = 0.05):
    """Calls fn until it returns something truthy; raises naming `what` after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# This Debian Wine has no preloader: a 64-bit loader's randomly placed heap can lie on the
# page Wine maps at 0x7ffe0000, and that start ends at once ("failed to map the shared user
# data: c0000018"; README, "Wine without its preloader"). Without address randomisation the
# heap follows the loader; the setting is inherited by whatever Wine starts, of either width.
FIXED_LAYOUT = ["setarch", "-R"]
ADDR_NO_RANDOMIZE = 0x0040000  # the personality flag it sets, <linux/personality.h>


def wine_command(exe_arch: str) -> list[str]:
    """How to start a program of exe_arch. /usr/bin/wine always starts the i386 loader
    first; a 64-bit exe goes straight to wine64."""
    return [*FIXED_LAYOUT, WINE64 if exe_arch == "x86_64" else WINE32]


def personality(pid: int) -> int:
    """A Linux process's execution domain and flags, ADDR_NO_RANDOMIZE among them."""
    return int(Path(f"/proc/{pid}/personality").read_text(), 16)


def start_xvfb(log, screen: str = "1600x1200") -> tuple[subprocess.Popen, str]:
    """Starts Xvfb on a free display; -displayfd lets the server pick the number."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{screen}x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
        preexec_fn=_die_with_parent)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                proc.kill()
                raise HarnessError("Xvfb exited before it named its display")
            number += chunk
    return proc, ":" + number.decode().strip()


def template_prefix(arch: str) -> Path:
    """A booted prefix kept in ~/.cache, copied for each session: wineboot -i takes from
    seconds (native) to minutes (i386 parts under qemu-user), a copy well under one."""
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip() or "wine"
    cache = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "stagemenu"
    cache.mkdir(parents=True, exist_ok=True)
    path = cache / f"e2e-template-{arch}-{re.sub(r'[^A-Za-z0-9.]+', '_', version)}"
    with open(cache / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (path / "system.reg").exists():
            ensure_i386()  # so that wineboot also sets up the prefix's 32-bit side
            partial = path.with_name(path.name + ".partial")
            shutil.rmtree(partial, ignore_errors=True)
            subprocess.run(["bash", str(WINEPREFIX_SH), str(partial), "C.UTF-8", "--arch",
                            "win64" if arch == "x86_64" else "win32"], check=True)
            partial.rename(path)
    return path


class WineSession:
    """One display, one prefix, one wineserver. Use as a context manager."""

    def __init__(self, lang: str = "C.UTF-8", dpi: int = 96, arch: str = "x86_64", screen: str = "1600x1200"):
        """lang: "C.UTF-8" (code page 1252) or "ja_JP.UTF-8" (932); dpi: LogPixels;
        arch: of the prefix's tools (recorder, boxprobe), independent of the program's;
        screen: Xvfb's size (Wine keeps a window within the screen: at 144 DPI the 1223x826
        client needs more than 1600x1200)."""
        self.lang, self.dpi, self.arch, self.screen_size = lang, dpi, arch, screen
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
    def __enter__(self) -> "WineSession":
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
        self.probe_exe = build_tool("boxprobe", self.arch)
        recorder = build_tool("recorder", self.arch)
        reg = self.tmp / "swf.reg"
        reg.write_text(SWF_REG)
        subprocess.run(["bash", str(WINEPREFIX_SH), str(self.prefix), self.lang, "--dpi", str(self.dpi),
                        "--template", str(template_prefix(self.arch)), "--reg", str(reg)],
                       check=True, stdout=self.log, stderr=self.log)
        self.tools_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy2(recorder, self.tools_dir / "recorder.exe")
        shutil.copy2(self.probe_exe, self.tools_dir / "boxprobe.exe")
        # -f keeps it in the foreground so that its pid is ours; -p keeps it alive between
        # programs, which saves a server start on every launch.
        self.wineserver = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdout=self.log,
                                           stderr=self.log, start_new_session=True, preexec_fn=_die_with_parent)
        self._procs.append(self.wineserver)
        self.code_page()  # starts the prefix's services now rather than in the first test
        # And the desktop (explorer), from a quick 64-bit program, so that the program
        # under test, whose i386 code is emulated, does not start it under its own clock.
        self.windows("Form1")
        self.setup_seconds = time.monotonic() - started

    def close(self):
        for app in self.apps:
            app.kill()
        if self.wineserver is not None:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=self.log, stderr=self.log)
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self._procs.clear()
        self.log.close()
        if not os.environ.get("STAGEMENU_E2E_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    @property
    def env(self) -> dict:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_"))}
        debug = os.environ.get("STAGEMENU_E2E_WINEDEBUG", "-all,err+all,+debugstr")
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG=debug, DISPLAY=self.display, LANG=self.lang,
                   LC_ALL=self.lang, WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        return env

    def reset(self):
        """Back to the state a test starts from: programs closed (killed if need be), no
        launches logged, the stand-in in its normal mode, no stage files."""
        for app in self.apps:
            app.kill()
        self.apps.clear()
        self.recorder_mode(None)
        for title in ("recorder",):
            self.wine_run("C:\\tools\\boxprobe.exe", "--window", title, "--close")
        self.clear_launches()
        self.remove_stage_files()

    # ---- programs ---------------------------------------------------------------------
    @contextlib.contextmanager
    def painted(self, tools=(), exe: Path | None = None):
        """StageMenu (or exe) started with the named test tools (tests/e2e/tools) in C:\\tools,
        the pointer moved off its window, and its first paint on the screen; ended afterwards."""
        for tool in tools:
            shutil.copy2(build_tool(tool, self.arch), self.tools_dir / f"{tool}.exe")
        app = self.start(exe)
        try:
            app.move_away()
            app.wait_first_paint()
            yield app
        finally:
            app.kill()

    def start(self, exe: str | Path | None = None, args=(), cwd: Path | None = None,
              title: str = "Form1") -> "App":
        """Starts exe (default $STAGEMENU_EXE) once and waits until its window is visible.
        A program that ends first fails the test with what it and Wine said meanwhile:
        bench/trace.sh found no early exit in 99 starts each of StageMenu and a bare
        window natively, nor in 44 each under qemu-user, so none is excused as the
        machine's, and none is started twice."""
        exe = Path(exe or os.environ.get("STAGEMENU_EXE") or DEFAULT_EXE)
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
        return _import_png(self.env, ["-window", "root"])

    # ---- message boxes ----------------------------------------------------------------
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

    # ---- the ".swf" stand-in ----------------------------------------------------------
    @property
    def launches_log(self) -> Path:
        return self.tools_dir / "launches.log"

    def launches(self) -> list[dict]:
        """Every start of the stand-in since the last clear_launches(), oldest first."""
        failed = self.tools_dir / "log-failed.txt"
        if failed.exists():
            raise HarnessError(f"the stand-in could not log a launch: {failed.read_text(errors='replace')}")
        if not self.launches_log.exists():
            return []
        # A recorder may be half-way through its write: only whole lines count.
        complete = self.launches_log.read_text(encoding="utf-8").rpartition("\n")[0]
        return [json.loads(line) for line in complete.splitlines() if line.strip()]

    def wait_launches(self, count: int, timeout: float | None = None) -> list[dict]:
        """Waits until at least count launches are logged, then returns them all."""
        try:
            return poll(f"{count} launch(es) of the .swf program",
                        lambda: (lambda got: got if len(got) >= count else None)(self.launches()),
                        timeout or self.timeout)
        except HarnessError as missing:
            raise HarnessError(f"{missing} (have {len(self.launches())}); {self._state_for_error()}") from None

    def _state_for_error(self) -> str:
        """What is on the desktop and the end of the session log, for a failure's message;
        a probe that fails too is reported, not raised, so the first error stays the one seen."""
        try:
            shown = f"boxes open: {self.boxes()}; Form1: {self.windows('Form1')}"
        except (HarnessError, subprocess.SubprocessError, ValueError) as probe_error:
            shown = f"the probe failed too: {probe_error}"
        return f"{shown}; the session log ends: {self.log_tail()!r}"

    def clear_launches(self):
        self.launches_log.unlink(missing_ok=True)
        (self.tools_dir / "log-failed.txt").unlink(missing_ok=True)

    def recorder_mode(self, mode: str | None, seconds: int = 30):
        """None: exit at once with 0; "fail": exit with 1; "linger": keep a window for seconds."""
        for name in ("fail", "linger"):
            (self.tools_dir / name).unlink(missing_ok=True)
        if mode == "linger":
            (self.tools_dir / "linger").write_text(str(seconds))
        elif mode == "fail":
            (self.tools_dir / "fail").write_text("1")
        elif mode is not None:
            raise ValueError(mode)

    @contextlib.contextmanager
    def recorder_missing(self):
        """The association stays registered but its program is gone (ShellExecute gives 2)."""
        exe = self.tools_dir / "recorder.exe"
        away = self.tools_dir / "recorder.exe.away"
        exe.rename(away)
        try:
            yield
        finally:
            away.rename(exe)

    @contextlib.contextmanager
    def swf_unregistered(self):
        """No program is registered for ".swf" (ShellExecute gives 31)."""
        self.wine_run("reg", "delete", "HKCR\\.swf", "/f")
        try:
            yield
        finally:
            # Put it back, and check: a later test's launch depends on it. (40 rounds of
            # delete, add and query in one session never found it missing.)
            self.wine_run("reg", "add", "HKCR\\.swf", "/ve", "/d", SWF_PROGID, "/f")
            found = self.wine_run("reg", "query", "HKCR\\.swf", "/ve")
            if SWF_PROGID not in found:
                raise HarnessError(f'".swf" is not registered again: reg query says {found!r}')

    # ---- stage files ------------------------------------------------------------------
    def unix_path(self, windows_path: str) -> Path:
        drive, _, rest = windows_path.partition(":")
        if drive.lower() != "c":
            raise ValueError(windows_path)
        return self.drive_c.joinpath(*[p for p in rest.split("\\") if p])

    def make_stage_files(self, pictures=None) -> list[Path]:
        """Creates the stage files (all, or those of the named pictures) as small files."""
        made = []
        for picture in pictures or STAGES:
            path = self.unix_path(BASE_FOLDER + STAGES[picture])
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"FWS\x09stand-in stage")
            made.append(path)
        return made

    def remove_stage_files(self):
        """Removes the whole base folder tree, starting from C:\\もくもくナイト."""
        shutil.rmtree(self.unix_path(BASE_FOLDER).parent, ignore_errors=True)


SWF_PROGID = "StageMenuTest.swf"
# Managed=N: with no window manager, Wine waits 2 s for each managed window to be
# withdrawn when it is hidden ("wait_for_withdrawn_state ... wait timed out").
SWF_REG = f"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"

[HKEY_CLASSES_ROOT\\.swf]
@="{SWF_PROGID}"

[HKEY_CLASSES_ROOT\\{SWF_PROGID}\\shell\\open\\command]
@="\\"C:\\\\tools\\\\recorder.exe\\" \\"%1\\""
"""


def _import_png(env: dict, args: list[str]) -> Image.Image:
    png = subprocess.run(["import", "-silent", *args, "png:-"], env=env, check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGB")


class App:
    """A started program and its top-level window. The session's prefix runs windows
    unmanaged, so Wine draws the frame itself and the X window is the whole window; the
    client area's place comes from Windows (boxprobe --window), checked against X."""

    def __init__(self, session: WineSession, proc: subprocess.Popen, title: str, log_offset: int = 0):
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
        return _import_png(self.session.env, ["-window", "root", "-crop", f"{w}x{h}+{x}+{y}"])

    def object_counts(self) -> dict:
        """The GDI and USER objects the program holds, as StageMenu_faults.exe started with
        STAGEMENU_COUNT_OBJECTS tells them when asked (its tests/e2e/fault/object_counts.cpp
        says what each count covers): {"gdi": N, "user": M}."""
        told = len(self._object_count_lines())
        self.session.wine_run("C:\\tools\\boxprobe.exe", "--window", self.title, "--post", "StageMenu.CountObjects")
        line = poll("the program's object counts", lambda: self._object_count_lines()[told:], self.session.timeout)[0]
        return {name: int(value) for name, value in re.findall(r"(gdi|user)=(\d+)", line)}

    def _object_count_lines(self) -> list[str]:
        return [s for s in self.debug_output() if s.startswith("StageMenu objects: ")]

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

    def wait_first_paint(self) -> "App":
        """Waits until the client area shows anything but black: the window is mapped
        before it is first painted."""
        poll("the first paint", lambda: self.screenshot().getbbox(), self.session.timeout)
        return self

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
