"""Stages that really play under Wine: a click on a stage whose file is in the game folder
opens scripts/swf-player, registered for ".swf" as run.sh registers it, which hands the
stage to the one player service and its one Chromium; the stage shows at once, with its
device text in the fonts Flash Player used on a Japanese Windows, the keyboard, and what it
saved at an earlier launch. A damaged stage says so; a missing one still gives the box."""
import logging
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest

logging.getLogger("fontTools").setLevel(logging.ERROR)  # the Ume fonts' old time stamps
import harness
from harness.layout_model import centre
from player import fonts as player_fonts, paths as player_paths, settings as player_settings
from testfiles import frame_movies, make_swf, swf_movies

from harness.stage_player import (BESIDE, DAMAGED, KEY, LARGE, LINKS, MISSING, MORE_SQUARES, PLAYER, REACHING,
                                  MOVIES, REJECTED, SAVE, SAVE_OTHER, SQUARE, SQUARE_MIDDLE, TEXT, TIMEOUT, alive,
                                  close_to, player_log, stage_point)

SESSIONS = [dict(lang="ja_JP.UTF-8")]


def process_status(pid: int) -> dict:
    """/proc/PID/status as a dict of its fields."""
    return dict(line.split(":\t", 1) for line in Path(f"/proc/{pid}/status").read_text().splitlines() if ":\t" in line)


def descendants(pid: int) -> list[int]:
    """The processes below pid (children, theirs, ...), as the kernel's parent links give them."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = int(process_status(int(entry.name))["PPid"])
            except (OSError, KeyError, ValueError):
                continue
    found, frontier = [], [pid]
    while frontier:
        children = [child for child, parent in parents.items() if parent in frontier]
        found += children
        frontier = children
    return found


@pytest.fixture(scope="module")
def stagemenu(game):
    """StageMenu running with the player registered; a test may restart it (game.start())."""
    game.start()
    try:
        yield game
    finally:
        game.app.kill()


def test_a_click_plays_the_stage_at_once_covering_the_screen_and_closing_it_leaves_the_window(stagemenu):
    p = stagemenu
    before = p.app.screenshot()
    record, clicked = p.click(SQUARE)
    try:
        assert record["path"] == harness.BASE_FOLDER + harness.STAGES[SQUARE]
        # Wine runs without address randomisation (harness.FIXED_LAYOUT), and what it starts
        # inherits that; the player, its service and its browser, which play a movie from
        # outside, have it.
        for who in ("pid", "service_pid", "chromium_pid"):
            persona = harness.personality(record[who])
            assert not persona & harness.ADDR_NO_RANDOMIZE, f"the player's {who} runs with personality {persona:#x}"
        window, shot = p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
        print(f"\nclick to the stage's first frame (no player running before): {time.monotonic() - clicked:.2f} s")
        # The browser runs as an unprivileged user (its own account when the tests run as root),
        # and the renderer that plays the movie inside Chromium's sandbox (seccomp-bpf, mode 2).
        # Looked at once the stage shows: the renderer of the blank page the browser starts on
        # ends as the window gets its page.
        assert process_status(record["chromium_pid"])["Uid"].split()[0] != "0", "the browser runs as root"
        renderers = [pid for pid in descendants(record["chromium_pid"]) if b"--type=renderer" in
                     Path(f"/proc/{pid}/cmdline").read_bytes()]
        assert renderers, "the browser has no renderer process"
        for pid in renderers:
            status = process_status(pid)
            assert status["Uid"].split()[0] != "0" and status["Seccomp"] == "2", \
                f"renderer {pid}: uid {status['Uid']}, seccomp {status['Seccomp']}: not sandboxed"
        shot.save(harness.REPO / "build" / "e2e-player.png")
        screen_w, screen_h = (int(v) for v in p.s.screen_size.split("x"))
        x, y, w, h = window
        # Chromium keeps a window sized to the whole screen a pixel short of it each way.
        assert (x, y) == (0, 0) and w >= screen_w - 1 and h >= screen_h - 1, \
            f"the player's window {window} does not cover the {screen_w}x{screen_h} screen"
        l, t, r, b = make_swf.SQUARE
        for (px, py), colour in [((l + 2, t + 2), make_swf.SQUARE_COLOUR), ((r - 2, b - 2), make_swf.SQUARE_COLOUR),
                                 ((l - 2, t - 2), make_swf.BACKGROUND), ((r + 2, b + 2), make_swf.BACKGROUND),
                                 ((make_swf.WIDTH - 5, make_swf.HEIGHT - 5), make_swf.BACKGROUND)]:
            at = stage_point(window, (make_swf.WIDTH, make_swf.HEIGHT), px, py)
            assert close_to(shot.getpixel(at), colour), f"stage point {(px, py)} at {at} is {shot.getpixel(at)}"
        assert p.s.boxes() == []
    finally:
        p.end(record)
    harness.poll("StageMenu's window as it was", lambda: p.app.screenshot().tobytes() == before.tobytes() or None,
                 p.s.timeout)
    assert p.app.info()["enabled"]


def text_ink(shot, window, row) -> tuple[int, int] | None:
    """The left and right ends of the dark pixels inside a text field's box on the screen."""
    l, t, r, b = swf_movies.field_box(row)
    x0, y0 = stage_point(window, swf_movies.TEXT_SIZE, l, t)
    x1, y1 = stage_point(window, swf_movies.TEXT_SIZE, r, b)
    box = shot.crop((x0, y0, x1, y1)).convert("L").point(lambda v: 255 if v < 128 else 0)
    found = box.getbbox()
    return (x0 + found[0], x0 + found[2]) if found else None


def expected_ink(name: str, scale: float) -> float:
    """The line's ink width in the Debian font the table gives the name: the advances of all
    but the last character, then the last one's right edge, less the first one's left side."""
    from fontTools.ttLib import TTFont
    font = TTFont(player_fonts.UME / player_fonts.FACES[player_fonts.face_for(name)][0])
    cmap, hmtx, glyf = font.getBestCmap(), font["hmtx"], font["glyf"]
    glyphs = [cmap[ord(c)] for c in swf_movies.LINE]
    width = sum(hmtx[g][0] for g in glyphs[:-1]) + glyf[glyphs[-1]].xMax - hmtx[glyphs[0]][1]
    return width * swf_movies.FONT_PX * scale / font["head"].unitsPerEm


