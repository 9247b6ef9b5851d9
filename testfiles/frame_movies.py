"""Movies whose every frame can be told apart on the screen: each frame draws its number as a
row of black and white cells (most significant bit on the left) with the same number inverted
in the row below, so that a reader of the screen counts the frames shown, not the frames run.

    python3 -m testfiles.frame_movies heavy|light|still OUT.swf      (from the repository's root)

heavy  300 gradient squares, half transparent, each moved and turned every frame
light  the counter alone
still  the heavy movie's first frame only, for comparing how each way draws it
effects  the counter, and 12 squares with a glow and a drop shadow, 12 more in blend modes,
       each moved and turned every frame (a stage of Flash 8's kind: a glowing button, a
       shadowed caption)"""
import math
import struct
import sys

from . import effect_movies
from .make_swf import TWIPS, Bits, signed_bits, square_shape, swf, tag

SIZE = (800, 600)            # stage pixels: 4:3, so it fills a 1600×1200 screen
FPS = 30
FRAMES = 150                 # five seconds, then the movie starts again
BITS = 8                     # FRAMES < 2**BITS
CELL = 24                    # stage pixels, each side of a cell
BACKGROUND = (0x30, 0x30, 0x38)
SHAPES = 300
SIDE = 120                   # stage pixels, each side of a gradient square
WHITE, BLACK = 1, 2          # the cells' characters
CELL_DEPTH = 60000           # above any number of squares


def fixed(value: float) -> int:
    return round(value * 65536)


def matrix(tx: float, ty: float, angle: float = 0.0, scale: float = 1.0) -> bytes:
    """MATRIX record: turned by angle, scaled, moved to (tx, ty) stage pixels."""
    bits = Bits()
    c, s = fixed(math.cos(angle) * scale), fixed(math.sin(angle) * scale)
    if angle or scale != 1.0:
        n = signed_bits(c)
        bits.unsigned(1, 1), bits.unsigned(n, 5), bits.signed(c, n), bits.signed(c, n)
    else:
        bits.unsigned(0, 1)
    if angle:
        n = signed_bits(s, -s)
        bits.unsigned(1, 1), bits.unsigned(n, 5), bits.signed(s, n), bits.signed(-s, n)
    else:
        bits.unsigned(0, 1)
    x, y = round(tx * TWIPS), round(ty * TWIPS)
    n = signed_bits(x, y)
    bits.unsigned(n, 5), bits.signed(x, n), bits.signed(y, n)
    return bits.bytes()


def gradient_fill(start, end) -> bytes:
    """A linear gradient across a SIDE-wide square centred on its origin, RGBA ends."""
    spread = SIDE * TWIPS / 32768  # the gradient square is 32768 twips wide
    return bytes([0x10]) + matrix(0, 0, 0, spread) + bytes([2, 0, *start, 255, *end])


def palette(i: int):
    hue = (i * 37) % 360 / 360
    r, g, b = (round(127 + 127 * math.cos(2 * math.pi * (hue + k / 3))) for k in range(3))
    return (r, g, b, 0xC0), (255 - r, 255 - g, 255 - b, 0x60)


def place(depth: int, where: bytes, character: int | None = None, new: bool = False) -> bytes:
    """PlaceObject2: moves (or with a character, replaces) what is at depth; new places it."""
    flags = 0x04 | (0x02 if character else 0) | (0 if new else 0x01)
    body = bytes([flags]) + struct.pack("<H", depth) + (struct.pack("<H", character) if character else b"")
    return tag(26, body + where)


def square_at(i: int, frame: int):
    """Where square i is, and how turned, at a frame: its own loop across the stage."""
    t = 2 * math.pi * frame / FRAMES
    w, h = SIZE
    x = w / 2 + (w / 2 - SIDE / 2) * math.sin(t * (1 + i % 3) + i * 0.7)
    y = h / 2 + (h / 2 - SIDE / 2) * math.cos(t * (1 + i % 2) + i * 1.3)
    return x, y, t * (1 + i % 4) + i


