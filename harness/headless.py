"""A headless Chromium with one blank page, driven over its DevTools pipe: for the tests of
the stage page's own scripts (the canvas's layers, player/canvas.js and those it names) without
Ruffle or a stage. The page is served from loopback with the stage page's own files beside it
(the bands' workers load theirs from there)."""
import base64
import contextlib
import http.server
import io
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from PIL import Image

from player import browser, cdp, page as stage_page, settings

PLAYER = Path(__file__).resolve().parents[1] / "player"


def stage_scripts() -> list[str]:
    """The stage page's scripts that come before page.js, in the page's order."""
    names = stage_page.SCRIPTS
    return [(PLAYER / name).read_text() for name in names[:names.index("page.js")]]


class _Files(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = self.path.lstrip("/")
        if name == "":
            body, kind = b"<!doctype html><html><body></body></html>", "text/html"
        elif name in stage_page.FILES:
            body, kind = (PLAYER / name).read_bytes(), "text/css" if name.endswith(".css") else "text/javascript"
        else:
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class HeadlessPage:
    def __init__(self, pipe: cdp.Pipe, session: str):
        self.pipe, self.session = pipe, session

    def __call__(self, expression: str):
        """The expression's value (a promise's, once it settles), as JSON gives it."""
        answer = self.pipe.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                     "returnByValue": True}, session=self.session, timeout=60)
        if "exceptionDetails" in answer:
            raise AssertionError(json.dumps(answer["exceptionDetails"])[:2000])
        return answer["result"].get("value")

    def screenshot(self, width: int, height: int) -> Image.Image:
        """What the page shows at its top left corner, as the browser composited it."""
        shot = self.pipe.call("Page.captureScreenshot", {"format": "png", "clip": {
            "x": 0, "y": 0, "width": width, "height": height, "scale": 1}}, session=self.session, timeout=60)
        return Image.open(io.BytesIO(base64.b64decode(shot["data"]))).convert("RGB")


@contextlib.contextmanager
def headless_page(*scripts: str):
    """The page, with each script evaluated in it in turn."""
    profile = tempfile.TemporaryDirectory(prefix="stagemenu-page-", ignore_cleanup_errors=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Files)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # --no-sandbox: this browser only ever runs the test's own page, and as root it has no other way to start.
    proc, pipe = browser.spawn([settings.CHROMIUM, "--headless=new", "--no-sandbox", "--remote-debugging-pipe",
                                f"--user-data-dir={profile.name}", "--no-first-run", "about:blank"],
                               subprocess.DEVNULL, dict(os.environ), own_session=True)
    try:
        targets = pipe.call("Target.getTargets", timeout=60)["targetInfos"]
        target = next(t["targetId"] for t in targets if t["type"] == "page")
        session = pipe.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = HeadlessPage(pipe, session)
        pipe.call("Page.navigate", {"url": f"http://127.0.0.1:{server.server_port}/"}, session=session, timeout=60)
        deadline = time.monotonic() + 60
        while page("location.protocol + document.readyState") != "http:complete":
            if time.monotonic() > deadline:
                raise RuntimeError("the headless page did not load")
            time.sleep(0.05)
        for script in scripts:
            page(script)
        yield page
    finally:
        try:  # closed as a user closes it, so that none of its processes still writes in its profile
            pipe.call("Browser.close", timeout=10)
            proc.wait(10)
        except (cdp.Closed, RuntimeError, subprocess.TimeoutExpired):
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        server.shutdown()
        server.server_close()
        profile.cleanup()
