"""The machine under the Wine sessions: how Windows programs of each width start here
(natively, or Wine's i386 side through qemu-user), without address randomisation, and
the one way the harness waits for something."""

from __future__ import annotations

import contextlib
import os
import shlex
import signal
import struct
import subprocess
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PE_MACHINES = {0x14C: "i686", 0x8664: "x86_64"}
WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"


def _wine_dll_overrides() -> str:
    """WINEDLLOVERRIDES as scripts/wine-overrides.env sets it for run.sh and the prefix's set-up."""
    for line in (REPO / "scripts" / "wine-overrides.env").read_text().splitlines():
        name, _, value = "".join(shlex.split(line, comments=True)).partition("=")
        if name == "WINEDLLOVERRIDES":
            return value
    raise RuntimeError("scripts/wine-overrides.env sets no WINEDLLOVERRIDES")


WINE_DLL_OVERRIDES = _wine_dll_overrides()


class HarnessError(AssertionError):
    """A step of the harness did not happen in time or failed; the message says which."""


def i386_emulated() -> bool:
    """True when i386 programs (the 32-bit Wine loader) run through qemu-user binfmt."""
    for entry in Path("/proc/sys/fs/binfmt_misc").glob("*"):
        with contextlib.suppress(OSError):
            text = entry.read_text()
            if text.startswith("enabled") and "qemu-i386" in text:
                return True
    return False


def ensure_i386():
    """PE32 programs need Wine's i386 loader to start; where the kernel has 32-bit
    emulation off, scripts/qemu-i386-binfmt.sh makes it start through qemu-user."""
    if subprocess.run([WINE32, "--version"], capture_output=True).returncode != 0:
        subprocess.run(["bash", str(REPO / "scripts" / "qemu-i386-binfmt.sh")], check=True)


def default_timeout(exe_arch: str = "x86_64") -> float:
    if os.environ.get("STAGEMENU_E2E_TIMEOUT"):
        return float(os.environ["STAGEMENU_E2E_TIMEOUT"])
    # Under qemu-user every start of an i386 Wine process takes 40-60 s of CPU.
    return 600.0 if exe_arch == "i686" and i386_emulated() else 60.0


def die_with_parent():
    """preexec_fn: SIGTERM this child when the harness dies, even by SIGKILL, so that a
    killed test run leaves no Xvfb or wineserver behind (the wineserver's end takes the
    prefix's programs with it)."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop(procs, grace: float = 10):
    """Ends each process, the last started first: asked, then killed after grace seconds."""
    for proc in reversed(procs):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def pe_arch(exe: Path) -> str:
    """The PE machine of an exe: "i686" or "x86_64"."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    (pe_offset,) = struct.unpack_from("<I", head, 0x3C)
    if head[:2] != b"MZ" or head[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise HarnessError(f"{exe} is not a PE executable")
    (machine,) = struct.unpack_from("<H", head, pe_offset + 4)
    return PE_MACHINES[machine]


class ExitedEarly(HarnessError):
    """The program ended before the window a test waits for showed."""


def poll(what: str, fn, timeout: float, interval: float = 0.05):
    """Calls fn until it returns something truthy; raises naming `what` after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# This Debian Wine has no preloader: a 64-bit loader's randomly placed heap can lie on the
# page Wine maps at 0x7ffe0000, and that start ends at once ("failed to map the shared user
# data: c0000018"; docs/testing.md, "Wine without its preloader"). Without address randomisation the
# heap follows the loader; the setting is inherited by whatever Wine starts, of either width.
FIXED_LAYOUT = ["setarch", "-R"]
# The personality flag setarch -R sets, from <linux/personality.h>. The player names it too
# (player/settings.py, to take the flag back): this is a deliberate copy from the
# kernel's header, so that a wrong value there shows in the tests rather than agreeing with them.
ADDR_NO_RANDOMIZE = 0x0040000


def wine_command(exe_arch: str) -> list[str]:
    """How to start a program of exe_arch. /usr/bin/wine always starts the i386 loader
    first; a 64-bit exe goes straight to wine64."""
    return [*FIXED_LAYOUT, WINE64 if exe_arch == "x86_64" else WINE32]


def personality(pid: int) -> int:
    """A Linux process's execution domain and flags, ADDR_NO_RANDOMIZE among them."""
    return int(Path(f"/proc/{pid}/personality").read_text(), 16)
