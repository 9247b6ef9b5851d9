"""Every line of text as Windows sets it: each label drawn whole, as wide as the stored
layout says (those widths are the widths Windows drew each line at), and cut only where
the stored layout itself runs past the label's panel.

What is measured is the window on the screen: each line's ink must show there column for
column as Wine's GDI sets that line on its own (textprobe), from the label's left; a line
drawn so is as wide as the font's advance for it, which is compared with the stored width."""
import json

import pytest

from harness import layout_model
from harness.layout_model import mul_div

SESSIONS = [dict(lang="C.UTF-8"), dict(lang="ja_JP.UTF-8"), dict(lang="C.UTF-8", dpi=144, screen="2600x2000")]
LAYOUT = layout_model.load()
LABELS = [c for c in LAYOUT.values() if c.kind == "TLabel"]
FOOTER = ["Label51", "Label52", "Label53", "Label54"]  # our own wording, so our own widths
COLOURS = {"clYellow": (255, 255, 0), "clAqua": (0, 255, 255), "clWhite": (255, 255, 255),
           "clRed": (255, 0, 0), "clFuchsia": (255, 0, 255)}
INK_LEVEL = 64  # textprobe's rule: a column is ink where a pixel's brightest channel reaches it
LINK_FONT, FALLBACK_FONT = "Ume UI Gothic", "Noto Sans CJK JP"

# Lines are within 2 px of their stored widths (bold ones: see below), but for these, measured
# at 96 DPI; mostly where Windows takes a character from its own Tahoma that Wine's Tahoma
# lacks or draws at another width. Each is held to its measured miss, within the same 2 px,
# so that a change of font shows here too.
KNOWN_MISSES = {
    "Label24": (+16, "○ and □ come from Tahoma on Windows; Wine's Tahoma has neither, so "
                     "Ume UI Gothic draws them full-width"),
    "Label33": (+5, "” (Wine's Tahoma) and － are wider than Windows drew them"),
    "Label46": (-14, "「ルミポ」 is drawn narrower than Windows did; the bold 「ルミポ」 of Label21 "
                     "misses the most of the headings too"),
    "Label32": (+5, "” and － again, in bold"),
    "Label38": (+3, "the one heading that comes out wider than Windows drew it, with two ～"),
}
# Bold lines: Wine 8 widens each synthesised-bold glyph of the linked font by exactly 1 px
# (measured: a line of n Japanese characters is n px wider in bold than in regular), as
# Windows does at the headings' size, and lines of kana and kanji match to the pixel
# (Label2, 3, 4, 43, 47). Some lines come out narrower than Windows drew them: up to 1.83 px
# per character in the headings with a monster's name (Label21: 22 px over 12 characters),
# and 2.58 px per character in the 37 px bold-italic title (49 px over 19), where Windows
# widens a glyph by more. So a bold line may fall short by a tenth of its font's height per
# character (1.9 px at 19 px, 3.7 px at 37 px), and be wider by no more than a regular line.
BOLD_SHORTFALL_PER_EM = 0.1


def rounding_slack(chars: int, dpi: int) -> float:
    """At 96 DPI the stored widths are exact. Scaled, they are not: each character's advance
    is hinted to whole pixels at the new size (on Windows too, in a direction the stored
    layout does not say), so a scaled line may be off by up to half a pixel per character."""
    return 0 if dpi == 96 else chars / 2


def scaled_height(label, dpi):
    return mul_div(label.prop("Font.Height"), dpi, 96)


