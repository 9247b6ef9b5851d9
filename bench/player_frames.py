#!/usr/bin/python3
"""How many of a stage's frames reach the screen, and what the browser spends on them, for
each way the player could have Ruffle draw: the stage player as it is, with the flags and
Ruffle options of each way added. A heavy movie (300 half-transparent gradient squares moved
every frame) and a light one (a counter alone), 30 fps, full screen on an Xvfb of its own at
1600×1200; each frame's number is read from the screen's cells (testfiles/frame_movies.py)
every few milliseconds, so frames *shown* are counted, not frames run; CPU is that of the
browser and all its processes over the same seconds.

    python3 -m bench.player_frames [--seconds S] [--runs N] [--ways 'a;b'] [--shots DIR] [--profile] [--effects]
    taskset -c 2-7 python3 -m bench.player_frames     (say which cores: the bench prints them)

--profile also prints perf's samples of the browser's processes by thread and library while
the heavy movie plays (perf, Debian's linux-perf; as root). --effects also plays a movie of
filtered and blended squares, and one still movie for each filter and blend mode, whose
picture is judged against the one Flash's formulas give (testfiles/effect_movies.py). Each way
also says which renderer Ruffle made, whether the GPU process (if any) runs in its sandbox,
the first frame's time from the launch and the whole tree's memory, were it alone.

Targets with more than 2 cores: heavy ≥ 27 frames shown/s, light ≤ 0.25 of a core. Each way's
picture of the heavy movie's first frame is kept in --shots (PNG) and compared with the
canvas renderer's, as Flash drew it."""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PLAYER = REPO / "scripts" / "swf-player"
from bench import player_memory  # noqa: E402
from harness import player_env, start_xvfb  # noqa: E402
from player import protocol  # noqa: E402
from testfiles import effect_movies, frame_movies  # noqa: E402

