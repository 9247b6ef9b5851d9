"""The stage player's parts that need no Wine: reading a movie before it plays (whole or
damaged, and the device fonts it names) and the device font table."""
import fcntl
import logging
import lzma
import os
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from harness import make_swf, swf_movies
from player import fonts, movie

PLAYER = Path(__file__).resolve().parents[2] / "scripts" / "swf-player"
logging.getLogger("fontTools").setLevel(logging.ERROR)  # the Ume fonts' old time stamps


def compressed(data: bytes) -> bytes:
    return b"CWS" + data[3:8] + zlib.compress(data[8:])


def lzma_compressed(data: bytes) -> bytes:
    """ZWS: the header, the compressed size, LZMA's 5 property bytes, raw LZMA data."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}]
    body = lzma.compress(data[8:], format=lzma.FORMAT_RAW, filters=filters)
    props = lzma._encode_filter_properties(filters[0])
    return b"ZWS" + data[3:8] + struct.pack("<I", len(body)) + props + body


GOOD = make_swf.movie()
DAMAGED = [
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
    with pytest.raises(movie.Damaged, match=why):
        movie.read(path)


@pytest.mark.parametrize("data, names, text", [
    (GOOD, set(), False),
    (compressed(GOOD), set(), False),
    (swf_movies.text_movie(), set(swf_movies.DEVICE_NAMES), True),
    (compressed(swf_movies.text_movie()), set(swf_movies.DEVICE_NAMES), True),
    (lzma_compressed(swf_movies.text_movie()), set(swf_movies.DEVICE_NAMES), True),
    (swf_movies.save_movie(), set(), True),  # a script may make text fields
], ids=["square", "square zlib", "text", "text zlib", "text lzma", "script"])
def test_a_whole_movie_gives_the_device_fonts_it_names(tmp_path, data, names, text):
    path = tmp_path / "stage.swf"
    path.write_bytes(data)
    assert movie.read(path) == (names, text)


@pytest.mark.parametrize("name, face", [
    ("ＭＳ ゴシック", "MS Gothic"), ("MS ゴシック", "MS Gothic"), ("MS Gothic", "MS Gothic"), ("ms gothic", "MS Gothic"),
    ("ＭＳ Ｐゴシック", "MS PGothic"), ("MS Pゴシック", "MS PGothic"), ("MS PGothic", "MS PGothic"),
    ("MS UI Gothic", "MS UI Gothic"),
    ("ＭＳ 明朝", "MS Mincho"), ("MS 明朝", "MS Mincho"), ("MS Mincho", "MS Mincho"),
    ("ＭＳ Ｐ明朝", "MS PMincho"), ("MS P明朝", "MS PMincho"), ("MS PMincho", "MS PMincho"),
    ("_sans", "MS UI Gothic"), ("_serif", "MS PMincho"), ("_typewriter", "MS Gothic"),
    ("_ゴシック", "MS UI Gothic"), ("_等幅", "MS Gothic"), ("_明朝", "MS PMincho"),
    ("Arial", None), ("メイリオ", None),
])
def test_each_windows_name_maps_to_its_face(name, face):
    assert fonts.face_for(name) == face


def test_a_named_face_is_served_under_the_movies_spelling_and_generics_by_their_face(tmp_path):
    from fontTools.ttLib import TTFont
    library = fonts.Library(tmp_path)
    options = library.options_for({"ＭＳ Ｐゴシック", "_明朝", "Arial"}, text=True)
    assert options["defaultFonts"] == {"japaneseMincho": ["MS PMincho"], "sans": ["MS UI Gothic"]}
    served = {TTFont(library.files[source.rpartition("/")[2]])["name"].getDebugName(4)
              for source in options["fontSources"]}
    assert served == {"ＭＳ Ｐゴシック", "MS PMincho", "MS UI Gothic"}
    assert library.options_for(set(), text=False) == {"fontSources": [], "defaultFonts": {}}


def test_the_server_hands_out_files_of_launched_stages_folders_only(tmp_path):
    from player import places, web
    game = tmp_path / "Game"
    (game / "Stage1" / "Sub").mkdir(parents=True)
    (game / "Other").mkdir()
    for path in ("Stage1/Tobi1.swf", "Stage1/Sub/Part.swf", "Other/x.swf"):
        (game / path).write_bytes(b"FWS")
    site = web.Site(None, None)
    route = places.stage_route("C:\\Game\\Stage1\\Tobi1.swf")
    assert route == "/stages/c/game/stage1/tobi1.swf"
    site.add_stage(route, game / "Stage1" / "Tobi1.swf")
    served = {r: site.stage_file(r) for r in [route, "/stages/c/game/stage1/SUB/part.swf",
                                              "/stages/c/game/stage1/../other/x.swf", "/stages/c/game/other/x.swf",
                                              "/stages/c/game/stage1/sub", "/stages/c/game/stage1/missing.swf"]}
    assert served == {route: game / "Stage1" / "Tobi1.swf",
                      "/stages/c/game/stage1/SUB/part.swf": game / "Stage1" / "Sub" / "Part.swf",
                      "/stages/c/game/stage1/../other/x.swf": None, "/stages/c/game/other/x.swf": None,
                      "/stages/c/game/stage1/sub": None, "/stages/c/game/stage1/missing.swf": None}


def test_the_server_answers_only_its_own_browser(tmp_path):
    """The origin's name as Host and the service's key (in the address, then as the page's
    cookie): anything else, a page of another site rebinding a name to 127.0.0.1 or another
    program on this machine, gets 403."""
    import http.client
    import threading
    from player import web
    site = web.Site(None, None)
    server = web.serve(site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        def get(path, host=web.HOST, cookie=None):
            conn = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=10)
            headers = {"Host": host, **({"Cookie": cookie} if cookie else {})}
            conn.request("GET", path, headers=headers)
            answer = conn.getresponse()
            answer.read()
            conn.close()
            return answer
        key = site.key
        page = get(f"/window?w=1&key={key}")
        assert page.status == 200
        assert f"{web.COOKIE}={key}" in page.getheader("Set-Cookie") and "HttpOnly" in page.getheader("Set-Cookie")
        policy = page.getheader("Content-Security-Policy")
        assert "connect-src 'self'" in policy and "default-src 'self'" in policy, policy
        assert get("/page.js", cookie=f"{web.COOKIE}={key}").status == 200
        refused = {"no key": get("/page.js"), "a wrong key": get("/page.js", cookie=f"{web.COOKIE}=x{key}"),
                   "a wrong key in the address": get(f"/window?w=1&key={key[:-1]}"),
                   "another Host": get(f"/window?w=1&key={key}", host="attacker.example"),
                   "the bare address": get(f"/window?w=1&key={key}", host=f"127.0.0.1:{server.server_address[1]}")}
        assert {why: answer.status for why, answer in refused.items()} == {why: 403 for why in refused}
    finally:
        server.shutdown()
        server.server_close()


def test_ruffle_lets_a_stage_open_no_page_and_call_nothing_outside():
    from player import web
    config = web.ruffle_config()
    assert (config["allowNetworking"], config["openUrlMode"], config["allowScriptAccess"]) == ("all", "confirm", False)


@pytest.fixture
def service(tmp_path, monkeypatch):
    """The player service's launch logic, with its folders in tmp_path and no browser."""
    from player import hub
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        monkeypatch.setenv(name, str(tmp_path / name))
    service = hub.Hub()
    yield service
    service.server.server_close()


