"""Tests for check_jpeg.py and for the committed pictures.

Damaged JPEGs are made in tmp_path at test time, from a good one encoded by PIL,
so no broken binaries live in the repository.
"""

import io
import os
import shutil
import struct
import subprocess
import sys

import pytest
from PIL import Image

import check_jpeg

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = check_jpeg.SIZES[2]


def encode(mode="RGB", size=(W, H), **opts):
    im = Image.new("RGB", size, (200, 60, 120))
    im.paste((30, 160, 220), (10, 10, size[0] // 2, size[1] // 2))
    buf = io.BytesIO()
    im.convert(mode).save(buf, "JPEG", quality=85, **opts)
    return buf.getvalue()


def patch(data, find, offset, value):
    """Overwrites one byte at offset from the first occurrence of find."""
    out = bytearray(data)
    out[data.index(find) + offset] = value
    return bytes(out)


def with_adobe_rgb(data):
    """Adds an Adobe APP14 segment saying the three components are RGB, not YCbCr."""
    app14 = b"\xff\xee" + struct.pack(">H", 14) + b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0)
    end_of_app0 = 4 + struct.unpack(">H", data[4:6])[0]
    return data[:end_of_app0] + app14 + data[end_of_app0:]


def png_bytes():
    buf = io.BytesIO()
    Image.new("RGB", (W, H)).save(buf, "PNG")
    return buf.getvalue()


CASES = [
    ("good", lambda: encode(), None),
    ("progressive", lambda: encode(progressive=True), "progressive JPEG (SOF2), expected baseline"),
    ("arithmetic", lambda: patch(encode(), b"\xff\xc0", 1, 0xC9), "arithmetic sequential JPEG (SOF9), expected baseline"),
    ("greyscale", lambda: encode("L"), "1 component (greyscale), expected 3 (YCbCr)"),
    ("cmyk", lambda: encode("CMYK"), "4 components (CMYK or YCCK), expected 3 (YCbCr)"),
    ("rgb", lambda: with_adobe_rgb(encode()), "RGB components (Adobe transform 0), expected YCbCr"),
    ("twelve_bit", lambda: patch(encode(), b"\xff\xc0", 4, 12), "12 bits per component, expected 8"),
    ("wrong_size", lambda: encode(size=(W + 2, H)), "size %dx%d, expected %dx%d" % (W + 2, H, W, H)),
    ("no_jfif", lambda: patch(encode(), b"JFIF\x00", 3, ord("X")), "no JFIF APP0 segment after SOI"),
    ("cut_in_scan", lambda: encode()[:-40], "truncated"),
    ("cut_in_header", lambda: encode()[:30], "truncated"),
    ("missing_eoi", lambda: encode()[:-2], "truncated"),
    ("png", png_bytes, "not a JPEG file"),
    ("empty", lambda: b"", "not a JPEG file"),
]


@pytest.mark.parametrize("name,make,problem", CASES, ids=[c[0] for c in CASES])
def test_check_file(tmp_path, name, make, problem):
    path = tmp_path / (name + ".jpg")
    path.write_bytes(make())
    expected = None if problem is None else "%s: %s" % (path, problem)
    assert check_jpeg.check_file(str(path), W, H) == expected


def run(*args):
    return subprocess.run([sys.executable, os.path.join(HERE, "check_jpeg.py"), *args],
                          capture_output=True, text=True)


def test_command_line_reports_one_line_and_exit_code(tmp_path):
    good = tmp_path / "good.jpg"
    good.write_bytes(encode())
    bad = tmp_path / "bad.jpg"
    bad.write_bytes(encode(progressive=True))

    ok = run(str(good), str(W), str(H))
    assert (ok.returncode, ok.stdout, ok.stderr) == (0, "", "")

    fail = run(str(bad), str(W), str(H))
    assert fail.returncode == 1
    assert fail.stderr == "%s: progressive JPEG (SOF2), expected baseline\n" % bad


def test_all_names_only_the_bad_picture(tmp_path):
    for n in check_jpeg.SIZES:
        shutil.copy(os.path.join(HERE, "Image%d.jpg" % n), tmp_path)
    (tmp_path / "Image6.jpg").write_bytes(encode(size=check_jpeg.SIZES[6], progressive=True))
    (tmp_path / "Image13.jpg").unlink()

    result = run("--all", str(tmp_path))
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert lines[0] == "%s: progressive JPEG (SOF2), expected baseline" % (tmp_path / "Image6.jpg")
    assert lines[1].startswith("%s: cannot read" % (tmp_path / "Image13.jpg"))
    assert len(lines) == 2


def test_committed_pictures_pass():
    result = run("--all", HERE)
    assert (result.returncode, result.stderr) == (0, "")


def test_committed_pictures_are_rendered_from_current_sources(tmp_path):
    # Fails when an SVG was edited without re-running render.sh, or when the
    # pipeline stopped being byte-for-byte reproducible.
    missing = [tool for tool in ("rsvg-convert", "cjpeg") if not shutil.which(tool)]
    assert not missing, f"{missing} missing: scripts/setup.sh installs them (librsvg2-bin, libjpeg-turbo-progs)"
    subprocess.run(["bash", os.path.join(HERE, "render.sh"), str(tmp_path)], check=True)
    for n in check_jpeg.SIZES:
        name = "Image%d.jpg" % n
        with open(os.path.join(HERE, name), "rb") as a, open(tmp_path / name, "rb") as b:
            assert a.read() == b.read(), name
