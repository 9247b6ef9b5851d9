"""Booted Wine prefixes kept between runs, so that a session copies one instead of
running wineboot (seconds natively, minutes where i386 code is emulated)."""

from __future__ import annotations

import fcntl
import os
import re
import shutil
import subprocess
from pathlib import Path

from .host import REPO, ensure_i386

WINEPREFIX_SH = REPO / "scripts" / "wineprefix.sh"


def template_prefix(arch: str) -> Path:
    """A booted prefix kept in ~/.cache, copied for each session: wineboot -i takes from
    seconds (native) to minutes (i386 parts under qemu-user), a copy well under one."""
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip() or "wine"
    cache = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "stagemenu"
    cache.mkdir(parents=True, exist_ok=True)
    path = cache / f"e2e-template-{arch}-{re.sub(r'[^A-Za-z0-9.]+', '_', version)}"
    with open(cache / "template.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (path / "system.reg").exists():
            ensure_i386()  # so that wineboot also sets up the prefix's 32-bit side
            partial = path.with_name(path.name + ".partial")
            shutil.rmtree(partial, ignore_errors=True)
            subprocess.run(["bash", str(WINEPREFIX_SH), str(partial), "C.UTF-8", "--arch",
                            "win64" if arch == "x86_64" else "win32"], check=True)
            partial.rename(path)
    return path