def test_each_launch_gets_its_stage_or_what_keeps_it_from_playing(tmp_path, monkeypatch, service):
    from player import failures, places
    (tmp_path / "s").mkdir()
    good, damaged = tmp_path / "s" / "Tobi1.swf", tmp_path / "s" / "bad.swf"
    good.write_bytes(swf_movies.text_movie(["ＭＳ Ｐゴシック"]))
    damaged.write_bytes(GOOD[:40])
    stage = service.setup_for({"path": "C:\\S\\Tobi1.swf", "file": str(good)})["stage"]
    assert stage["url"] == "/stages/c/s/tobi1.swf" and stage["title"] == "Tobi1.swf"
    assert stage["options"]["defaultFonts"] == {"sans": ["MS UI Gothic"]} and len(stage["options"]["fontSources"]) == 2
    cases = [({"path": "C:\\S\\gone.swf", "file": None}, failures.MISSING, "C:\\S\\gone.swf"),
             ({"path": "C:\\S\\bad.swf", "file": str(damaged)}, failures.DAMAGED, "cut short")]
    for request, failure, why in cases:
        told = service.setup_for(request)["failure"]
        assert (told["ja"], told["en"]) == (failure["ja"], failure["en"]) and why in told["why"]
    monkeypatch.setattr(places, "RUFFLE", tmp_path / "no-ruffle")
    assert service.setup_for({"path": "C:\\S\\Tobi1.swf", "file": str(good)})["failure"]["ja"] == \
        failures.RUFFLE_MISSING["ja"]


