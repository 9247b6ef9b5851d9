"""StageMenu's own fixtures on a Wine desktop: where its stages are, what its box says,
a stand-in program registered for ".swf" that logs every start (harness/tools/recorder.c),
and stage files made and removed.

    with StageMenuDesktop(lang="ja_JP.UTF-8") as s:
        app = s.start()                      # StageMenu.exe
        app.click(50, 250)                   # client coordinates
        assert s.wait_launches(1)[0]["show"] == 3
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

from .host import REPO, HarnessError, poll
from .wine_desktop import WineDesktop
from .win_tools import build_tool
from .x_app import App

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

SWF_PROGID = "StageMenuTest.swf"
# The stand-in's registration for ".swf", as a program's installer would write it.
SWF_REG = f"""
[HKEY_CLASSES_ROOT\\.swf]
@="{SWF_PROGID}"

[HKEY_CLASSES_ROOT\\{SWF_PROGID}\\shell\\open\\command]
@="\\"C:\\\\tools\\\\recorder.exe\\" \\"%1\\""
"""


class StageMenuDesktop(WineDesktop):
    """A Wine desktop set up for StageMenu: the stand-in registered for ".swf"."""

    def registry(self) -> str:
        return super().registry() + SWF_REG

    def tools(self) -> list[str]:
        return [*super().tools(), "recorder"]

    def start(self, exe: str | Path | None = None, args=(), cwd: Path | None = None, title: str = "Form1") -> App:
        """Starts exe (default $STAGEMENU_EXE, else the build's StageMenu.exe); see WineDesktop.start."""
        return super().start(exe or os.environ.get("STAGEMENU_EXE") or DEFAULT_EXE, args, cwd, title)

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
        """StageMenu (or exe) started with the named test tools (harness/tools) in C:\\tools,
        the pointer moved off its window, and painted on the screen; ended afterwards."""
        for tool in tools:
            shutil.copy2(build_tool(tool, self.arch), self.tools_dir / f"{tool}.exe")
        app = self.start(exe)
        try:
            app.move_away()
            app.wait_painted()
            yield app
        finally:
            app.kill()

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

    def stand_ins_running(self) -> list[int]:
        """The stand-ins started in this session's prefix that still run: each ends once it has
        logged its start (unless told to linger)."""
        prefix = f"WINEPREFIX={self.prefix}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and b"recorder.exe" in (entry / "cmdline").read_bytes() and \
                        prefix in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:  # ended meanwhile, or another account's
                continue
        return found

    def settle(self, app, picture: str, point: tuple[int, int]) -> tuple[list[dict], list[dict]]:
        """What the clicks so far did, on any machine: the launches other than a last click's
        (on picture, at point), and the boxes. The program handles input in order on its one
        thread, so once that click has launched its stage, every earlier click has been
        handled, however slowly the program's code runs (under qemu-user, tens of times
        slower). A box an earlier click opened keeps that click from the window, and shows."""
        self.make_stage_files([picture])
        before = len(self.launches())
        app.click(*point)
        poll("the last click's launch, or a box", lambda: self.boxes() or len(self.launches()) > before,
             self.timeout)
        launches = self.settled_launches()
        boxes = self.boxes()
        path = BASE_FOLDER + STAGES[picture]
        last = max((i for i, got in enumerate(launches) if got["path"] == path), default=None)
        if last is not None and last >= before:
            del launches[last]
        return launches, boxes

    def settled_launches(self) -> list[dict]:
        """Every launch, once each stand-in started so far has logged and ended: with the
        program's clicks handled (a later click's launch seen), nothing more can come."""
        poll("the stand-ins to log and end", lambda: not self.stand_ins_running(), self.timeout)
        return self.launches()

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


def object_counts(app: App) -> dict:
    """The GDI and USER objects the program holds, as StageMenu_faults.exe started with
    STAGEMENU_COUNT_OBJECTS tells them when asked (its tests/e2e/fault/object_counts.cpp
    says what each count covers): {"gdi": N, "user": M}."""
    def lines() -> list[str]:
        return [s for s in app.debug_output() if s.startswith("StageMenu objects: ")]
    told = len(lines())
    app.session.wine_run("C:\\tools\\boxprobe.exe", "--window", app.title, "--post", "StageMenu.CountObjects")
    line = poll("the program's object counts", lambda: lines()[told:], app.session.timeout)[0]
    return {name: int(value) for name, value in re.findall(r"(gdi|user)=(\d+)", line)}
