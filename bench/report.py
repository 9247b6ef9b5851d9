"""Measures StageMenu against its floors and prints one table. Never fails:
a figure that cannot be measured is reported as such.

    /usr/bin/python3 -m bench.report [--runs N] [--accounting]      (from the repository's root)

Each timed figure is the median of N runs of each program, alternating A B A B,
because these machines are noisy. Start-up is timed from Python's start of the Wine
loader (the screen read through Xlib), and from the creation of the process inside
Wine (bench/creation_probe.c, the screen read through GDI) read two ways in the same
rounds: a row per poll without pause, and the fair reading, a few pixels on a fixed
4 ms schedule with the whole area compared once, each with its resolution. The step-log
builds (forms/win32/startup_steps.h) give the steps with nothing polling, and once more
read finely, how long after the first paint the screen showed it."""
import argparse
import collections
import json
import re
import shutil
import statistics
import subprocess
import time
from pathlib import Path

import harness
from harness import layout_model

ROOT = Path(__file__).resolve().parents[1]

PRODUCT = ROOT / "build/windows/StageMenu.exe"
BARE = ROOT / "build/windows/bench_bare_window.exe"
# The same sources built for 64-bit Windows: here Wine runs 64-bit code natively and
# emulates i386 code (qemu-user), so only this pair times start-up at native speed.
PRODUCT64 = ROOT / "build/bench64/StageMenu.exe"
BARE64 = ROOT / "build/bench64/bench_bare_window.exe"
STEP_BUILDS = {"64-bit": (ROOT / "build/bench64/StageMenu_steps.exe", ROOT / "build/bench64/bench_bare_window_steps.exe"),
               "32-bit": (ROOT / "build/windows/StageMenu_steps.exe", ROOT / "build/windows/bench_bare_window_steps.exe")}
CREATION_PROBE_SOURCE = ROOT / "bench/creation_probe.c"
REPAINT = ROOT / "build/windows/bench_repaint.exe"
STARTUP_WORK = ROOT / "build/bench/bench_startup_work"
PICTURES = sorted((ROOT / "pictures").glob("Image*.jpg"))
# The fair reading polls these pictures' centres (spread over the window, none black, so
# that with one whole-area read they decide StageMenu's finished state), and the bare
# window's pixels at the same places.
POLLED_PICTURES = ("Image1", "Image14", "Image6")
POLL_EVERY_MS = 4


def picture_centres(names=POLLED_PICTURES) -> list[tuple[int, int]]:
    """Client coordinates of each named picture's centre, from the stored layout."""
    return [layout_model.centre(name) for name in names]


def instructions(cmd):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *cmd],
                         capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", out.stderr)
    if not found:
        raise RuntimeError(out.stderr[-400:])
    return int(found.group(1))


def own_startup_work():
    """Instructions for our whole start-up work, against djpeg decoding each picture
    (each djpeg run also counts its own process start, so the floor is generous)."""
    ours = instructions([str(STARTUP_WORK)])
    floor = sum(instructions(["djpeg", "-outfile", "/dev/null", str(p)]) for p in PICTURES)
    return ours, floor


class Screen:
    """Reads a part of the X screen in one request (a few milliseconds), so that the
    moment a window is fully painted is seen to within a poll, not a process start."""

    def __init__(self, display: str):
        from Xlib import X, display as xdisplay  # Debian's python3-xlib
        self._format = X.ZPixmap
        self._display = xdisplay.Display(display)
        self._root = self._display.screen().root

    def blank(self):
        """Grey where no window is, so that a black window is not taken as painted
        before it is there."""
        self._root.change_attributes(background_pixel=0x808080)
        self._root.clear_area()
        self._display.sync()

    def grab(self, region) -> bytes:
        x, y, w, h = region
        return self._root.get_image(x, y, w, h, self._format, 0xFFFFFFFF).data

    def close(self):
        self._display.close()


def settled(session, exe):
    """Starts exe, lets it settle, and returns its client region and what it shows there."""
    app = session.start(exe)
    time.sleep(3)
    region = app.geometry()
    screen = Screen(session.display)
    reference = screen.grab(region)
    screen.close()
    app.kill()
    return region, reference