def wild_cookie(path: Path) -> bytes:
    """An X authority file with one MIT-MAGIC-COOKIE-1 for any display of any host."""
    cookie = os.urandom(16)

    def counted(data: bytes) -> bytes:
        return struct.pack(">H", len(data)) + data
    path.write_bytes(struct.pack(">H", 0xFFFF) + counted(b"") + counted(b"") + counted(b"MIT-MAGIC-COOKIE-1")
                     + counted(cookie))
    path.chmod(0o600)
    return cookie


@pytest.mark.skipif(os.geteuid() != 0, reason="only a player started as root runs its browser as another account")
def test_started_as_root_on_a_display_that_wants_a_cookie_the_browser_still_opens_its_window(tmp_path):
    """As on a desktop where root starts StageMenu: the display admits only clients with the
    cookie in root's X authority file, which the browser's own account cannot read."""
    import harness
    cookie = tmp_path / "Xauthority"
    wild_cookie(cookie)
    with open(tmp_path / "xvfb.log", "wb") as log:
        xvfb, display = harness.start_xvfb(log, "1024x768", auth=cookie)
    keeper = subprocess.Popen(["sleep", "600"])
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "STAGEMENU_"))}
    env.update(DISPLAY=display, XAUTHORITY=str(cookie),
               **{name: str(tmp_path / name) for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                                           "XDG_RUNTIME_DIR")})
    (tmp_path / "XDG_RUNTIME_DIR").mkdir(mode=0o700)
    try:
        stranger = subprocess.run(["xdotool", "getmouselocation"], capture_output=True,
                                  env={**env, "XAUTHORITY": str(tmp_path / "none")})
        assert stranger.returncode != 0, "the display lets in a client without its cookie: the case is not made"
        subprocess.run([str(PLAYER), "--prepare", "--while-pid", str(keeper.pid)], env=env, check=True)

        def browser_window():
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Chromium"], env=env,
                                  capture_output=True, text=True).stdout.split()
        try:
            harness.poll("the browser's window on the display", browser_window, 60)
        except harness.HarnessError:
            log = tmp_path / "XDG_STATE_HOME" / "stagemenu" / "player"
            said = {f.name: f.read_text(errors="replace")[-2000:] for f in log.glob("*.log")} if log.exists() else {}
            pytest.fail(f"no browser window; the player's logs: {said}")
    finally:
        keeper.kill()
        keeper.wait()
        lock = tmp_path / "XDG_RUNTIME_DIR" / "stagemenu" / "player.lock"
        with open(lock, "w") as held:  # the service ends a few seconds after its keeper
            harness.poll("the player service to end", lambda: try_lock(held), 30)
        xvfb.terminate()
        xvfb.wait()


def try_lock(file) -> bool:
    try:
        fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
