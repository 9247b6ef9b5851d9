"""What the launcher and the player service say to each other: one JSON line each way on
the service's Unix socket (settings.socket_path()), UTF-8.

    launch   → {"path": windows path, "file": the file it names, or null}
             ← {"window": id, "chromium_pid": pid, "service_pid": pid}
               and the connection stays open as long as the stage's window: the service
               closes it when the window closes, and closes the window when the launcher goes
             ← or, instead or later, {"failed": {"title", "ja", "en", "why"}}: no stage window
               can say it (the browser did not start, or ended), so the launcher shows it
    prepare  → {"prepare": true, "while_pid": pid or null}
               (no answer: a window is made ready, and the service stays while pid lives)

The launcher, the service and the tests' stand-in for the service all use this module."""
import json
import select
import socket
from dataclasses import dataclass
from pathlib import Path

from . import settings


@dataclass
class Launch:
    path: str
    file: str | None


@dataclass
class Prepare:
    while_pid: int | None = None


@dataclass
class Shown:
    window: int
    chromium_pid: int
    service_pid: int


@dataclass
class Failed:
    failure: dict


class Garbled(ValueError):
    """A line that is none of the messages."""


def encode(message: Launch | Prepare | Shown | Failed) -> bytes:
    if isinstance(message, Prepare):
        body = {"prepare": True, "while_pid": message.while_pid}
    elif isinstance(message, Failed):
        body = {"failed": message.failure}
    else:
        body = dict(vars(message))
    return json.dumps(body, ensure_ascii=False).encode() + b"\n"


def decode_request(line: bytes) -> Launch | Prepare:
    body = _json(line)
    if body.get("prepare") is True:
        pid = body.get("while_pid")
        if pid is not None and not (isinstance(pid, int) and pid > 0):
            raise Garbled(f"a prepare request with while_pid {pid!r}")
        return Prepare(pid)
    path, file = body.get("path"), body.get("file")
    if not isinstance(path, str) or not (file is None or isinstance(file, str)):
        raise Garbled("a launch without its path")
    return Launch(path, file)


def decode_reply(line: bytes) -> Shown | Failed:
    body = _json(line)
    if "failed" in body:
        failure = body["failed"]
        if not (isinstance(failure, dict) and all(isinstance(failure.get(k), str) for k in ("title", "ja", "en"))):
            raise Garbled("a failure without its words")
        return Failed({k: str(failure.get(k, "")) for k in ("title", "ja", "en", "why")})
    try:
        return Shown(int(body["window"]), int(body["chromium_pid"]), int(body["service_pid"]))
    except (KeyError, TypeError, ValueError):
        raise Garbled("a reply without its window") from None


def _json(line: bytes) -> dict:
    try:
        body = json.loads(line)
    except (UnicodeDecodeError, ValueError):
        raise Garbled("not a JSON line") from None
    if not isinstance(body, dict):
        raise Garbled("not a JSON object")
    return body


def read_line(conn: socket.socket) -> bytes:
    """One line from the peer; b"" if it went first. Nothing is read past the line: a
    launcher's connection says nothing more, and a reply's next line is read the same way."""
    line = b""
    while not line.endswith(b"\n") and (byte := conn.recv(1)):
        line += byte
    return line


def gone(conn: socket.socket) -> bool:
    """Whether the peer has closed its end: a launcher says nothing after its request, so
    anything to read on its connection is its end."""
    readable, _, _ = select.select([conn], [], [], 0)
    if not readable:
        return False
    try:
        return conn.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def connect(path: Path) -> socket.socket | None:
    """A connection to the service, or None when nothing listens there."""
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        conn.connect(str(path))
        return conn
    except (FileNotFoundError, ConnectionRefusedError):
        conn.close()
        return None


def answering(path: Path) -> bool:
    """Whether something listens on the Unix socket at path and takes a connection within
    settings.SOCKET_ANSWER: a service there, or a sound server (audio.py)."""
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    probe.settimeout(settings.SOCKET_ANSWER)
    try:
        probe.connect(str(path))
        return True
    except OSError:
        return False
    finally:
        probe.close()
