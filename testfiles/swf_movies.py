"""Test movies for the stage player, written from the SWF format as make_swf.py writes its
square: device-font text, a key press, and saved progress (ActionScript 1 bytecode).

    python3 -m testfiles.swf_movies text|key|save OUT.swf      (from the repository's root)"""
import lzma
import struct
import sys
import zlib

from . import make_swf
from .make_swf import TWIPS, Bits, place, rect, signed_bits, square_shape, swf, tag

# ---- device text ---------------------------------------------------------------------------
TEXT_SIZE = (800, 600)      # stage pixels
TEXT_BACKGROUND = (0xFF, 0xF4, 0xC0)  # a pale yellow: neither a blank page nor Ruffle's splash
TEXT_COLOUR = (0, 0, 0)
FONT_PX = 20                # each field's font height
ROW = 36                    # one field per row, from the top
FIELD_X, FIELD_W = 20, 760
LINE = "九九の８のだん 8×7=56 Stage"

DEVICE_NAMES = ["_sans", "_serif", "_typewriter", "_ゴシック", "_等幅", "_明朝",
                "ＭＳ ゴシック", "MS Gothic", "ＭＳ Ｐゴシック", "MS PGothic", "MS UI Gothic",
                "ＭＳ 明朝", "MS Mincho", "ＭＳ Ｐ明朝", "MS PMincho"]


def field_box(row: int) -> tuple[int, int, int, int]:
    """left, top, right, bottom of a row's text field, in stage pixels."""
    top = 10 + row * ROW
    return FIELD_X, top, FIELD_X + FIELD_W, top + ROW - 4


def device_font(character: int, name: str) -> bytes:
    """DefineFont2 with a name and no glyphs: the player draws the text in a font of its
    own of that name (a device font). Japanese language code; the name in UTF-8."""
    raw = name.encode("utf-8")
    return tag(48, struct.pack("<HBBB", character, 0x00, 2, len(raw)) + raw + struct.pack("<HH", 0, 0))


def edit_text(character: int, font: int, box, text: str) -> bytes:
    """DefineEditText: read-only, not selectable, one line in the device font."""
    l, t, r, b = (v * TWIPS for v in box)
    flags1 = 0x80 | 0x08 | 0x04 | 0x01     # HasText, ReadOnly, HasTextColor, HasFont
    flags2 = 0x10                          # NoSelect
    body = struct.pack("<H", character) + rect(l, r, t, b) + bytes([flags1, flags2])
    body += struct.pack("<HH", font, FONT_PX * TWIPS) + bytes([*TEXT_COLOUR, 255])
    body += b"\0" + text.encode("utf-8") + b"\0"  # no variable name; the initial text
    return tag(37, body)


def text_movie(names=DEVICE_NAMES, line=LINE) -> bytes:
    tags = b""
    for row, name in enumerate(names):
        font, field = 100 + 2 * row, 101 + 2 * row
        tags += device_font(font, name) + edit_text(field, font, field_box(row), line) + place(field, row + 1)
    return swf(tags + tag(1, b""), size=TEXT_SIZE, background=TEXT_BACKGROUND)


# ---- ActionScript 1 --------------------------------------------------------------------------
def push(*values) -> bytes:
    """ActionPush of strings and 32-bit integers."""
    data = b""
    for v in values:
        data += b"\x00" + v.encode("utf-8") + b"\0" if isinstance(v, str) else b"\x07" + struct.pack("<i", v)
    return b"\x96" + struct.pack("<H", len(data)) + data


def goto_frame(index: int) -> bytes:
    return b"\x81" + struct.pack("<H", 2) + struct.pack("<H", index)


def branch(code: int, offset: int) -> bytes:
    """If (0x9D) or Jump (0x99): offset in bytes from the end of this action."""
    return bytes([code]) + struct.pack("<Hh", 2, offset)


STOP, GET_VARIABLE, SET_VARIABLE, GET_MEMBER, SET_MEMBER = b"\x07", b"\x1c", b"\x1d", b"\x4e", b"\x4f"
CALL_METHOD, POP, EQUALS2 = b"\x52", b"\x17", b"\x49"


