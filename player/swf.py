"""Flash movies as the player reads them: whether a stage's file is a Flash movie at all and
whole, which device fonts it names (so that the page loads only those), its first frame's
background, and the blank movie that starts Ruffle in a spare window."""
import lzma
import re
import struct
import zlib
from dataclasses import dataclass, field
from pathlib import Path

from . import abc
from .fonts import face_for

FONT_TAGS = {48, 75}      # DefineFont2, DefineFont3: id, flags, language, name
FONT_INFO_TAGS = {13, 62}  # DefineFontInfo, DefineFontInfo2: id, name
# DefineEditText and the action tags: a movie with none of them draws no device text.
TEXT_TAGS = {37, 12, 59, 82}
SHOW_FRAME, SET_BACKGROUND = 1, 9
ABC_TAGS = {72, 82}        # DoABC without and with its flags and name
LIMIT = 256 << 20          # no stage is anywhere near this; a header claiming more is damaged
MOST_TAGS = 1_000_000      # twenty times a large game's: more is a walk made to take long
AFTER_END = 64 << 10       # bytes a movie may hold past its End tag (padding); more is not a movie


# fscommand(command, argument) as ActionScript 1 and 2 compile it when both are words of the
# code: ActionGetURL of "FSCommand:<command>" with the argument as its target, or the two
# pushed for ActionGetURL2 (one push or two). A command's argument is not in the warning Ruffle
# gives when the movie runs it, so the service takes it from here.
_WORD = rb"([^\0]{0,1024})\0"
_COMMAND = rb"((?i:fscommand:)[^\0]{0,1024})\0"
FSCOMMANDS = [
    (re.compile(rb"\x83(..)" + _COMMAND + _WORD, re.S), lambda url, arg: len(url) + len(arg) + 2),
    (re.compile(rb"\x96(..)\x00" + _COMMAND + rb"\x00" + _WORD + rb"\x9a\x01\x00", re.S),
     lambda url, arg: len(url) + len(arg) + 4),
]
FSCOMMAND_TWO_PUSHES = re.compile(rb"\x96(..)\x00" + _COMMAND + rb"\x96(..)\x00" + _WORD + rb"\x9a\x01\x00", re.S)
MOST_ARGUMENTS = 16  # of one command: more is not a game's


class Damaged(Exception):
    """The file is not a whole Flash movie; the message says what is wrong, in English."""


def _body(data: bytes) -> tuple[int, bytes]:
    if len(data) < 8 or data[:3] not in (b"FWS", b"CWS", b"ZWS"):
        raise Damaged("the file is not a Flash movie (no SWF header)")
    version, length = data[3], struct.unpack_from("<I", data, 4)[0]
    if not 8 < length <= LIMIT:
        raise Damaged(f"the header gives an impossible length ({length} bytes)")
    try:
        # Unpacked only as far as the header says, and one byte more: a stream that holds more
        # would have Ruffle unpack all of it (a gigabyte, from a file of kilobytes).
        if data[:3] == b"CWS":
            unpack = zlib.decompressobj()
            body = unpack.decompress(data[8:], length - 8)
            more = unpack.decompress(unpack.unconsumed_tail, 1) if len(body) == length - 8 else b""
        elif data[:3] == b"ZWS":
            if len(data) < 17:
                raise Damaged("the compressed movie is cut short")
            props = data[12:17]
            filters = [lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)]
            unpack = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters)
            body = unpack.decompress(data[17:], length - 8)
            more = unpack.decompress(b"", 1) if len(body) == length - 8 and not unpack.eof else b""
        else:
            body, more = data[8:], b""
    except (zlib.error, lzma.LZMAError) as e:
        raise Damaged(f"the compressed movie cannot be unpacked ({e})") from None
    if more:
        raise Damaged(f"the compressed movie unpacks to more than the {length} bytes its header gives")
    if len(body) < length - 8:
        raise Damaged(f"the movie is cut short ({8 + len(body)} of {length} bytes)")
    return version, body[:length - 8]


