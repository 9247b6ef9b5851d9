"""Per-monitor DPI: the window opens scaled to its monitor's DPI, and rescales
from the stored layout when the DPI changes, without drifting."""
import json
import time

import pytest
from PIL import Image, ImageChops, ImageStat

import harness
from harness import layout_model
from harness.layout_model import mul_div

# Xvfb larger than the window: Wine keeps windows within the screen.
SESSIONS = [dict(dpi=144, screen="2600x2000")]
LAYOUT = layout_model.load()
PICTURES = harness.REPO / "pictures"
BLACK = (0, 0, 0)


@pytest.fixture(scope="module")
def dpi_app(wine_session):
    wine_session.reset()
    with wine_session.painted(tools=["dpichange"]) as app:
        yield app


def client_size(dpi):
    return mul_div(1223, dpi, 96), mul_div(826, dpi, 96)


def change_dpi(session, app, dpi):
    out = json.loads(session.wine_run("C:\\tools\\dpichange.exe", "TForm1", "Form1", str(dpi),
                                      *map(str, client_size(dpi))))
    assert out["ok"], out
    app.geometry(refresh=True)


def settled_faults(app, dpi):
    """The layout's faults on screen, once the repaint after a change has had time to land."""
    deadline = time.monotonic() + app.session.timeout
    while True:
        shot = app.screenshot()
        faults = layout_faults(shot, dpi)
        if not faults or time.monotonic() > deadline:
            return shot, faults
        time.sleep(0.5)


def layout_faults(shot, dpi):
    faults = []
    for name in ["Image1", "Image7", "Image10", "Image13"]:  # stretched: follow their controls
        c = LAYOUT[name]
        l, t, r, b = c.visible_rect(dpi)
        source = Image.open(PICTURES / c.prop("Picture")).convert("RGB").resize((r - l, b - t), Image.BILINEAR)
        diff = max(ImageStat.Stat(ImageChops.difference(shot.crop((l, t, r, b)), source)).mean)
        if diff > 14:
            faults.append(f"{dpi} DPI: {name} at {(l, t, r, b)} differs by {diff:.1f}")
    for name in ["Image6", "Image12"]:  # unstretched: their own pixel size, from the top-left
        c = LAYOUT[name]
        l, t, r, b = c.visible_rect(dpi)
        source = Image.open(PICTURES / c.prop("Picture")).convert("RGB")
        w, h = min(r - l, source.width), min(b - t, source.height)
        diff = max(ImageStat.Stat(ImageChops.difference(shot.crop((l, t, l + w, t + h)), source.crop((0, 0, w, h)))).mean)
        if diff > 4:
            faults.append(f"{dpi} DPI: {name} not at its own size at {(l, t)}: differs by {diff:.1f}")
        if r - l > source.width and shot.crop((l + source.width, t, r, b)).getextrema() != ((0, 0),) * 3:
            faults.append(f"{dpi} DPI: {name}'s control is not black right of its picture")
    for name in ["Panel3", "Panel9", "Panel15"]:
        l, t, _, _ = LAYOUT[name].rect(dpi)
        if shot.getpixel((l + 1, t)) == BLACK:
            faults.append(f"{dpi} DPI: no edge at {name}'s corner {(l, t)}")
    # A heading's glyphs are as tall as its scaled font.
    l, t, r, b = LAYOUT["Label9"].visible_rect(dpi)
    rows = [y for y in range(t, b + mul_div(10, dpi, 96))
            if any(shot.getpixel((x, y)) == (255, 255, 0) for x in range(l, min(r, l + mul_div(150, dpi, 96))))]
    span = rows[-1] - rows[0] + 1 if rows else 0
    expected = mul_div(19, dpi, 96)
    if not 0.6 * expected <= span <= 1.3 * expected:
        faults.append(f"{dpi} DPI: Label9's glyphs are {span} pixels tall for a {expected}-pixel font")
    return faults


def test_opens_one_and_a_half_times_as_large_on_a_144_dpi_monitor(wine_session, dpi_app):
    assert tuple(dpi_app.client_size) == client_size(144)
    shot, faults = settled_faults(dpi_app, 144)
    shot.save(harness.REPO / "build" / "e2e-window-144dpi.png")
    assert faults == []


def test_dpi_changes_rescale_the_layout_and_coming_back_leaves_no_drift(wine_session, dpi_app):
    dpi_app.move_away()
    first = dpi_app.screenshot()
    faults = []
    for dpi in (96, 120, 144):
        change_dpi(wine_session, dpi_app, dpi)
        size = tuple(dpi_app.client_size)
        if size != client_size(dpi):
            faults.append(f"{dpi} DPI: client {size}, expected {client_size(dpi)}")
            continue
        dpi_app.move_away()
        faults += settled_faults(dpi_app, dpi)[1]
    assert faults == []
    again = dpi_app.screenshot()
    assert ImageChops.difference(first, again).getbbox() is None, "144 DPI after 96 and 120 differs from the start"
    assert dpi_app.info()["enabled"]
