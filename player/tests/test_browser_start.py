"""The browser's start, against stand-ins that answer its pipe as Chromium does: one that does
nothing at all is said not to start within a couple of seconds; one that works (itself, or a
process it started) for longer than that before it answers is waited for."""
import sys
import textwrap
import time

import pytest

from player import audio, browser, settings, ways

# A stand-in browser: does what `work` says, then answers the first command on fd 3 over fd 4.
ANSWERS = textwrap.dedent("""
    import json, os, subprocess, sys, time
    def busy(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pass
    {work}
    raw = b""
    while not raw.endswith(b"\\0"):
        raw += os.read(3, 1)
    os.write(4, json.dumps({{"id": json.loads(raw[:-1])["id"], "result": {{}}}}).encode() + b"\\0")
    time.sleep(600)
""")
WORKS = {
    "nothing, ever": "time.sleep(600)",
    "itself, 3 s": "busy(3)",
    "a process it started, 3 s": "subprocess.run([sys.executable, '-c', 'import time\\nend = time.monotonic() + 3\\n"
                                 "while time.monotonic() < end: pass'])",
    "in turns, 0.6 s each": "for _ in range(4):\n    busy(0.2)\n    time.sleep(0.6)",
}


@pytest.fixture
def started(monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path))
    (tmp_path / settings.APP / "player").mkdir(parents=True)
    monkeypatch.setattr(audio, "for_browser", lambda account: ways.Way())
    monkeypatch.setattr(settings, "browser_account", lambda: None)
    browsers = []

    def start(work: str) -> float:
        script = tmp_path / "browser.py"
        script.write_text(ANSWERS.format(work=work))
        b = browser.Browser()
        browsers.append(b)
        began = time.monotonic()
        try:
            b.start([sys.executable, str(script)])
        finally:
            took = time.monotonic() - began
        return took
    yield start
    for b in browsers:
        b.kill()


def test_a_browser_that_does_nothing_is_said_not_to_start_within_two_seconds(started):
    began = time.monotonic()
    with pytest.raises(browser.StartFailed, match="did not answer: it did nothing for 1 s"):
        started(WORKS["nothing, ever"])
    assert time.monotonic() - began <= 2.0


@pytest.mark.parametrize("work", ["itself, 3 s", "a process it started, 3 s", "in turns, 0.6 s each"])
def test_a_browser_that_works_before_it_answers_is_waited_for(started, work):
    took = started(WORKS[work])
    assert took >= 2.5, "the stand-in answered before it worked: the case is not made"
