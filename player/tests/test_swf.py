"""Reading a stage's movie before it plays: whole or damaged, the device fonts it names, its
first frame's background."""
import lzma
import struct
import zlib

import pytest

from player import swf
from testfiles import effect_movies, make_swf, swf_movies
from testfiles.abc import u30


def compressed(data: bytes) -> bytes:
    return b"CWS" + data[3:8] + zlib.compress(data[8:])


def lzma_compressed(data: bytes) -> bytes:
    """ZWS: the header, the compressed size, LZMA's 5 property bytes, raw LZMA data."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}]
    body = lzma.compress(data[8:], format=lzma.FORMAT_RAW, filters=filters)
    props = lzma._encode_filter_properties(filters[0])
    return b"ZWS" + data[3:8] + struct.pack("<I", len(body)) + props + body


GOOD = make_swf.movie()
MEGABYTE = 1 << 20


def bomb(pack) -> bytes:
    """The good movie, its header's length kept, in a stream that unpacks to a megabyte more."""
    return pack(GOOD + bytes(MEGABYTE))[:4] + GOOD[4:8] + pack(GOOD + bytes(MEGABYTE))[8:]


def zeros(length: int) -> bytes:
    """A movie whose body is all zeros: a frame of no size, then at once its End tag."""
    return b"FWS\x0a" + struct.pack("<I", length) + bytes(length - 8)


def tags(count: int) -> bytes:
    body = GOOD[8:-2] + struct.pack("<H", 1 << 6) * count + b"\0\0"  # ShowFrame after ShowFrame
    return GOOD[:4] + struct.pack("<I", 8 + len(body)) + body


DAMAGED = [
    (bomb(compressed), "unpacks to more than"),
    (bomb(lzma_compressed), "unpacks to more than"),
    (compressed(zeros(MEGABYTE)), "before its length"),
    (tags(swf.MOST_TAGS), "more than 1000000 tags"),
    (b"GIF89a" + GOOD[6:], "no SWF header"),
    (GOOD[:4] + struct.pack("<I", 1 << 30) + GOOD[8:], "impossible length"),
    (GOOD[:40], "cut short"),
    (compressed(GOOD)[:30], "cut short"),
    (b"CWS" + GOOD[3:8] + b"\x78\x9cnot zlib at all", "cannot be unpacked"),
    (lzma_compressed(GOOD)[:-10], "cut short"),
    (GOOD[:-2] + struct.pack("<H", 1 << 6 | 30), "runs past the end"),  # a tag longer than what is left
    (GOOD[:-2] + struct.pack("<H", 1 << 6), "without its End tag"),     # ShowFrame where End was
]


@pytest.mark.parametrize("data, why", DAMAGED, ids=[why for _, why in DAMAGED])
def test_a_damaged_movie_is_refused_with_its_reason(tmp_path, data, why):
    path = tmp_path / "stage.swf"
    path.write_bytes(data)
    with pytest.raises(swf.Damaged, match=why):
        swf.read(path)


BLUE = "#%02x%02x%02x" % make_swf.BACKGROUND


def abc_file(calls: list[tuple[str, str]], name: str = "fscommand") -> bytes:
    """An ABC file whose one script's initialiser calls flash.system's `name(command,
    argument)` for each of `calls`, as the compiler writes it (a QName in a package namespace)."""
    words = ["flash.system", name] + [w for call in calls for w in call]
    strings = u30(len(words) + 1) + b"".join(u30(len(w.encode())) + w.encode() for w in words)
    pool = u30(0) + u30(0) + u30(0) + strings
    pool += u30(2) + b"\x16" + u30(1)              # one namespace: the package flash.system
    pool += u30(0)                                  # no namespace sets
    pool += u30(2) + b"\x07" + u30(1) + u30(2)     # one multiname: QName(flash.system, name)
    code = b"\xd0\x30"                              # getlocal0, pushscope
    for i in range(len(calls)):
        code += b"\x5d" + u30(1)                    # findpropstrict
        code += b"\x2c" + u30(3 + 2 * i) + b"\x2c" + u30(4 + 2 * i) + b"\x4f" + u30(1) + u30(2)
    code += b"\x47"                                 # returnvoid
    methods = u30(1) + u30(0) + u30(0) + u30(0) + b"\0"
    body = u30(1) + u30(0) + u30(4) + u30(1) + u30(0) + u30(1) + u30(len(code)) + code + u30(0) + u30(0)
    return struct.pack("<HH", 16, 46) + pool + methods + u30(0) + u30(0) + u30(1) + u30(0) + u30(0) + body


# ActionScript 3 naming a font in its code (a TextFormat's), with no text field
ABC_NAMING_A_FONT = abc_file([("ＭＳ ゴシック", "x")], "trace")


@pytest.mark.parametrize("data, names, text", [
    (GOOD, set(), False),
    (compressed(GOOD), set(), False),
    (swf_movies.text_movie(), set(swf_movies.DEVICE_NAMES), True),
    (compressed(swf_movies.text_movie()), set(swf_movies.DEVICE_NAMES), True),
    (lzma_compressed(swf_movies.text_movie()), set(swf_movies.DEVICE_NAMES), True),
    (swf_movies.save_movie(), set(), True),  # a script may make text fields
    # ActionScript 3 names its fonts and makes its fields in its code
    (swf_movies.input_movie_as3(), {"_ゴシック"}, True),
    (make_swf.swf(make_swf.tag(72, ABC_NAMING_A_FONT) + make_swf.tag(1, b"")), {"ＭＳ ゴシック"}, False),
    (make_swf.swf(make_swf.tag(72, ABC_NAMING_A_FONT[:40]) + make_swf.tag(1, b"")), set(), False),
], ids=["square", "square zlib", "text", "text zlib", "text lzma", "script", "as3 field", "as3 font", "as3 cut"])
def test_a_whole_movie_gives_the_device_fonts_it_names(tmp_path, data, names, text):
    path = tmp_path / "stage.swf"
    path.write_bytes(data)
    movie = swf.read(path)
    assert (movie.fonts, movie.text) == (names, text)


