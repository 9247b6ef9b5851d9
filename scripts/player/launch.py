"""What Wine's shell starts for a stage: hands the stage to the player service (starting it
if none runs) and lives as long as the stage's window."""
import json
import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from . import failures, notice, places

ADDR_NO_RANDOMIZE = 0x0040000
USAGE = """usage: swf-player 'C:\\path\\to\\stage.swf'   play a stage (as Wine's shell starts it)
       swf-player --prepare [--while-pid PID]  start the player in advance, with a window
                                               ready off-screen (for as long as PID lives)"""


def take_back_random_layout():
    """Wine runs here without address randomisation (docs/testing.md, "Wine without its preloader"),
    and a program it starts inherits that. The player, and the browser that plays a movie
    from outside, start again with it."""
    try:
        persona = int(Path("/proc/self/personality").read_text(), 16)
    except (OSError, ValueError):
        return
    if persona & ADDR_NO_RANDOMIZE and not os.environ.get("STAGEMENU_PLAYER_RESTARTED"):
        os.environ["STAGEMENU_PLAYER_RESTARTED"] = "1"  # once: never a loop
        os.execvp("setarch", ["setarch", os.uname().machine, sys.executable, *sys.argv])


def start_service(*args: str):
    """The service, detached from this launcher: it outlives the stage that started it."""
    subprocess.Popen([sys.executable, str(places.REPO / "scripts" / "swf-player"), "--service", *args],
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True, close_fds=True)


def connect(timeout: float = 20.0) -> socket.socket:
    """The service's socket, starting the service when nothing answers."""
    deadline = time.monotonic() + timeout
    started = False
    while True:
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            conn.connect(str(places.socket_path()))
            return conn
        except (FileNotFoundError, ConnectionRefusedError):
            conn.close()
            if not started:
                start_service()
                started = True
            if time.monotonic() > deadline:
                raise TimeoutError("the player service did not start")
            time.sleep(0.02)


def while_pid(argv: list[str]) -> int | None:
    """The process given with --while-pid, if any."""
    return int(argv[argv.index("--while-pid") + 1]) if "--while-pid" in argv else None


def prepare(argv: list[str]):
    """A window ready for the next stage, and the service kept for as long as the given
    process lives: asked of the running service, or of one started for it."""
    keeper = while_pid(argv)
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        conn.connect(str(places.socket_path()))
        conn.sendall(json.dumps({"prepare": True, "while_pid": keeper}).encode() + b"\n")
    except (FileNotFoundError, ConnectionRefusedError, BrokenPipeError):
        start_service(*argv)
    finally:
        conn.close()


def fail_without_browser(failure: dict, logged: str, said: str) -> int:
    """No browser to show a stage window in: the log, stderr, and a window of its own for as
    long as a stage's would have been open."""
    places.log_line(logged)
    print(f"swf-player: {said}", file=sys.stderr)
    notice.show(failure)
    return 1


def play(windows_path: str) -> int:
    if not os.access(places.CHROMIUM, os.X_OK):
        failure = failures.told(failures.BROWSER_MISSING, f"{places.CHROMIUM}: {windows_path}")
        return fail_without_browser(failure, f"{windows_path}: {failure['en']} (no program at {places.CHROMIUM})",
                                    f"no browser at {places.CHROMIUM}: run scripts/setup.sh")
    file = places.unix_path(windows_path)
    request = json.dumps({"path": windows_path, "file": str(file) if file else None}, ensure_ascii=False)
    # A service that was just deciding to stop may take the launch and end; the next one serves it.
    for attempt in range(2):
        conn = connect()
        conn.sendall(request.encode() + b"\n")
        reply = conn.makefile("rb").readline()
        if reply:
            break
        conn.close()
        if attempt == 0:
            places.log_line(f"{windows_path}: the player service ended as it took the stage; handing it to the next")
    else:
        # Twice: the browser ends as soon as it starts (it cannot open the display, say). Its
        # own log says why.
        log = places.state_dir() / "chromium.log"
        return fail_without_browser(failures.told(failures.PLAYER_FAILED, f"{windows_path}: see {log}"),
                                    f"{windows_path}: the player service ended before it showed the stage, twice",
                                    f"the player service ended before it showed the stage; see {log}")
    shown = json.loads(reply)
    if os.environ.get("STAGEMENU_PLAYER_LOG"):
        with open(os.environ["STAGEMENU_PLAYER_LOG"], "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": windows_path, "file": str(file) if file else None, "pid": os.getpid(),
                                  "chromium_pid": shown["chromium_pid"], "service_pid": shown["service_pid"],
                                  "window": shown["window"]},
                                 ensure_ascii=False) + "\n")
    # Ending this process (SIGTERM) closes the stage's window: the service sees the socket go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while conn.recv(64):
        pass
    return 0 if file else 1


def main(argv: list[str]) -> int:
    take_back_random_layout()
    if argv[:1] == ["--service"]:
        keeper = while_pid(argv)
        from . import hub  # the service's modules: not needed to hand a stage over
        hub.main(prepared="--prepare" in argv, keeper=keeper)
        return 0
    if argv[:1] == ["--prepare"]:
        prepare(argv)
        return 0
    if len(argv) != 1 or argv[0].startswith("--"):
        print(USAGE, file=sys.stderr)
        return 2
    return play(argv[0])
