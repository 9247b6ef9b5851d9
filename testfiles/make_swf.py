"""Writes a tiny Flash movie, straight from the published SWF file format: one frame with a
background colour and a filled rectangle, so that a test can see a player draw it.

    python3 -m testfiles.make_swf OUT.swf      (from the repository's root)

Also importable: `movie()` gives the bytes, and the constants say what it draws where."""
import struct
import sys

WIDTH, HEIGHT = 550, 400            # stage, in pixels
BACKGROUND = (0x20, 0x60, 0xC0)     # blue
SQUARE = (175, 100, 375, 300)       # left, top, right, bottom in stage pixels: the middle
SQUARE_COLOUR = (0xE0, 0x20, 0x20)  # red
TWIPS = 20                          # a pixel is 20 twips


class Bits:
    """Bit fields, most significant bit first, padded to a byte at the end."""

    def __init__(self):
        self.value, self.count = 0, 0

    def unsigned(self, value: int, bits: int):
        assert 0 <= value < 1 << bits
        self.value, self.count = (self.value << bits) | value, self.count + bits

    def signed(self, value: int, bits: int):
        assert -(1 << (bits - 1)) <= value < 1 << (bits - 1)
        self.unsigned(value & ((1 << bits) - 1), bits)

    def bytes(self) -> bytes:
        pad = -self.count % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def signed_bits(*values: int) -> int:
    """Bits a signed field needs to hold every one of values."""
    return max(max(v.bit_length() if v >= 0 else (~v).bit_length() for v in values) + 1, 2)


def rect(xmin: int, xmax: int, ymin: int, ymax: int) -> bytes:
    bits = Bits()
    n = signed_bits(xmin, xmax, ymin, ymax)
    bits.unsigned(n, 5)
    for v in (xmin, xmax, ymin, ymax):
        bits.signed(v, n)
    return bits.bytes()


def tag(code: int, body: bytes) -> bytes:
    if len(body) < 0x3F:
        return struct.pack("<H", code << 6 | len(body)) + body
    return struct.pack("<HI", code << 6 | 0x3F, len(body)) + body


def square_shape(colour=SQUARE_COLOUR, square=SQUARE, character: int = 1, fill: bytes | None = None) -> bytes:
    """DefineShape body: one fill (solid colour, or the FILLSTYLE given), the square's outline
    drawn clockwise (fill style 1 is on the right of each edge, so inside)."""
    l, t, r, b = (v * TWIPS for v in square)
    fill = bytes([0x00, *colour]) if fill is None else fill
    styles = bytes([1]) + fill + bytes([0]) + bytes([0x10])  # 1 fill, 0 lines, 1 fill bit
    bits = Bits()
    # style change: move to the top-left corner and pick fill style 1
    bits.unsigned(0b000101, 6)
    n = signed_bits(l, t)
    bits.unsigned(n, 5)
    bits.signed(l, n)
    bits.signed(t, n)
    bits.unsigned(1, 1)
    # straight edges: right, down, left, up
    for vertical, delta in ((0, r - l), (1, b - t), (0, l - r), (1, t - b)):
        n = signed_bits(delta)
        bits.unsigned(0b11, 2)
        bits.unsigned(n - 2, 4)
        bits.unsigned(0, 1)  # not a general line: horizontal or vertical
        bits.unsigned(vertical, 1)
        bits.signed(delta, n)
    bits.unsigned(0, 6)  # end of shape
    return struct.pack("<H", character) + rect(l, r, t, b) + styles + bits.bytes()


def place(character: int, depth: int) -> bytes:
    """PlaceObject2: a character at a depth, untransformed."""
    return tag(26, bytes([0x02]) + struct.pack("<HH", depth, character))


def swf(tags: bytes, frames: int = 1, size=(WIDTH, HEIGHT), background=BACKGROUND, version: int = 10,
        fps: float = 12, as3: bool = False) -> bytes:
    """A whole uncompressed movie around its definition and frame tags (End is added);
    background None sets none."""
    body = rect(0, size[0] * TWIPS, 0, size[1] * TWIPS) + struct.pack("<HH", round(fps * 256), frames)
    body += tag(69, struct.pack("<I", 0x08 if as3 else 0))       # FileAttributes: ActionScript 3 or not, no network
    if background is not None:
        body += tag(9, bytes(background))                         # SetBackgroundColor
    body += tags + tag(0, b"")                                    # End
    return b"FWS" + bytes([version]) + struct.pack("<I", 8 + len(body)) + body


def movie(square_colour=SQUARE_COLOUR) -> bytes:
    """The background and the square, in one frame."""
    return swf(tag(2, square_shape(square_colour)) + place(1, 1) + tag(1, b""))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(movie())