def cells(frame: int, previous: int | None) -> bytes:
    """The number's cells: only those that change after the first frame."""
    tags = b""
    for row, number in enumerate((frame, ~frame)):
        old = None if previous is None else (previous, ~previous)[row]
        for k in range(BITS):
            bit = number >> (BITS - 1 - k) & 1
            if old is not None and bit == old >> (BITS - 1 - k) & 1:
                continue
            tags += place(CELL_DEPTH + row * BITS + k, matrix(k * CELL, row * CELL), WHITE if bit else BLACK,
                          new=previous is None)
    return tags


EFFECT_SHAPES = 24
BLENDS = ("multiply", "screen", "add", "difference", "overlay", "hardlight")


def effect_place(i: int, frame: int) -> bytes:
    """Square i of the effects movie at a frame: PlaceObject3 with its filters or blend mode
    when it is placed, then moved as the heavy movie's are."""
    x, y, angle = square_at(i, frame)
    if frame:
        return place(1 + i, matrix(x, y, angle))
    if i % 2 == 0:
        effect = {"filters": [effect_movies.glow((255, 255, 160, 255), 9, 2),
                              effect_movies.drop_shadow((0, 0, 0, 160), 9, math.pi / 4, 8)]}
    else:
        effect = {"blend": BLENDS[i // 2 % len(BLENDS)]}
    return effect_movies.place3(1 + i, 10 + i % 12, matrix=matrix(x, y, angle), **effect)


def movie(kind: str, fps: float = FPS, shapes: int = SHAPES) -> bytes:
    if kind == "effects":
        return effects_movie(fps)
    heavy = kind in ("heavy", "still")
    frames = 1 if kind == "still" else FRAMES
    box = (0, 0, CELL, CELL)
    tags = tag(2, square_shape((255, 255, 255), box, WHITE)) + tag(2, square_shape((0, 0, 0), box, BLACK))
    if heavy:
        for i in range(12):
            half = SIDE // 2
            tags += tag(32, square_shape(square=(-half, -half, half, half), character=10 + i,
                                         fill=gradient_fill(*palette(i))))
    for frame in range(frames):
        if heavy:
            for i in range(shapes):
                x, y, angle = square_at(i, frame)
                tags += place(1 + i, matrix(x, y, angle), 10 + i % 12 if frame == 0 else None, new=frame == 0)
        tags += cells(frame, frame - 1 if frame else None) + tag(1, b"")
    return swf(tags, frames=frames, size=SIZE, background=BACKGROUND, fps=fps)


def effects_movie(fps: float = FPS) -> bytes:
    box = (0, 0, CELL, CELL)
    tags = tag(2, square_shape((255, 255, 255), box, WHITE)) + tag(2, square_shape((0, 0, 0), box, BLACK))
    for i in range(12):
        half = SIDE // 2
        tags += tag(32, square_shape(square=(-half, -half, half, half), character=10 + i,
                                     fill=gradient_fill(*palette(i))))
    for frame in range(FRAMES):
        tags += b"".join(effect_place(i, frame) for i in range(EFFECT_SHAPES))
        tags += cells(frame, frame - 1 if frame else None) + tag(1, b"")
    return swf(tags, frames=FRAMES, size=SIZE, background=BACKGROUND, fps=fps, version=10)


def read_number(bits_row: list[int], inverted_row: list[int]) -> int | None:
    """The frame number from the cells' brightness (0 or 1 each), or None where the rows
    disagree (not a frame of this movie on the screen)."""
    if any(a == b for a, b in zip(bits_row, inverted_row)):
        return None
    return sum(bit << (BITS - 1 - k) for k, bit in enumerate(bits_row))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("heavy", "light", "still", "effects"):
        sys.exit(__doc__)
    with open(sys.argv[2], "wb") as out:
        out.write(movie(sys.argv[1]))