def do_action(actions: bytes) -> bytes:
    return tag(12, actions + b"\0")


# ---- a key press -----------------------------------------------------------------------------
KEY = "8"                   # the key the button waits for (a child types digits)
BEFORE = (0xE0, 0x20, 0x20)  # the square before the key: red
AFTER = (0x20, 0xC0, 0x40)   # after it: green


def key_button(character: int, shape: int, key: str) -> bytes:
    """DefineButton2 whose one condition is a key press: it goes to the second frame."""
    record = bytes([0x0F]) + struct.pack("<HH", shape, 1) + b"\0" + b"\0"  # every state, identity matrix and colour
    records = record + b"\0"
    actions = goto_frame(1) + b"\0"
    condition = struct.pack("<HH", 0, ord(key) << 9) + actions              # the last condition: size 0
    return tag(34, struct.pack("<HB", character, 0) + struct.pack("<H", 2 + len(records)) + records + condition)


def key_movie(then: bytes = b"") -> bytes:
    """Shows the square BEFORE until KEY is pressed, then AFTER, and does `then` (actions)."""
    tags = tag(2, square_shape(BEFORE, character=1)) + tag(2, square_shape(AFTER, character=2))
    tags += tag(2, square_shape((0x20, 0x60, 0xC0), (0, 0, 2, 2), character=3))  # the button's tiny face
    tags += key_button(4, 3, KEY) + place(1, 1) + place(4, 2) + do_action(STOP) + tag(1, b"")
    tags += tag(28, struct.pack("<H", 1)) + place(2, 1) + do_action(then + STOP) + tag(1, b"")  # RemoveObject2, green
    return swf(tags, frames=2)


def quit_movie() -> bytes:
    """The key movie whose key is its quit button: fscommand("quit") once it shows AFTER."""
    return key_movie(get_url("FSCommand:quit", ""))


# ---- the projector's commands --------------------------------------------------------------------
PROJECTOR_KEYS = {  # key → the fscommand (command, argument) it runs
    "f": ("fullscreen", "true"), "w": ("fullscreen", "false"), "s": ("allowscale", "false"),
    "a": ("allowscale", "true"), "t": ("trapallkeys", "true"), "m": ("showmenu", "false"),
    "x": ("exec", "calc.exe"), "q": ("quit", ""),
}


def keys_button(character: int, shape: int, actions: dict[str, bytes]) -> bytes:
    """DefineButton2 with one key-press condition per key, each doing its actions."""
    record = bytes([0x0F]) + struct.pack("<HH", shape, 1) + b"\0" + b"\0"
    records = record + b"\0"
    conditions = [struct.pack("<H", ord(key) << 9) + code + b"\0" for key, code in actions.items()]
    body = b"".join(struct.pack("<H", 0 if i == len(conditions) - 1 else 2 + len(c)) + c
                    for i, c in enumerate(conditions))
    return tag(34, struct.pack("<HB", character, 0) + struct.pack("<H", 2 + len(records)) + records + body)


def projector_movie() -> bytes:
    """The square, and a key for each of the projector's commands (PROJECTOR_KEYS), as
    fscommand(command, argument) compiles: ActionGetURL of "FSCommand:command"."""
    actions = {key: get_url(f"FSCommand:{command}", argument) for key, (command, argument) in PROJECTOR_KEYS.items()}
    tags = tag(2, square_shape(character=1)) + tag(2, square_shape((0x20, 0x60, 0xC0), (0, 0, 2, 2), character=2))
    tags += keys_button(3, 2, actions) + place(1, 1) + place(3, 2) + do_action(STOP) + tag(1, b"")
    return swf(tags)


# ---- saved progress ---------------------------------------------------------------------------
FIRST_TIME = (0xE0, 0x20, 0x20)  # nothing was saved before: red (and it saves now)
SAVED_SEEN = (0x20, 0xC0, 0x40)  # what an earlier launch saved is read back: green


