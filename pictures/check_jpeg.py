#!/usr/bin/python3
"""Checks that a JPEG is one the StageMenu build accepts.

The program embeds baseline JFIF pictures only: SOF0, 8-bit samples, three
components (YCbCr) and one exact pixel size per picture.  This script reads
the marker stream itself, so it needs nothing beyond the standard library.

    check_jpeg.py FILE WIDTH HEIGHT   check one file
    check_jpeg.py --all DIR           check DIR/Image1.jpg .. DIR/Image14.jpg
    check_jpeg.py --table             print "N WIDTH HEIGHT" lines (render.sh reads them)

Prints nothing and exits 0 when everything is right; otherwise prints one
line "FILE: problem" per bad file to stderr and exits 1.  Usage errors exit 2.
"""

import os
import struct
import sys

# Pixel size (width, height) of every picture the program embeds, by number.
SIZES = {
    1: (78, 89),
    2: (118, 83),
    3: (76, 89),
    4: (106, 104),
    5: (103, 96),
    6: (126, 217),
    7: (87, 104),
    8: (110, 62),
    9: (100, 73),
    10: (86, 86),
    11: (110, 60),
    12: (114, 252),
    13: (433, 138),
    14: (377, 166),
}

SOF_NAMES = {
    0xC1: "extended sequential",
    0xC2: "progressive",
    0xC3: "lossless",
    0xC5: "differential sequential",
    0xC6: "differential progressive",
    0xC7: "differential lossless",
    0xC9: "arithmetic sequential",
    0xCA: "arithmetic progressive",
    0xCB: "arithmetic lossless",
    0xCD: "differential arithmetic sequential",
    0xCE: "differential arithmetic progressive",
    0xCF: "differential arithmetic lossless",
}

# Markers that stand alone, without a length field.
STANDALONE = {0x01} | set(range(0xD0, 0xD8))

COMPONENT_NAMES = {1: "greyscale", 4: "CMYK or YCCK"}


class Bad(Exception):
    pass


def check_bytes(data, width, height):
    """Raises Bad with a one-line reason unless data is a JPEG the program can use."""
    if len(data) < 2 or data[0:2] != b"\xff\xd8":
        raise Bad("not a JPEG file")
    pos = 2
    first = True
    jfif = False
    frame = None
    adobe_transform = None
    while True:
        # Fill bytes (extra 0xFF) may precede any marker.
        if pos >= len(data):
            raise Bad("truncated")
        if data[pos] != 0xFF:
            raise Bad("corrupt marker stream at byte %d" % pos)
        while pos < len(data) and data[pos] == 0xFF:
            pos += 1
        if pos >= len(data):
            raise Bad("truncated")
        marker = data[pos]
        pos += 1
        if marker == 0xD9:  # EOI
            break
        if marker == 0xD8:
            raise Bad("second SOI marker at byte %d" % (pos - 2))
        if marker in STANDALONE:
            continue
        if pos + 2 > len(data):
            raise Bad("truncated")
        (length,) = struct.unpack(">H", data[pos:pos + 2])
        if length < 2:
            raise Bad("bad segment length %d at byte %d" % (length, pos))
        if pos + length > len(data):
            raise Bad("truncated")
        body = data[pos + 2:pos + length]
        pos += length

        if first:
            # JFIF requires its APP0 segment straight after SOI. A missing one is
            # reported after the frame checks, which say more (CMYK, RGB, ...).
            jfif = marker == 0xE0 and body.startswith(b"JFIF\x00")
            first = False

        if marker == 0xEE and body.startswith(b"Adobe") and len(body) >= 12:
            adobe_transform = body[11]
        if marker in SOF_NAMES:
            raise Bad("%s JPEG (SOF%d), expected baseline" % (SOF_NAMES[marker], marker - 0xC0))
        if marker == 0xC0:
            if frame is not None:
                raise Bad("more than one frame header")
            if len(body) < 6:
                raise Bad("short frame header")
            precision, h, w, ncomp = struct.unpack(">BHHB", body[:6])
            if len(body) < 6 + 3 * ncomp:
                raise Bad("short frame header")
            frame = (precision, w, h, ncomp)
            if precision != 8:
                raise Bad("%d bits per component, expected 8" % precision)
            if ncomp != 3:
                what = "%d component%s" % (ncomp, "" if ncomp == 1 else "s")
                if ncomp in COMPONENT_NAMES:
                    what += " (%s)" % COMPONENT_NAMES[ncomp]
                raise Bad("%s, expected 3 (YCbCr)" % what)
            if adobe_transform == 0:
                raise Bad("RGB components (Adobe transform 0), expected YCbCr")
            if (w, h) != (width, height):
                raise Bad("size %dx%d, expected %dx%d" % (w, h, width, height))
            if not jfif:
                raise Bad("no JFIF APP0 segment after SOI")
        if marker == 0xDA:  # SOS: entropy-coded data follows until the next real marker
            if frame is None:
                raise Bad("scan before frame header")
            while True:
                nxt = data.find(b"\xff", pos)
                if nxt < 0 or nxt + 1 >= len(data):
                    raise Bad("truncated")
                following = data[nxt + 1]
                if following == 0x00 or 0xD0 <= following <= 0xD7 or following == 0xFF:
                    pos = nxt + (2 if following != 0xFF else 1)
                    continue
                pos = nxt
                break
    if frame is None:
        raise Bad("no frame header")
    return frame


def check_file(path, width, height):
    """Returns None when path is right, else the one-line problem report."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return "%s: cannot read (%s)" % (path, e.strerror)
    try:
        check_bytes(data, width, height)
    except Bad as e:
        return "%s: %s" % (path, e)
    return None


def main(argv):
    usage = "usage: check_jpeg.py FILE WIDTH HEIGHT | --all DIR | --table"
    if argv == ["--table"]:
        for n, (w, h) in sorted(SIZES.items()):
            print(n, w, h)
        return 0
    if len(argv) == 2 and argv[0] == "--all":
        jobs = [(os.path.join(argv[1], "Image%d.jpg" % n), w, h) for n, (w, h) in sorted(SIZES.items())]
    elif len(argv) == 3 and argv[1].isdigit() and argv[2].isdigit():
        jobs = [(argv[0], int(argv[1]), int(argv[2]))]
    else:
        print(usage, file=sys.stderr)
        return 2
    problems = [p for p in (check_file(*job) for job in jobs) if p]
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
