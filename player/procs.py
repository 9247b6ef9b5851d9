"""What the player reads of the processes in /proc: each one's state, parent and processor
time, whether one still runs, and this process's personality (its address randomisation)."""
import os


def stat(pid: int | str) -> list[bytes] | None:
    """/proc/PID/stat's fields after the command's name (which may hold spaces and brackets):
    [0] the state, [1] the parent, [11] and [12] the user and system time; None once gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rpartition(b")")[2].split()
    except OSError:
        return None


def stats() -> dict[int, list[bytes]]:
    """Every process's stat fields, by pid."""
    found = {}
    for entry in os.scandir("/proc"):
        if entry.name.isdigit() and (fields := stat(entry.name)) is not None:
            found[int(entry.name)] = fields
    return found


def alive(pid: int) -> bool:
    """Whether the process runs: one that has ended but is not yet reaped (a zombie, "Z") has gone."""
    fields = stat(pid)
    return bool(fields) and fields[0] != b"Z"


def personality() -> int | None:
    """This process's execution domain flags (personality(2)); None where /proc does not say."""
    try:
        with open("/proc/self/personality") as f:
            return int(f.read(), 16)
    except (OSError, ValueError):
        return None
