#!/usr/bin/python3
"""What the stage player holds: the proportional memory (PSS, from each process's
smaps_rollup) of everything it runs, part by part, with one stage window (and the spare one
the service keeps ready) and with three; the CPU it takes at rest with one still stage on the
screen; and a long afternoon: many stages opened and closed one after another in one service,
the whole tree's PSS two seconds after each close.

    python3 -m bench.player_memory [--stages N] [--json FILE]

The launcher is started as Wine's shell starts it, the first with no player running, and the
service is then kept as run.sh keeps it (--prepare --while-pid, a stand-in for StageMenu), in a scratch prefix and XDG folders of its
own, on an Xvfb display of its own. Targets: one window ≤ 300 MB, three ≤ 2× one, CPU at
rest ≤ 2 % of a core, and after every close the tree within 15 % of what it was after the
first few."""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from Xlib import display

from bench import player_first_frame as frames
from harness import player_env, start_xvfb

ONE_TARGET_MB, REST_TARGET, FLAT = 300, 2.0, 0.15


def stat_fields(pid: int) -> list[str]:
    """/proc/PID/stat after the command's name: [0] is the state, [1] the parent, [3] the session."""
    return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()


def tree(roots: list[int]) -> dict[int, str]:
    """What the player runs: the service's (roots[0]) session (its browser, and the crash handlers the
    browser starts, which leave its tree for init's but keep its session) and the launchers
    (in their caller's session): pid → command line."""
    try:
        sessions = {int(stat_fields(roots[0])[3])}
    except (OSError, IndexError, ValueError):
        sessions = set()
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        pid = int(entry.name)
        try:
            fields = stat_fields(pid)
            if fields[0] == "Z" or (pid not in roots and int(fields[3]) not in sessions):
                continue
            found[pid] = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except (OSError, IndexError, ValueError):
            continue
    return found | crash_handlers(found)


