"""The private X display a session runs on: Xvfb started on a free display number, a
desktop's window manager on it if asked for, and the screen read back as a picture."""

from __future__ import annotations

import io
import os
import subprocess
from pathlib import Path

from PIL import Image

from .host import HarnessError, die_with_parent, poll


def start_xvfb(log, screen: str = "1600x1200", auth: Path | None = None) -> tuple[subprocess.Popen, str]:
    """Starts Xvfb on a free display; -displayfd lets the server pick the number. With auth,
    the display admits only clients with a cookie from that file, as a desktop's does."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{screen}x24", "-nolisten", "tcp", "-noreset",
         *(["-auth", str(auth)] if auth else [])],
        pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
        preexec_fn=die_with_parent)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                proc.kill()
                raise HarnessError("Xvfb exited before it named its display")
            number += chunk
    return proc, ":" + number.decode().strip()


def import_png(env: dict, args: list[str]) -> Image.Image:
    png = subprocess.run(["import", "-silent", *args, "png:-"], env=env, check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGB")


def start_openbox(display: str, log, timeout: float) -> subprocess.Popen:
    """Debian's openbox on the display, once it manages it (it names itself on the root window)."""
    proc = subprocess.Popen(["openbox"], env={**os.environ, "DISPLAY": display}, stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, start_new_session=True, preexec_fn=die_with_parent)

    def managing():
        if proc.poll() is not None:
            raise HarnessError(f"openbox ended with {proc.returncode}")
        return root_property(display, "_NET_SUPPORTING_WM_CHECK").startswith("window id")
    poll("openbox to manage the display", managing, timeout)
    return proc


def root_property(display: str, name: str) -> str:
    """What xprop says of the root window's property, after its name and type."""
    out = subprocess.run(["xprop", "-root", name], env={**os.environ, "DISPLAY": display}, capture_output=True,
                         text=True).stdout
    return out.partition(":")[2].partition("=")[2].strip() if "=" in out else out.partition(":")[2].strip()