def save_movie() -> bytes:
    """so = SharedObject.getLocal("progress"); if so.data.saved == 1 show green, else save
    saved = 1, flush and show red."""
    get_so = push("so") + GET_VARIABLE
    seen = goto_frame(2)
    first = get_so + push("data") + GET_MEMBER + push("saved", 1) + SET_MEMBER
    first += push(0) + get_so + push("flush") + CALL_METHOD + POP + goto_frame(1)
    first_then_jump = first + branch(0x99, len(seen))
    actions = push("so", "progress", 1, "SharedObject") + GET_VARIABLE + push("getLocal") + CALL_METHOD + SET_VARIABLE
    actions += get_so + push("data") + GET_MEMBER + push("saved") + GET_MEMBER + push(1) + EQUALS2
    actions += branch(0x9D, len(first_then_jump)) + first_then_jump + seen + STOP
    tags = tag(2, square_shape(FIRST_TIME, character=1)) + tag(2, square_shape(SAVED_SEEN, character=2))
    tags += do_action(actions) + tag(1, b"")
    tags += place(1, 1) + tag(1, b"")
    tags += tag(28, struct.pack("<H", 1)) + place(2, 1) + tag(1, b"")
    return swf(tags, frames=3)


MOVIES = {"text": text_movie, "key": key_movie, "save": save_movie}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in MOVIES:
        sys.exit(__doc__)
    with open(sys.argv[2], "wb") as out:
        out.write(MOVIES[sys.argv[1]]())


# ---- a stage that reaches out ------------------------------------------------------------------
def get_url(url: str, target: str) -> bytes:
    """ActionGetURL: loadMovieNum (target "_levelN") and getURL (a window's name) compile to it."""
    strings = url.encode() + b"\0" + target.encode() + b"\0"
    return b"\x83" + struct.pack("<H", len(strings)) + strings


def reaching_movie(load_url: str, page_url: str) -> bytes:
    """The square, and in its first frame a movie loaded from load_url onto level 1 and a
    page opened at page_url in a new window."""
    actions = get_url(load_url, "_level1") + get_url(page_url, "_blank")
    return swf(tag(2, square_shape()) + place(1, 1) + do_action(actions) + tag(1, b""))


def large_movie(size: int) -> bytes:
    """The square, after size bytes of data that does not compress (DefineBinaryData): a
    movie that takes its time to load."""
    import os
    data = tag(87, struct.pack("<HI", 9, 0) + os.urandom(size))
    return swf(tag(2, square_shape()) + place(1, 1) + data + tag(1, b""))


# ---- a stage that sounds -----------------------------------------------------------------------
SOUND_RATE = 44100  # Flash's 44 kHz


def tone_movie(frequency: int, square_colour=None) -> bytes:
    """The square, and in the first frame a sine tone of frequency Hz started, looped for
    longer than any test (uncompressed 16-bit mono PCM, DefineSound and StartSound)."""
    import math
    from .make_swf import SQUARE_COLOUR
    second = b"".join(struct.pack("<h", round(0.3 * 32767 * math.sin(2 * math.pi * frequency * i / SOUND_RATE)))
                      for i in range(SOUND_RATE))  # a whole number of cycles: it loops without a click
    # format 3 (uncompressed, little-endian), rate 3 (44 kHz), 16-bit, mono
    define = tag(14, struct.pack("<HBI", 1, 3 << 4 | 3 << 2 | 1 << 1 | 0, SOUND_RATE) + second)
    start = tag(15, struct.pack("<HBH", 1, 0x10 | 0x04, 1000))  # no second copy; looped 1000 times
    tags = define + tag(2, square_shape(square_colour or SQUARE_COLOUR, character=2)) + place(2, 1) + start
    return swf(tags + do_action(STOP) + tag(1, b""))


# ---- the files beside a stage ------------------------------------------------------------------
def matrix(x: int, y: int) -> bytes:
    """MATRIX record: a move by (x, y) stage pixels, no scale or rotation."""
    bits = Bits()
    bits.unsigned(0, 2)  # no scale, no rotation
    n = signed_bits(x * TWIPS, y * TWIPS)
    bits.unsigned(n, 5)
    bits.signed(x * TWIPS, n)
    bits.signed(y * TWIPS, n)
    return bits.bytes()


