"""When the service ends: it stays while a launch is under way, a stage window is open or a
process it was asked to stay for lives; then it lingers a moment for the next click, or,
started in advance and never used, waits longer."""
import time
from dataclasses import dataclass, field

from . import settings
from .procs import alive


def why(idle_for: float, busy: bool, keepers: list[int], used: bool) -> str | None:
    """Why the service is still needed, for the log, or None once it is not. idle_for: seconds
    since it was last busy; used: it has played a stage, or has been kept for a process (which
    has gone)."""
    if busy:
        return "a stage plays or a launch is under way"
    if keepers:
        pids = ", ".join(map(str, keepers))
        return f"while process {pids} runs" if len(keepers) == 1 else f"while processes {pids} run"
    if used:
        return f"a moment for the next click ({settings.LINGER:g} s)" if idle_for < settings.LINGER else None
    return f"ready for a first click ({settings.IDLE_PREPARED:g} s)" if idle_for < settings.IDLE_PREPARED else None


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

    def why(self, busy: bool) -> str | None:
        """Why the service stays now, or None: it is no longer needed."""
        self.keepers = {pid for pid in self.keepers if alive(pid)}
        now = time.monotonic()
        if busy or self.keepers:
            self.last_busy = now
        return why(now - self.last_busy, busy, sorted(self.keepers), self.used)