def _tags(body: bytes):
    """(code, data) for each tag after the header's frame rectangle, rate and count."""
    if not body:
        raise Damaged("the movie has no frame size")
    rect_bits = 5 + 4 * (body[0] >> 3)
    pos = (rect_bits + 7) // 8 + 4
    for _ in range(MOST_TAGS):
        if pos + 2 > len(body):
            break
        (head,) = struct.unpack_from("<H", body, pos)
        code, size = head >> 6, head & 0x3F
        pos += 2
        if size == 0x3F:
            if pos + 4 > len(body):
                break
            (size,) = struct.unpack_from("<I", body, pos)
            pos += 4
        if pos + size > len(body):
            raise Damaged(f"tag {code} runs past the end of the movie")
        yield code, body[pos:pos + size]
        pos += size
        if code == 0:
            if len(body) - pos > AFTER_END:
                raise Damaged(f"the movie ends {len(body) - pos} bytes before its length (its End tag comes first)")
            return
    else:
        raise Damaged(f"the movie has more than {MOST_TAGS} tags")
    raise Damaged("the movie ends without its End tag")


def _name(raw: bytes, version: int) -> str:
    raw = raw.rstrip(b"\0")
    # Before version 6 a movie's strings are in the author's code page: Japanese, here.
    return raw.decode("utf-8" if version >= 6 else "cp932", errors="replace")


@dataclass
class Movie:
    fonts: set[str] = field(default_factory=set)  # the device font names its font tags or its code give
    text: bool = False                            # whether it may draw device text at all
    background: str | None = None                 # its first frame's background, "#rrggbb"
    commands: dict[str, list[str]] = field(default_factory=dict)  # fscommand → its arguments in the code


def read(path: Path) -> Movie:
    """What the movie is, as the player needs it; raises Damaged or OSError."""
    return parse(path.read_bytes())


def parse(data: bytes) -> Movie:
    """What the movie in `data` is; raises Damaged."""
    version, body = _body(data)
    movie, first_frame, scripts = Movie(), True, []
    for code, data in _tags(body):
        movie.text = movie.text or code in TEXT_TAGS
        if code in FONT_TAGS and len(data) >= 5:
            movie.fonts.add(_name(data[5:5 + data[4]], version))
        elif code in FONT_INFO_TAGS and len(data) >= 3:
            movie.fonts.add(_name(data[3:3 + data[2]], version))
        elif code == SET_BACKGROUND and first_frame and movie.background is None and len(data) >= 3:
            movie.background = "#" + data[:3].hex()
        elif code == SHOW_FRAME:
            first_frame = False
        elif code in ABC_TAGS:
            scripts.append(data[4:].partition(b"\0")[2] if code == 82 else data)
    movie.commands = fscommands(body, version, scripts)
    for script in scripts:
        # ActionScript 3 names its device fonts in its code (a TextFormat's font), and makes
        # its text fields there.
        words = abc.strings(script)
        movie.fonts.update(word for word in words if face_for(word))
        movie.text = movie.text or "TextField" in words
    return movie


def fscommands(body: bytes, version: int, scripts: list[bytes] = ()) -> dict[str, list[str]]:
    """The fscommands the movie's code names with a word of its own for their argument (its
    ActionScript 1 or 2 anywhere in the body, its ActionScript 3 in `scripts`, the ABC files
    of its DoABC tags): each command (lower case) with its arguments, in the order found."""
    found: dict[str, list[str]] = {}

    def add(command: str, argument: str):
        known = found.setdefault(command.lower(), [])
        if len(known) < MOST_ARGUMENTS and argument not in known:
            known.append(argument)

    def add_url(url: bytes, arg: bytes):
        add(_name(url, version)[len("fscommand:"):], _name(arg, version))
    for pattern, length in FSCOMMANDS:
        for m in pattern.finditer(body):
            if struct.unpack("<H", m[1])[0] == length(m[2], m[3]):
                add_url(m[2], m[3])
    for m in FSCOMMAND_TWO_PUSHES.finditer(body):
        if struct.unpack("<H", m[1])[0] == len(m[2]) + 2 and struct.unpack("<H", m[3])[0] == len(m[4]) + 2:
            add_url(m[2], m[4])
    for script in scripts:
        for command, argument in abc.fscommands(script):
            add(command, argument)
    return found


def blank_movie() -> bytes:
    """A black one-frame movie that starts Ruffle in a spare window."""
    body = bytes([0x10, 0x88]) + struct.pack("<HH", 1 << 8, 1)    # a 1x1 twip frame, 1 fps, 1 frame
    body += struct.pack("<H", 9 << 6 | 3) + b"\0\0\0"              # SetBackgroundColor black
    body += struct.pack("<H", 1 << 6) + struct.pack("<H", 0)        # ShowFrame, End
    return b"FWS" + bytes([10]) + struct.pack("<I", 8 + len(body)) + body