def place_named(character: int, depth: int, name: str, at: tuple[int, int]) -> bytes:
    """PlaceObject2: a character at a depth, moved to `at`, named (for a sprite, scripts reach it by it)."""
    body = bytes([0x20 | 0x04 | 0x02]) + struct.pack("<HH", depth, character) + matrix(*at)
    return tag(26, body + name.encode() + b"\0")


def sprite(character: int, tags: bytes, frames: int = 1) -> bytes:
    """DefineSprite: a movie clip with its own timeline."""
    return tag(39, struct.pack("<HH", character, frames) + tags + tag(0, b""))


def get_url2(flags: int) -> bytes:
    """ActionGetURL2: address and target from the stack. Flags (the high bits, whatever the
    file format's description says): 0x80 load variables, 0x40 the target is a clip (else a
    level or a window); the low two the method variables are sent with (0 none)."""
    return b"\x9a" + struct.pack("<HB", 1, flags)


NEW_OBJECT, SET_PROPERTY, PLAY = b"\x40", b"\x23", b"\x06"
VISIBLE = 7  # _visible, as setProperty numbers it

CELL, CELL_SQUARE = (90, 95), 70     # stage pixels between cells; the side of each cell's square
ARRIVED, NOT_ARRIVED = (0x20, 0xC0, 0x40), (0xE0, 0x20, 0x20)  # green where a load came, red where not
KINDS = ("movie", "jpeg", "text", "loadvars", "xml")  # what a cell loads its file as