# A way whose flags hold NO_LEAN_GPU runs the browser without the player's --disable-gpu and
# --in-process-gpu: with a GPU process of its own (never the GPU's work in the unsandboxed
# browser process). That process's seccomp sandbox starts after the GL driver: a driver that
# has started threads by then (SwiftShader's, llvmpipe's rasterisers, Mesa's shader cache)
# leaves Chromium unable to start it, and without SANDBOXED the process then runs without it
# (/proc/PID/status: Seccomp 0). Those ways are measured for comparison only: the player may
# not use them. SANDBOXED makes a sandbox that cannot start end the GPU process instead.
NO_LEAN_GPU = "(a GPU process)"
SANDBOXED = "--gpu-sandbox-failures-fatal=yes"
SOFTWARE_GL = [NO_LEAN_GPU, "--ignore-gpu-blocklist", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"]
# Mesa's llvmpipe (libgl1-mesa-dri): OpenGL through ANGLE's GL back end, on GLX or on EGL
LLVMPIPE_GL = [NO_LEAN_GPU, "--ignore-gpu-blocklist", "--use-angle=gl"]
LLVMPIPE_EGL = [NO_LEAN_GPU, "--ignore-gpu-blocklist", "--use-angle=gl-egl"]
# llvmpipe with no thread of its own (it rasterises on the caller's) and no shader cache thread:
# the GPU process is one thread when its sandbox starts, so the sandbox holds
ONE_THREAD = {"LP_NUM_THREADS": "0", "MESA_SHADER_CACHE_DISABLE": "true", "MESA_GLSL_CACHE_DISABLE": "true"}
# WebGPU: Dawn in the GPU process; without Chromium's Vulkan its one adapter is SwiftShader's
DAWN = ["--enable-unsafe-webgpu"]
# Mesa's lavapipe (mesa-vulkan-drivers) for Chromium's Vulkan, which Dawn then offers
LAVAPIPE = [NO_LEAN_GPU, "--ignore-gpu-blocklist", "--enable-unsafe-webgpu", "--enable-features=Vulkan",
            "--use-vulkan=native", "--use-angle=vulkan"]


def pixel_ratio(ratio: float) -> str:
    """A script run before the player's own that tells Ruffle another device pixel ratio."""
    return f"Object.defineProperty(window, 'devicePixelRatio', {{ get: () => {ratio} }});\n"


def context_attributes(attributes: str) -> str:
    """A script run before the player's own that gives every 2D context these attributes, over
    those the player gives."""
    return ("{ const getContext = HTMLCanvasElement.prototype.getContext;\n"
            "  HTMLCanvasElement.prototype.getContext = function (kind, options) {\n"
            f"    return getContext.call(this, kind, kind === '2d' ? {{...options, ...{attributes}}} : options);\n"
            "  }; }\n")


def cores(count: int) -> str:
    """A script run before the player's own that tells the page how many cores the machine has."""
    return f"Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', {{ get: () => {count} }});\n"


# Ruffle puts a notice ("hardware acceleration is disabled") with a dark backdrop over the stage
# at the first mouseover of a player whose adapter is a CPU (the pointer is over the full-screen
# stage from the start): kept hidden, as a player that used such a way would keep it
NO_NOTICE = """(function hideNotice() {
  for (const element of document.querySelectorAll("*")) {
    const notice = element.shadowRoot && element.shadowRoot.getElementById("hardware-acceleration-modal");
    if (notice) notice.classList.add("hidden");
  }
  setTimeout(hideNotice, 50);
})();
"""

# name → (flags added to the browser's (a dict among them: its environment's variables), Ruffle
# options over the player's[, a script run first[, the page's file it is run at the start of, if
# not the first script, canvas.js]])
WAYS = {
    "canvas (the player)": ([], {}),  # it asks for WebGL, blocklisted here: Ruffle falls back to canvas
    "canvas, quality low": ([], {"preferredRenderer": "canvas", "quality": "low"}),
    "canvas, 4 raster threads": (["--num-raster-threads=4"], {"preferredRenderer": "canvas"}),
    "canvas, no partial raster": (["--disable-partial-raster"], {"preferredRenderer": "canvas"}),
    "canvas, GPU rasterization": (["--enable-gpu-rasterization", "--ignore-gpu-blocklist"],
                                  {"preferredRenderer": "canvas"}),
    # the memory side's candidates: no GPU process of its own, or none at all
    "canvas, in-process GPU": (["--in-process-gpu"], {"preferredRenderer": "canvas"}),
    "canvas, --disable-gpu": (["--disable-gpu"], {"preferredRenderer": "canvas"}),
    "canvas, wmode opaque": ([], {"preferredRenderer": "canvas", "wmode": "opaque"}),
    "canvas, wmode direct": ([], {"preferredRenderer": "canvas", "wmode": "direct"}),
    # Ruffle sizes its canvas by the window's devicePixelRatio: fewer pixels, stretched to the screen
    "canvas, device pixels ×0.75": ([], {"preferredRenderer": "canvas"}, pixel_ratio(0.75)),
    "canvas, device pixels ×0.5": ([], {"preferredRenderer": "canvas"}, pixel_ratio(0.5)),
    # the stage canvas drawn as the browser draws any canvas, a copy handed to its compositor
    # each frame (the player draws it desynchronized)
    "canvas, synchronized": ([], {"preferredRenderer": "canvas"}, context_attributes("{desynchronized: false}")),
    # the stage canvas drawn on the page's thread alone, never in bands on workers (one core, as
    # the page is told, leaves no thread for them)
    "canvas, the page's thread alone": ([], {}, cores(1)),
    "canvas, bands on 2 workers": ([], {}, cores(3)),
    "canvas, bands on 3 workers": ([], {}, cores(4)),
    # bands.js not run at all (its first statement throws): what its layer costs the page
    "canvas, without bands.js": ([], {}, "throw new Error('not run');\n", "bands.js"),
    "webgl, SwiftShader": (SOFTWARE_GL, {"preferredRenderer": "webgl"}, NO_NOTICE),
    "webgl, SwiftShader, quality medium": (SOFTWARE_GL, {"preferredRenderer": "webgl", "quality": "medium"}, NO_NOTICE),
    "webgl, SwiftShader, quality low": (SOFTWARE_GL, {"preferredRenderer": "webgl", "quality": "low"}, NO_NOTICE),
    "webgl, SwiftShader, in-process GPU": (SOFTWARE_GL + ["--in-process-gpu"], {"preferredRenderer": "webgl"}, NO_NOTICE),
    "wgpu-webgl, SwiftShader": (SOFTWARE_GL, {"preferredRenderer": "wgpu-webgl"}, NO_NOTICE),
    "webgpu, SwiftShader": (SOFTWARE_GL + ["--enable-unsafe-webgpu", "--enable-features=Vulkan",
                                          "--use-vulkan=swiftshader", "--use-webgpu-adapter=swiftshader"],
                            {"preferredRenderer": "webgpu"}, NO_NOTICE),
    # what a stage on the canvas renderer costs in a browser made ready for the ways below: as it
    # comes (its 2D canvas then rasterised and composited by llvmpipe), and with both kept in software
    "canvas, beside a GPU process (llvmpipe, sandboxed)": (LLVMPIPE_GL + [SANDBOXED, ONE_THREAD],
                                                          {"preferredRenderer": "canvas"}),
    "canvas, beside a GPU process, 2D canvas and compositing in software": (
        LLVMPIPE_GL + [SANDBOXED, ONE_THREAD, "--disable-accelerated-2d-canvas", "--disable-gpu-compositing"],
        {"preferredRenderer": "canvas"}),
    "webgl, llvmpipe GL, sandboxed (one thread)": (LLVMPIPE_GL + [SANDBOXED, ONE_THREAD],
                                                  {"preferredRenderer": "webgl"}, NO_NOTICE),
    "wgpu-webgl, llvmpipe GL, sandboxed (one thread)": (LLVMPIPE_GL + [SANDBOXED, ONE_THREAD],
                                                       {"preferredRenderer": "wgpu-webgl"}, NO_NOTICE),
    "wgpu-webgl, llvmpipe GL, sandboxed (one thread), software compositing": (
        LLVMPIPE_GL + [SANDBOXED, ONE_THREAD, "--disable-gpu-compositing"], {"preferredRenderer": "wgpu-webgl"},
        NO_NOTICE),
    "wgpu-webgl, llvmpipe EGL, sandboxed (one thread)": (LLVMPIPE_EGL + [SANDBOXED, ONE_THREAD],
                                                        {"preferredRenderer": "wgpu-webgl"}, NO_NOTICE),
    "webgpu, Dawn's SwiftShader, sandboxed": (LLVMPIPE_GL + DAWN + [SANDBOXED, ONE_THREAD],
                                             {"preferredRenderer": "webgpu"}, NO_NOTICE),
    # the same without the sandbox (llvmpipe's threads started first): for comparison only
    "webgl, llvmpipe GL": (LLVMPIPE_GL, {"preferredRenderer": "webgl"}, NO_NOTICE),
    "webgl, llvmpipe EGL": (LLVMPIPE_EGL, {"preferredRenderer": "webgl"}, NO_NOTICE),
    "wgpu-webgl, llvmpipe GL": (LLVMPIPE_GL, {"preferredRenderer": "wgpu-webgl"}, NO_NOTICE),
    "wgpu-webgl, llvmpipe EGL": (LLVMPIPE_EGL, {"preferredRenderer": "wgpu-webgl"}, NO_NOTICE),
    "wgpu-webgl, llvmpipe GL, software compositing": (LLVMPIPE_GL + ["--disable-gpu-compositing"],
                                                     {"preferredRenderer": "wgpu-webgl"}, NO_NOTICE),
    "wgpu-webgl, llvmpipe GL, quality low": (LLVMPIPE_GL, {"preferredRenderer": "wgpu-webgl", "quality": "low"}, NO_NOTICE),
    "webgpu, Dawn's SwiftShader, llvmpipe GL": (LLVMPIPE_GL + DAWN, {"preferredRenderer": "webgpu"}, NO_NOTICE),
    "webgpu, lavapipe": (LAVAPIPE, {"preferredRenderer": "webgpu"}, NO_NOTICE),
}


def service(way: str):
    """The player service with one way's flags and options: run in a process of its own."""
    flags, options, *prelude = WAYS[way]
    from player import browser, page, service as player_service, settings
    command, config = browser.command, page.ruffle_config
    def way_command(*a, **k):
        dropped = browser.LEAN_FLAGS if NO_LEAN_GPU in flags else []
        return [f for f in command(*a, **k) if f not in dropped] + [f for f in flags if isinstance(f, str)
                                                                     and f != NO_LEAN_GPU]
    for variables in (f for f in flags if isinstance(f, dict)):  # the browser's environment
        os.environ.update(variables)
    browser.command = lambda *a, **k: way_command(*a, **k) + ["--enable-logging=stderr"]  # the page's console
    page.ruffle_config = lambda: {**config(), "logLevel": "info", **options}  # Ruffle says which renderer it made
    if prelude:  # the page's files from a copy, one of whose scripts first runs the way's
        script, where = prelude[0], (prelude[1:] or ["canvas.js"])[0]
        pages = Path(tempfile.mkdtemp(prefix="stagemenu-frames-page-"))
        for name in ("page.html", *page.FILES):
            shutil.copy(settings.PACKAGE / name, pages)
        text = (settings.PACKAGE / where).read_text()
        (pages / where).write_text(text.replace('"use strict";\n', '"use strict";\n' + script, 1))
        settings.PACKAGE = pages
    player_service.main(prepared=False, keeper=None)


class Screen:
    def __init__(self):
        from Xlib import X, display
        self.X, self.d = X, display.Display()
        self.root = self.d.screen().root
        self.size = self.d.screen().width_in_pixels, self.d.screen().height_in_pixels
        w, h = frame_movies.SIZE
        self.scale = min(self.size[0] / w, self.size[1] / h)
        self.left, self.top = (self.size[0] - w * self.scale) / 2, (self.size[1] - h * self.scale) / 2

    def grab(self, x, y, w, h) -> bytes:
        return self.root.get_image(x, y, w, h, self.X.ZPixmap, 0xFFFFFFFF).data

    def number(self) -> int | None:
        """The frame number on the screen, or None where there is none."""
        cell = frame_movies.CELL * self.scale
        x0, y0 = int(self.left), int(self.top)
        w, h = int(cell * frame_movies.BITS) + 1, int(cell * 2) + 1
        raw = self.grab(x0, y0, w, h)
        rows = []
        for row in range(2):
            bits = []
            for k in range(frame_movies.BITS):
                x, y = int((k + 0.5) * cell), int((row + 0.5) * cell)
                i = (y * w + x) * 4
                bits.append(1 if sum(raw[i:i + 3]) > 3 * 128 else 0)
            rows.append(bits)
        return frame_movies.read_number(*rows)

    def shot(self, path: Path):
        from PIL import Image
        w, h = self.size
        Image.frombytes("RGB", (w, h), self.grab(0, 0, w, h), "raw", "BGRX").save(path)


def tree_cpu(root: int) -> dict:
    """CPU seconds so far of a process and all below it, by Chromium's process type."""
    parents, kinds = {}, {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:  # a process may end while it is read: its files then read short or not at all
            fields = (entry / "stat").read_text().rpartition(")")[2].split()
            cmd = (entry / "cmdline").read_bytes().split(b"\0")
            parents[int(entry.name)] = (int(fields[1]), (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
        except (OSError, IndexError, ValueError):
            continue
        # Chromium's children rewrite their command line as one string
        kind = re.search(rb"--type=([\w-]+)", b" ".join(cmd))
        kind = kind[1].decode() if kind else "browser"
        kinds[int(entry.name)] = kind
    total = {}
    for pid in below(root, {pid: ppid for pid, (ppid, _) in parents.items()}):
        total[kinds[pid]] = total.get(kinds[pid], 0.0) + parents[pid][1]
    return total


def below(root: int, parents: dict) -> set:
    """A process and all its descendants."""
    inside = {root}
    for _ in range(6):  # the browser's tree is a few levels deep
        inside |= {pid for pid, ppid in parents.items() if ppid in inside}
    return inside & parents.keys()


def tree_pids(root: int) -> set:
    parents = {}
    for entry in Path("/proc").iterdir():
        try:
            parents[int(entry.name)] = int((entry / "stat").read_text().rpartition(")")[2].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return below(root, parents)


def gpu_sandbox(chromium: int) -> str:
    """Whether the browser's GPU process runs in its seccomp sandbox, every thread of it."""
    for pid in tree_pids(chromium):
        try:
            if b"--type=gpu-process" not in Path(f"/proc/{pid}/cmdline").read_bytes():
                continue
            modes = {line.split()[1] for task in Path(f"/proc/{pid}/task").iterdir()
                     for line in (task / "status").read_text().splitlines() if line.startswith("Seccomp:")}
        except OSError:
            continue
        return "GPU process sandboxed" if modes == {"2"} else "GPU process NOT sandboxed (seccomp off)"
    return "no GPU process"


def wait_for(what, timeout, message):
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value is not None and value is not False:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError(message)
        time.sleep(0.01)


class Session:
    """A scratch prefix with the three movies, XDG folders of its own."""

    def __init__(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="stagemenu-frames-"))
        (self.tmp / "c" / "f").mkdir(parents=True)
        for kind in ("heavy", "light", "still", "effects"):
            (self.tmp / "c" / "f" / f"{kind}.swf").write_bytes(frame_movies.movie(kind))
        self.env = {**os.environ, **player_env(self.tmp, self.tmp / "c")}
        self.socket = Path(self.env["XDG_RUNTIME_DIR"]) / "stagemenu" / "player.sock"

    def browser_log(self, forget: bool = False) -> str:
        """The browser's log since the last service started (the player appends to it)."""
        log = Path(self.env["XDG_STATE_HOME"]) / "stagemenu" / "player" / "chromium.log"
        try:
            return log.read_text(errors="replace")
        except OSError:
            return ""
        finally:
            if forget:
                log.unlink(missing_ok=True)

    def start(self, way: str) -> subprocess.Popen:
        self.browser_log(forget=True)
        proc = subprocess.Popen([sys.executable, "-m", "bench.player_frames", "--service", way], env=self.env,
                                cwd=REPO, stdin=subprocess.DEVNULL, start_new_session=True)
        wait_for(lambda: protocol.answering(self.socket), 30, "the player service did not start")
        return proc

    def launch(self, kind: str) -> tuple[subprocess.Popen, int]:
        log = Path(self.env["STAGEMENU_PLAYER_LOG"])
        log.unlink(missing_ok=True)
        proc = subprocess.Popen([str(PLAYER), f"C:\\f\\{kind}.swf"], env=self.env)
        def first_line():  # the launcher's line once written whole (the file exists before)
            text = log.read_text() if log.exists() else ""
            return text.split("\n", 1)[0] if "\n" in text else None
        line = wait_for(first_line, 60, "the stage did not open")
        return proc, json.loads(line)["chromium_pid"]

    def stop(self, service: subprocess.Popen):
        """Until the service has ended, browser and all (it ends once its last window closed)."""
        try:
            service.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(service.pid, signal.SIGKILL)
            service.wait()


def profile(chromium: int, seconds: float) -> subprocess.Popen:
    """perf's samples of the browser's processes, by thread and library, printed when it ends."""
    out = Path(tempfile.mkdtemp(prefix="stagemenu-frames-perf-")) / "perf.data"
    pids = ",".join(str(p) for p in tree_pids(chromium))
    script = (f"perf record -q -F 499 -o {out} -p {pids} -- sleep {seconds} 2>/dev/null && "
              f"perf report -i {out} --stdio --sort pid,dso 2>/dev/null | grep '%' | head -12")
    return subprocess.Popen(["sh", "-c", script], stdout=subprocess.PIPE, text=True)


def measure(screen: Screen, chromium: int, seconds: float, launched: float, perf: bool = False) -> dict:
    """Frames shown and run per second, and the browser's CPU, over `seconds`; the first frame's
    time from the launch (None: nothing in 60 s, and then the frames are those shown after)."""
    try:
        wait_for(screen.number, 60, "no frame number on the screen")
        first = time.monotonic() - launched
    except RuntimeError:
        first = None
    time.sleep(3)  # the spare window opens and starts Ruffle meanwhile
    profiler = profile(chromium, seconds) if perf else None
    cpu0, load0 = tree_cpu(chromium), os.getloadavg()[0]
    start = time.monotonic()
    last, shown, run, samples = screen.number(), 0, 0, 0
    while time.monotonic() - start < seconds:
        n = screen.number()
        samples += 1
        if n is not None and n != last:
            if last is not None:
                shown += 1
                run += (n - last) % frame_movies.FRAMES
            last = n
        time.sleep(0.002)
    elapsed = time.monotonic() - start
    cpu1 = tree_cpu(chromium)
    by_kind = {k: (cpu1.get(k, 0) - cpu0.get(k, 0)) / elapsed for k in cpu1}
    if profiler:
        print("perf, the browser's threads by library:\n" + profiler.communicate()[0], flush=True)
    return {"shown": shown / elapsed, "run": run / elapsed, "cpu": sum(by_kind.values()), "by_kind": by_kind,
            "load": max(load0, os.getloadavg()[0]), "samples_per_s": samples / elapsed, "first": first}


def idle_spare(session: Session, seconds: float) -> float:
    """CPU of the service's whole tree while a spare window waits and no stage plays."""
    service = session.start(next(iter(WAYS)))
    try:
        subprocess.run([str(PLAYER), "--prepare"], env=session.env, check=True, timeout=60)
        time.sleep(6)  # the spare window starts Ruffle meanwhile
        before, start = sum(tree_cpu(service.pid).values()), time.monotonic()
        time.sleep(seconds)
        return (sum(tree_cpu(service.pid).values()) - before) / (time.monotonic() - start)
    finally:
        os.killpg(service.pid, signal.SIGTERM)  # --prepare keeps it: nothing else ends it
        service.wait()


def shot_path(shots: Path, way: str) -> Path:
    return shots / (way.replace(", ", "-").replace(" ", "_").replace("(", "").replace(")", "") + ".png")


def picture(screen: Screen, session: Session, shots: Path, way: str) -> Path:
    launcher, _ = session.launch("still")
    try:
        wait_for(lambda: screen.number() == 0, 60, "the still frame did not show")
        time.sleep(0.5)
        path = shot_path(shots, way)
        screen.shot(path)
        return path
    finally:
        launcher.terminate()
        launcher.wait()


RENDERER_LINE = re.compile(r"(Error creating|Creating) (\w[\w -]*?) renderer")


def renderers(log: str) -> str:
    """The renderers Ruffle made, from its lines in the browser's log (each player tries them in
    turn: the one it made is the last it began without an error after it), counted."""
    made, trying = {}, None
    for what, name in RENDERER_LINE.findall(log):
        name = name.lower()
        if what == "Creating":
            if trying:
                made[trying] = made.get(trying, 0) + 1
            trying = name
        elif name == trying:
            trying = None
    if trying:
        made[trying] = made.get(trying, 0) + 1
    return ", ".join(f"{name} ×{count}" for name, count in sorted(made.items())) or "none said"


def steady_shot(screen: Screen, timeout: float = 60):
    """The screen once two reads 0.3 s apart are the same and more than 2 % of it is not the
    effect movies' background (their still frame has drawn: each draws more than that), as RGB."""
    import numpy as np
    w, h = screen.size
    deadline, last = time.monotonic() + timeout, None
    while True:
        raw = np.frombuffer(screen.grab(0, 0, w, h), np.uint8).reshape(h, w, 4)[..., 2::-1]
        drawn = (raw != np.array(effect_movies.BACKGROUND, np.uint8)).any(axis=-1).mean() > 0.02
        if last is not None and drawn and np.array_equal(raw, last):
            return raw
        if time.monotonic() > deadline:
            raise RuntimeError("the effect's picture did not settle")
        last = raw
        time.sleep(0.3)


def effects(screen: Screen, session: Session, shots: Path, way: str) -> dict:
    """Each filter's and blend mode's movie (testfiles/effect_movies.py) played, and its picture
    judged against the one Flash draws: name → (share of the pixels the effect changes within the
    tolerance, share of all), or None where nothing settled on the screen."""
    from PIL import Image
    judged = {}
    for name in effect_movies.CASES:
        data, picture, plain = effect_movies.case(name)
        file = "effect-" + name.replace(" ", "-")
        (session.tmp / "c" / "f" / f"{file}.swf").write_bytes(data)
        try:
            launcher, _ = session.launch(file)
        except RuntimeError:  # the way shows no stage at all: the rest would not either
            return {n: judged.get(n) for n in effect_movies.CASES}
        try:
            shot = steady_shot(screen)
            Image.fromarray(shot).save(shot_path(shots, f"{way} {file}"))
            judged[name] = effect_movies.judge(shot, picture, plain)
        except RuntimeError:
            judged[name] = None
        launcher.terminate()
        launcher.wait()
    return judged


def report_effects(judged: dict):
    right = [n for n, j in judged.items() if j and effect_movies.right(j)]
    print(f"|  ↳ filters and blend modes as Flash drew them | {len(right)} of {len(judged)}: " + ", ".join(
        f"{n.split(' ', 1)[1]} {'✓' if n in right else '✗'} {j[0] * 100:.0f} %" if j else f"{n} nothing shown"
        for n, j in judged.items()) + " |||||||", flush=True)


def difference(a: Path, b: Path) -> float:
    """Mean difference of two pictures, 0–255 per channel."""
    from PIL import Image, ImageChops, ImageStat
    return sum(ImageStat.Stat(ImageChops.difference(Image.open(a), Image.open(b))).mean) / 3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--ways", default=";".join(WAYS))
    parser.add_argument("--shots", type=Path)
    parser.add_argument("--profile", action="store_true", help="perf's view of the heavy movie, each way")
    parser.add_argument("--effects", action="store_true",
                        help="also each filter's and blend mode's picture against Flash's, each way")
    args = parser.parse_args()
    xvfb, os.environ["DISPLAY"] = start_xvfb(subprocess.DEVNULL, "1600x1200")  # the screen the targets are for
    try:
        run_ways(args)
    finally:
        xvfb.terminate()
        xvfb.wait()


def run_ways(args):
    ways = [w.strip() for w in args.ways.split(";") if w.strip()]
    shots = args.shots or Path(tempfile.mkdtemp(prefix="stagemenu-frames-shots-"))
    shots.mkdir(parents=True, exist_ok=True)
    cores = sorted(os.sched_getaffinity(0))
    print(f"Stage player frames, {time.strftime('%Y-%m-%d %H:%M')}, cores {cores}, {args.seconds:g} s × "
          f"{args.runs} per figure (median), pictures in {shots}\n")
    screen, session = Screen(), Session()
    try:
        print(f"A spare window alone (swf-player --prepare, no stage), the player as it is: "
              f"{idle_spare(session, args.seconds):.3f} of a core, load {os.getloadavg()[0]:.1f}\n", flush=True)
    except Exception as e:  # noqa: BLE001
        print(f"A spare window alone: not measured: {str(e)[:100]}\n")
    print("| way | heavy shown/s | heavy run/s | heavy CPU | light shown/s | light CPU | picture vs canvas | load |")
    print("|---|---|---|---|---|---|---|---|")
    reference = shot_path(shots, next(iter(WAYS)))  # Ruffle's canvas renderer: the picture as Flash drew it
    for way in ways:
        try:
            figures = {"heavy": [], "light": [], **({"effects": []} if args.effects else {})}
            service = session.start(way)
            for kind in figures:
                for _ in range(args.runs):
                    launched = time.monotonic()
                    launcher, chromium = session.launch(kind)
                    figures[kind].append(measure(screen, chromium, args.seconds, launched,
                                                 args.profile and kind == "heavy"))
                    # the whole tree's memory, were it alone, as player_memory counts it
                    figures[kind][-1]["alone_mb"] = player_memory.alone_mb([service.pid, launcher.pid])
                    figures[kind][-1]["sandbox"] = gpu_sandbox(chromium)
                    launcher.terminate()
                    launcher.wait()
            try:
                shot = picture(screen, session, shots, way)
            except RuntimeError:  # the still frame not drawn in time: the frames are still figures
                shot = None
            judged = effects(screen, session, shots, way) if args.effects else {}
            session.stop(service)
            report(way, figures, difference(reference, shot) if shot and reference.exists() else float("nan"),
                   len(cores))
            if judged:
                report_effects(judged)
            print(f"|  ↳ Ruffle's renderer | {renderers(session.browser_log())} |||||||", flush=True)
        except Exception as e:  # noqa: BLE001 - a benchmark reports, it does not fail
            print(f"| {way} | not measured: {type(e).__name__}: {str(e)[:100]} |||||||", flush=True)
            traceback.print_exc()
            log = session.browser_log()
            print(f"|  ↳ Ruffle's renderer | {renderers(log)} |||||||", flush=True)
            for line in sorted(set(re.findall(r"Error creating [^\"]*", log)))[:4]:
                print(f"|  ↳ Ruffle said | {line[:300]} |||||||", flush=True)
            try:
                session.stop(service)
            except Exception:  # noqa: BLE001
                pass
    shutil.rmtree(session.tmp, ignore_errors=True)  # its scratch prefix and folders: the figures are printed


def report(way: str, figures: dict, picture: float, cores: int):
    def median(kind, key):
        return statistics.median(f[key] for f in figures[kind])
    heavy, light = median("heavy", "shown"), median("light", "cpu")
    met = "" if cores <= 2 else (" ✓" if heavy >= 27 else " ✗")
    light_met = "" if cores <= 2 else (" ✓" if light <= 0.25 else " ✗")
    load = max(f["load"] for k in figures for f in figures[k])
    print(f"| {way} | {heavy:.1f}{met} | {median('heavy', 'run'):.1f} | {median('heavy', 'cpu'):.2f} | "
          f"{median('light', 'shown'):.1f} | {light:.2f}{light_met} | {picture:.1f} | {load:.1f} |", flush=True)
    if "effects" in figures:
        print(f"|  ↳ effects movie (filters, blend modes) | {median('effects', 'shown'):.1f} shown/s, "
              f"{median('effects', 'cpu'):.2f} of a core |||||||", flush=True)
    def seconds(times):
        return "nothing in 60 s" if None in times else f"{statistics.median(times):.2f} s"
    print(f"|  ↳ first frame from the launch | the first stage of a service (heavy) "
          f"{seconds([figures['heavy'][0]['first']])}, a later one (light) "
          f"{seconds([f['first'] for f in figures['light']])}; the tree alone {median('heavy', 'alone_mb'):.0f} MB (heavy), "
          f"{median('light', 'alone_mb'):.0f} MB (light); "
          f"{', '.join(sorted({f['sandbox'] for k in figures for f in figures[k]}))} |||||||", flush=True)
    for kind in figures:
        split = figures[kind][len(figures[kind]) // 2]["by_kind"]
        print(f"|  ↳ {kind} CPU by process | " + ", ".join(f"{k} {v:.2f}" for k, v in sorted(split.items())
                                                         if v >= 0.01) + " |||||||", flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--service"]:
        service(sys.argv[2])
    else:
        main()
