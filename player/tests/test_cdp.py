"""The DevTools pipe against a stand-in browser on two OS pipes: answers reach their callers,
and a call to a window that closes meanwhile fails at once rather than when its time runs out."""
import json
import os
import threading
import time

import pytest

from player import cdp


class StandIn:
    """The browser's end of the pipe: reads commands, sends what a test says."""

    def __init__(self):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        self.commands, self.out = os.fdopen(to_browser_r, "rb", buffering=0), os.fdopen(from_browser_w, "wb", buffering=0)
        self.pipe = cdp.Pipe(to_browser_w, from_browser_r)

    def command(self) -> dict:
        raw = b""
        while not raw.endswith(b"\0"):
            raw += self.commands.read(1)
        return json.loads(raw[:-1])

    def send(self, message: dict):
        self.out.write(json.dumps(message).encode() + b"\0")


def call_in_background(pipe, *args, **kwargs):
    outcome = {}

    def run():
        started = time.monotonic()
        try:
            outcome["result"] = pipe.call(*args, **kwargs)
        except (cdp.Closed, RuntimeError) as e:
            outcome["error"] = e
        outcome["took"] = time.monotonic() - started
    thread = threading.Thread(target=run)
    thread.start()
    return thread, outcome


def test_an_answer_reaches_its_caller_and_an_error_is_raised():
    b = StandIn()
    thread, outcome = call_in_background(b.pipe, "Browser.getVersion")
    b.send({"id": b.command()["id"], "result": {"product": "stand-in"}})
    thread.join(5)
    assert outcome["result"] == {"product": "stand-in"}
    thread, outcome = call_in_background(b.pipe, "Page.navigate", {"url": "x"}, session="S1")
    sent = b.command()
    assert sent["sessionId"] == "S1" and sent["params"] == {"url": "x"}
    b.send({"id": sent["id"], "error": {"message": "Cannot navigate"}})
    thread.join(5)
    assert str(outcome["error"]) == "Page.navigate: Cannot navigate"


@pytest.mark.parametrize("detached, fails_at_once", [("S1", True), ("S2", False)])
def test_a_call_to_a_window_that_closes_fails_at_once(detached, fails_at_once):
    b = StandIn()
    thread, outcome = call_in_background(b.pipe, "Runtime.evaluate", {"expression": "1"}, session="S1", timeout=3)
    b.command()
    b.send({"method": "Target.detachedFromTarget", "params": {"sessionId": detached}})
    thread.join(10)
    if fails_at_once:
        assert str(outcome["error"]) == "Runtime.evaluate: its window closed" and outcome["took"] < 1, outcome
    else:  # another window's end is not this one's: it waits its time out
        assert isinstance(outcome["error"], cdp.Closed) and outcome["took"] >= 3, outcome


def test_every_waiting_call_fails_when_the_browser_goes():
    b = StandIn()
    thread, outcome = call_in_background(b.pipe, "Browser.getVersion", timeout=20)
    b.command()
    b.out.close()
    thread.join(5)
    assert isinstance(outcome["error"], cdp.Closed) and outcome["took"] < 1, outcome