def cell_at(index: int) -> tuple[int, int]:
    """The top-left corner of a cell, six to a row."""
    return 10 + CELL[0] * (index % 6), 10 + CELL[1] * (index // 6)


def cell_middle(index: int) -> tuple[int, int]:
    x, y = cell_at(index)
    return x + CELL_SQUARE // 2, y + CELL_SQUARE // 2


def file_for(kind: str, index: int) -> bytes:
    """What the file a cell loads holds, so that the cell turns green when it arrives: a
    movie or a picture is drawn in it, a text or XML sets what the stage checks."""
    if kind == "movie":
        return part_movie()
    if kind == "text":
        return f"cell{index}=arrived&".encode()
    if kind == "loadvars":
        return b"got=arrived&"
    if kind == "xml":
        return f"<arrived cell=\"{index}\"/>".encode()
    raise ValueError(f"{kind}: a picture is written by its test")


def part_movie() -> bytes:
    """A sub-movie: a green square at its top-left corner, the size of a cell's."""
    return swf(tag(2, square_shape(ARRIVED, (0, 0, CELL_SQUARE, CELL_SQUARE))) + place(1, 1) + tag(1, b""))


def _load(kind: str, index: int, address: str) -> bytes:
    """The actions that start a cell's load."""
    if kind in ("movie", "jpeg"):  # loadMovie(address, "c<index>")
        return push(address, f"c{index}") + get_url2(0x40)
    if kind == "text":             # loadVariablesNum(address, 0)
        return push(address, "_level0") + get_url2(0x80)
    name, cls = (f"v{index}", "LoadVars") if kind == "loadvars" else (f"x{index}", "XML")
    return (push(name, 0, cls) + NEW_OBJECT + SET_VARIABLE
            + push(address, 1, name) + GET_VARIABLE + push("load") + CALL_METHOD + POP)


def _arrived(kind: str, index: int) -> bytes:
    """Pushes whether a text's or an XML's load has come: what it sets, read back."""
    if kind == "text":
        return push(f"cell{index}") + GET_VARIABLE + push("arrived") + EQUALS2
    if kind == "loadvars":
        return push(f"v{index}") + GET_VARIABLE + push("got") + GET_MEMBER + push("arrived") + EQUALS2
    return (push(f"x{index}") + GET_VARIABLE + push("firstChild") + GET_MEMBER + push("nodeName") + GET_MEMBER
            + push("arrived") + EQUALS2)


def beside_movie(loads: list[tuple[str, str]]) -> bytes:
    """A stage that loads a file into each cell, (kind, address) each, relative addresses as
    a stage's own: each cell red until its load comes, then green. A movie or a picture is
    loaded into an empty clip on the cell; a text or an XML shows a green clip there once
    what it sets is there (checked on every frame)."""
    red, green, mark, holder = 1, 2, 3, 4
    tags = tag(2, square_shape(NOT_ARRIVED, (0, 0, CELL_SQUARE, CELL_SQUARE), character=red))
    tags += tag(2, square_shape(ARRIVED, (0, 0, CELL_SQUARE, CELL_SQUARE), character=green))
    tags += sprite(mark, place(green, 1) + tag(1, b"")) + sprite(holder, tag(1, b""))
    start, check = b"", b""
    for index, (kind, address) in enumerate(loads):
        shown = holder if kind in ("movie", "jpeg") else mark
        tags += place_named(red, 2 * index + 1, f"r{index}", cell_at(index))
        tags += place_named(shown, 2 * index + 2, f"c{index}", cell_at(index))
        if shown == mark:
            start += push(f"c{index}", VISIBLE, 0) + SET_PROPERTY
            check += push(f"c{index}", VISIBLE) + _arrived(kind, index) + SET_PROPERTY
        start += _load(kind, index, address)
    tags += do_action(start) + tag(1, b"")
    tags += do_action(check) + tag(1, b"")
    tags += do_action(goto_frame(1) + PLAY) + tag(1, b"")
    return swf(tags, frames=3)


# ---- every kind of link -------------------------------------------------------------------------
def links(outside: str) -> list[tuple[str, str]]:
    """(address, window) of each kind of link a stage may open, in the order the movie opens
    them: a page in its own window (_self, no window, _parent, _top), in another (_blank, a
    named one), a script, an FSCommand the player refuses (its window is its argument), local files."""
    return [(f"{outside}/self.html", "_self"), (f"{outside}/none.html", ""),
            (f"{outside}/parent.html", "_parent"), (f"{outside}/top.html", "_top"),
            (f"{outside}/blank.html", "_blank"), (f"{outside}/named.html", "help"),
            ("javascript:document.title='script'", ""), ("javascript:document.title='blank'", "_blank"),
            ("FSCommand:exec", "calc.exe"), ("file:///etc/hostname", ""), ("file:///etc/passwd", "_blank")]


LOCAL_LOAD = "file:///etc/os-release"  # a local file loaded as a movie (loadMovieNum)


def links_movie(outside: str) -> bytes:
    """Opens every kind of link in its first frame, loads a local file, and then shows the
    square green: the movie ran through them all and still shows."""
    actions = b"".join(get_url(address, window) for address, window in links(outside))
    actions += get_url(LOCAL_LOAD, "_level1")
    tags = tag(2, square_shape(BEFORE, character=1)) + tag(2, square_shape(AFTER, character=2))
    tags += place(1, 1) + do_action(actions) + tag(1, b"")
    tags += tag(28, struct.pack("<H", 1)) + place(2, 1) + do_action(STOP) + tag(1, b"")
    return swf(tags, frames=2)


# ---- a stage that posts to the player's own addresses -----------------------------------------
ADD2, NOT = b"\x47", b"\x12"
POSTED = (0x20, 0xC0, 0x40)  # every post it waited for has had its answer: green


def define_function(params: list[str], code: bytes) -> bytes:
    """ActionDefineFunction of an anonymous function: it is pushed on the stack."""
    head = b"\0" + struct.pack("<H", len(params)) + b"".join(p.encode() + b"\0" for p in params)
    return b"\x9b" + struct.pack("<H", len(head) + 2) + head + struct.pack("<H", len(code)) + code


def call(target: bytes, method: str, *args) -> bytes:
    """target.method(args), its result dropped; target, and an argument given as bytes: the
    actions that push it."""
    pushed = b"".join(a if isinstance(a, bytes) else push(a) for a in reversed(args))
    return pushed + push(len(args)) + target + push(method) + CALL_METHOD + POP


def posting_movie(addresses: list[str], headers: dict[str, str], fields: dict[str, str]) -> bytes:
    """The red square, and in its first frame a post of fields to each address in every way a
    movie has: LoadVars.send and XML.send (to its own window: to another, or none, it opens a
    page, which the page refuses and logs), LoadVars.sendAndLoad and
    XML.sendAndLoad (with each header set), loadVariables with POST. Once every sendAndLoad has
    had its answer the square turns green."""
    root = push("_root") + GET_VARIABLE
    answered = root + push("n") + root + push("n") + GET_MEMBER + push(1) + ADD2 + SET_MEMBER
    all_done = call(root, "gotoAndStop", 2)
    answered += root + push("n") + GET_MEMBER + push(2 * len(addresses)) + EQUALS2 + NOT
    answered += branch(0x9D, len(all_done)) + all_done
    actions = root + push("n", 0) + SET_MEMBER
    for name, value in fields.items():  # what loadVariables posts: the timeline's variables
        actions += root + push(name, value) + SET_MEMBER
    xml_body = "<report " + " ".join(f'{k}="{v}"' for k, v in fields.items()) + "/>"
    for i, address in enumerate(addresses):
        lv, xml = f"lv{i}", f"xml{i}"
        get_lv, get_xml = push(lv) + GET_VARIABLE, push(xml) + GET_VARIABLE
        actions += push(lv, 0, "LoadVars") + NEW_OBJECT + SET_VARIABLE
        actions += push(xml, xml_body, 1, "XML") + NEW_OBJECT + SET_VARIABLE
        for name, value in fields.items():
            actions += get_lv + push(name, value) + SET_MEMBER
        for name, value in headers.items():
            actions += call(get_lv, "addRequestHeader", name, value) + call(get_xml, "addRequestHeader", name, value)
        for obj in (get_lv, get_xml):
            actions += obj + push("onLoad") + define_function(["ok"], answered) + SET_MEMBER
        actions += call(get_lv, "send", address, "_self", "POST") + call(get_xml, "send", address, "_self")
        actions += call(get_lv, "sendAndLoad", address, get_lv, "POST")
        actions += push(address, "_root") + get_url2(0x80 | 0x40 | 2)  # loadVariables(address, _root, "POST")
        actions += call(get_xml, "sendAndLoad", address, get_xml)
    tags = tag(2, square_shape(BEFORE, character=1)) + tag(2, square_shape(POSTED, character=2))
    tags += place(1, 1) + do_action(actions + STOP) + tag(1, b"")
    tags += tag(28, struct.pack("<H", 1)) + place(2, 1) + do_action(STOP) + tag(1, b"")
    return swf(tags, frames=2)


# ---- a movie made to hurt ---------------------------------------------------------------------
def bomb(kind: str, claimed: int = 1 << 20, unpacked: int = 1 << 30) -> bytes:
    """The square movie in a compressed stream ("zlib": CWS, "lzma": ZWS) that unpacks to
    `unpacked` bytes (zeros after the movie) while its header gives `claimed`: about a
    megabyte of zlib, or 150 KB of LZMA, for a gigabyte."""
    movie = make_swf.movie()
    chunk = 16 << 20
    if kind == "zlib":
        packer = zlib.compressobj(9)
    else:
        filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": 1 << 20}]
        packer = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=filters)
    packed = packer.compress(movie[8:])
    for _ in range((unpacked - len(movie)) // chunk):
        packed += packer.compress(bytes(chunk))
    packed += packer.flush()
    header = movie[3:4] + struct.pack("<I", claimed)
    if kind == "zlib":
        return b"CWS" + header + packed
    props = lzma._encode_filter_properties(filters[0])
    return b"ZWS" + header + struct.pack("<I", len(packed)) + props + packed


# ---- a stage that asks for a keyword ----------------------------------------------------------
INPUT_SIZE = (550, 400)
INPUT_BACKGROUND = (0xFF, 0xFF, 0xFF)
INPUT_FIELD = (40, 60, 510, 110)    # left, top, right, bottom: the input field, in stage pixels
INPUT_FONT_PX = 32
READ_CELLS = 10                     # the length, then the first nine characters the movie reads
READ_CELL, READ_TOP = 44, 300       # cells READ_CELL wide and 40 high, side by side from x 20
BIT_OR = b"\x61"


def read_cell(index: int) -> tuple[int, int, int, int]:
    """left, top, right, bottom of a read-back cell in stage pixels: cell 0 is coloured with the
    length of what the movie reads, cell i with its (i-1)th character's code (0: none)."""
    left = 20 + READ_CELL * index
    return left, READ_TOP, left + READ_CELL - 4, READ_TOP + 40


def input_field(character: int, font: int, box) -> bytes:
    """DefineEditText: an editable one-line field with a border, in a device font, bound to the
    variable kw (as a Flash 5 movie asks for a word)."""
    l, t, r, b = (v * TWIPS for v in box)
    flags1 = 0x04 | 0x01                   # HasTextColor, HasFont: editable, one line
    flags2 = 0x08                          # Border (and its white background)
    body = struct.pack("<H", character) + rect(l, r, t, b) + bytes([flags1, flags2])
    body += struct.pack("<HH", font, INPUT_FONT_PX * TWIPS) + bytes([*TEXT_COLOUR, 255])
    body += b"kw\0"
    return tag(37, body)


def _fill(clip: bytes, colour: bytes, box) -> bytes:
    """clip.beginFill(colour); the box's outline; clip.endFill()."""
    l, t, r, b = box
    actions = call(clip, "beginFill", colour) + call(clip, "moveTo", l, t)
    for x, y in ((r, t), (r, b), (l, b), (l, t)):
        actions += call(clip, "lineTo", x, y)
    return actions + call(clip, "endFill")


def input_movie() -> bytes:
    """An ActionScript 2 stage with one input field, and below it what the movie reads from the
    field on every frame, as colours (read_cell): what reached the movie, read off the screen."""
    font, field, cells = 1, 2, "c"
    tags = device_font(font, "_ゴシック") + input_field(field, font, INPUT_FIELD)
    tags += place_named(field, 1, "field", (0, 0))
    root = push("_root") + GET_VARIABLE
    setup = push(10, cells, 2) + root + push("createEmptyMovieClip") + CALL_METHOD + POP
    clip = root + push(cells) + GET_MEMBER
    kw = push("kw") + GET_VARIABLE
    draw = call(clip, "clear")
    draw += _fill(clip, kw + push("length") + GET_MEMBER + push(0) + BIT_OR, read_cell(0))
    for i in range(1, READ_CELLS):
        code = push(i - 1, 1) + kw + push("charCodeAt") + CALL_METHOD + push(0) + BIT_OR
        draw += _fill(clip, code, read_cell(i))
    tags += do_action(setup) + tag(1, b"")
    tags += do_action(draw) + tag(1, b"")
    tags += do_action(goto_frame(1) + PLAY) + tag(1, b"")
    return swf(tags, frames=3, size=INPUT_SIZE, background=INPUT_BACKGROUND, fps=30)


def input_movie_as3() -> bytes:
    """input_movie's stage in ActionScript 3: its document class makes the input field (a
    TextField of type "input") and draws what it reads from it on every frame (enterFrame)."""
    from . import abc
    from .abc import GETLOCAL as L, op
    pool = abc.Pool()
    q = pool.qname
    main, field = q("Main"), q("field")
    this_field = op(L[0]) + op(abc.GETPROPERTY, field)

    def set_field(name: str, push: bytes) -> bytes:
        return this_field + push + op(abc.SETPROPERTY, q(name))
    short = lambda v: op(abc.PUSHSHORT, v)  # noqa: E731
    l, t, r, b = INPUT_FIELD
    construct = op(L[0]) + op(abc.PUSHSCOPE) + op(L[0]) + op(abc.CONSTRUCTSUPER, 0)
    construct += op(L[0]) + op(abc.FINDPROPSTRICT, q("TextField", "flash.text"))
    construct += op(abc.CONSTRUCTPROP, q("TextField", "flash.text"), 0) + op(abc.INITPROPERTY, field)
    construct += set_field("type", op(abc.PUSHSTRING, pool.string("input"))) + set_field("border", op(abc.PUSHTRUE))
    for name, value in (("x", l), ("y", t), ("width", r - l), ("height", b - t)):
        construct += set_field(name, short(value))
    construct += set_field("defaultTextFormat", op(abc.FINDPROPSTRICT, q("TextFormat", "flash.text"))
                           + op(abc.PUSHSTRING, pool.string("_ゴシック")) + short(INPUT_FONT_PX)
                           + op(abc.CONSTRUCTPROP, q("TextFormat", "flash.text"), 2))
    construct += op(L[0]) + this_field + op(abc.CALLPROPVOID, q("addChild"), 1)
    construct += op(L[0]) + op(abc.PUSHSTRING, pool.string("enterFrame")) + op(L[0]) + op(abc.GETPROPERTY, q("onFrame"))
    construct += op(abc.CALLPROPVOID, q("addEventListener"), 2) + op(abc.RETURNVOID)

    g = op(L[2])
    frame = op(L[0]) + op(abc.PUSHSCOPE) + op(L[0]) + op(abc.GETPROPERTY, q("graphics")) + op(abc.SETLOCAL[2])
    frame += g + op(abc.CALLPROPVOID, q("clear"), 0)
    frame += this_field + op(abc.GETPROPERTY, q("text")) + op(abc.SETLOCAL[3])
    for i in range(READ_CELLS):
        if i == 0:
            colour = op(L[3]) + op(abc.GETPROPERTY, q("length"))
        else:
            colour = op(L[3]) + short(i - 1) + op(abc.CALLPROPERTY, q("charCodeAt"), 1)
        colour += short(0) + op(abc.BITOR)  # NaN (no character there) is 0
        cl, ct, cr, cb = read_cell(i)
        frame += g + colour + op(abc.CALLPROPVOID, q("beginFill"), 1)
        frame += g + short(cl) + short(ct) + short(cr - cl) + short(cb - ct) + op(abc.CALLPROPVOID, q("drawRect"), 4)
        frame += g + op(abc.CALLPROPVOID, q("endFill"), 0)
    frame += op(abc.RETURNVOID)

    script = op(L[0]) + op(abc.PUSHSCOPE) + op(abc.GETSCOPEOBJECT, 0)
    script += op(abc.GETLEX, q("MovieClip", "flash.display")) + op(abc.NEWCLASS, 0)
    script += op(abc.INITPROPERTY, main) + op(abc.RETURNVOID)
    methods = [0, 0, 0, 1]  # the script's init, the class's, the constructor, onFrame(event)
    class_ = {"name": main, "super_name": q("MovieClip", "flash.display"), "iinit": 2, "cinit": 1,
              "traits": [abc.trait(field, abc.TRAIT_SLOT, 0, 0), abc.trait(q("onFrame"), abc.TRAIT_METHOD, 0, 3)]}
    code = abc.abc(pool, methods, class_, 0, [abc.trait(main, abc.TRAIT_CLASS, 1, 0)],
                   [(0, 4, 1, script), (1, 1, 1, op(L[0]) + op(abc.PUSHSCOPE) + op(abc.RETURNVOID)),
                    (2, 8, 1, construct), (3, 8, 4, frame)])
    tags = tag(82, struct.pack("<I", 1) + b"\0" + code)           # DoABC, lazily initialised
    tags += tag(76, struct.pack("<HH", 1, 0) + b"Main\0")         # SymbolClass: the main timeline is Main
    return swf(tags + tag(1, b""), size=INPUT_SIZE, background=INPUT_BACKGROUND, fps=30, as3=True)