def test_device_text_is_drawn_in_the_font_of_each_windows_name(stagemenu):
    p = stagemenu
    record, _ = p.click(TEXT)
    try:
        corners = {(3, 3): swf_movies.TEXT_BACKGROUND, (swf_movies.TEXT_SIZE[0] - 3, swf_movies.TEXT_SIZE[1] - 3): swf_movies.TEXT_BACKGROUND}
        window, _ = p.showing(record, corners, swf_movies.TEXT_SIZE)
        rows = range(len(swf_movies.DEVICE_NAMES))
        try:
            shot, inks = harness.poll("text in every field", lambda: (lambda shot: (lambda inks: (shot, inks) if all(
                inks) else None)([text_ink(shot, window, row) for row in rows]))(p.s.screenshot()), 10)
        except harness.HarnessError:
            shot = p.s.screenshot()
            undrawn = [n for row, n in enumerate(swf_movies.DEVICE_NAMES) if not text_ink(shot, window, row)]
            pytest.fail(f"nothing is drawn for {undrawn}")
        shot.save(harness.REPO / "build" / "e2e-player-text.png")
        scale = min(window[2] / swf_movies.TEXT_SIZE[0], window[3] / swf_movies.TEXT_SIZE[1])
        widths = {name: (ink[1] - ink[0], expected_ink(name, scale))
                  for name, ink in zip(swf_movies.DEVICE_NAMES, inks)}
        off = {n: f"{got} px, {want:.0f} px in {player_fonts.face_for(n)}" for n, (got, want) in widths.items()
               if abs(got - want) > 0.05 * want}
        assert not off, f"lines not as wide as their font draws them: {off}"
    finally:
        p.end(record)


def test_a_key_reaches_the_movie_without_a_click(stagemenu):
    p = stagemenu
    record, _ = p.click(KEY)
    try:
        p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        p.s.xdotool("key", swf_movies.KEY)
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})
    finally:
        p.end(record)


class OutsideServer:
    """Stands for the internet: a web server on another loopback address, 127.0.0.2, that
    notes every request it gets."""

    def __init__(self):
        import http.server
        import threading
        requests = self.requests = []

        class Noting(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Noting)
        self.url = f"http://127.0.0.2:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_a_stage_reaches_nothing_beyond_the_player_and_keeps_its_window(stagemenu):
    p = stagemenu
    outside = OutsideServer()
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REACHING])
    stage.write_bytes(swf_movies.reaching_movie(f"{outside.url}/loaded.swf", f"{outside.url}/page.html"))
    record = p.launch(REACHING)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
        # Its first frame asked for both at once. Each is refused before anything leaves the
        # page, and said in the player's log with the address the stage asked for.
        def refused():
            lines = [line for line in player_log(p).splitlines() if "refused" in line and outside.url in line]
            if all(any(f"{outside.url}/{what}" in line for line in lines) for what in ("loaded.swf", "page.html")):
                return lines
        refusals = harness.poll("the log's word that both were refused", refused, TIMEOUT)
        window, _ = p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
        assert outside.requests == [], f"the stage reached {outside.url}: {outside.requests}"
        titles = [t for g, t in p.window(record)]
        assert titles == [stage.name], f"the browser shows {titles}, not the stage's window alone: it opened a page"
        print("\n" + "\n".join(refusals))
    finally:
        p.end(record)
        outside.close()


SIBLING = harness.STAGES[TEXT].split("\\")[1]  # another stage's folder, beside this one's
GAME_NAME = harness.BASE_FOLDER.rpartition("\\")[2]
# What a stage loads by a relative address, as its own folder names it: (kind, address,
# whether it comes). Its folder "Parts" is named in another case, as Windows allows.
IN_THE_GAME = [
    ("movie", "part.swf", True), ("jpeg", "pic.jpg", True), ("text", "vars.txt", True),
    ("loadvars", "lv.txt", True), ("xml", "data.xml", True),
    ("movie", "parts/part.swf", True), ("jpeg", "PARTS/pic.jpg", True), ("text", "parts/vars.txt", True),
    ("loadvars", "parts/lv.txt", True), ("xml", "parts/data.xml", True),
    ("movie", f"../{SIBLING}/part.swf", True), ("xml", f"../{SIBLING}/data.xml", True),
    ("movie", "out/part.swf", False),       # a link in its folder to a folder outside the game
    ("movie", "linked.swf", False),         # a link to a file outside the game
    ("movie", "../../outside.swf", False),  # `..` out of the game folder: c:\\もくもくナイト\\outside.swf
]
# A stage launched from outside the game folder has its own folder and nothing else.
ALONE = "c:\\もくもくナイト\\ひとり\\alone.swf"
OUTSIDE_THE_GAME = [("movie", "part.swf", True), ("text", "vars.txt", True),
                    ("movie", f"../{GAME_NAME}/{SIBLING}/part.swf", False)]


def write_loads(p, stage: Path, loads):
    """The files a stage's loads name, where they come from; the links out of the game and
    the file above it, for those that do not."""
    stage.parent.mkdir(parents=True, exist_ok=True)
    outside = p.s.tmp / "outside the game"
    outside.mkdir(exist_ok=True)
    (outside / "part.swf").write_bytes(swf_movies.part_movie())
    for link, target in ((stage.parent / "out", outside), (stage.parent / "linked.swf", outside / "part.swf")):
        if not link.is_symlink():
            link.symlink_to(target)
    game = p.s.unix_path(harness.BASE_FOLDER)
    (game.parent / "outside.swf").write_bytes(swf_movies.part_movie())
    (game / SIBLING / "part.swf").write_bytes(swf_movies.part_movie())  # the game's, not a stage's from elsewhere
    for index, (kind, address, comes) in enumerate(loads):
        if not comes:
            continue
        file = Path(os.path.normpath(stage.parent / address.replace("parts/", "Parts/").replace("PARTS/", "Parts/")))
        file.parent.mkdir(parents=True, exist_ok=True)
        if kind == "jpeg":
            from PIL import Image
            Image.new("RGB", (swf_movies.CELL_SQUARE, swf_movies.CELL_SQUARE), swf_movies.ARRIVED).save(file, quality=95)
        else:
            file.write_bytes(swf_movies.file_for(kind, index))
    stage.write_bytes(swf_movies.beside_movie([(kind, address) for kind, address, _ in loads]))


@pytest.mark.parametrize("windows_path, loads", [(harness.BASE_FOLDER + harness.STAGES[BESIDE], IN_THE_GAME),
                                                 (ALONE, OUTSIDE_THE_GAME)], ids=["in the game", "outside it"])
def test_a_stage_loads_the_files_of_the_game_and_nothing_outside_it(stagemenu, windows_path, loads):
    """Movies, pictures, texts and XML beside the stage, below it and in another stage's
    folder, by the relative addresses the projector resolved against the stage's folder: each
    shows on the stage as it comes. A link or `..` leading out of the game folder (for a stage
    from elsewhere, out of its own folder) is refused, and the log says which."""
    p = stagemenu
    stage = p.s.unix_path(windows_path)
    write_loads(p, stage, loads)
    record = p.launch_path(windows_path)
    try:
        came = {swf_movies.cell_middle(i): swf_movies.ARRIVED for i, (_, _, comes) in enumerate(loads) if comes}
        p.showing(record, came)
        folder = player_paths.stage_route(windows_path).rpartition("/")[0]
        refused = [player_settings.ORIGIN + os.path.normpath(f"{folder}/{address}")
                   for _, address, comes in loads if not comes]

        def logged():
            lines = [line for line in player_log(p).splitlines() if "refused what the stage asked for: a load of" in line]
            found = [[line for line in lines if f"a load of {address} (" in line] for address in refused]
            return found if all(found) else None
        lines = harness.poll(f"the refusals of {refused} in the player's log", logged, TIMEOUT)
        print("\n" + "\n".join(line[0] for line in lines))
        # The refused loads were answered before they were logged: nothing of theirs shows.
        not_come = {swf_movies.cell_middle(i): swf_movies.NOT_ARRIVED for i, (_, _, comes) in enumerate(loads)
                    if not comes}
        p.showing(record, {**came, **not_come})
    finally:
        p.end(record)


