"""When the service ends: it stays while a launch is under way, a stage window is open or a
process it was asked to stay for lives; then it lingers a moment for the next click, or,
started in advance and never used, waits longer."""
import time
from dataclasses import dataclass, field

from . import settings


def stays(idle_for: float, busy: bool, keepers_alive: bool, used: bool) -> bool:
    """Whether the service is still needed. idle_for: seconds since it was last busy; used:
    it has played a stage, or has been kept for a process (which has gone)."""
    if busy or keepers_alive:
        return True
    return idle_for < (settings.LINGER if used else settings.IDLE_PREPARED)


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            # A process that has ended but is not yet reaped (a zombie, "Z") has gone too.
            return stat.read().rpartition(b")")[2].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


@dataclass
class Lifetime:
    keepers: set = field(default_factory=set)
    used: bool = False
    last_busy: float = field(default_factory=time.monotonic)

    def keep_while(self, pid: int | None):
        if pid:
            self.keepers.add(pid)
            self.used = True

    def played(self):
        self.used = True

    def stays(self, busy: bool) -> bool:
        self.keepers = {pid for pid in self.keepers if alive(pid)}
        now = time.monotonic()
        if busy or self.keepers:
            self.last_busy = now
        return stays(now - self.last_busy, busy, bool(self.keepers), self.used)
