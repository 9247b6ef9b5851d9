"""What the player reads of /proc: a process's state and parent whatever its command's name
holds, a zombie counted as gone, and this process's personality."""
import os
import shutil
import subprocess
import time

from player import procs, settings


def test_a_process_named_to_mislead_is_read_right_and_gone_once_it_ends(tmp_path):
    # The kernel's name for it is the file's (15 bytes): spaces, brackets and a state letter in it.
    named = tmp_path / "a) Z 1 (b"
    named.symlink_to(shutil.which("sleep"))
    proc = subprocess.Popen([str(named), "600"])
    try:
        deadline = time.monotonic() + 10
        while (fields := procs.stat(proc.pid)) is None or fields[0] == b"R":
            assert time.monotonic() < deadline, "the sleeping process is never seen asleep"
            time.sleep(0.01)
        assert fields[0] == b"S" and int(fields[1]) == os.getpid() and procs.alive(proc.pid)
        assert procs.stats()[proc.pid] == procs.stat(proc.pid)
        proc.kill()
        while procs.alive(proc.pid):  # not yet reaped: a zombie has gone all the same
            assert time.monotonic() < deadline, "the killed process still looks alive"
            time.sleep(0.01)
        assert procs.stat(proc.pid)[0] == b"Z"
    finally:
        proc.kill()
        proc.wait()
    assert procs.stat(proc.pid) is None and not procs.alive(proc.pid) and proc.pid not in procs.stats()


def test_this_process_personality_says_whether_its_addresses_are_randomised():
    ours = procs.personality()
    assert ours is not None
    told = subprocess.run(["setarch", os.uname().machine, "-R", "cat", "/proc/self/personality"],
                          capture_output=True, text=True, check=True).stdout
    assert int(told, 16) & settings.ADDR_NO_RANDOMIZE and int(told, 16) == ours | settings.ADDR_NO_RANDOMIZE
