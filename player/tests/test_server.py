"""The player's web server: what it hands out, and to whom."""
import http.client
import re
import threading
import urllib.parse

import pytest

from player import server


GAME = "/stages/c/もくもくナイト/もくもくナイト（ゲーム）.files"


@pytest.fixture
def site(tmp_path):
    """The game folder a link to the user's folder, as run.sh --game makes it, with two
    stage folders, links out of it and one within it; and a stage launched from elsewhere."""
    mine = tmp_path / "My Game"
    for path in ("Stage1/Tobi1.swf", "Stage1/Sub/Part.swf", "Stage2/x.swf", "Stage2/data.xml"):
        (mine / path).parent.mkdir(parents=True, exist_ok=True)
        (mine / path).write_bytes(b"FWS")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("no")
    (mine / "Stage1" / "out").symlink_to(outside, target_is_directory=True)
    (mine / "Stage1" / "secret.txt").symlink_to(outside / "secret.txt")
    (mine / "Stage1" / "beside.swf").symlink_to(mine / "Stage2" / "x.swf")  # within the game: served
    drive_c = tmp_path / "drive_c"
    (drive_c / "もくもくナイト").mkdir(parents=True)
    (drive_c / "もくもくナイト" / "outside.swf").write_bytes(b"FWS")
    game = drive_c / "もくもくナイト" / "もくもくナイト（ゲーム）.files"
    game.symlink_to(mine, target_is_directory=True)
    (drive_c / "Other").mkdir()
    (drive_c / "Other" / "alone.swf").write_bytes(b"FWS")
    site = server.Site(None)
    site.add_stage(1, GAME, game)
    site.add_stage(2, "/stages/c/other", drive_c / "Other")
    return site, game


@pytest.mark.parametrize("route, served", [
    (GAME + "/stage1/tobi1.swf", "Stage1/Tobi1.swf"),
    (GAME + "/Stage1/SUB/part.swf", "Stage1/Sub/Part.swf"),      # case as Windows matches it
    (GAME.upper() + "/STAGE2/X.SWF", "Stage2/x.swf"),            # the game folder's own name too
    (GAME + "/stage1\\sub\\part.swf", "Stage1/Sub/Part.swf"),    # Windows' separator
    (GAME + "/stage2/data.xml", "Stage2/data.xml"),              # a sibling stage's folder
    (GAME + "/stage1/beside.swf", "Stage1/beside.swf"),          # a link that stays in the game
])
def test_the_server_hands_a_stage_of_the_game_the_games_files(site, route, served):
    site, game = site
    assert site.stage_file(route, 1) == game / served


def test_the_server_hands_a_stage_from_elsewhere_its_own_folder_only(site):
    site, game = site
    assert site.stage_file("/stages/c/other/alone.swf", 2) == game.parent.parent / "Other" / "alone.swf"
    for route, window in ((GAME + "/stage1/tobi1.swf", 2), ("/stages/c/other/alone.swf", 1),
                          ("/stages/c/other/alone.swf", 3), ("/stages/c/other/alone.swf", None)):
        with pytest.raises(server.Refused, match="outside the folder"):
            site.stage_file(route, window)


@pytest.mark.parametrize("route, why", [
    (GAME + "/stage1/out/secret.txt", "a link that leads out"),
    (GAME + "/stage1/secret.txt", "a link that leads out"),
    (GAME + "/stage1/../../outside.swf", "leads out"),
    (GAME + "/stage1/..\\..\\outside.swf", "leads out"),
    (GAME + "/stage1/./tobi1.swf", "leads out"),
    ("/stages/c/もくもくナイト/outside.swf", "outside the folder"),    # `..` the browser resolved
    (GAME + "/stage1/../stage2/x.swf", "leads out"),
    ("/etc/passwd", "outside the folder"),
    ("/stages/c/もくもくナイト/もくもくナイト（ゲーム）.filesx/stage1/tobi1.swf", "outside the folder"),
    (GAME, "outside the folder"),
    (GAME + "/stage1", "no such file"),                          # a folder
    (GAME + "/stage1/missing.swf", "no such file"),
    (GAME + "/stage1/tobi1.swf\0", "no such file"),
])
def test_the_server_refuses_whatever_is_not_a_file_of_the_game_and_says_why(site, route, why):
    site, _ = site
    with pytest.raises(server.Refused, match=why):
        site.stage_file(route, 1)


def test_the_server_answers_only_its_own_browser_and_takes_nothing_in(tmp_path):
    """The origin's name as Host and the service's key as the cookie the service gave its
    browser: anything else, a page of another site rebinding a name to 127.0.0.1 or another
    program on this machine, gets 403; so does the key in an address (addresses are seen where
    cookies are not), and anything posted, by whoever sends it."""
    site = server.Site(None)
    httpd = server.serve(site)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        def ask(path, host=server.HOST, cookie=None, method="GET", body=None):
            conn = http.client.HTTPConnection("127.0.0.1", httpd.server_address[1], timeout=10)
            headers = {"Host": host, **({"Cookie": cookie} if cookie else {})}
            conn.request(method, path, body=body, headers=headers)
            answer = conn.getresponse()
            answer.read()
            conn.close()
            return answer
        key = site.key
        cookie = site.cookie()
        assert (cookie["name"], cookie["value"], cookie["url"]) == (server.COOKIE, key, f"{server.ORIGIN}/")
        assert cookie["httpOnly"] and cookie["sameSite"] == "Strict", cookie
        own = f"{server.COOKIE}={key}"
        page = ask("/window?w=1", cookie=own)
        assert page.status == 200 and page.getheader("Set-Cookie") is None
        policy = page.getheader("Content-Security-Policy")
        assert "connect-src 'self'" in policy and "default-src 'self'" in policy, policy
        assert ask("/page.js", cookie=f"other=1; {own}").status == 200
        refused = {"no key": ask("/page.js"), "a wrong key": ask("/page.js", cookie=f"{server.COOKIE}=x{key}"),
                   "a cut key": ask("/page.js", cookie=f"{server.COOKIE}={key[:-1]}"),
                   "the key in the address": ask(f"/window?w=1&key={key}"),
                   "a garbled cookie": ask("/page.js", cookie=f'{server.COOKIE}="{key}'),
                   "another Host": ask("/window?w=1", cookie=own, host="attacker.example"),
                   "the bare address": ask("/window?w=1", cookie=own, host=f"127.0.0.1:{httpd.server_address[1]}"),
                   "a report posted with the key": ask("/event?w=1&what=refused", cookie=own, method="POST",
                                                       body=b"a fake line")}
        assert {why: answer.status for why, answer in refused.items()} == {why: 403 for why in refused}
    finally:
        httpd.shutdown()
        httpd.server_close()


