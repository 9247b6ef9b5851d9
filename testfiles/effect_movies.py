"""Movies that use one filter or blend mode each, and the picture Flash draws for each, computed
from the formulas of the SWF file format (PlaceObject3's filter list and blend mode) and of
Flash's documentation (flash.filters.*, flash.display.BlendMode), so that a test can tell
whether a renderer draws what Flash drew.

    python3 -m testfiles.effect_movies NAME OUT.swf [REFERENCE.png]      (from the repository's root)

Each movie is one still frame as large as a 1600×1200 screen, so the player shows it at its own
size (a filter's blur is in the screen's pixels), of axis-aligned rectangles on whole pixels, so
that no edge is antialiased. `CASES` names them; `reference(name)` gives the picture (an RGB
array, float 0–255) and the pixels to judge; `judge()` says how near a screenshot is."""
import math
import struct
import sys

import numpy as np

from .make_swf import Bits, signed_bits, square_shape, swf, tag

SIZE = (1600, 1200)
BACKGROUND = (32, 32, 48)
OBJECT = (600, 400, 1000, 800)          # left, top, right, bottom, stage pixels
OBJECT_COLOUR = (230, 180, 40)
TOLERANCE = 8                           # levels of 255, each channel: rounding in 8 bits, premultiplied
SHARE = 0.95                            # of the pixels the effect changes, within the tolerance
SHARE_ELSEWHERE = 0.99                  # of all the pixels

# BlendMode's codes in PlaceObject3
BLEND = {"normal": 1, "layer": 2, "multiply": 3, "screen": 4, "lighten": 5, "darken": 6, "difference": 7,
         "add": 8, "subtract": 9, "invert": 10, "alpha": 11, "erase": 12, "overlay": 13, "hardlight": 14}


def fixed(value: float) -> bytes:
    return struct.pack("<i", round(value * 65536))


def fixed8(value: float) -> bytes:
    return struct.pack("<h", round(value * 256))


def drop_shadow(colour, blur: float, angle: float, distance: float, strength: float = 1, passes: int = 1,
                inner=False, knockout=False) -> bytes:
    flags = (0x80 if inner else 0) | (0x40 if knockout else 0) | 0x20 | passes
    return (bytes([0, *colour]) + fixed(blur) + fixed(blur) + fixed(angle) + fixed(distance) + fixed8(strength)
            + bytes([flags]))


def blur(blur_x: float, blur_y: float, passes: int = 1) -> bytes:
    return bytes([1]) + fixed(blur_x) + fixed(blur_y) + bytes([passes << 3])


def glow(colour, blur: float, strength: float = 1, passes: int = 1, inner=False, knockout=False) -> bytes:
    flags = (0x80 if inner else 0) | (0x40 if knockout else 0) | 0x20 | passes
    return bytes([2, *colour]) + fixed(blur) + fixed(blur) + fixed8(strength) + bytes([flags])


def bevel(highlight, shadow, blur: float, angle: float, distance: float, strength: float = 1,
          passes: int = 1) -> bytes:
    """An inner bevel. The file holds the highlight's colour first, then the shadow's (the format's
    description has them the other way round; Flash's own files, and its readers, this way)."""
    flags = 0x80 | 0x20 | passes  # inner, composite source, not on top
    return (bytes([3, *highlight, *shadow]) + fixed(blur) + fixed(blur) + fixed(angle) + fixed(distance)
            + fixed8(strength) + bytes([flags]))


def colour_matrix(values) -> bytes:
    assert len(values) == 20
    return bytes([6]) + struct.pack("<20f", *values)


def cxform_alpha(alpha: float) -> bytes:
    """CXFORMWITHALPHA that multiplies alpha alone."""
    bits = Bits()
    mult = round(alpha * 256)
    n = signed_bits(256, mult)
    bits.unsigned(0, 1), bits.unsigned(1, 1), bits.unsigned(n, 4)
    for v in (256, 256, 256, mult):
        bits.signed(v, n)
    return bits.bytes()


