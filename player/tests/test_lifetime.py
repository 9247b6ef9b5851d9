"""When the service ends."""
import subprocess
import time

import pytest

from player import lifetime, procs, settings

LINGER, IDLE = settings.LINGER, settings.IDLE_PREPARED


@pytest.mark.parametrize("idle_for, busy, keepers, used, why", [
    (10_000, True, [], True, "a stage plays or a launch is under way"),
    (10_000, False, [41], True, "while process 41 runs"),
    (10_000, False, [41, 42], True, "while processes 41, 42 run"),
    (LINGER - 0.1, False, [], True, f"a moment for the next click ({LINGER:g} s)"),
    (LINGER + 0.1, False, [], True, None),
    (LINGER + 0.1, False, [], False, f"ready for a first click ({IDLE:g} s)"),  # started in advance, never used
    (IDLE - 1, False, [], False, f"ready for a first click ({IDLE:g} s)"),
    (IDLE + 1, False, [], False, None),
])
def test_the_service_stays_while_it_is_needed_and_says_why(idle_for, busy, keepers, used, why):
    assert lifetime.why(idle_for, busy, keepers, used) == why


def test_a_keeper_keeps_the_service_until_it_ends_even_unreaped():
    keeper = subprocess.Popen(["sleep", "600"])
    life = lifetime.Lifetime()
    life.keep_while(keeper.pid)
    try:
        assert life.used and life.why(busy=False) == f"while process {keeper.pid} runs"
        keeper.kill()  # not reaped: a zombie, which has ended all the same
        deadline = time.monotonic() + 10
        while procs.alive(keeper.pid):
            assert time.monotonic() < deadline, "the killed keeper still looks alive"
            time.sleep(0.01)
        life.last_busy -= LINGER + 1
        assert life.why(busy=False) is None
    finally:
        keeper.kill()
        keeper.wait()