def test_a_refused_load_is_answered_404_and_logged_with_its_window_and_address(site, caplog):
    site, _ = site
    httpd = server.serve(site)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        def get(path):
            conn = http.client.HTTPConnection("127.0.0.1", httpd.server_address[1], timeout=10)
            conn.request("GET", path, headers={"Host": server.HOST, "Cookie": f"{server.COOKIE}={site.key}",
                                               "Referer": f"{server.ORIGIN}/window?w=1"})
            answer = conn.getresponse()
            body = answer.read()
            conn.close()
            return answer.status, body
        caplog.set_level("INFO", logger="stagemenu.player")
        assert get(urllib.parse.quote(GAME + "/stage1/tobi1.swf")) == (200, b"FWS")
        assert caplog.messages == []
        # A line break in the address stays in the one line: a stage cannot write lines of its own.
        asked = GAME + "/stage1/out/secret.txt\n2026-01-01 refused nothing"
        assert get(urllib.parse.quote(asked))[0] == 404
        assert caplog.messages == [f"window 1: refused what the stage asked for: a load of {server.ORIGIN}{GAME}"
                                   f"/stage1/out/secret.txt%0A2026-01-01 refused nothing (no such file)"]
        caplog.clear()
        assert get(urllib.parse.quote(GAME + "/stage1/out/secret.txt"))[0] == 404
        assert len(caplog.messages) == 1 and "leads out of the folder the stage may load from, to " in caplog.messages[0]
        assert site.key not in caplog.text
    finally:
        httpd.shutdown()
        httpd.server_close()


def test_the_stages_movie_is_handed_out_only_as_the_bytes_that_were_checked(site, caplog):
    """The movie the service checked, by its size and SHA-256: the same bytes are served; a
    file of another size is refused; one changed in place is cut short before its end, so the
    browser never has the whole of it (a file beside it is served as it is)."""
    import hashlib
    site, game = site
    movie = game / "Stage1" / "Tobi1.swf"
    checked = bytes(range(256)) * (3 * server.CHUNK // 256 + 7)
    movie.write_bytes(checked)
    route = GAME + "/Stage1/Tobi1.swf"
    site.add_stage(1, GAME, game, (route, len(checked), hashlib.sha256(checked).digest()))
    httpd = server.serve(site)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        def get(path):
            conn = http.client.HTTPConnection("127.0.0.1", httpd.server_address[1], timeout=10)
            conn.request("GET", urllib.parse.quote(path), headers={
                "Host": server.HOST, "Cookie": f"{server.COOKIE}={site.key}", "Referer": f"{server.ORIGIN}/window?w=1"})
            answer = conn.getresponse()
            try:
                return answer.status, answer.read()
            except http.client.IncompleteRead as e:
                return "cut short", e.partial
            finally:
                conn.close()
        caplog.set_level("INFO", logger="stagemenu.player")
        assert get(route) == (200, checked)
        assert get(GAME + "/Stage2/data.xml") == (200, b"FWS")
        movie.write_bytes(checked[:-1] + b"\0")  # the same size, its last byte changed
        status, partial = get(route)
        assert status == "cut short" and len(partial) < len(checked), (status, len(partial))
        assert "changed in place since it was checked" in caplog.text
        movie.write_bytes(checked + b"more")
        assert get(route)[0] == 404 and "the movie changed since it was checked" in caplog.text
    finally:
        httpd.shutdown()
        httpd.server_close()


def test_the_server_hands_out_every_file_the_page_names_and_the_bands_worker():
    """What the page loads (its style and scripts, Ruffle's aside) and the file bands.js starts
    its workers on: each served as itself, of its kind."""
    from player import page, settings
    named = re.findall(r'(?:src|href)="/([\w.]+)"', page.render(1, {}).decode())
    named += re.findall(r'new Worker\("/([\w.]+)"\)', (settings.PACKAGE / "bands.js").read_text())
    assert "bands_worker.js" in named and "canvas.js" in named, named
    site = server.Site(None)
    httpd = server.serve(site)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        for name in named:
            conn = http.client.HTTPConnection("127.0.0.1", httpd.server_address[1], timeout=10)
            conn.request("GET", f"/{name}", headers={"Host": server.HOST, "Cookie": f"{server.COOKIE}={site.key}"})
            answer = conn.getresponse()
            body = answer.read()
            conn.close()
            kind = "text/css" if name.endswith(".css") else "text/javascript"
            assert (answer.status, answer.getheader("Content-Type")) == (200, kind), name
            assert body == (settings.PACKAGE / name).read_bytes(), name
    finally:
        httpd.shutdown()
        httpd.server_close()
