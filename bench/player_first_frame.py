#!/usr/bin/python3
"""How soon a stage shows: from the start of scripts/swf-player, as Wine's shell starts it, to
the stage's first frame on the screen (a pixel of the test movie's square read back from the
X server), median of N launches each way:

  first  no player running and nothing started in advance (the profile and its caches kept)
  later  another stage open, so the player's spare window is ready
  ahead  the player started in advance (swf-player --prepare), no stage open

    DISPLAY=:N python3 -m bench.player_first_frame [RUNS]      (from the repository's root)
    DISPLAY=:N STAGEMENU_BENCH_PLAYER=/path/to/other/swf-player python3 -m bench.player_first_frame [RUNS]

(the second form times another player, e.g. an older one, which need not know --prepare)

Runs in a scratch prefix and XDG folders of its own; targets (2-core machine, this machine's
half of them): first ≤ 3 s (2 s), later ≤ 1 s (0.5 s)."""
import fcntl
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from Xlib import X, display

from harness import player_env
from testfiles import make_swf

REPO = Path(__file__).resolve().parents[1]

PLAYER = Path(os.environ.get("STAGEMENU_BENCH_PLAYER") or REPO / "scripts" / "swf-player")


def pixel(d, x, y):
    raw = d.screen().root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return raw[2], raw[1], raw[0]


def square_point(d) -> tuple[int, int]:
    s = d.screen()
    w, h = s.width_in_pixels, s.height_in_pixels
    scale = min(w / make_swf.WIDTH, h / make_swf.HEIGHT)
    l, t, r, b = make_swf.SQUARE
    return round((w - make_swf.WIDTH * scale) / 2 + (l + r) / 2 * scale), round((h - make_swf.HEIGHT * scale) / 2 + (t + b) / 2 * scale)


def close_to(a, b, tolerance=24):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def launch(env, path, d, point, colour) -> tuple[subprocess.Popen, float]:
    started = time.monotonic()
    proc = subprocess.Popen([str(PLAYER), path], env=env)
    while not close_to(pixel(d, *point), colour):
        if time.monotonic() - started > 60:
            raise SystemExit("no first frame within 60 s")
        time.sleep(0.005)
    return proc, time.monotonic() - started


def wait_gone(run: Path, timeout=30):
    """Until the player service has ended, browser and all: it holds its lock till then."""
    deadline = time.monotonic() + timeout
    if not (run / "stagemenu" / "player.lock").exists():  # a player without a service
        return
    with open(run / "stagemenu" / "player.lock", "w") as lock:
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(lock, fcntl.LOCK_UN)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise SystemExit("the player service did not end")
                time.sleep(0.05)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    tmp = Path(tempfile.mkdtemp(prefix="stagemenu-bench-"))
    colours = [(0xE0, 0x20, 0x20), (0x20, 0xC0, 0x40)]
    for i, colour in enumerate(colours):
        (tmp / "c" / f"s{i}").mkdir(parents=True)
        (tmp / "c" / f"s{i}" / "stage.swf").write_bytes(make_swf.movie(square_colour=colour))
    env = {**os.environ, **player_env(tmp, tmp / "c")}
    run = Path(env["XDG_RUNTIME_DIR"])
    d = display.Display()
    point = square_point(d)
    # One launch to fill the profile's caches and make the fonts, as any earlier run would have.
    proc, _ = launch(env, "C:\\s0\\stage.swf", d, point, colours[0])
    proc.terminate(); proc.wait(); wait_gone(run)
    first, later, ahead = [], [], []
    other_player = bool(os.environ.get("STAGEMENU_BENCH_PLAYER"))
    for _ in range(runs):
        if not other_player:
            subprocess.run([str(PLAYER), "--prepare"], env=env, check=True)
            time.sleep(4)  # Ruffle starts in the spare window meanwhile
            c, t3 = launch(env, "C:\\s1\\stage.swf", d, point, colours[1])
            ahead.append(t3)
            c.terminate(); c.wait(); wait_gone(run)
        a, t1 = launch(env, "C:\\s0\\stage.swf", d, point, colours[0])
        time.sleep(1.5)  # the spare window gets ready while the first stage plays
        b, t2 = launch(env, "C:\\s1\\stage.swf", d, point, colours[1])
        first.append(t1), later.append(t2)
        for p in (b, a):
            p.terminate(); p.wait()
        wait_gone(run)
    shutil.rmtree(tmp, ignore_errors=True)  # its scratch prefix and folders: the figures are printed
    report("first launch (no player running, nothing started in advance)", first, 3.0, 2.0)
    if ahead:
        report("player started in advance, no stage open", ahead, 1.0, 0.5)
    report("later launch (another stage open)", later, 1.0, 0.5)


def report(what: str, times: list[float], two_core: float, more: float):
    """The median against the target for the cores this runs on: the 2-core machine's, or
    the stricter one where there are more."""
    cores = len(os.sched_getaffinity(0))
    target = two_core if cores <= 2 else more
    median = statistics.median(times)
    print(f"{what}: median {median:.2f} s of {len(times)} ({', '.join(f'{t:.2f}' for t in times)}); "
          f"target {target:g} s on {cores} cores: {'met' if median <= target else 'MISSED'}")


if __name__ == "__main__":
    main()
