"""The player's web server: loopback only, one origin (http://stagemenu.localhost, which
the browser maps to this server's port), serving the stage page, Ruffle, the fonts and the
stages the service has been handed, nothing else, and only to its own browser: a request
must name that origin as its Host and carry the secret the service gave its windows (the
page's address has it, and the page's answer leaves it in a cookie for everything the page
fetches). A stage reaches nothing beyond this origin: the page's Content-Security-Policy
lets it fetch only from here, and the page lets it open no other page (page.js)."""
import hmac
import http.server
import json
import mimetypes
import secrets
import struct
import threading
import urllib.parse
from http.cookies import SimpleCookie
from pathlib import Path

from . import places

HOST = "stagemenu.localhost"
ORIGIN = f"http://{HOST}"
HERE = Path(__file__).resolve().parent
KINDS = {".wasm": "application/wasm", ".swf": "application/x-shockwave-flash", ".js": "text/javascript",
         ".css": "text/css", ".ttf": "font/ttf", ".html": "text/html; charset=utf-8"}
# Ruffle's and the fonts' addresses change with their content, so the browser may keep them
# (and V8 its compiled code) for good; the page and the stages are checked every time.
FOREVER = "public, max-age=31536000, immutable"
CHECK = "no-cache"
COOKIE = "stagemenu-key"
# Everything from this origin only. Ruffle compiles WebAssembly and injects its own styles;
# the one inline handler is the page's "Ruffle is missing" hook, allowed by its hash.
PAGE_POLICY = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'unsafe-hashes' "
               "'sha256-{missing}'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
               "media-src 'self' data: blob:; font-src 'self' data: blob:; worker-src 'self' blob:; "
               "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'")


def ruffle_version() -> str:
    try:
        return (places.RUFFLE / ".version").read_text().strip()
    except OSError:
        return "missing"


def ruffle_config() -> dict:
    """Ruffle's options for every stage: the one place they are set."""
    # A stage may load the movies and data beside it (the page's policy keeps those on this
    # origin, and the browser resolves no other name). It may open no page: openUrlMode
    # "confirm" has Ruffle ask the page first, and the page refuses every one and says which
    # (page.js); Ruffle's allowNetworking "internal" would refuse them too, but silently, so
    # the log could not say what a stage tried. No script access: no ExternalInterface, no
    # javascript: links.
    return {"publicPath": f"/ruffle/{ruffle_version()}/", "autoplay": "on", "unmuteOverlay": "hidden",
            "splashScreen": True, "letterbox": "on", "warnOnUnsupportedContent": False,
            "showSwfDownload": False, "contextMenu": "rightClickOnly", "logLevel": "error", "preferredRenderer": "webgl",
            "allowNetworking": "all", "openUrlMode": "confirm", "allowScriptAccess": False}


def page_policy() -> str:
    import base64
    import hashlib
    missing = base64.b64encode(hashlib.sha256(b"ruffleMissing()").digest()).decode()
    return PAGE_POLICY.format(missing=missing)


def blank_movie() -> bytes:
    """A black one-frame movie that starts Ruffle in a spare window."""
    body = bytes([0x10, 0x88]) + struct.pack("<HH", 1 << 8, 1)    # a 1x1 twip frame, 1 fps, 1 frame
    body += struct.pack("<H", 9 << 6 | 3) + b"\0\0\0"              # SetBackgroundColor black
    body += struct.pack("<H", 1 << 6) + struct.pack("<H", 0)        # ShowFrame, End
    return b"FWS" + bytes([10]) + struct.pack("<I", 8 + len(body)) + body