def place3(depth: int, character: int, filters=(), blend: str | None = None, alpha: float | None = None,
           cache: bool = False, matrix: bytes | None = None) -> bytes:
    """PlaceObject3: a new character at a depth (untransformed, or by a MATRIX record), with
    filters, a blend mode, an alpha or cacheAsBitmap."""
    flags = 0x02 | (0x04 if matrix else 0) | (0x08 if alpha is not None else 0)
    flags |= (0x100 if filters else 0) | (0x200 if blend else 0) | (0x400 if cache else 0)
    body = struct.pack("<HHH", flags, depth, character) + (matrix or b"")
    if alpha is not None:
        body += cxform_alpha(alpha)
    if filters:
        body += bytes([len(filters)]) + b"".join(filters)
    if blend:
        body += bytes([BLEND[blend]])
    if cache:
        body += bytes([1])
    return tag(70, body)


def rectangle(character: int, box, rgba) -> bytes:
    """DefineShape3: one rectangle filled with an RGBA colour."""
    return tag(32, square_shape(square=box, character=character, fill=bytes([0x00, *rgba])))


def sprite(character: int, tags: bytes) -> bytes:
    return tag(39, struct.pack("<HH", character, 1) + tags + tag(1, b"") + tag(0, b""))


def movie(tags: bytes) -> bytes:
    return swf(tags + tag(1, b""), size=SIZE, background=BACKGROUND, version=10)


# ---- the pictures Flash draws --------------------------------------------------------------

def canvas() -> np.ndarray:
    """The stage: premultiplied RGBA, 0–1."""
    out = np.zeros((SIZE[1], SIZE[0], 4))
    out[..., :3], out[..., 3] = np.array(BACKGROUND) / 255, 1
    return out


def layer(box, rgba) -> np.ndarray:
    """A transparent layer with one rectangle, premultiplied RGBA 0–1."""
    out = np.zeros((SIZE[1], SIZE[0], 4))
    l, t, r, b = box
    a = rgba[3] / 255
    out[t:b, l:r, :3], out[t:b, l:r, 3] = np.array(rgba[:3]) / 255 * a, a
    return out


def over(top: np.ndarray, below: np.ndarray) -> np.ndarray:
    return top + below * (1 - top[..., 3:4])


def box_blur(image: np.ndarray, width: int, passes: int = 1) -> np.ndarray:
    """Flash's blur: a box `width` pixels wide (odd here: centred on each pixel), across and then
    down, `passes` times (the filter's quality)."""
    assert width % 2 == 1
    half = width // 2
    for _ in range(passes):
        for axis in (1, 0):
            padded = np.pad(image, [(half, half) if a == axis else (0, 0) for a in range(image.ndim)])
            total = np.cumsum(padded, axis=axis)
            total = np.concatenate([np.zeros_like(np.take(total, [0], axis=axis)), total], axis=axis)
            n = image.shape[axis]
            image = (np.take(total, range(width, width + n), axis=axis) - np.take(total, range(0, n), axis=axis)) / width
    return image


