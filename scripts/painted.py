#!/usr/bin/python3
"""When a window counts as painted, decided in one place for run.sh and the tests: it shows
more than black (a window is mapped before its first paint), and two captures in a row are
alike (the paint has ended).

    painted.py WINDOW_ID OUT.png [--timeout SECONDS]

waits until the X window WINDOW_ID (on $DISPLAY) is painted and saves what it shows, cut
to the window, to OUT.png; it exits 1 if that does not happen within the timeout."""
import argparse
import io
import subprocess
import sys
import time

from PIL import Image


def settled(capture):
    """What capture() shows once painted, else None: more than black, and alike twice."""
    first = capture()
    return first if first.getbbox() and first.tobytes() == capture().tobytes() else None


def window_capture(window_id: str):
    """The screen where the window is (its X window, frame included), read from the root: in
    Wine's virtual desktop a window's own X window does not hold its pixels."""
    info = subprocess.run(["xwininfo", "-id", window_id], check=True, capture_output=True, text=True).stdout
    field = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in info.splitlines()) if v}
    x, y = int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"])
    w, h = int(field["Width"]), int(field["Height"])

    def capture():
        png = subprocess.run(["import", "-silent", "-window", "root", "png:-"], check=True, capture_output=True).stdout
        return Image.open(io.BytesIO(png)).convert("RGB").crop((x, y, x + w, y + h))
    return capture


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("window_id")
    parser.add_argument("out")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
    capture = window_capture(args.window_id)
    deadline = time.monotonic() + args.timeout
    while (shown := settled(capture)) is None:
        if time.monotonic() > deadline:
            print(f"painted.py: window {args.window_id} not painted after {args.timeout:.0f} s", file=sys.stderr)
            return 1
        time.sleep(0.2)
    shown.save(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
