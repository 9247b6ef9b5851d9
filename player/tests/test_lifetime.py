"""When the service ends."""
import subprocess
import time

import pytest

from player import lifetime, settings

LINGER, IDLE = settings.LINGER, settings.IDLE_PREPARED


@pytest.mark.parametrize("idle_for, busy, keepers, used, stays", [
    (10_000, True, False, True, True),        # a stage window open, or a launch under way
    (10_000, False, True, True, True),        # kept for a process that lives
    (LINGER - 0.1, False, False, True, True),  # just after the last stage: the next click may come
    (LINGER + 0.1, False, False, True, False),
    (LINGER + 0.1, False, False, False, True),  # started in advance, never used: waits longer
    (IDLE - 1, False, False, False, True),
    (IDLE + 1, False, False, False, False),
])
def test_the_service_stays_while_it_is_needed(idle_for, busy, keepers, used, stays):
    assert lifetime.stays(idle_for, busy, keepers, used) == stays


def test_a_keeper_keeps_the_service_until_it_ends_even_unreaped():
    keeper = subprocess.Popen(["sleep", "600"])
    life = lifetime.Lifetime()
    life.keep_while(keeper.pid)
    try:
        assert life.used and life.stays(busy=False)
        keeper.kill()  # not reaped: a zombie, which has ended all the same
        deadline = time.monotonic() + 10
        while lifetime.alive(keeper.pid):
            assert time.monotonic() < deadline, "the killed keeper still looks alive"
            time.sleep(0.01)
        life.last_busy -= LINGER + 1
        assert not life.stays(busy=False)
    finally:
        keeper.kill()
        keeper.wait()