def shifted(image: np.ndarray, dx: int, dy: int) -> np.ndarray:
    """The image moved right by dx and down by dy, transparent where it came from nowhere."""
    out = np.zeros_like(image)
    h, w = image.shape[:2]
    out[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = image[max(-dy, 0):h - max(dy, 0),
                                                                      max(-dx, 0):w - max(dx, 0)]
    return out


def coloured(alpha: np.ndarray, rgba) -> np.ndarray:
    """A flat colour at the given coverage (0–1), premultiplied, times the colour's own alpha."""
    a = np.clip(alpha, 0, 1) * rgba[3] / 255
    return np.concatenate([a[..., None] * np.array(rgba[:3]) / 255, a[..., None]], axis=-1)


OBJECT_RGBA = (*OBJECT_COLOUR, 255)
SHADOW = (0, 0, 0, 192)
GLOW = (255, 40, 40, 255)
HIGHLIGHT, LOWLIGHT = (255, 255, 255, 255), (0, 0, 0, 255)
SWAP_RED_BLUE = [0, 0, 1, 0, 0,  0, 1, 0, 0, 20,  1, 0, 0, 0, 0,  0, 0, 0, 1, 0]


def filter_case(name: str):
    """(the filter's record, its picture) for one filter on the object."""
    thing = layer(OBJECT, OBJECT_RGBA)
    if name == "none":
        return b"", over(thing, canvas())
    a = thing[..., 3]
    if name == "blur":
        return blur(9, 9), over(box_blur(thing, 9), canvas())
    if name == "drop shadow":  # 45°, 24 px across and down
        shadow = coloured(shifted(box_blur(a, 9), 24, 24), SHADOW)
        return drop_shadow(SHADOW, 9, math.pi / 4, 24 * math.sqrt(2)), over(thing, over(shadow, canvas()))
    if name == "glow":  # outer, twice as strong as its blur
        halo = coloured(2 * box_blur(a, 17), GLOW)
        return glow(GLOW, 17, strength=2), over(thing, over(halo, canvas()))
    if name == "inner glow":  # inside the object only, over it
        inside = coloured(2 * (1 - box_blur(a, 17)), GLOW)
        inside *= a[..., None]
        return glow(GLOW, 17, strength=2, inner=True), over(over(inside, thing), canvas())
    if name == "bevel":  # inner, light from the top left (45°), 8 px, no blur
        lit = shifted(a, -8, -8) - shifted(a, 8, 8)  # the light's side: inside, its neighbour up-left outside
        edge = over(coloured(np.clip(-lit, 0, 1) * a, LOWLIGHT), coloured(np.clip(lit, 0, 1) * a, HIGHLIGHT))
        return bevel(HIGHLIGHT, LOWLIGHT, 0, math.pi / 4, 8 * math.sqrt(2)), over(over(edge, thing), canvas())
    if name == "colour matrix":
        m = np.array(SWAP_RED_BLUE, dtype=float).reshape(4, 5)
        rgb = np.array(OBJECT_COLOUR + (255,), dtype=float)
        out = np.clip(m[:, :4] @ rgb + m[:, 4], 0, 255)
        return colour_matrix(SWAP_RED_BLUE), over(layer(OBJECT, tuple(round(v) for v in out)), canvas())
    raise KeyError(name)


FILTERS = ("blur", "drop shadow", "glow", "inner glow", "bevel", "colour matrix")

# Blend modes: what is below (a rectangle on the left half of the object's place) and what is
# blended over it, half over that rectangle and half over the stage's background.
BELOW, BELOW_COLOUR = (400, 300, 900, 900), (200, 120, 60, 255)
ABOVE, ABOVE_COLOUR = (700, 450, 1200, 750), (90, 200, 140, 255)
HALF_ABOVE = (90, 200, 140, 128)  # alpha and erase act on the alpha, so theirs is half transparent


def blend_formula(mode: str, s: np.ndarray, d: np.ndarray) -> np.ndarray:
    """A blend mode's colour from the object's (s) and what is below (d), 0–1, as Flash's
    documentation gives them for opaque colours."""
    return {
        "normal": lambda: s, "layer": lambda: s,
        "multiply": lambda: s * d,
        "screen": lambda: s + d - s * d,
        "lighten": lambda: np.maximum(s, d),
        "darken": lambda: np.minimum(s, d),
        "difference": lambda: np.abs(s - d),
        "add": lambda: np.minimum(s + d, 1),
        "subtract": lambda: np.maximum(d - s, 0),
        "invert": lambda: 1 - d,
        "overlay": lambda: np.where(d < 0.5, 2 * s * d, 1 - 2 * (1 - s) * (1 - d)),
        "hardlight": lambda: np.where(s < 0.5, 2 * s * d, 1 - 2 * (1 - s) * (1 - d)),
    }[mode]()


def blend_case(mode: str, plain: bool = False):
    """(the movie's tags, its picture) for one blend mode; plain: the picture of the same
    without the blend mode (every object drawn normally)."""
    below, stage = layer(BELOW, BELOW_COLOUR), canvas()
    backdrop = over(below, stage)
    if plain:
        if mode in ("alpha", "erase"):
            return b"", over(layer(ABOVE, HALF_ABOVE), backdrop)
        if mode == "layer":
            return b"", over(layer(ABOVE, ABOVE_COLOUR) * 0.5, over(below * 0.5, stage))
        return b"", over(layer(ABOVE, ABOVE_COLOUR), backdrop)
    if mode in ("alpha", "erase"):
        # Both need a layer to act in: a sprite (blend mode layer) holding what is below and the
        # object; alpha keeps what is below as far as the object covers it, at the object's alpha;
        # erase takes it away by the object's alpha.
        # Outside the object what is below stays as it is.
        above = layer(ABOVE, HALF_ABOVE)[..., 3:4]
        covered = layer(ABOVE, (0, 0, 0, 255))[..., 3:4]
        kept = below * np.where(covered > 0, above, 1) if mode == "alpha" else below * (1 - above)
        inner = rectangle(2, BELOW, BELOW_COLOUR) + rectangle(3, ABOVE, HALF_ABOVE)
        group = sprite(4, place3(1, 2) + place3(2, 3, blend=mode))
        return inner + group + place3(1, 4, blend="layer"), over(kept, stage)
    if mode == "layer":
        # A group at half alpha: as a layer, the overlap shows the top rectangle alone at half,
        # not the two of them one over the other
        group = sprite(4, place3(1, 2) + place3(2, 3))
        tags = rectangle(2, BELOW, BELOW_COLOUR) + rectangle(3, ABOVE, ABOVE_COLOUR) + group
        flat = over(layer(ABOVE, ABOVE_COLOUR), below)
        return tags + place3(1, 4, blend="layer", alpha=0.5), over(flat * 0.5, stage)
    s = layer(ABOVE, ABOVE_COLOUR)
    inside = s[..., 3:4]
    mixed = blend_formula(mode, s[..., :3], backdrop[..., :3])
    picture = backdrop.copy()
    picture[..., :3] = mixed * inside + backdrop[..., :3] * (1 - inside)
    tags = rectangle(2, BELOW, BELOW_COLOUR) + rectangle(3, ABOVE, ABOVE_COLOUR)
    return tags + place3(1, 2) + place3(2, 3, blend=mode), picture


BLENDS = ("multiply", "screen", "lighten", "darken", "difference", "add", "subtract", "invert", "overlay",
          "hardlight", "alpha", "erase", "layer")
CASES = tuple(f"filter {f}" for f in FILTERS) + tuple(f"blend {b}" for b in BLENDS)


def case(name: str) -> tuple[bytes, np.ndarray, np.ndarray]:
    """(the movie, the picture Flash draws for it, and the picture without the effect: RGB,
    0–255 floats) for one of CASES."""
    kind, _, what = name.partition(" ")
    if kind == "filter":
        record, picture = filter_case(what)
        tags = rectangle(2, OBJECT, OBJECT_RGBA) + place3(1, 2, filters=[record])
        plain = filter_case("none")[1]
    else:
        tags, picture = blend_case(what)
        plain = blend_case(what, plain=True)[1]
    return movie(tags), picture[..., :3] * 255, plain[..., :3] * 255


def around(picture: np.ndarray, pick) -> np.ndarray:
    """Each pixel's least or greatest value (pick: np.minimum, np.maximum) over it and its eight
    neighbours, per channel."""
    padded = np.pad(picture, [(1, 1), (1, 1), (0, 0)], mode="edge")
    h, w = picture.shape[:2]
    out = padded[1:h + 1, 1:w + 1]
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            out = pick(out, padded[dy:dy + h, dx:dx + w])
    return out


def judge(shot: np.ndarray, picture: np.ndarray, plain: np.ndarray) -> tuple[float, float]:
    """(the share of the pixels the effect changes that are near Flash's picture, the share of
    all pixels that are). Near: within TOLERANCE of the picture's colours at the pixel and around
    it, each channel, so that an edge or a blur placed half a pixel otherwise is not counted."""
    shot = shot[..., :3].astype(float)
    near = ((shot >= around(picture, np.minimum) - TOLERANCE) & (shot <= around(picture, np.maximum) + TOLERANCE)
            ).all(axis=-1)
    changed = np.abs(picture - plain).max(axis=-1) > TOLERANCE
    return float(near[changed].mean()), float(near.mean())


def right(judged: tuple[float, float]) -> bool:
    return judged[0] >= SHARE and judged[1] >= SHARE_ELSEWHERE


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in CASES:
        sys.exit(__doc__ + "\ncases: " + ", ".join(CASES))
    data, picture, _ = case(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(data)
    if len(sys.argv) == 4:
        from PIL import Image
        Image.fromarray(np.clip(np.round(picture), 0, 255).astype(np.uint8)).save(sys.argv[3])