def link_said(address: str, window: str) -> str:
    """What the log says of a link the stage opened."""
    if address.startswith("javascript:"):
        return f"a script link {address}"
    if address.lower().startswith("fscommand:exec"):
        return f"to run a program (fscommand exec, of {window!r})"
    if window.lower() in ("", "_self", "_parent", "_top"):
        return f"a page opened in the stage's own window at {address}"
    return f"a page opened in another window at {address}"


def test_every_link_a_stage_opens_is_refused_and_logged_with_its_address(stagemenu):
    """Its own window (_self, none, _parent, _top), another (_blank, a named one), a script,
    an FSCommand, a local file, each in turn: none opens anything, the stage still shows."""
    p = stagemenu
    outside = OutsideServer()
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LINKS])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(swf_movies.links_movie(outside.url))
    record = p.launch(LINKS)
    try:
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})  # it went through them all
        wanted = [link_said(address, window) for address, window in swf_movies.links(outside.url)]
        wanted.append(f"a load of {swf_movies.LOCAL_LOAD}")

        def logged():
            said = [line.partition("refused what the stage asked for: ")[2] for line in player_log(p).splitlines()]
            return said if all(w in said for w in wanted) else None
        said = harness.poll("every link in the player's log", logged, TIMEOUT)
        print("\n" + "\n".join(w for w in said if w in wanted))
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # withdrawn: not among those shown
        screen_w = int(p.s.screen_size.split("x")[0])
        titles = sorted(t for (x, _, _, _), t in p.browser_windows(record) if x < screen_w)
        assert titles == [stage.name], f"the browser shows {titles}: a link opened a window"
        assert outside.requests == [], f"a link reached {outside.url}: {outside.requests}"
        p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})  # in its own window still: nothing replaced it
        assert [t for _, t in p.window(record)] == [stage.name]
    finally:
        p.end(record)
        outside.close()


# Every address the page uses, and the one it once reported to (/event, with the window and
# what it reports in the address), with what the page's reports carried: the stage posts each.
POSTED_TO = ["/event?w=1&what=refused", f"{player_settings.ORIGIN}/event?w=2&what=failed", "/event", "/window?w=1",
             "/page.js", "/blank.swf"]
POSTED_HEADERS = {"X-Stage": "refused", "Content-Type": "application/x-www-form-urlencoded"}
POSTED = {"w": "1", "what": "refused", "detail": "FORGED-BY-THE-STAGE"}
# The lines a stage's window may have caused (the service's own are of no window), and of them
# what the player says of itself while a stage plays.
A_WINDOWS = re.compile(r"\] window \S+: ")
OWN_WORDS = re.compile(r"\] window \d+: (the stage is drawn |(opened for|ready for) the next stage$)")


def test_what_a_stage_posts_to_the_players_own_addresses_writes_nothing_in_its_log(stagemenu):
    """The log is the one record a parent reads of what a stage tried: nothing the stage
    sends may become a line of it. A stage's sends that open a page (LoadVars.send,
    XML.send) are refused by the page as any page it opens is, and logged as that."""
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REACHING])
    stage.write_bytes(swf_movies.posting_movie(POSTED_TO, POSTED_HEADERS, POSTED))
    before = player_log(p)
    record = p.launch(REACHING)
    try:
        # Green once every sendAndLoad had its answer: the stage plays on, in its window.
        p.showing(record, {SQUARE_MIDDLE: swf_movies.POSTED, (20, 20): make_swf.BACKGROUND})
        assert [t for _, t in p.window(record)] == [stage.name]
        logged = player_log(p)
        assert logged.startswith(before), f"the log was rewritten: {logged}"
        opened = [urllib.parse.urljoin(player_settings.ORIGIN, a) for a in POSTED_TO]
        gained = logged[len(before):].splitlines()
        written = [line for line in gained if POSTED["detail"] in line or A_WINDOWS.search(line)
                   and not OWN_WORDS.search(line)
                   and ("refused" not in line or not any(line.endswith(f" {page}") for page in opened))]
        assert written == [], f"the stage wrote into the player's log: {written}"
        print("\n" + "\n".join(gained))
    finally:
        p.end(record)


# Browser shortcuts a child may press while a stage plays: new windows and tabs, the file, save
# and print dialogs, history, downloads, the page's source, the developer tools, the home page.
SHORTCUTS = ["ctrl+n", "ctrl+t", "ctrl+shift+n", "ctrl+o", "ctrl+s", "ctrl+p", "ctrl+shift+p", "ctrl+h", "ctrl+j",
             "ctrl+u", "ctrl+f", "ctrl+g", "ctrl+d", "ctrl+e", "ctrl+k", "ctrl+l", "ctrl+shift+b", "ctrl+shift+o",
             "ctrl+shift+delete", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c", "F12", "alt+Home", "F3", "F6",
             "ctrl+F5", "F5"]
# The browser keeps these from the page (which never hears them); none may be the last above.
TAKEN_BEFORE_THE_PAGE = {"ctrl+shift+delete"}


