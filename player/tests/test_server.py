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
    site = server.Site(None, None)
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


def test_the_server_answers_only_its_own_browser(tmp_path):
    """The origin's name as Host and the service's key (in the address, then as the page's
    cookie): anything else, a page of another site rebinding a name to 127.0.0.1 or another
    program on this machine, gets 403."""
    site = server.Site(None, None)
    httpd = server.serve(site)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        def get(path, host=server.HOST, cookie=None):
            conn = http.client.HTTPConnection("127.0.0.1", httpd.server_address[1], timeout=10)
            headers = {"Host": host, **({"Cookie": cookie} if cookie else {})}
            conn.request("GET", path, headers=headers)
            answer = conn.getresponse()
            answer.read()
            conn.close()
            return answer
        key = site.key
        page = get(f"/window?w=1&key={key}")
        assert page.status == 200
        assert f"{server.COOKIE}={key}" in page.getheader("Set-Cookie") and "HttpOnly" in page.getheader("Set-Cookie")
        policy = page.getheader("Content-Security-Policy")
        assert "connect-src 'self'" in policy and "default-src 'self'" in policy, policy
        assert get("/page.js", cookie=f"{server.COOKIE}={key}").status == 200
        refused = {"no key": get("/page.js"), "a wrong key": get("/page.js", cookie=f"{server.COOKIE}=x{key}"),
                   "a wrong key in the address": get(f"/window?w=1&key={key[:-1]}"),
                   "another Host": get(f"/window?w=1&key={key}", host="attacker.example"),
                   "the bare address": get(f"/window?w=1&key={key}", host=f"127.0.0.1:{httpd.server_address[1]}")}
        assert {why: answer.status for why, answer in refused.items()} == {why: 403 for why in refused}
    finally:
        httpd.shutdown()
        httpd.server_close()
