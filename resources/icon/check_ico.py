#!/usr/bin/python3
"""Checks the layout of StageMenu.ico and prints its directory.

    check_ico.py FILE

Expects six 32-bit images in this order: 256 px stored as PNG (Windows Vista
and later read that), then 128, 64, 48, 32 and 16 px stored as classic DIBs,
which every Windows version and Wine's resource loader understand.
Prints one line per entry; on a mismatch prints "FILE: problem" to stderr
and exits 1. Standard library only.
"""

import struct
import sys

EXPECTED = [(256, "PNG"), (128, "BMP"), (64, "BMP"), (48, "BMP"), (32, "BMP"), (16, "BMP")]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Bad(Exception):
    pass


def entries(data):
    """Yields (index, size, bpp, storage) for every image in an ICO file."""
    if len(data) < 6:
        raise Bad("truncated header")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        raise Bad("not an icon file")
    for i in range(count):
        at = 6 + 16 * i
        if at + 16 > len(data):
            raise Bad("truncated directory")
        w, h, _colours, _res, _planes, bpp, length, offset = struct.unpack("<BBBBHHII", data[at:at + 16])
        w, h = w or 256, h or 256  # 0 in the directory means 256
        image = data[offset:offset + length]
        if len(image) != length:
            raise Bad("image %d runs past the end of the file" % (i + 1))
        if image.startswith(PNG_SIGNATURE):
            pw, ph = struct.unpack(">II", image[16:24])
            depth, colour_type = image[24], image[25]
            # colour type 6 is RGBA; 8 bits a channel makes 32 bits a pixel
            real_bpp = 32 if (depth, colour_type) == (8, 6) else 0
            storage = "PNG"
        else:
            header_size, pw, ph2, _planes, real_bpp = struct.unpack("<IiiHH", image[:16])
            if header_size != 40:
                raise Bad("image %d is neither PNG nor a BITMAPINFOHEADER DIB" % (i + 1))
            ph = ph2 // 2  # a DIB in an icon counts the AND mask in its height
            storage = "BMP"
        if (pw, ph) != (w, h):
            raise Bad("image %d is %dx%d but listed as %dx%d" % (i + 1, pw, ph, w, h))
        if real_bpp != 32 or (bpp not in (0, 32)):
            raise Bad("image %d (%d px) is not 32 bits per pixel with alpha" % (i + 1, w))
        yield i + 1, w, h, 32, storage, length


def main(argv):
    if len(argv) != 1:
        print("usage: check_ico.py FILE", file=sys.stderr)
        return 2
    path = argv[0]
    try:
        with open(path, "rb") as f:
            data = f.read()
        found = list(entries(data))
        layout = [((w, h), storage) for _, w, h, _, storage, _ in found]
        if layout != [((s, s), storage) for s, storage in EXPECTED]:
            raise Bad("images are %s, expected %s" % (
                " ".join("%dx%d/%s" % (w, h, st) for (w, h), st in layout),
                " ".join("%dx%d/%s" % (s, s, st) for s, st in EXPECTED)))
    except (OSError, Bad) as e:
        print("%s: %s" % (path, e), file=sys.stderr)
        return 1
    for index, w, h, bpp, storage, length in found:
        print("%d: %dx%d %d bpp %s %d bytes" % (index, w, h, bpp, storage, length))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