def all_commands():
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                yield int(entry.name), (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue


def crash_handlers(found: dict[int, str]) -> dict[int, str]:
    """Chromium's crash handlers: each in a session of its own, under init, started by the
    browser (same account) within half a second of it. Nothing else ties them to it."""
    browsers = [pid for pid, cmd in found.items() if part(cmd) == "browser"]
    if not browsers:
        return {}
    started, owner = int(stat_fields(browsers[0])[19]), Path(f"/proc/{browsers[0]}").stat().st_uid
    handlers = {}
    for entry in Path("/proc").iterdir():
        try:
            if not entry.name.isdigit() or entry.stat().st_uid != owner:
                continue
            cmd = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            after = int(stat_fields(int(entry.name))[19]) - started
            if "crashpad_handler" in cmd.split(" ")[0] and 0 <= after <= os.sysconf("SC_CLK_TCK") // 2:
                handlers[int(entry.name)] = cmd
        except (OSError, IndexError, ValueError):
            continue
    return handlers


def part(cmd: str) -> str:
    """Which part of the player a process is, from its command line."""
    if "python" in cmd or "swf-player" in cmd.split(" ")[0]:
        return "Python (service, launchers)"
    if "crashpad_handler" in cmd.split(" ")[0]:
        return "crash handler"
    kind = next((a.split("=", 1)[1] for a in cmd.split(" ") if a.startswith("--type=")), "browser")
    if kind == "utility":
        sub = next((a.split("=", 1)[1] for a in cmd.split(" ") if a.startswith("--utility-sub-type=")), "?")
        return {"network.mojom.NetworkService": "network service", "audio.mojom.AudioService": "audio service",
                "storage.mojom.StorageService": "storage service"}.get(sub, sub)
    return {"gpu-process": "GPU process", "zygote": "zygotes", "renderer": "renderers"}.get(kind, kind)


def pss_kb(pid: int) -> tuple[int, int]:
    """PSS, and the part of it that is the process's own making (anonymous and shared
    memory: the rest, mapped files, is shared with any other Chromium on the machine, and
    so shrinks with each one that runs)."""
    fields = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, value = line.partition(":")
            if value.strip().endswith("kB"):
                fields[name] = int(value.split()[0])
    except OSError:
        pass
    return fields.get("Pss", 0), fields.get("Pss_Anon", 0) + fields.get("Pss_Shmem", 0)


def file_pages(pid: int) -> set[int]:
    """The physical pages of mapped files a process has in memory (page frame numbers; as
    root: others read zeros)."""
    frames = set()
    try:
        maps = Path(f"/proc/{pid}/maps").read_text().splitlines()
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for line in maps:
                fields = line.split(maxsplit=5)
                name = fields[5] if len(fields) > 5 else ""
                if fields[4] == "0" or not name.startswith("/") or name.startswith("/dev/") or "(deleted)" in name:
                    continue  # anonymous, or shared memory (counted as such)
                start, end = (int(x, 16) for x in fields[0].split("-"))
                pagemap.seek(start // 4096 * 8)
                raw = pagemap.read((end - start) // 4096 * 8)
                for (entry,) in struct.iter_unpack("<Q", raw):
                    if entry >> 63 and entry >> 61 & 1:  # present, and a file's page (not a private copy)
                        frames.add(entry & ((1 << 55) - 1))
    except (OSError, ValueError):
        pass
    return frames


def alone_mb(roots: list[int]) -> int:
    """What the whole tree would take on a machine where nothing else maps Chromium's files:
    its anonymous and shared memory, and each page of a mapped file once."""
    pids = list(tree(roots))
    own = sum(pss_kb(pid)[1] for pid in pids)
    pages = set().union(*(file_pages(pid) for pid in pids)) if pids else set()
    return round((own + len(pages) * 4) / 1024)


def by_part(roots: list[int]) -> dict[str, tuple[int, int, int]]:
    """part → (PSS MB, of it anonymous and shared MB, processes)."""
    parts: dict[str, list[tuple[int, int]]] = {}
    for pid, cmd in tree(roots).items():
        parts.setdefault(part(cmd), []).append(pss_kb(pid))
    return {name: (round(sum(p for p, _ in kb) / 1024), round(sum(a for _, a in kb) / 1024), len(kb))
            for name, kb in sorted(parts.items())}


def total_mb(parts: dict, column: int = 0) -> int:
    return sum(figures[column] for figures in parts.values())


def settled(roots: list[int], least: float = 4.0, limit: float = 30.0) -> dict:
    """The parts once the tree's PSS has held still (within 2 % over 2 s), at least `least` s on."""
    started, seen = time.monotonic(), []
    while True:
        parts = by_part(roots)
        seen.append(total_mb(parts))
        now = time.monotonic() - started
        recent = seen[-5:]
        if now >= least and len(recent) == 5 and max(recent) - min(recent) <= 0.02 * max(recent) or now > limit:
            return parts
        time.sleep(0.5)


def cpu_ticks(roots: list[int]) -> dict[int, tuple[str, int]]:
    ticks = {}
    for pid, cmd in tree(roots).items():
        try:
            fields = stat_fields(pid)
            ticks[pid] = part(cmd), int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def cpu_at_rest(roots: list[int], seconds: float = 20.0) -> tuple[float, dict[str, float]]:
    """Per cent of one core the whole tree used over `seconds`, and each part's (processes
    that ended meanwhile are not counted: at rest none does)."""
    before, started = cpu_ticks(roots), time.monotonic()
    time.sleep(seconds)
    after, took = cpu_ticks(roots), time.monotonic() - started
    parts: dict[str, float] = {}
    for pid, (name, ticks) in after.items():
        used = (ticks - before.get(pid, (name, 0))[1]) / os.sysconf("SC_CLK_TCK")
        parts[name] = parts.get(name, 0) + 100 * used / took
    return sum(parts.values()), {name: round(p, 1) for name, p in sorted(parts.items()) if p >= 0.05}


def closed_gone(roots, launcher: subprocess.Popen, renderers_before: int, timeout=30):
    launcher.terminate()
    launcher.wait()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sum(1 for cmd in tree(roots).values() if part(cmd) == "renderers") <= renderers_before:
            return
        time.sleep(0.05)


class Bench:
    def __init__(self, tmp: Path):
        self.env, self.launchers = frames_env(tmp), []
        self.d = display.Display(self.env["DISPLAY"])
        self.point = frames.square_point(self.d)
        self.keeper = subprocess.Popen(["sleep", "100000"])
        self.service = None

    def roots(self) -> list[int]:
        return [self.service, *[p.pid for p in self.launchers if p.poll() is None]]

    def open_stage(self, index: int) -> float:
        colour = COLOURS[index % 2]
        # Not timed from a screen that still shows this colour (a window on its way out).
        deadline = time.monotonic() + 30
        while frames.close_to(frames.pixel(self.d, *self.point), colour) and time.monotonic() < deadline:
            time.sleep(0.02)
        proc, took = launch(self.env, f"C:\\s{index % 2}\\stage.swf", self.d, self.point, colour)
        self.launchers.append(proc)
        if self.service is None:
            record = json.loads((Path(self.env["STAGEMENU_PLAYER_LOG"])).read_text().splitlines()[-1])
            self.service = record["service_pid"]
        return took

    def close_all(self):
        for proc in self.launchers:
            proc.terminate()
            proc.wait()
        self.launchers = []

    def end(self):
        self.close_all()
        self.keeper.kill()
        self.keeper.wait()
        frames.wait_gone(Path(self.env["XDG_RUNTIME_DIR"]))


COLOURS = [(0xE0, 0x20, 0x20), (0x20, 0xC0, 0x40)]


def launch(env, path, d, point, colour):
    """As frames.launch, with the player's log for the service's pid."""
    started = time.monotonic()
    proc = subprocess.Popen([str(frames.PLAYER), path], env=env)
    while not frames.close_to(frames.pixel(d, *point), colour):
        if time.monotonic() - started > 60:
            raise SystemExit("no first frame within 60 s")
        time.sleep(0.005)
    return proc, time.monotonic() - started


def frames_env(tmp: Path) -> dict:
    for i, colour in enumerate(COLOURS):
        (tmp / "c" / f"s{i}").mkdir(parents=True)
        (tmp / "c" / f"s{i}" / "stage.swf").write_bytes(frames.make_swf.movie(square_colour=colour))
    return {**os.environ, **player_env(tmp, tmp / "c")}


def table(columns: dict[str, dict]) -> str:
    names = sorted({n for parts in columns.values() for n in parts})
    lines = ["| part: PSS / of it anonymous MB (processes) | " + " | ".join(columns) + " |", "|---|" + "---|" * len(columns)]
    for n in names:
        cells = [f"{parts[n][0]} / {parts[n][1]} MB ({parts[n][2]})" if n in parts else "—"
                 for parts in columns.values()]
        lines.append(f"| {n} | " + " | ".join(cells) + " |")
    lines.append("| **whole tree** | " + " | ".join(f"**{total_mb(p)}** / {total_mb(p, 1)} MB"
                                                for p in columns.values()) + " |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stages", type=int, default=150, help="stages in the long afternoon (0: none)")
    ap.add_argument("--json", type=Path, help="also write the figures here")
    args = ap.parse_args()
    if os.environ.get("STAGEMENU_BENCH_DISPLAY"):
        xvfb, os.environ["DISPLAY"] = None, os.environ["STAGEMENU_BENCH_DISPLAY"]
    else:
        xvfb, os.environ["DISPLAY"] = start_xvfb(subprocess.DEVNULL, "1280x1024")
    tmp = Path(tempfile.mkdtemp(prefix="stagemenu-membench-"))
    load = os.getloadavg()
    other_browsers = sum(1 for cmd in (p for _, p in all_commands()) if part(cmd) == "browser"
                         and cmd.startswith("/usr/lib/chromium/"))
    try:
        b = Bench(tmp)
        # One launch to fill the profile's caches and make the fonts, as any earlier run would have.
        b.open_stage(0)
        b.end()
        b.service, b.keeper = None, subprocess.Popen(["sleep", "100000"])
        first = b.open_stage(0)  # no player running
        # Kept from now on as run.sh keeps it, while StageMenu runs.
        subprocess.run([str(frames.PLAYER), "--prepare", "--while-pid", str(b.keeper.pid)], env=b.env, check=True)
        one = settled(b.roots())
        alone = {"one": alone_mb(b.roots())}
        rest, rest_parts = cpu_at_rest(b.roots())
        later = [b.open_stage(1)]
        one_more = settled(b.roots(), least=2)
        alone["two"] = alone_mb(b.roots())
        later.append(b.open_stage(0))
        three = settled(b.roots())
        alone["three"] = alone_mb(b.roots())
        b.close_all()
        curve, shown = [], []
        for i in range(args.stages):
            renderers = sum(1 for cmd in tree(b.roots()).values() if part(cmd) == "renderers")
            shown.append(b.open_stage(i))
            time.sleep(0.3)
            launcher = b.launchers.pop()
            closed_gone(b.roots(), launcher, renderers)
            time.sleep(2)
            parts = by_part(b.roots())
            curve.append((total_mb(parts), parts.get("renderers", (0, 0, 0))[2],
                          "audio service" in parts))
            print(f"stage {i + 1}: shown in {shown[-1]:.2f} s; after its close {curve[-1][0]} MB, "
                  f"{curve[-1][1]} renderers{', audio service' if curve[-1][2] else ''}", flush=True)
        b.end()
    finally:
        if xvfb:
            xvfb.terminate()
        shutil.rmtree(tmp, ignore_errors=True)  # its scratch prefix and folders: the figures are printed
    load_after = os.getloadavg()
    cores = len(os.sched_getaffinity(0))
    print(f"\nload average {load[0]:.1f} before, {load_after[0]:.1f} after; {cores} cores; "
          f"{other_browsers} other Chromium browser processes on the machine at the start")
    print(table({"one window (+ spare)": one, "two": one_more, "three": three}))
    print(f"| whole tree, were it alone (each file page once) | {alone['one']} MB | {alone['two']} MB | "
          f"{alone['three']} MB |")
    one_mb, three_mb = max(total_mb(one), alone["one"]), max(total_mb(three), alone["three"])
    print(f"\none window: {one_mb} MB, target ≤ {ONE_TARGET_MB}: {'met' if one_mb <= ONE_TARGET_MB else 'MISSED'}; "
          f"three: {three_mb} MB = {three_mb / one_mb:.2f}× one, target ≤ 2: "
          f"{'met' if three_mb <= 2 * one_mb else 'MISSED'}")
    print(f"first frame, first stage: {first:.2f} s; later stages: {', '.join(f'{t:.2f}' for t in later)} s")
    print(f"CPU at rest, one still stage: {rest:.1f} % of a core, target ≤ {REST_TARGET:g}: "
          f"{'met' if rest <= REST_TARGET else 'MISSED'}; by part {rest_parts}")
    if curve:
        base = statistics.median(mb for mb, _, _ in curve[2:5] or curve[:1])
        worst = max(mb for mb, _, _ in curve)
        every = [f"{i + 1}: {mb}" for i, (mb, _, _) in enumerate(curve) if i < 5 or (i + 1) % 10 == 0]
        print(f"long afternoon, {len(curve)} stages, MB after each close: {', '.join(every)}")
        print(f"  after the first few {base} MB, at most {worst} MB ({worst / base - 1:+.0%}), target within "
              f"{FLAT:.0%}: {'met' if worst <= base * (1 + FLAT) else 'MISSED'}; shown in "
              f"{statistics.median(shown[:10]):.2f} s (first ten), {statistics.median(shown[-10:]):.2f} s (last ten)")
    if args.json:
        args.json.write_text(json.dumps({"load": [load, load_after], "alone": alone, "one": one, "two": one_more, "three": three,
                                         "first": first, "later": later, "rest": rest, "curve": curve,
                                         "shown": shown}, indent=1))


if __name__ == "__main__":
    main()