class Site:
    """What the server may hand out; the service adds stages as they are launched."""

    def __init__(self, fonts, on_event):
        self.fonts, self.on_event = fonts, on_event
        self.key = secrets.token_urlsafe(24)  # this service's, for its own browser only
        self.folders: dict[str, Path] = {}  # a stage's folder route → its folder
        self.pages: dict[int, dict] = {}    # window id → the page's setup
        self.lock = threading.Lock()

    def add_stage(self, route: str, file: Path):
        with self.lock:
            self.folders[route.rpartition("/")[0]] = file.parent

    def page(self, window: int) -> bytes:
        setup = self.pages.get(window, {})
        text = (HERE / "page.html").read_text(encoding="utf-8")
        text = text.replace("{{RUFFLE}}", f"/ruffle/{ruffle_version()}/ruffle.js")
        # </ cannot end the JSON's script element early: "<" is written as \u003c.
        return text.replace("{{SETUP}}", json.dumps({"window": window, "config": ruffle_config(), **setup},
                                                    ensure_ascii=False).replace("<", "\\u003c")).encode()

    def stage_file(self, route: str) -> Path | None:
        """A file in a launched stage's folder or below it (a stage may load others next to
        it), each part matched without regard to case as Windows matches it."""
        with self.lock:
            roots = sorted(self.folders.items(), key=lambda item: -len(item[0]))
        for folder_route, folder in roots:
            if not route.startswith(folder_route + "/"):
                continue
            path = folder
            for part in route[len(folder_route) + 1:].split("/"):
                if part in ("", ".", "..") or not path.is_dir():
                    return None
                match = [e for e in path.iterdir() if e.name.casefold() == part.casefold()]
                if not match:
                    return None
                path = match[0]
            resolved = path.resolve()
            return path if path.is_file() and resolved.is_relative_to(folder.resolve()) else None
        return None


def handler(site: Site):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def own_browser(self, query: dict) -> bool:
            """The browser's mapped origin as Host, and the service's key in the address or the cookie."""
            if self.headers.get("Host") != HOST:
                return False
            cookie = SimpleCookie(self.headers.get("Cookie") or "").get(COOKIE)
            given = query.get("key", [""])[0] or (cookie.value if cookie else "")
            return hmac.compare_digest(given.encode(), site.key.encode())

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            route = urllib.parse.unquote(url.path)
            query = urllib.parse.parse_qs(url.query)
            if not self.own_browser(query):
                return self.send_error(403)
            if route == "/window":
                window = query.get("w", ["0"])[0]
                return self.send(site.page(int(window) if window.isdigit() else 0), KINDS[".html"], CHECK,
                                 page=True)
            if route in ("/page.js", "/page.css"):
                return self.send_file(HERE / route[1:], CHECK)
            if route == "/blank.swf":
                return self.send(blank_movie(), KINDS[".swf"], FOREVER)
            top, _, rest = route.lstrip("/").partition("/")
            if top == "ruffle":
                version, _, name = rest.partition("/")
                file = places.RUFFLE / name
                if version == ruffle_version() and "/" not in name and file.is_file():
                    return self.send_file(file, FOREVER)
            elif top == "fonts" and rest in site.fonts.files:
                return self.send_file(site.fonts.files[rest], FOREVER)
            elif top == "stages":
                file = site.stage_file(route)
                if file is not None:
                    return self.send_file(file, CHECK)
            self.send_error(404)

        def do_POST(self):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            if not self.own_browser(query) or urllib.parse.urlsplit(self.path).path != "/event":
                return self.send_error(403)
            size = min(int(self.headers.get("Content-Length") or 0), 4096)
            detail = self.rfile.read(size).decode("utf-8", "replace")
            window = query.get("w", ["0"])[0]
            site.on_event(int(window) if window.isdigit() else 0, query.get("what", [""])[0], detail)
            self.send(b"", "text/plain", CHECK)

        def send_file(self, file: Path, cache: str):
            try:
                body = file.read_bytes()
            except OSError:
                return self.send_error(404)
            kind = KINDS.get(file.suffix.lower()) or mimetypes.guess_type(file.name)[0] or "application/octet-stream"
            self.send(body, kind, cache)

        def send(self, body: bytes, kind: str, cache: str, page: bool = False):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", cache)
            if page:
                self.send_header("Content-Security-Policy", page_policy())
                self.send_header("Set-Cookie", f"{COOKIE}={site.key}; Path=/; HttpOnly; SameSite=Strict")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def serve(site: Site) -> http.server.ThreadingHTTPServer:
    """Binds the loopback address on a port the system picks; the caller starts it."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(site))
    server.daemon_threads = True
    return server