def time_to_painted(session, exe, region, reference):
    """Seconds from process start until the client region shows `reference`, and the
    peak working set then."""
    screen = Screen(session.display)
    screen.blank()
    started = time.monotonic()
    proc = subprocess.Popen([*harness.wine_command(harness.pe_arch(exe)), str(exe)], env=session.env,
                            cwd=session.drive_c, stdin=subprocess.DEVNULL, stdout=session.log,
                            stderr=session.log, start_new_session=True)
    app = harness.App(session, proc, "Form1")
    x, y, w, h = region
    row = h * 3 // 4  # a row through pictures and text: cheap to read, so read often
    reference_row = reference[row * len(reference) // h:(row + 1) * len(reference) // h]

    def finished():
        return screen.grab((x, y + row, w, 1)) == reference_row and screen.grab(region) == reference

    try:
        harness.poll("the finished picture", finished, 600, 0.002)
        elapsed = time.monotonic() - started
        app.wid = app._find_window_quiet()
        stats = json.loads(session.wine_run("C:\\tools\\procstats.exe", str(app.info()["pid"])))
    finally:
        screen.close()
        app.kill()
    return elapsed, stats.get("peak_working_set", 0)


def alternate(session, product, bare, runs):
    """Start-up seconds and peak working sets of product and bare, A B A B ..."""
    references = {exe: settled(session, exe) for exe in (product, bare)}
    times = {"product": [], "bare": []}
    memory = {"product": [], "bare": []}
    for _ in range(runs):
        for key, exe in (("product", product), ("bare", bare)):
            seconds, peak = time_to_painted(session, exe, *references[exe])
            times[key].append(seconds)
            memory[key].append(peak)
    return times, memory


def startup_and_memory(runs):
    with harness.StageMenuDesktop() as session:
        shutil.copy2(harness.build_tool("procstats", session.arch), session.tools_dir / "procstats.exe")
        pairs = {"32-bit product": alternate(session, PRODUCT, BARE, runs)}
        if PRODUCT64.exists() and BARE64.exists():
            pairs["64-bit build"] = alternate(session, PRODUCT64, BARE64, runs)
        probe = CreationProbe(session)
        created = {"32-bit product": creation_pair(probe, PRODUCT, BARE, runs)}
        if PRODUCT64.exists() and BARE64.exists():
            created["64-bit build"] = creation_pair(probe, PRODUCT64, BARE64, runs)
        steps = {kind: steps_pair(probe, product, bare, runs)
                 for kind, (product, bare) in STEP_BUILDS.items() if product.exists() and bare.exists()}
        repaint = json.loads(subprocess.run([*harness.wine_command("i686"), str(REPAINT)], env=session.env, capture_output=True,
                                            text=True, timeout=1200).stdout or "{}")
    return pairs, created, steps, repaint


def build_creation_probe() -> Path:
    """The creation probe, built as the harness builds its tools (64-bit: it starts at native speed)."""
    return harness.compile_tool("creation_probe", "x86_64", [CREATION_PROBE_SOURCE], libs=["-lgdi32", "-lpsapi"])


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


class CreationProbe:
    """Runs bench/creation_probe.c in the session: start-up timed from CreateProcessW."""

    def __init__(self, session):
        self.session = session
        shutil.copy2(build_creation_probe(), session.tools_dir / "creation_probe.exe")
        self.screen = Screen(session.display)
        self.steps_file = session.drive_c / "steps.txt"

    def _run(self, *args, env=None):
        out = subprocess.run([*harness.wine_command("x86_64"), "C:\\tools\\creation_probe.exe", *args], env=env or self.session.env,
                             cwd=self.session.drive_c, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=120)
        result = json.loads(out.stdout or "{}")
        if not result.get("ok"):
            raise RuntimeError(f"creation probe {args}: {out.stdout.strip()} {out.stderr[-300:]}")
        return result

    def settle(self, exe: Path) -> str:
        """Keeps what exe shows after 3 s, as the finished picture."""
        self.screen.blank()
        reference = f"C:\\tools\\{exe.parent.name}_{exe.stem}.ref"
        self._run("--settle", "3000", "--save", reference, windows_path(exe))
        return reference

    def time(self, exe: Path, reference: str) -> dict:
        """One start: milliseconds from creation to window, visible and painted."""
        self.screen.blank()
        return self._run("--reference", reference, windows_path(exe))

    def time_points(self, exe: Path, reference: str, points, every_ms: int = POLL_EVERY_MS, env=None) -> dict:
        """One start, read finely: a few pixels every every_ms, the whole area confirmed once."""
        self.screen.blank()
        return self._run("--reference", reference, "--points", ";".join(f"{x},{y}" for x, y in points),
                         "--every", str(every_ms), windows_path(exe), env=env)

    def seen_after_paint(self, exe: Path, reference: str, points) -> float:
        """One start of a step-log build read finely: milliseconds from the end of its first
        paint (its own step log) to the poll that saw the finished picture, which ties the
        step log to the screen."""
        self.steps_file.unlink(missing_ok=True)
        result = self.time_points(exe, reference, points, env={**self.session.env, "STAGEMENU_STEP_LOG": "C:\\steps.txt"})
        return result["painted_ms"] - self._read_steps(result)["paint ended"]

    def _read_steps(self, result, memory=False) -> dict:
        steps = {}
        for line in self.steps_file.read_text().splitlines() if self.steps_file.exists() else []:
            qpc, working_set, name = line.split(" ", 2)
            ms = (int(qpc) - result["created_qpc"]) * 1000 / result["qpc_frequency"]
            steps.setdefault(name, int(working_set) if memory else ms)
        return steps

    def steps(self, exe: Path, memory: bool = False) -> dict:
        """One start of a step-log build, nothing polling meanwhile: each step it logged,
        in milliseconds from its process's creation, or with memory, the working set in
        bytes at that step (reading it costs a system call per step, so not both)."""
        self.screen.blank()
        self.steps_file.unlink(missing_ok=True)
        env = {**self.session.env, "STAGEMENU_STEP_LOG": "C:\\steps.txt"}
        if memory:
            env["STAGEMENU_STEP_MEMORY"] = "1"
        return self._read_steps(self._run("--run", "1500", windows_path(exe), env=env), memory)


def creation_pair(probe, product, bare, runs):
    """Both readings of product and bare, A B A B ..., each round reading the four ways:
    {"row": {"product": [...], "bare": [...]}, "points": {...}}."""
    references = {exe: probe.settle(exe) for exe in (product, bare)}
    points = picture_centres()
    results = {method: {"product": [], "bare": []} for method in ("row", "points")}
    for _ in range(runs):
        for key, exe in (("product", product), ("bare", bare)):
            results["row"][key].append(probe.time(exe, references[exe]))
        for key, exe in (("product", product), ("bare", bare)):
            results["points"][key].append(probe.time_points(exe, references[exe], points))
    return results


def steps_pair(probe, product, bare, runs):
    """Step logs of product and bare, A B A B ..., and then, read finely, how long after
    each one's first paint the screen showed it: {"product": [...], "bare": [...], "seen": {...}}."""
    results = {"product": [], "bare": []}
    for _ in range(runs):
        for key, exe in (("product", product), ("bare", bare)):
            results[key].append(probe.steps(exe))
    references = {exe: probe.settle(exe) for exe in (product, bare)}
    points = picture_centres()
    results["seen"] = {"product": [], "bare": []}
    for _ in range(max(3, runs // 2)):
        for key, exe in (("product", product), ("bare", bare)):
            results["seen"][key].append(probe.seen_after_paint(exe, references[exe], points))
    return results


def median_steps(results) -> dict:
    """Each step's median milliseconds from creation, in the order the program reached them."""
    merged = collections.defaultdict(list)
    for steps in results:
        for name, ms in steps.items():
            merged[name].append(ms)
    return dict(sorted(((k, statistics.median(v)) for k, v in merged.items()), key=lambda kv: kv[1]))


def median_durations(results) -> dict:
    """Each step's median time since the step before it in the same run: steadier than the
    difference of two medians when the whole start-up varies from run to run."""
    merged = collections.defaultdict(list)
    for steps in results:
        previous = 0.0
        for name, ms in sorted(steps.items(), key=lambda kv: kv[1]):
            merged[name].append(ms - previous)
            previous = ms
    return {name: statistics.median(v) for name, v in merged.items()}


def print_steps(kind, results):
    """Both programs' steps side by side, each with its median time since the step before."""
    print(f"\nStart-up steps ({kind}, step-log builds): milliseconds from process creation, nothing polling, "
          f"median of {len(results['product'])} alternating runs; in brackets, the median time since the step before\n")
    print("| step | StageMenu | bare window |\n|---|---|---|")
    product, bare = median_steps(results["product"]), median_steps(results["bare"])
    durations = {"product": median_durations(results["product"]), "bare": median_durations(results["bare"])}
    for name in sorted(product.keys() | bare.keys(), key=lambda n: product.get(n, bare.get(n))):
        cells = [f"{steps[name]:.1f} (+{durations[key][name]:.1f})" if name in steps else ""
                 for key, steps in (("product", product), ("bare", bare))]
        print(f"| {name} | {cells[0]} | {cells[1]} |")
    seen = results.get("seen", {})
    if seen:
        print("| on the screen (fair reading of the same builds), after the paint ended | " +
              " | ".join(f"+{statistics.median(seen[k]):.1f} ({min(seen[k]):.1f} to {max(seen[k]):.1f}, "
                         f"{len(seen[k])} runs)" for k in ("product", "bare")) + " |")
    gaps = [p["paint ended"] - b["paint ended"] for p, b in zip(results["product"], results["bare"])
            if "paint ended" in p and "paint ended" in b]
    if len(gaps) >= 4:
        q1, mid, q3 = statistics.quantiles(gaps, n=4)
        print(f"\nFirst paint ended, StageMenu minus bare window, pair by pair: median {mid:.1f} ms, IQR {q1:.1f} to {q3:.1f} ms")


VARIANTS = ["bench_bare_window", "bench_bare_com", "bench_bare_manifest", "bench_bare_text"]


def accounting(runs):
    """What each ingredient costs alone (the bare window with one thing StageMenu does,
    built for 64-bit), and the working set at each start-up step of the 64-bit step-log
    builds: the figures docs/performance.md's memory accounting comes from."""
    build = ROOT / "build/bench64"
    variants = [build / f"{name}.exe" for name in VARIANTS]
    with harness.StageMenuDesktop() as session:
        probe = CreationProbe(session)
        references = {exe: probe.settle(exe) for exe in variants}
        results = {exe: [] for exe in variants}
        for _ in range(runs):
            for exe in variants:
                results[exe].append(probe.time(exe, references[exe]))
        product, bare = STEP_BUILDS["64-bit"]
        memory = {exe: [probe.steps(exe, memory=True) for _ in range(max(3, runs // 3))] for exe in (product, bare)}
    print(f"\nOne ingredient at a time (64-bit, creation probe, median of {runs} alternating runs)\n")
    print("| program | painted | peak working set |\n|---|---|---|")
    for exe in variants:
        painted = statistics.median(r["painted_ms"] for r in results[exe])
        peak = statistics.median(r["peak_working_set"] for r in results[exe])
        print(f"| {exe.stem} | {painted:.0f} ms | {peak / 2**20:.2f} MB |")
    for exe, runs_of in memory.items():
        print(f"\nWorking set at each step, {exe.stem} (64-bit), median of {len(runs_of)} runs\n")
        print("| step | MB | since the step before |\n|---|---|---|")
        previous = 0
        medians = {name: statistics.median(r[name] for r in runs_of if name in r) for name in runs_of[0]}
        for name, ws in medians.items():  # in the order the program reached them
            print(f"| {name} | {ws / 2**20:.2f} | {(ws - previous) / 2**20:+.2f} |")
            previous = ws


READINGS = {"row": "row reading", "points": f"fair reading ({len(POLLED_PICTURES)} pixels every {POLL_EVERY_MS} ms)"}


def resolution(results) -> str:
    """A reading's resolution: the median interval that ended at the poll which saw the
    finished picture (the picture came within it), and the median interval between polls."""
    last = statistics.median(r["resolution_ms"] for r in results)
    every = statistics.median(r["interval_ms"] for r in results)
    return f"{last:.1f} ms (polls every {every:.1f} ms)"


def spread(results) -> str:
    """Quartiles of the painted times, so that a median is read with its noise."""
    values = [r["painted_ms"] for r in results]
    if len(values) < 4:
        return f"{min(values):.0f}–{max(values):.0f} ms"
    q1, _, q3 = statistics.quantiles(values, n=4)
    return f"IQR {q1:.0f}–{q3:.0f} ms"


def print_readings(created):
    """Both programs read both ways, from the same alternating runs, side by side."""
    for kind, readings in created.items():
        print(f"\nStart-up read two ways ({kind}, creation probe; the ways alternate within each round)\n")
        print("| reading | StageMenu | bare window | ratio | resolution, StageMenu / bare | spread (IQR) | poll's own cost |")
        print("|---|---|---|---|---|---|---|")
        for method, results in readings.items():
            ours, bare = (statistics.median(r["painted_ms"] for r in results[k]) for k in ("product", "bare"))
            cost = ("whole area when the row matches" if method == "row" else
                    f"{statistics.median(r['poll_cost_ms'] for r in results['bare']):.2f} ms a poll, whole area once "
                    f"({statistics.median(r['confirm_ms'] for r in results['bare']):.0f} ms)")
            print(f"| {READINGS[method]} | {ours:.1f} ms | {bare:.1f} ms | {ours / bare:.3f}× | "
                  f"{resolution(results['product'])} / {resolution(results['bare'])} | "
                  f"{spread(results['product'])} / {spread(results['bare'])} | {cost} |")


def row(name, value, floor, ratio, target, note=""):
    print(f"| {name} | {value} | {floor} | {ratio} | {target} | {note} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--accounting", action="store_true",
                        help="also time and measure the bare window's variants and the working set per step")
    args = parser.parse_args()
    print(f"StageMenu benchmarks, {time.strftime('%Y-%m-%d')}, {args.runs} alternating runs each\n")
    print("| figure | StageMenu | floor | ratio | target | note |")
    print("|---|---|---|---|---|---|")
    size = PRODUCT.stat().st_size
    row("executable size", f"{size / 1024:.0f} KB", "", "", "≤ 600 KB", "pictures and icon inside")
    try:
        ours, floor = own_startup_work()
        row("own start-up work (instructions)", f"{ours:,}", f"{floor:,} (djpeg ×14)", f"{ours / floor:.2f}×", "≤ 1.10×",
            "callgrind, native")
    except Exception as e:  # noqa: BLE001 - a benchmark reports, it does not fail
        row("own start-up work (instructions)", "not measured", "", "", "≤ 1.10×", str(e)[:80])
    try:
        pairs, created, steps, repaint = startup_and_memory(args.runs)
        for kind, (times, memory) in pairs.items():
            t_ours, t_bare = statistics.median(times["product"]), statistics.median(times["bare"])
            row(f"start-up, loader start to painted ({kind})", f"{t_ours * 1000:.0f} ms",
                f"{t_bare * 1000:.0f} ms (bare window)", f"{t_ours / t_bare:.3f}×", "≤ 1.10×",
                "Popen of the Wine loader, screen read through Xlib")
        for kind, readings in created.items():
            for method, results in readings.items():
                ours, bare = (statistics.median(r["painted_ms"] for r in results[k]) for k in ("product", "bare"))
                fair = method == "points"
                row(f"start-up, process creation to painted, {READINGS[method]} ({kind})", f"{ours:.0f} ms",
                    f"{bare:.0f} ms (bare window)", f"{ours / bare:.3f}×", "≤ 1.25×" if fair else "≤ 1.10×",
                    f"resolution {resolution(results['product'])} / {resolution(results['bare'])}; "
                    f"spread {spread(results['product'])} / {spread(results['bare'])}")
        for kind, (times, memory) in pairs.items():
            m_ours, m_bare = statistics.median(memory["product"]), statistics.median(memory["bare"])
            row(f"peak memory ({kind})", f"{m_ours / 2**20:.1f} MB", f"{m_bare / 2**20:.1f} MB (bare window)",
                f"{m_ours / m_bare:.3f}×" if m_bare else "", "≤ 1.10×", "peak working set under Wine, median")
        row("repaint, 96 DPI", f"{repaint.get('paint_96_ms', float('nan')):.2f} ms", "", "", "", "bench build")
        row("repaint, 144 DPI", f"{repaint.get('paint_144_ms', float('nan')):.2f} ms", "", "", "", "bench build")
        print_readings(created)
        for kind, results in steps.items():
            print_steps(kind, results)
    except Exception as e:  # noqa: BLE001
        row("start-up, memory, repaint", "not measured", "", "", "", str(e)[:120])
    if args.accounting:
        try:
            accounting(args.runs)
        except Exception as e:  # noqa: BLE001
            print(f"\naccounting not measured: {str(e)[:200]}")


if __name__ == "__main__":
    main()
