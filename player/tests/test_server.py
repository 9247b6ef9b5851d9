"""The player's web server: what it hands out, and to whom."""
import http.client
import threading

from player import paths, server


def test_the_server_hands_out_files_of_launched_stages_folders_only(tmp_path):
    game = tmp_path / "Game"
    (game / "Stage1" / "Sub").mkdir(parents=True)
    (game / "Other").mkdir()
    for path in ("Stage1/Tobi1.swf", "Stage1/Sub/Part.swf", "Other/x.swf"):
        (game / path).write_bytes(b"FWS")
    site = server.Site(None)
    route = paths.stage_route("C:\\Game\\Stage1\\Tobi1.swf")
    assert route == "/stages/c/game/stage1/tobi1.swf"
    site.add_stage(route, game / "Stage1")
    served = {r: site.stage_file(r) for r in [route, "/stages/c/game/stage1/SUB/part.swf",
                                              "/stages/c/game/stage1/../other/x.swf", "/stages/c/game/other/x.swf",
                                              "/stages/c/game/stage1/sub", "/stages/c/game/stage1/missing.swf"]}
    assert served == {route: game / "Stage1" / "Tobi1.swf",
                      "/stages/c/game/stage1/SUB/part.swf": game / "Stage1" / "Sub" / "Part.swf",
                      "/stages/c/game/stage1/../other/x.swf": None, "/stages/c/game/other/x.swf": None,
                      "/stages/c/game/stage1/sub": None, "/stages/c/game/stage1/missing.swf": None}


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