def probe_lines(session, dpi) -> dict[str, dict]:
    """textprobe's view of every label at this DPI: its advance width (cx), the columns its
    ink spans from the origin ("ink") and which of them have ink ("lit")."""
    lines = []
    for c in LABELS:
        style = c.prop("Font.Style")
        weight = 700 if "fsBold" in style else 400
        italic = 1 if "fsItalic" in style else 0
        colour = "%02x%02x%02x" % COLOURS[c.prop("Font.Color")]
        lines.append(f"{scaled_height(c, dpi)}\t{weight}\t{italic}\t{colour}\t{c.prop('Caption')}")
    (session.tools_dir / "lines.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    out = session.wine_run("C:\\tools\\textprobe.exe", "--lines", "C:\\tools\\lines.txt")
    results = [json.loads(line) for line in out.splitlines()]
    assert len(results) == len(LABELS), out
    return {c.name: r for c, r in zip(LABELS, results)}


@pytest.fixture(scope="module")
def window(wine_session):
    """(screenshot of the client area, textprobe's lines, dpi) for the module's session."""
    wine_session.reset()
    with wine_session.painted(tools=["textprobe"]) as app:
        yield app.wait_painted(), probe_lines(wine_session, wine_session.dpi), wine_session.dpi


def inner_right(label, dpi) -> int:
    """The first column past what the label's parent lets it draw on: a panel's bevel
    (1 px inside its sunken edge) or the form's right edge."""
    parent = label.parent
    if parent.parent is None:
        return parent.rect(dpi)[2]
    return parent.client_rect(dpi)[2] - mul_div(1, dpi, 96)


def stored_cut(label, dpi) -> bool:
    """The stored layout itself runs the label past its parent's inner edge."""
    return label.rect(dpi)[0] + mul_div(label.prop("Width"), dpi, 96) > inner_right(label, dpi)


def panels_drawn_over(label, dpi) -> list[tuple]:
    """Panels made after the label or after one of its ancestors, beside it: they are
    painted over it, so their edges may cross its rows."""
    rects, node = [], label
    while node.parent is not None:
        siblings = node.parent.children
        rects += [s.rect(dpi) for s in siblings[siblings.index(node) + 1:] if s.kind == "TPanel"]
        node = node.parent
    return rects


def screen_columns(shot, label, dpi) -> tuple[int, str]:
    """The first column lit in the label's colour within its rows, and from there a '1' or
    '0' per column, as textprobe gives them: from a little left of the label (no picture
    comes that close) to its parent's inner edge, leaving out panels painted over it."""
    want = COLOURS[label.prop("Font.Color")]
    left, top, _, bottom = label.rect(dpi)
    start = max(left - mul_div(6, dpi, 96), label.parent.client_rect(dpi)[0] + mul_div(1, dpi, 96))
    covers = panels_drawn_over(label, dpi)
    pixels = shot.load()
    lit = ""
    for x in range(start, inner_right(label, dpi)):
        rows = [y for y in range(top, bottom) if not any(l <= x < r and t <= y < b for l, t, r, b in covers)]
        lit += "1" if any(_ink(pixels[x, y], want) for y in rows) else "0"
    if "1" not in lit:
        return -1, ""
    first = lit.index("1")
    return start + first, lit[first:lit.rindex("1") + 1]


def _ink(pixel, want) -> bool:
    level = max(pixel)
    # the label's hue: where its colour has no red, green or blue, the ink has little
    return level >= INK_LEVEL and all(pixel[i] <= level // 2 for i in range(3) if want[i] == 0)


def expected_columns(label, probe, dpi) -> tuple[int, str]:
    """Where the line's ink must show, from textprobe: from the label's left, cut at the
    label's own right end (a label is as wide as the line's advance, so an italic overhang
    past it is not drawn) and at its parent's inner edge."""
    left = label.rect(dpi)[0]
    first, last = probe["ink"]
    last = min(last, probe["cx"] - 1, inner_right(label, dpi) - 1 - left)
    lit = probe["lit"][:last - first + 1]
    return left + first, lit[:lit.rindex("1") + 1] if "1" in lit else ""


def drawn_advance(shot, label, probe, dpi) -> int | None:
    """The line's advance width as drawn: when the screen shows its ink column for column
    where the font sets it, the drawn line is the font's, and so is its advance (textprobe's
    cx). None when the line is not drawn whole."""
    if screen_columns(shot, label, dpi) != expected_columns(label, probe, dpi):
        return None
    return probe["cx"]


def test_every_line_is_drawn_whole_unless_the_stored_layout_runs_past_its_panel(window):
    shot, probes, dpi = window
    failures = []
    for label in LABELS:
        got = screen_columns(shot, label, dpi)
        want = expected_columns(label, probes[label.name], dpi)
        if got != want:
            failures.append(f"{label.name}: ink from column {got[0]} over {len(got[1])} columns, "
                            f"the line's ink is from {want[0]} over {len(want[1])}" +
                            ("" if got[0] != want[0] else f"\n  drawn {got[1]}\n  line  {want[1]}"))
    assert not failures, "\n".join(failures)
    assert [c.name for c in LABELS if stored_cut(c, dpi)] == ["Label23"]
    # and the cut one really is cut: textprobe's line goes on past the edge
    label23 = LAYOUT["Label23"]
    assert label23.rect(dpi)[0] + probes["Label23"]["ink"][1] >= inner_right(label23, dpi)


def test_every_line_is_as_wide_as_windows_drew_it(window):
    shot, probes, dpi = window
    failures, report = [], []
    for label in LABELS:
        if label.name in FOOTER or stored_cut(label, dpi):
            continue
        advance = drawn_advance(shot, label, probes[label.name], dpi)
        if advance is None:
            failures.append(f"{label.name} is not drawn whole (see the test above)")
            continue
        stored = mul_div(label.prop("Width"), dpi, 96)
        miss = advance - stored
        report.append(f"{label.name} {miss:+d}")
        chars = len(label.prop("Caption"))
        expected = mul_div(KNOWN_MISSES[label.name][0], dpi, 96) if label.name in KNOWN_MISSES else 0
        slack = 2 + rounding_slack(chars, dpi)
        shortfall = BOLD_SHORTFALL_PER_EM * abs(scaled_height(label, dpi)) * chars \
            if "fsBold" in label.prop("Font.Style") else 0
        if not expected - slack - shortfall <= miss <= expected + slack:
            why = f" ({KNOWN_MISSES[label.name][1]})" if label.name in KNOWN_MISSES else ""
            failures.append(f"{label.name}: drawn {advance} px wide, stored {stored}: {miss:+d} px, "
                            f"allowed {expected - slack - shortfall:+.1f} to {expected + slack:+.1f}{why}")
    print(f"\n{dpi} DPI, drawn minus stored width:", ", ".join(report))
    assert not failures, "\n".join(failures)


def test_the_footer_lines_are_whole_and_fill_their_stored_boxes(window):
    shot, probes, dpi = window
    for name in FOOTER:
        label = LAYOUT[name]
        advance = drawn_advance(shot, label, probes[name], dpi)
        assert advance is not None, f"{name} is not drawn whole"
        left = label.rect(dpi)[0]
        stored_centre = left + mul_div(label.prop("Width"), dpi, 96) / 2
        chars = len(label.prop("Caption"))
        assert abs(left + advance / 2 - stored_centre) <= (2 + rounding_slack(chars, dpi)) / 2, \
            f"{name} is {advance} px wide, its stored box {label.prop('Width')}: it does not fill it"


def test_every_character_comes_from_tahoma_or_the_linked_japanese_font(wine_session, window):
    text = "".join(sorted({ch for c in LABELS for ch in c.prop("Caption")}))
    (wine_session.tools_dir / "chars.txt").write_text(text, encoding="utf-8")

    def missing(face):
        found = json.loads(wine_session.wine_run("C:\\tools\\textprobe.exe", "--glyphs", face, "C:\\tools\\chars.txt"))
        assert found["installed"], f"{face} is not installed in the prefix: the link would fall through"
        return set(found["missing"])

    not_in_tahoma = missing("Tahoma")
    assert missing(LINK_FONT) & not_in_tahoma == set(), f"neither Tahoma nor {LINK_FONT} has these"
    assert missing(FALLBACK_FONT) & not_in_tahoma == set(), f"the fallback {FALLBACK_FONT} lacks these"
