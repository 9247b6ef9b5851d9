#!/usr/bin/python3
"""A start where nothing changed, step by step: scripts/run.sh started as a menu entry starts
it (a display set, the packages, the build and the prefix all in place), to StageMenu's window
painted on the screen, median of N starts, each with a cold wineserver (as a start some time
after the last one has).

    python3 -m bench.unchanged_start [--runs N]      (from the repository's root)

run.sh runs under bash's trace with a time stamp on each of its commands, so each step is
timed as run.sh itself runs it: set-up's check (scripts/setup.sh --run), the build's up-to-date
check, the prefix's settings check, and Wine's start to the window painted (its pixels read
back through Xlib until they equal the finished window's, captured at a settled first start).
A private Xvfb display, prefix and config folder; the build is the checkout's own. Target: the
whole start ≤ 1 s on 8 cores where 32-bit code is native."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from Xlib import X, display as xdisplay  # Debian's python3-xlib

REPO = Path(__file__).resolve().parents[1]
from harness.display import start_xvfb  # noqa: E402
from harness.host import WINE_DLL_OVERRIDES  # noqa: E402

RUN_SH = REPO / "scripts" / "run.sh"
# run.sh's commands that begin each step, as bash's trace shows them.
STEPS = [
    ("start of bash and the arguments", None),
    ("set-up's check (setup.sh --run)", re.compile(r"bash scripts/setup\.sh --run")),
    ("the build's up-to-date check", re.compile(r"build_stagemenu |cmake --build --preset windows")),
    ("the prefix's settings check", re.compile(r"prepare_prefix ")),
    ("Wine's start to the window painted", re.compile(r"setarch -R wine \S*StageMenu\.exe")),
]


class Screen:
    def __init__(self, name: str):
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root

    def window(self, name: str):
        """The mapped top-level window of that name, or None."""
        for child in self.root.query_tree().children:
            try:
                if child.get_wm_name() == name and child.get_attributes().map_state == X.IsViewable:
                    return child
            except Exception:  # noqa: BLE001 - a window that went away meanwhile
                continue
        return None

    def pixels(self, window) -> bytes:
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return self.root.get_image(-origin.x, -origin.y, geometry.width, geometry.height, X.ZPixmap,
                                   0xFFFFFFFF).data


def trace_times(trace: Path) -> list[tuple[float, str]]:
    lines = []
    for line in trace.read_text(errors="replace").splitlines():
        if m := re.match(r"^\++(\d+\.\d+) (.*)", line):
            lines.append((float(m.group(1)), m.group(2)))
    return lines


def start(env, trace: Path, screen: Screen, finished: bytes | None, timeout=60):
    """One run.sh; returns (its start time, trace path, when the window equalled finished, the pixels)."""
    with open(trace, "w") as out:
        started = time.time()
        # (bash takes no PS4 from the environment when run by root: it is set inside)
        proc = subprocess.Popen(["bash", "-c", 'PS4="+\\${EPOCHREALTIME} "; set -x; . "$0"', str(RUN_SH)],
                                env={**env, "BASH_XTRACEFD": str(out.fileno())},
                                pass_fds=(out.fileno(),), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, cwd=REPO)
    deadline = time.monotonic() + timeout
    window, shown = None, None
    while time.monotonic() < deadline:
        window = window or screen.window("Form1")
        if window is not None:
            try:
                shown = screen.pixels(window)
            except Exception:  # noqa: BLE001 - not yet of its final size
                shown = None
            if shown is not None and (finished is None or shown == finished):
                return proc, started, time.time(), shown
        time.sleep(0.002)
    proc.kill()
    raise SystemExit("bench: StageMenu's window was not painted within 60 s")


def settle(screen: Screen, window_pixels: bytes) -> bytes:
    """The finished window: what it shows once two reads a second apart are alike."""
    window = screen.window("Form1")
    previous = window_pixels
    while True:
        time.sleep(1)
        now = screen.pixels(window)
        if now == previous and any(now):
            return now
        previous = now


def end(env, proc):
    subprocess.run(["wineserver", "-k"], env=env)
    proc.wait(30)
    subprocess.run(["wineserver", "-w"], env=env)


def steps_of(started: float, painted: float, trace: Path) -> list[float]:
    times = trace_times(trace)
    marks = [started]
    for _, pattern in STEPS[1:]:
        marks.append(next(t for t, text in times if pattern.search(text)))
    marks.append(painted)
    return [(b - a) * 1000 for a, b in zip(marks, marks[1:])]


def wine_floor(env, runs: int) -> list[float]:
    """Wine's own cold start in the same prefix, for reference: a 32-bit console program that
    does nothing (cmd /c exit), from a cold wineserver, in ms. It is named by its full path, as
    run.sh names what it boots with: a bare name goes through start.exe, which looks it up
    with shell32 (about 0.1 s more)."""
    env = {**env, "WINEPREFIX": env["STAGEMENU_PREFIX"], "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": WINE_DLL_OVERRIDES}
    costs = []
    for _ in range(runs):
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)
        started = time.monotonic()
        subprocess.run(["setarch", "-R", "wine", r"C:\windows\system32\cmd.exe", "/c", "exit"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        costs.append((time.monotonic() - started) * 1000)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    return costs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    scratch = Path(tempfile.mkdtemp(prefix="stagemenu-bench-start-"))
    log = open(scratch / "xvfb.log", "wb")
    xvfb, name = start_xvfb(log)
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "STAGEMENU_", "XDG_"))}
        env.update(DISPLAY=name, STAGEMENU_PREFIX=str(scratch / "prefix"), XDG_CONFIG_HOME=str(scratch / "config"),
                   LANG="C.UTF-8")
        env.pop("LC_ALL", None)
        screen = Screen(name)
        # The first start sets the prefix up; its settled window is the finished picture.
        proc, _, _, shown = start(env, scratch / "trace-0", screen, None, timeout=600)
        finished = settle(screen, shown)
        end({**env, "WINEPREFIX": str(scratch / "prefix")}, proc)
        results, totals = [], []
        for run in range(1, args.runs + 1):
            proc, started, painted, _ = start(env, scratch / f"trace-{run}", screen, finished)
            results.append(steps_of(started, painted, scratch / f"trace-{run}"))
            totals.append((painted - started) * 1000)
            end({**env, "WINEPREFIX": str(scratch / "prefix")}, proc)
        floor = wine_floor(env, args.runs)
        load = os.getloadavg()
        print(f"\nA start where nothing changed: run.sh to StageMenu's painted window, median of {args.runs} "
              f"starts, load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {os.cpu_count()} cores\n")
        print("| step | median | range |\n|---|---|---|")
        for (label, _), costs in zip(STEPS, zip(*results)):
            print(f"| {label} | {statistics.median(costs):.0f} ms | {min(costs):.0f}–{max(costs):.0f} ms |")
        print(f"| **whole start** | **{statistics.median(totals):.0f} ms** | {min(totals):.0f}–{max(totals):.0f} ms |")
        print(f"| for reference, Wine's own cold start (`wine C:\\windows\\system32\\cmd.exe /c exit`, same prefix) | {statistics.median(floor):.0f} ms "
              f"| {min(floor):.0f}–{max(floor):.0f} ms |")
    finally:
        xvfb.terminate()
        xvfb.wait()
        log.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