def test_ruffles_own_menu_opens_no_page(stagemenu):
    """Its last item, "About Ruffle", would open Ruffle's web site in a full browser window."""
    p = stagemenu
    record = p.launch(SQUARE)
    try:
        window, _ = p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # which a stage opens: settled first
        everything = p.browser_windows(record)
        x, y = stage_point(window, (make_swf.WIDTH, make_swf.HEIGHT), *SQUARE_MIDDLE)
        p.s.xdotool("mousemove", str(x), str(y), "click", "3")

        def menu():  # the only white on a blue and red stage
            shot = p.s.screenshot().crop((window[0], window[1], window[0] + window[2], window[1] + window[3]))
            return shot.convert("L").point(lambda v: 255 if v > 235 else 0).getbbox()
        l, t, r, b = harness.poll("Ruffle's menu", menu, 10)
        p.s.xdotool("mousemove", str(window[0] + (l + r) // 2), str(window[1] + b - 18), "click", "1")
        # The page refuses the window the item opens and says so: once said, none can open.
        refused = lambda: [line for line in player_log(p).splitlines()  # noqa: E731
                           if "refused" in line and "ruffle.rs" in line]
        harness.poll("the log's word that the menu's page was refused", refused, TIMEOUT)
        assert p.browser_windows(record) == everything, f"the menu opened {p.browser_windows(record)}"
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
    finally:
        p.end(record)


@pytest.mark.parametrize("kind", ["stage", "failure"])
def test_browser_shortcuts_open_no_other_window_dialog_or_page(stagemenu, kind):
    """In a stage window (where the movie has the keyboard) and in a window that says what
    failed (no movie at all)."""
    p = stagemenu
    record = p.launch(KEY if kind == "stage" else DAMAGED)
    try:
        if kind == "stage":
            p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        else:
            harness.poll("the failure's window", lambda: [t for _, t in p.window(record) if t == "ステージを開けません"],
                         TIMEOUT)
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # which a stage opens: settled first
        stage, everything = p.window(record), p.browser_windows(record)
        before = p.s.screenshot()
        def stopped(what: str, press):
            # The page stops the browser's own handling of what it hears and says so: said, it is
            # over, and the browser never acts on it.
            logged = len(player_log(p))
            press()
            harness.poll(f"the log's word that the page stopped the browser's own {what}",
                         lambda: f"stopped the browser's own {what}".lower() in player_log(p)[logged:].lower(), TIMEOUT)
            assert p.browser_windows(record) == everything, f"{what}: the browser opened {p.browser_windows(record)}"
            assert p.s.screenshot().tobytes() == before.tobytes(), f"{what}: the window's picture changed"
        for keys in SHORTCUTS:
            if keys in TAKEN_BEFORE_THE_PAGE:  # its sign is the next key's: the browser takes keys in turn
                p.s.xdotool("key", "--clearmodifiers", keys)
                continue
            stopped(f"shortcut {keys}", lambda: p.s.xdotool("key", "--clearmodifiers", keys))
        if kind == "failure":  # nor does a right click: the browser's menu there has "Open in Chromium"
            where = (str(stage[0][0][0] + 40), str(stage[0][0][1] + 40))
            stopped("right-click menu", lambda: p.s.xdotool("mousemove", *where, "click", "3"))
        assert p.window(record) == stage
        if kind == "stage":  # and the movie had the keyboard all along
            p.s.xdotool("key", swf_movies.KEY)
            p.showing(record, {SQUARE_MIDDLE: swf_movies.AFTER})
        else:  # as had the window that says what failed: Return closes it, and with it its launcher
            p.s.xdotool("key", "Return")
            harness.poll("the failure's window to close on Return", lambda: not p.window(record), 10)
            harness.poll("its launcher to end", lambda: not alive(record["pid"]), 10)
    finally:
        p.end(record)


def test_a_damaged_stage_says_what_failed_in_a_window_and_in_the_log(stagemenu):
    p = stagemenu
    record, _ = p.click(DAMAGED)
    try:
        def titled():
            return [title for _, title in p.window(record) if title == "ステージを開けません"]
        harness.poll("the window that says the stage is damaged", titled, TIMEOUT)

        def words():
            shot = p.s.screenshot()
            w, h = shot.size
            middle = shot.crop((w // 4, h // 3, 3 * w // 4, 2 * h // 3)).convert("L").point(lambda v: 255 if v > 128 else 0)
            return shot if middle.getbbox() else None
        harness.poll("words in the window", words, 10).save(harness.REPO / "build" / "e2e-player-damaged.png")
        logged = player_log(p)
        assert harness.STAGES[DAMAGED].rpartition("\\")[2] in logged and "damaged" in logged and "cut short" in logged
    finally:
        p.end(record)


def failure_shown(p, record, title: str, shot: str):
    """Waits for the stage's window to say what failed (its title), in the page's words on the
    page's black, not Ruffle's screen (blue, English only), and keeps the screenshot."""
    harness.poll(f"the window titled {title}", lambda: [t for _, t in p.window(record) if t == title], TIMEOUT)

    def said():
        shot = p.s.screenshot()
        for (x, y, w, h), t in p.window(record):
            middle = shot.crop((x + w // 4, y + h // 3, x + 3 * w // 4, y + 2 * h // 3))
            ink = middle.convert("L").point(lambda v: 255 if v > 128 else 0).getbbox()
            corners = [(x + 10, y + 10), (x + w - 10, y + 10), (x + 10, y + h - 10), (x + w - 10, y + h - 10)]
            painted = all(close_to(shot.getpixel(c), (0, 0, 0), 4) for c in corners)  # not what was under it
            if t == title and ink and painted:
                return shot
        return None
    harness.poll("the words on the window's black", said, 10).save(harness.REPO / "build" / f"e2e-player-{shot}.png")


def damage(p, case: str) -> dict:
    """Makes the failure the case names; the launch's environment for it. Ruffle's copies are
    the session's own: the checkout's Ruffle stays whole for the other tests."""
    ruffle = harness.REPO / "third_party" / "ruffle"
    if case == "rejected":  # whole by every check of the player's, but version 0: Ruffle refuses it
        movie = bytearray(make_swf.movie())
        movie[3] = 0
        p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED]).write_bytes(bytes(movie))
        return {}
    if case == "unreadable":
        p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED]).chmod(0)
        return {}
    if case in ("a folder", "a link in a loop"):
        stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED])
        stage.unlink()
        if case == "a folder":
            stage.mkdir()
        else:
            stage.symlink_to(stage.with_name("round.swf"))
            stage.with_name("round.swf").symlink_to(stage)
        return {}
    if case.endswith(" bomb"):  # a megabyte by its header, a gigabyte unpacked
        p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED]).write_bytes(swf_movies.bomb(case.split()[0]))
        return {}
    copy = p.s.tmp / f"ruffle-{case}-{time.monotonic_ns()}"
    if case == "ruffle missing":  # as in a clone where set-up has not fetched it
        copy.mkdir()
        return {"STAGEMENU_RUFFLE": str(copy)}
    shutil.copytree(ruffle, copy)
    for file in copy.glob("ruffle.js" if case == "ruffle.js damaged" else "*.wasm"):
        file.write_bytes(file.read_bytes()[:len(file.read_bytes()) // 3])  # cut short, as a broken download is
    return {"STAGEMENU_RUFFLE": str(copy)}


# Each way a stage fails in its own window → that window's (Japanese) title, and what the
# player's log says. The screenshots in build/ show the words.
FAILURES = [("rejected", "ステージを開けません", "rejected: Ruffle: Not a valid swf"),
            ("unreadable", "ステージを開けません", "Permission denied"),
            ("a folder", "ステージが見つかりません", "names a folder, not a file"),
            ("a link in a loop", "ステージが見つかりません", "a link that leads round in a loop"),
            ("zlib bomb", "ステージを開けません", "unpacks to more than the 1048576 bytes its header gives"),
            ("lzma bomb", "ステージを開けません", "unpacks to more than the 1048576 bytes its header gives"),
            ("ruffle missing", "プレーヤーがありません", "is missing"),
            ("ruffle.js damaged", "プレーヤーが壊れています", "ruffleDamaged: its script did not"),
            ("wasm damaged", "プレーヤーが壊れています", "ruffleDamaged: Ruffle: WebAssembly")]


@pytest.mark.parametrize("case, title, logged", FAILURES, ids=[f[0] for f in FAILURES])
def test_each_way_a_stage_fails_is_said_in_its_window_and_in_the_log(stagemenu, case, title, logged):
    p = stagemenu
    if case == "unreadable" and os.geteuid() == 0:
        pytest.skip("root reads every file (the check itself is tested without root's capabilities in player/tests)")
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[REJECTED])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(make_swf.movie())
    env = damage(p, case)
    if env:
        p.wait_service_gone()  # a Ruffle of its own: a service of its own
    at_rest = 0
    if case.endswith(" bomb"):  # the player at rest, its spare window ready
        ready = p.launch(SQUARE)
        p.showing(ready, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        harness.poll("the spare window", lambda: p.spare(ready), TIMEOUT)
        p.end(ready)
        at_rest = tree_pss(ready["service_pid"])
    try:
        started = len(p.records())
        launched = time.monotonic()
        subprocess.Popen([str(PLAYER), harness.BASE_FOLDER + harness.STAGES[REJECTED]], env={**p.s.env, **env},
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        record = harness.poll("the player to start", lambda: p.records()[started:][:1], TIMEOUT)[0]
        try:
            failure_shown(p, record, title, f"failure-{case.replace(' ', '-').replace('.', '-')}")
            took = time.monotonic() - launched
            print(f"\n{case}: launch to the window that says so {took:.2f} s")
            if case.endswith(" bomb"):  # refused before Ruffle sees it, at once and at no cost
                grown = tree_pss(record["service_pid"]) - at_rest
                print(f"{case}: the player's memory {grown / 1024:+.0f} MB over its size at rest")
                assert took <= 2.0 and grown <= 150 * 1024, (took, grown)
            logged_lines = [line for line in player_log(p).splitlines() if logged in line]
            assert logged_lines, f"the player's log does not say {logged!r}: {player_log(p)[-2000:]}"
        finally:
            p.end(record)
    finally:
        if stage.is_dir() and not stage.is_symlink():
            stage.rmdir()
        else:
            stage.with_name("round.swf").unlink(missing_ok=True)
            if not stage.is_symlink():
                stage.chmod(0o644)
            stage.unlink()
        if env:
            p.wait_service_gone()  # and the next test gets the checkout's Ruffle back


RUFFLE_SPLASH = (0x37, 0x52, 0x8C)  # the background of Ruffle's loading screen


class ScreenPixels:
    """Points of the screen read straight from the X server, a thousand times faster than
    a screenshot: what shows for a few milliseconds is seen."""

    def __init__(self, display: str):
        from Xlib import X, display as xdisplay  # Debian's python3-xlib
        self.x, self.display = X, xdisplay.Display(display)
        self.root = self.display.screen().root

    def __call__(self, x: int, y: int) -> tuple[int, int, int]:
        blue, green, red = self.root.get_image(x, y, 1, 1, self.x.ZPixmap, 0xFFFFFFFF).data[:3]
        return red, green, blue

    def close(self):
        self.display.close()


def test_a_large_stage_shows_that_it_is_loading_then_the_stage_and_nothing_else(stagemenu):
    """Read every few milliseconds: the window shows Ruffle's loading screen, then the stage
    (its background colour, then what its first frame draws on it), which stays while the
    window for the next stage is made; before them, at each point on its own, at most what the
    screen showed there under the window, until it is first drawn there; never a white or grey
    window between them, nor part of one (Ruffle's
    canvas as it was while hidden, its default white, the browser's new window over the stage,
    or a window's X background)."""
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(swf_movies.large_movie(120 << 20))
    pixels = ScreenPixels(p.s.display)
    before = p.s.screenshot()  # what a window without an X background shows until it is drawn
    try:
        record = p.launch(LARGE)
        try:
            window = harness.poll("the stage's window", lambda: p.window(record), TIMEOUT)[0][0]
            middle = stage_point(window, (make_swf.WIDTH, make_swf.HEIGHT), *SQUARE_MIDDLE)
            corner = (window[0] + 5, window[1] + 5)
            underneath = (before.getpixel(corner)[:3], before.getpixel(middle)[:3])
            seen = ([], [])  # what each point showed, each change with when (s): the corner, the middle
            started = time.monotonic()
            deadline = started + TIMEOUT
            stage_at = None
            while time.monotonic() < deadline:
                shown = (pixels(*corner), pixels(*middle))
                splash = close_to(shown[0], RUFFLE_SPLASH, 8)  # the loading screen, told by its corner
                kinds = (("splash" if splash else
                          "black" if close_to(shown[0], (0, 0, 0), 8) else
                          "its background" if close_to(shown[0], make_swf.BACKGROUND) else
                          "what was underneath" if close_to(shown[0], underneath[0], 8) else f"{shown[0]}"),
                         ("splash" if splash else
                          "stage" if close_to(shown[1], make_swf.SQUARE_COLOUR) else
                          "its background" if close_to(shown[1], make_swf.BACKGROUND) else
                          "black" if close_to(shown[1], (0, 0, 0), 8) else
                          "what was underneath" if close_to(shown[1], underneath[1], 8) else f"{shown[1]}"))
                for point, what in zip(seen, kinds):
                    if not point or point[-1][0] != what:
                        point.append((what, round(time.monotonic() - started, 3)))
                if kinds[1] == "stage" and stage_at is None:
                    stage_at = time.monotonic()
                # until the next stage's window is ready, out of sight, and a little after
                if stage_at and time.monotonic() - stage_at > 0.3 and p.spare(record):
                    break
                time.sleep(0.002)
            print(f"\nthe large stage's window showed, at its corner: {seen[0]}\nin its middle: {seen[1]}")
            corner_kinds, middle_kinds = ([what for what, _ in point] for point in seen)
            assert "stage" in middle_kinds, f"the stage never showed: {seen}"
            stage_shown = seen[1][middle_kinds.index("stage")][1]
            assert any(what == "splash" and at < stage_shown for what, at in seen[0]), \
                f"no loading screen before the stage: {seen}"
            # Each point may show the screen as it was until the moved window is first drawn there.
            for kinds, allowed in ((corner_kinds, {"splash", "black", "its background"}),
                                   (middle_kinds, {"splash", "black", "its background", "stage"})):
                assert set(kinds[kinds[0] == "what was underneath":]) <= allowed, f"something else showed: {seen}"
            assert middle_kinds[middle_kinds.index("stage"):] == ["stage"], f"the stage did not stay: {seen}"
        finally:
            p.end(record)
    finally:
        pixels.close()
        stage.unlink()


DRAWN = re.compile(r"window \d+: the stage is drawn (in bands|on the page's thread)(.*)")
FIGURES = re.compile(r"took ([\d., ]+) ms .* every ([\d.]+) ms")


def drawn_as(p, fps: float, shapes: int = frame_movies.SHAPES) -> tuple[str, list[float], float]:
    """The frames bench's heavy movie (turned gradient squares, 300 unless told) full screen at a
    frame rate: what the log first says draws it, with the page's own measures of a whole
    frame's rasterising (ms) and the movie's frame interval (ms) it judged by."""
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(frame_movies.movie("heavy", fps, shapes))
    logged = len(player_log(p))
    try:
        record = p.launch(LARGE)
        try:
            harness.poll("the stage's window", lambda: p.window(record), TIMEOUT)
            # Measured a few times over the first frames, whatever the machine's speed.
            way, figures = harness.poll("the log's word on what draws the stage",
                                        lambda: DRAWN.findall(player_log(p)[logged:])[:1], TIMEOUT)[0]
        finally:
            p.end(record)
    finally:
        stage.unlink()
    print(f"\n{shapes} squares at {fps:.1f} frames a second: the stage is drawn {way}{figures}")
    if way == "on the page's thread" and "no thread to spare" in figures:
        return way, [], 0.0
    rastered, interval = FIGURES.search(figures).groups()
    return way, [float(m) for m in rastered.split(", ")], float(interval)


def test_a_busy_stage_is_drawn_in_bands_when_the_page_cannot_keep_up_and_the_machine_has_threads_to_spare(stagemenu):
    """The page measures how long its one thread takes to rasterise a whole frame: a stage whose
    frames take longer than the movie's frame interval, every time measured, goes to bands on
    worker threads; one whose frames it keeps up with stays on the page. The movie is played at
    its own rate first, then at a rate that, by what the page measured, falls on the other side
    of the rule, so that both ways are seen on a machine of any speed. With two cores there is
    no thread to spare, and the log says so."""
    p = stagemenu
    way, measures, interval = drawn_as(p, frame_movies.FPS)
    if len(os.sched_getaffinity(0)) < 3:  # the browser's cores, inherited from here
        assert way == "on the page's thread" and not measures, (way, measures)
        return
    rastered = statistics.median(measures)
    # Three times slower or quicker than the frame interval: far from the threshold either way.
    # At most 120 frames a second, Flash Player's most; more squares where that is not enough.
    if way == "in bands":
        other_fps, shapes = 1000 / (3 * rastered), frame_movies.SHAPES
    else:
        other_fps = min(3000 / rastered, 120.0)
        shapes = max(frame_movies.SHAPES, round(frame_movies.SHAPES * 3 * (1000 / other_fps) / rastered))
    other = drawn_as(p, other_fps, shapes)
    seen = {way: (measures, interval), other[0]: other[1:]}
    assert set(seen) == {"in bands", "on the page's thread"}, \
        f"at {frame_movies.FPS} and {other_fps:.1f} frames a second ({shapes} squares), both drawn {way}: {seen}"
    banded, banded_interval = seen["in bands"]
    kept, kept_interval = seen["on the page's thread"]
    assert min(banded) > banded_interval, f"in bands, though the page kept up: {seen}"
    assert not all(m > kept_interval for m in kept), f"on the page, though it never kept up: {seen}"


def test_a_stages_own_quit_button_closes_its_window_at_once_and_the_next_stage_opens_as_quickly(stagemenu):
    """fscommand("quit"), as the projector the stages were made for answered it: the stage's
    window closes, and with it its launcher; the player and StageMenu stay, and the next stage
    opens as quickly as any."""
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    stage.write_bytes(swf_movies.quit_movie())
    try:
        record = p.launch(LARGE)
        p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        harness.poll("the spare window", lambda: p.spare(record), TIMEOUT)  # the next stage's, made ready
        pressed = time.monotonic()
        p.s.xdotool("key", swf_movies.KEY)  # its quit button's key
        harness.poll("the stage's window to close", lambda: not p.window(record), TIMEOUT, 0.01)
        closed = time.monotonic() - pressed
        harness.poll("its launcher to end", lambda: not alive(record["pid"]), TIMEOUT)
        assert "the stage asked to quit: its window closes" in player_log(p)
        assert alive(record["service_pid"]) and p.s.windows("Form1"), "the player or StageMenu ended with the stage"
        started = time.monotonic()
        following = p.launch(SQUARE)
        p.showing(following, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        shown = time.monotonic() - started
        p.end(following)
        print(f"\nquit to the window closed: {closed:.2f} s; the next stage shown in {shown:.2f} s")
        assert closed <= 1.0 and shown <= 1.0, (closed, shown)
    finally:
        stage.unlink()


# A browser that is not there, one that ends as it starts (as one that cannot open the display
# does) and one that never answers → the window's title, and what the player's log says.
NO_BROWSER = [(None, "プレーヤーがありません", "is missing"),
              ("#!/bin/sh\necho 'cannot open the display' >&2\nexit 1\n", "プレーヤーが動きません", "ended as it started"),
              ("#!/bin/sh\nexec sleep 600\n", "プレーヤーが動きません", "did not answer")]


def said_in_a_window_of_its_own(p, title: str, logged: str, shot: str) -> str:
    """The launcher's own window (no browser can show one) with its title and words, and the
    player's log line for the stage that says so; the window's id."""
    def notice():
        # By its class: Tk writes the Japanese title right only in _NET_WM_NAME, which window
        # managers show, and xdotool's search does not read.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Stagemenu$"], env=p.s.env,
                               capture_output=True, text=True).stdout.split()
        return [w for w in found if p.s.xdotool("getwindowname", w).strip() == title]
    wid = harness.poll(f"the window titled {title}", notice, TIMEOUT)[0]
    g = dict(line.split("=") for line in p.s.xdotool("getwindowgeometry", "--shell", wid).split())
    x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def words():
        shot = p.s.screenshot()
        lines = shot.crop((x, y, x + w, y + h)).convert("L").point(lambda v: 255 if v > 128 else 0)
        return shot if lines.getbbox() else None
    harness.poll("words in the window", words, 10).save(harness.REPO / "build" / f"e2e-player-{shot}.png")
    said = [line for line in player_log(p).splitlines() if harness.STAGES[SQUARE].rpartition("\\")[2] in line]
    assert said and logged in said[-1], player_log(p)
    return wid


@pytest.mark.parametrize("script, title, logged", NO_BROWSER, ids=["missing", "ends at once", "never answers"])
def test_with_no_browser_a_window_of_its_own_says_so_and_the_log_too(stagemenu, script, title, logged):
    p = stagemenu
    p.wait_service_gone()  # a service still running would play the stage in its own browser
    # Where the browser's own account (the tests run as root) may run it: not the session's 0700 folder.
    folder = Path(tempfile.mkdtemp(prefix="stagemenu-browser-"))
    folder.chmod(0o755)
    browser = folder / "chromium"
    if script:
        browser.write_text(script)
        browser.chmod(0o755)
    launched = time.monotonic()
    launcher = subprocess.Popen([str(PLAYER), harness.BASE_FOLDER + harness.STAGES[SQUARE]],
                                env={**p.s.env, "STAGEMENU_CHROMIUM": str(browser)}, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wid = said_in_a_window_of_its_own(p, title, logged, f"no-browser-{'-'.join(logged.split()[:2])}")
        took = time.monotonic() - launched
        print(f"\n{logged}: launch to the window that says so {took:.2f} s")
        # Within 2 s of what the player can tell (a browser doing nothing for 1 s is not
        # starting), with the launcher's and the window's own start on a busy machine.
        assert took <= 4.0, f"the window said so {took:.1f} s after the launch"
        if not script:
            assert str(browser) in [line for line in player_log(p).splitlines() if logged in line][-1]
        assert launcher.poll() is None, "the launcher ended while its window shows"
        p.s.xdotool("windowfocus", "--sync", wid, "key", "Return")
        assert launcher.wait(10) == 1
        assert not subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Stagemenu$"], env=p.s.env,
                                  capture_output=True, text=True).stdout.split()
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()
        # Its service, with this stand-in for a browser, is not for the next test.
        p.wait_service_gone(timeout=player_settings.BROWSER_START + 30)
        shutil.rmtree(folder)


def test_a_stage_whose_page_process_ends_under_it_says_so_in_its_window(stagemenu):
    """Killed, or out of memory: in place of the browser's own page ("Aw, Snap!", English)."""
    p = stagemenu
    record = p.launch(SQUARE)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        renderers = [pid for pid in descendants(record["chromium_pid"])
                     if b"--type=renderer" in Path(f"/proc/{pid}/cmdline").read_bytes()]
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        failure_shown(p, record, "ステージが止まりました", "page-process-ended")
        print(f"\nthe page's process killed to the window that says so {time.monotonic() - killed:.2f} s")
        assert [line for line in player_log(p).splitlines() if "page's process ended (killed" in line], player_log(p)
    finally:
        p.end(record)


def test_a_browser_that_ends_under_a_stage_is_said_in_a_window_of_its_own(stagemenu):
    """Killed, or crashed: the stage's window went with it, and its launcher says why."""
    p = stagemenu
    record = p.launch(SQUARE)
    try:
        p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
        os.kill(record["chromium_pid"], signal.SIGKILL)
        killed = time.monotonic()
        wid = said_in_a_window_of_its_own(p, "プレーヤーが止まりました", "killed by signal 9", "browser-ended")
        print(f"\nthe browser killed to the window that says so {time.monotonic() - killed:.2f} s")
        assert alive(record["pid"]), "the launcher ended while its window shows"
        p.s.xdotool("windowfocus", "--sync", wid, "key", "Return")
        harness.poll("the launcher to end", lambda: not alive(record["pid"]), 10)
    finally:
        p.end(record)


def test_what_a_stage_saves_is_read_back_after_stagemenu_restarts_and_stays_its_own(stagemenu):
    p = stagemenu
    record, _ = p.click(SAVE)
    p.showing(record, {SQUARE_MIDDLE: swf_movies.FIRST_TIME})
    p.end(record)
    p.app.kill()
    p.wait_service_gone(timeout=10)  # nothing of the player is left a few seconds after its last window
    p.start()
    for picture, colour in ((SAVE, swf_movies.SAVED_SEEN), (SAVE_OTHER, swf_movies.FIRST_TIME)):
        record, _ = p.click(picture)
        try:
            p.showing(record, {SQUARE_MIDDLE: colour})
        finally:
            p.end(record)


def tree_pss(pid: int) -> int:
    """Proportional set size of a process and all its descendants, in kB."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rpartition(")")[2].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        todo += children.get(current, [])
        try:
            for line in (Path(f"/proc/{current}") / "smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def test_three_stage_windows_cost_at_most_twice_one_and_killing_the_player_leaves_nothing(stagemenu):
    p = stagemenu
    records = []
    try:
        for picture in [SQUARE, *MORE_SQUARES]:
            records.append(p.launch(picture))
            p.showing(records[-1], {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
            harness.poll("the spare window", lambda: p.spare(records[-1]), TIMEOUT)
            if len(records) == 1:
                one = statistics.median(tree_pss(records[0]["service_pid"]) for _ in range(3))
        three = statistics.median(tree_pss(records[0]["service_pid"]) for _ in range(3))
        print(f"\nplayer memory (PSS): one stage window {one / 1024:.0f} MB, three {three / 1024:.0f} MB")
        assert len({r["chromium_pid"] for r in records}) == 1, "the stages are not in one browser"
        assert three <= 2 * one, f"three windows take {three} kB, one {one} kB"
        service, browser = records[0]["service_pid"], records[0]["chromium_pid"]
        os.kill(service, signal.SIGKILL)
        harness.poll("the browser to end with the killed player", lambda: not alive(browser), 5)
        for r in records:
            harness.poll("the launchers to end with the killed player", lambda: not alive(r["pid"]), 5)
    finally:
        for r in records:
            if alive(r["pid"]):
                p.end(r)


def test_started_in_advance_the_player_shows_nothing_until_a_click_plays_at_once_and_stays_for_its_keeper(stagemenu):
    """As run.sh starts it: ready in advance for as long as StageMenu (here a stand-in process)
    runs, and gone a few seconds after it."""
    from player import settings
    p = stagemenu
    p.wait_service_gone()
    keeper, second = subprocess.Popen(["sleep", "600"]), subprocess.Popen(["sleep", "600"])
    try:
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper.pid)], env=p.s.env, check=True)

        def told(since: int = 0) -> list[str]:  # the service's word on why it stays, each change
            return re.findall(r"the player service (?:stays: (.*)|ends: .*)", player_log(p)[since:])

        def stays_for(why: str, since: int = 0):
            harness.poll(f"the player service to say it stays {why}", lambda: told(since)[-1:] == [why], TIMEOUT)
        busy = "a stage plays or a launch is under way"
        stays_for(f"while process {keeper.pid} runs")  # its start, a launch of its own, is over

        def browser_windows():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Chromium"], env=p.s.env,
                                   capture_output=True, text=True).stdout.split()
            return [dict(line.split("=") for line in p.s.xdotool("getwindowgeometry", "--shell", w).split())
                    for w in found]
        screen_w = int(p.s.screen_size.split("x")[0])
        harness.poll("the spare window, withdrawn", p.spares, TIMEOUT)
        on_screen = [g for g in browser_windows() if int(g["X"]) < screen_w and int(g["WIDTH"]) * int(g["HEIGHT"]) > 10000]
        assert not on_screen, f"the player started in advance shows {on_screen}"
        logged = len(player_log(p))
        record, clicked = p.click(SQUARE)
        try:
            p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR, (20, 20): make_swf.BACKGROUND})
            print(f"\nclick to the stage's first frame (player started in advance): {time.monotonic() - clicked:.2f} s")
            harness.poll("the player service to see the stage", lambda: busy in told(logged), TIMEOUT)
        finally:
            p.end(record)
        # Once its stage has gone, the service decides by what it was made ready for.
        stays_for(f"while process {keeper.pid} runs", logged)
        assert alive(record["service_pid"]) and alive(record["chromium_pid"]), \
            "the player ended after its stage while the process it was made ready for still runs"
        # Asked again while it runs (a second StageMenu): the one service takes it.
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(second.pid)], env=p.s.env, check=True)
        keeper.kill()
        keeper.wait()
        stays_for(f"while process {second.pid} runs", logged)
        assert alive(record["service_pid"]), "the player ended while the second process it was made ready for runs"
        second.kill()
        second.wait()
        p.wait_service_gone(timeout=settings.LINGER + 10)
        assert not alive(record["chromium_pid"])
        assert told(logged)[-2:] == [f"a moment for the next click ({settings.LINGER:g} s)", ""], told(logged)
        print(f"\nthe service stayed: {told(logged)}")
    finally:
        for process in (keeper, second):
            process.kill()
            process.wait()


def test_a_stage_closed_at_once_leaves_the_next_one_as_quick(stagemenu):
    """A stage closed while its window is still being made, or as the service opens the next
    spare window from it: nothing the service asked of the closed window keeps the next stage
    waiting (a call to it waited out the 30 s a DevTools call may take)."""
    p = stagemenu
    took = []
    for delay in [0.02 * i for i in range(25)]:  # from before its window shows to after its first frame
        closing = p.launch(SQUARE)
        time.sleep(delay)
        p.end(closing)
        started = time.monotonic()
        record = p.launch(KEY)
        p.showing(record, {SQUARE_MIDDLE: swf_movies.BEFORE})
        took.append(round(time.monotonic() - started, 2))
        p.end(record)
    print(f"\nthe next stage after one closed at once, shown in (s): {took}")
    assert max(took) < player_settings.BROWSER_CALL / 2, took


def test_a_stage_closed_before_it_played_never_shows_and_the_player_stays_ready(stagemenu):
    """A large stage's launcher gone before the service answered it: no window of it shows
    within 30 s; and launchers of another killed at moments through its check and the making of
    its window: each window that showed goes with its launcher. The window made ready in advance
    is there for the next click all the while, which is as quick as ever."""
    import threading
    from player import protocol
    p = stagemenu
    p.wait_service_gone()
    large, other = (p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[name]) for name in (LARGE, MORE_SQUARES[0]))
    large.parent.mkdir(parents=True, exist_ok=True)
    for stage in (large, other):
        stage.write_bytes(swf_movies.large_movie(120 << 20))
    keeper = subprocess.Popen(["sleep", "600"])
    seen, watching = [], threading.Event()

    def on_screen(title: str) -> list[str]:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                               env=p.s.env, capture_output=True, text=True).stdout.split()
        return [w for w in found if not p.out_of_sight(w)]

    def watch():  # every window of the large stage that is ever on the screen
        while watching.wait(0.05):
            seen.extend(on_screen(large.name))
    watcher = threading.Thread(target=watch, daemon=True)
    logged = len(player_log(p))
    closed_said = lambda name: player_log(p)[logged:].count(f"{name}: the stage was closed before it played")
    try:
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper.pid)], env=p.s.env, check=True)
        harness.poll("the spare window", p.spares, TIMEOUT)

        def next_stage() -> tuple[dict, float]:  # a stage launched, shown, closed; how long it took to show
            clicked = time.monotonic()
            record = p.launch(SQUARE)
            p.showing(record, {SQUARE_MIDDLE: make_swf.SQUARE_COLOUR})
            shown = time.monotonic() - clicked
            p.end(record)
            return record, shown
        def spare_ready():  # every spare window opened is ready, and one is there
            opened, ready = (set(re.findall(rf"window (\d+): {w} for the next stage", player_log(p))) for w in
                             ("opened", "ready"))
            return opened and opened <= ready and p.spares()
        harness.poll("the spare window ready", spare_ready, TIMEOUT)
        watching.set()
        watcher.start()
        started = time.monotonic()
        usual, usually = next_stage()  # the usual speed, on this machine as it is now (and watched)
        for _ in range(3):
            conn = protocol.connect(p.xdg["XDG_RUNTIME_DIR"] / "stagemenu" / "player.sock")
            conn.sendall(protocol.encode(protocol.Launch(harness.BASE_FOLDER + harness.STAGES[LARGE], str(large))))
            conn.close()
        harness.poll("the service to hear they went", lambda: closed_said(large.name) == 3, TIMEOUT)
        for delay in (0.05, 0.1, 0.2, 0.3, 0.5):
            launcher = subprocess.Popen([str(PLAYER), harness.BASE_FOLDER + harness.STAGES[MORE_SQUARES[0]]],
                                        env=p.s.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(delay)
            launcher.kill()
            launcher.wait()
            harness.poll(f"the window of a launcher killed after {delay} s to go", lambda: not on_screen(other.name),
                         TIMEOUT)
        # The spare window made after the last one that showed, ready: the next stage as usual.
        harness.poll("the player service to stay for its keeper alone", lambda: re.findall(
            r"the player service stays: (.*)", player_log(p))[-1] == f"while process {keeper.pid} runs", TIMEOUT)
        harness.poll("the spare window ready", spare_ready, TIMEOUT)
        record, shown = next_stage()
        time.sleep(max(0.0, 30 - (time.monotonic() - started)))  # what this watch is for: 30 s of nothing
        watching.clear()
        watcher.join()
        print(f"\nclosed before they played: {closed_said(large.name)} + {closed_said(other.name)} of 5 killed;"
              f" the next stage shown in {shown:.2f} s (before them: {usually:.2f} s)")
        assert not seen, f"a stage closed before it played showed afterwards: {sorted(set(seen))}"
        # In a spare window of the same browser, which the service kept all the while.
        assert record["chromium_pid"] == usual["chromium_pid"] and alive(record["service_pid"]), (record, usual)
        cold = [w for w in ("the player service ends", "the browser starts anew", "did not get ready", "no spare window")
                if w in player_log(p)[logged:]]
        assert not cold, f"{cold}: {player_log(p)[logged:]}"
        assert shown <= max(1.0, 2 * usually), (shown, usually)
    finally:
        watching.clear()
        keeper.kill()
        keeper.wait()
        large.unlink()
        other.write_bytes(MOVIES[MORE_SQUARES[0]])


def test_a_stage_whose_file_is_missing_gives_the_box_and_starts_no_player(stagemenu):
    p = stagemenu
    started = len(p.records())
    p.app.click(*centre(MISSING))
    box = p.s.wait_box()
    assert (box["caption"], box["text"]) == (harness.ERROR_CAPTION, harness.FAILED_TEXT)
    p.s.press_ok(box)
    # StageMenu handles its clicks in turn: once a click on another stage has started the
    # player, the missing stage's click is over, with the one box and no player of its own.
    record, _ = p.click(SQUARE)
    try:
        assert p.s.boxes() == []
        assert p.records()[started:] == [record], "a player was started for a missing stage"
    finally:
        p.end(record)