SQUARE = make_swf.tag(2, make_swf.square_shape()) + make_swf.place(1, 1) + make_swf.tag(1, b"")


@pytest.mark.parametrize("data, background", [
    (GOOD, BLUE),
    (lzma_compressed(GOOD), BLUE),
    # none in the first frame: Flash's white, which Ruffle draws itself
    (make_swf.swf(SQUARE, background=None), None),
    (make_swf.swf(SQUARE + make_swf.tag(9, b"\x10\x20\x30") + SQUARE, frames=2, background=None), None),
    # the first of two
    (make_swf.swf(make_swf.tag(9, b"\x10\x20\x30") + SQUARE, background=(1, 2, 3)), "#010203"),
], ids=["square", "square lzma", "none", "none in the first frame", "the first of two"])
def test_a_movie_gives_its_first_frames_background(tmp_path, data, background):
    path = tmp_path / "stage.swf"
    path.write_bytes(data)
    assert swf.read(path).background == background


def test_the_blank_movie_is_a_whole_movie_with_nothing_to_draw(tmp_path):
    path = tmp_path / "blank.swf"
    path.write_bytes(swf.blank_movie())
    assert swf.read(path) == swf.Movie(background="#000000")


def fscommand_movie(actions: bytes, version: int = 10) -> bytes:
    return make_swf.swf(swf_movies.do_action(actions), version=version)


@pytest.mark.parametrize("actions, version, commands", [
    # fscommand("fullscreen", "true") and the like, as ActionGetURL: each argument once, in order
    (swf_movies.get_url("FSCommand:fullscreen", "true") + swf_movies.get_url("fscommand:FullScreen", "false")
     + swf_movies.get_url("FSCommand:fullscreen", "true"), 10, {"fullscreen": ["true", "false"]}),
    # getURL("FSCommand:exec", "a.exe") pushed for ActionGetURL2: in one push, and in two
    (swf_movies.push("FSCommand:exec", "a.exe") + b"\x9a\x01\x00\x00", 10, {"exec": ["a.exe"]}),
    (swf_movies.push("FSCommand:allowscale") + swf_movies.push("false") + b"\x9a\x01\x00\x00", 10,
     {"allowscale": ["false"]}),
    # a movie before version 6 writes its words in its author's code page
    (swf_movies.get_url("FSCommand:exec".encode().decode(), "ゲーム.exe".encode("cp932").decode("latin-1")), 5, None),
    # an argument it computes (a variable pushed), and a page link: no command it names
    (swf_movies.push("FSCommand:fullscreen", "on") + swf_movies.GET_VARIABLE + b"\x9a\x01\x00\x00", 10, {}),
    (swf_movies.get_url("http://example.com/fscommand:quit", "_blank"), 10, {}),
])
def test_the_fscommands_a_movie_names_are_read_with_their_arguments(actions, version, commands):
    if commands is None:  # the cp932 case: written by hand, as the author's tool wrote it
        name = "ゲーム.exe".encode("cp932")
        actions = b"\x83" + struct.pack("<H", len(b"FSCommand:exec") + len(name) + 2) + b"FSCommand:exec\0" + name + b"\0"
        commands = {"exec": ["ゲーム.exe"]}
    assert swf.parse(fscommand_movie(actions, version)).commands == commands


def test_a_movie_of_fscommands_made_to_take_long_is_read_in_bounded_time():
    """Words without their ends, a million times: each is looked at for at most 1 KB."""
    import time
    body = (b"\x83\xff\xffFSCommand:" + b"x" * 2000) * 2000
    started = time.monotonic()
    assert swf.fscommands(body, 10) == {}
    assert time.monotonic() - started < 2, time.monotonic() - started


@pytest.mark.parametrize("calls, name, commands", [
    ([("fullscreen", "true"), ("allowscale", "false"), ("fullscreen", "false")], "fscommand",
     {"fullscreen": ["true", "false"], "allowscale": ["false"]}),
    ([("exec", "ゲーム.exe")], "fscommand", {"exec": ["ゲーム.exe"]}),
    ([("fullscreen", "true")], "trace", {}),  # another function called with two words
])
def test_the_fscommands_an_actionscript_3_movie_calls_are_read_with_their_arguments(calls, name, commands):
    abc = abc_file(calls, name)
    doabc = make_swf.tag(82, struct.pack("<I", 1) + b"main\0" + abc)
    assert swf.parse(make_swf.swf(doabc + make_swf.tag(1, b""))).commands == commands
    assert swf.parse(make_swf.swf(make_swf.tag(72, abc) + make_swf.tag(1, b""))).commands == commands
    assert swf.parse(make_swf.swf(make_swf.tag(72, abc[:len(abc) // 2]) + make_swf.tag(1, b""))).commands == {}


@pytest.mark.parametrize("name", effect_movies.CASES)
def test_a_movie_with_flash_8s_filters_and_blend_modes_is_read_whole(tmp_path, name):
    """PlaceObject3 with its filter list, blend mode and colour transform, in sprites too."""
    path = tmp_path / "stage.swf"
    path.write_bytes(effect_movies.case(name)[0])
    assert swf.read(path).background == "#%02x%02x%02x" % effect_movies.BACKGROUND
