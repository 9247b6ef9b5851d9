"""The browser's DevTools protocol over the pipe Chromium opens with --remote-debugging-pipe:
no port, so nothing else on the machine can drive the browser."""
import json
import os
import threading

from . import settings


class Closed(Exception):
    """The browser went away."""


class Pipe:
    """JSON messages, each ended by a NUL byte: commands written to the browser's fd 3,
    answers and events read from its fd 4."""

    def __init__(self, to_browser: int, from_browser: int):
        self._out = os.fdopen(to_browser, "wb", buffering=0)
        self._in = os.fdopen(from_browser, "rb", buffering=0)
        self._lock = threading.Lock()
        self._next = 0
        self._waiting: dict[int, list] = {}
        self._listeners = []
        self.closed = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def on_event(self, fn):
        """fn(method, params, session_id) for every event, on the reader thread."""
        self._listeners.append(fn)

    def call(self, method: str, params: dict | None = None, session: str | None = None,
             timeout: float = settings.BROWSER_CALL) -> dict:
        done = threading.Event()
        slot = [done, None, session]
        with self._lock:
            self._next += 1
            ident = self._next
            self._waiting[ident] = slot
            message = {"id": ident, "method": method, "params": params or {}}
            if session:
                message["sessionId"] = session
            try:
                self._out.write(json.dumps(message).encode() + b"\0")
            except OSError as e:
                raise Closed(str(e)) from None
        if not done.wait(timeout) or slot[1] is None:
            self._waiting.pop(ident, None)
            raise Closed(f"no answer to {method}")
        if "error" in slot[1]:
            raise RuntimeError(f"{method}: {slot[1]['error'].get('message')}")
        return slot[1].get("result", {})

    def _read(self):
        buffer = b""
        try:
            while chunk := self._in.read(65536):
                buffer += chunk
                *messages, buffer = buffer.split(b"\0")
                for raw in messages:
                    self._dispatch(json.loads(raw))
        except (OSError, ValueError):
            pass
        self.closed.set()
        for slot in list(self._waiting.values()):
            slot[0].set()

    def _dispatch(self, message: dict):
        if "id" in message:
            slot = self._waiting.pop(message["id"], None)
            if slot:
                slot[1] = message
                slot[0].set()
            return
        if message.get("method") == "Target.detachedFromTarget":
            self._fail_session(message.get("params", {}).get("sessionId"))
        for fn in self._listeners:
            fn(message.get("method"), message.get("params", {}), message.get("sessionId"))

    def _fail_session(self, session: str | None):
        """A window that closed answers nothing more: what still waits on it fails now,
        not when its time runs out."""
        # (Not under the writers' lock: a write the browser is slow to read must not hold up its answers.)
        for ident, slot in list(self._waiting.items()):
            if session and slot[2] == session and self._waiting.pop(ident, None):
                slot[1] = {"error": {"message": "its window closed"}}
                slot[0].set()
