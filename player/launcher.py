"""What Wine's shell starts for a stage: hands the stage to the player service (starting it
if none runs) and lives as long as the stage's window."""
import json
import os
import signal
import subprocess
import sys
import time

from . import failures, notice, paths, procs, protocol, settings
from .log import log


def restore_address_randomisation(args: list[str]):
    """Wine runs here without address randomisation (docs/testing.md, "Wine without its preloader"),
    and a program it starts inherits that. The player, and the browser that plays a movie
    from outside, start again with it."""
    persona = procs.personality()
    if persona is None:
        return
    if persona & settings.ADDR_NO_RANDOMIZE and not os.environ.get("STAGEMENU_PLAYER_RESTARTED"):
        os.environ["STAGEMENU_PLAYER_RESTARTED"] = "1"  # once: never a loop
        os.execvp("setarch", ["setarch", os.uname().machine, *python_command(args)])


def python_command(args: list[str]) -> list[str]:
    """This package run again with `args`, wherever the checkout is."""
    return [sys.executable, "-P", "-m", "player", *args]  # -P: never a "player" of the working folder


def start_service(*args: str):
    """The service, detached from this launcher: it outlives the stage that started it."""
    env = {**os.environ, "PYTHONPATH": str(settings.REPO)}
    subprocess.Popen(python_command(["--service", *args]), env=env, cwd="/",
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True, close_fds=True)


def connect():
    """The service's socket, starting the service when nothing answers."""
    deadline = time.monotonic() + settings.SERVICE_START
    started = False
    while (conn := protocol.connect(settings.socket_path())) is None:
        if not started:
            start_service()
            started = True
        if time.monotonic() > deadline:
            raise TimeoutError("the player service did not start")
        time.sleep(0.02)
    return conn


def prepare(keeper: int | None):
    """A window ready for the next stage, and the service kept for as long as the given
    process lives: asked of the running service, or of one started for it."""
    conn = protocol.connect(settings.socket_path())
    if conn is None:
        start_service("--prepare", *(["--while-pid", str(keeper)] if keeper else []))
        return
    with conn:
        try:
            conn.sendall(protocol.encode(protocol.Prepare(keeper)))
        except BrokenPipeError:
            start_service("--prepare", *(["--while-pid", str(keeper)] if keeper else []))


def fail_without_browser(failure: dict, logged: str | None, said: str) -> int:
    """No browser to show a stage window in: the log (unless the service has written it),
    stderr, and a window of its own for as long as a stage's would have been open."""
    if logged:
        log.info(logged)
    print(f"swf-player: {said}", file=sys.stderr)
    notice.show(failure)
    return 1


def hand_over(request: protocol.Launch):
    """The stage handed to the service: its connection and its answer (its window, or what
    kept it from showing one), or None when the service ended before it answered, twice."""
    # A service that was just deciding to stop may take the launch and end; the next one serves it.
    for attempt in range(2):
        conn = connect()
        conn.settimeout(settings.LAUNCH_ANSWER)
        try:
            conn.sendall(protocol.encode(request))
            reply = protocol.read_line(conn)
        except TimeoutError:
            conn.close()
            raise TimeoutError(f"the player service did not answer in {settings.LAUNCH_ANSWER:.0f} s") from None
        if reply:
            conn.settimeout(None)  # from here on, the connection lasts as long as the stage's window
            return conn, protocol.decode_reply(reply)
        conn.close()
        if attempt == 0:
            log.info(f"{request.path}: the player service ended as it took the stage; handing it to the next")
    return None


def play(windows_path: str) -> int:
    if not os.access(settings.CHROMIUM, os.X_OK):
        failure = failures.with_reason(failures.BROWSER_MISSING, f"{settings.CHROMIUM}: {windows_path}")
        return fail_without_browser(failure, f"{windows_path}: {failure['en']} (no program at {settings.CHROMIUM})",
                                    f"no browser at {settings.CHROMIUM}: run scripts/setup.sh")
    file = paths.unix_path(windows_path, settings.wine_prefix())
    request = protocol.Launch(windows_path, str(file) if file else None)
    output = settings.browser_log()
    try:
        handed = hand_over(request)
    except TimeoutError as e:
        return fail_without_browser(failures.with_reason(failures.PLAYER_FAILED, f"{windows_path}: {e}"),
                                    f"{windows_path}: {e}", str(e))
    if handed is None:
        # Twice: the service ended before it could say why (killed, say). The browser's log may.
        return fail_without_browser(failures.with_reason(failures.PLAYER_FAILED, f"{windows_path}: see {output}"),
                                    f"{windows_path}: the player service ended before it showed the stage, twice",
                                    f"the player service ended before it showed the stage; see {output}")
    conn, reply = handed
    if isinstance(reply, protocol.Failed):
        return say_failed(windows_path, reply)
    record_start(request, reply)
    # Ending this process (SIGTERM) closes the stage's window: the service sees the socket go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # Nothing more comes unless the browser ends under the window: then what the window can no longer say.
    while line := protocol.read_line(conn):
        later = protocol.decode_reply(line)
        if isinstance(later, protocol.Failed):
            return say_failed(windows_path, later)
    return 0 if file else 1


def say_failed(windows_path: str, failed: protocol.Failed) -> int:
    """The service could show no window for the stage, or its window went with the browser."""
    failure = failed.failure
    return fail_without_browser(failure, None, f"{failure['en']} {failure['why']}")


def record_start(request: protocol.Launch, shown: protocol.Shown):
    """For the tests and the bench: a JSON line per start, where STAGEMENU_PLAYER_LOG says."""
    if not os.environ.get("STAGEMENU_PLAYER_LOG"):
        return
    with open(os.environ["STAGEMENU_PLAYER_LOG"], "a", encoding="utf-8") as record:
        record.write(json.dumps({"path": request.path, "file": request.file, "pid": os.getpid(),
                                 "chromium_pid": shown.chromium_pid, "service_pid": shown.service_pid,
                                 "window": shown.window}, ensure_ascii=False) + "\n")
