"""The player's web server: loopback only, one origin (http://stagemenu.localhost, which
the browser maps to this server's port), serving the stage page, Ruffle, the fonts and the
stages the service has been handed with the files each may load (the game folder, for a
stage of the game), nothing else, and only to its own browser: a request must name that
origin as its Host and carry the secret cookie the service gave the browser over its
DevTools pipe (never in a command line or a file, which other accounts could read). Nothing
is taken in: the page reports to the service over the pipe too, so nothing a movie posts
becomes a line in the log. A stage reaches nothing beyond this origin: the page's
Content-Security-Policy lets it fetch only from here, and the page lets it open no other page
(page.js)."""
import hashlib
import hmac
import os
import http.server
import mimetypes
import secrets
import threading
import urllib.parse
from http.cookies import CookieError, SimpleCookie
from pathlib import Path

from . import page, paths, settings, swf, windows
from .log import log, readable

HOST, ORIGIN = settings.HOST, settings.ORIGIN
KINDS = {".wasm": "application/wasm", ".swf": "application/x-shockwave-flash", ".js": "text/javascript",
         ".css": "text/css", ".ttf": "font/ttf", ".html": "text/html; charset=utf-8"}
# Ruffle's and the fonts' addresses change with their content, so the browser may keep them
# (and V8 its compiled code) for good; the page and the stages are checked every time.
FOREVER = "public, max-age=31536000, immutable"
CHECK = "no-cache"
COOKIE = "stagemenu-key"
CHUNK = 1 << 20  # a movie is handed out in parts of this size


class Refused(Exception):
    """A load the server does not answer, and why (the log says it with the address)."""


class Site:
    """What the server may hand out; the service adds stages as they are launched."""

    def __init__(self, fonts):
        self.fonts = fonts
        self.key = secrets.token_urlsafe(24)  # this service's, for its own browser only
        self.roots: dict[int, tuple[str, Path]] = {}  # window id → the folder its stage may load from, and its route
        self.movies: dict[int, tuple[str, int, bytes]] = {}  # window id → its movie's address, size, SHA-256
        self.pages: dict[int, dict] = {}    # window id → the page's setup
        self.lock = threading.Lock()

    def cookie(self) -> dict:
        """The key as the browser is to keep it (DevTools' Storage.setCookies): for this
        origin alone, out of the pages' scripts' reach, never sent from another site."""
        return {"name": COOKIE, "value": self.key, "url": f"{ORIGIN}/", "httpOnly": True, "sameSite": "Strict"}

    def add_stage(self, window: int, root_route: str, folder: Path, movie: tuple[str, int, bytes] | None = None):
        """The stage in `window` may load what is in `folder` (whose address is `root_route`)
        and below it: for a stage of the game, the whole game folder; for another, its own.
        `movie`: the stage's own address, with the size and SHA-256 of its file as it was
        checked: the file is handed out only while it is still those bytes."""
        with self.lock:
            self.roots[window] = (root_route, folder)
            if movie:
                self.movies[window] = movie

    def checked(self, window: int | None, route: str) -> tuple[int, bytes] | None:
        """The size and SHA-256 the file at `route` must have, if it is the window's movie."""
        with self.lock:
            movie = self.movies.get(window)
        return movie[1:] if movie and movie[0] == route else None

    def page(self, window: int) -> bytes:
        return page.render(window, self.pages.get(window, {}))

    def stage_file(self, route: str, window: int | None) -> Path:
        """The file a load of the stage in `window` names in the folder it may load from, each
        part matched as Windows matches it; raises Refused for anything else: a name outside
        that folder, a `..` (the browser resolves those before it asks, so one that comes is
        not a stage's), a link leading out of the folder, a file that is not there."""
        with self.lock:
            root_route, folder = self.roots.get(window, ("", None))
        parts, root = paths.route_parts(route), paths.route_parts(root_route)
        if folder is None or len(parts) <= len(root) or not all(map(paths.same_name, parts, root)):
            raise Refused("outside the folder the stage may load from (the game folder, or its own)")
        below = parts[len(root):]
        if any(part in (".", "..") for part in below):
            raise Refused("a `..` that leads out of the folder the stage may load from")
        path = paths.find_below(folder, below)
        if path is None or not path.is_file():
            raise Refused("no such file")
        if not path.resolve().is_relative_to(folder.resolve()):
            raise Refused(f"a link that leads out of the folder the stage may load from, to {path.resolve()}")
        return path


def handler(site: Site):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = settings.HTTP_IDLE  # a connection that says nothing is not waited for

        def own_browser(self) -> bool:
            """The browser's mapped origin as Host, and the service's key as its cookie."""
            if self.headers.get("Host") != HOST:
                return False
            try:
                cookie = SimpleCookie(self.headers.get("Cookie") or "").get(COOKIE)
            except CookieError:
                return False
            return cookie is not None and hmac.compare_digest(cookie.value.encode(), site.key.encode())

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            route = urllib.parse.unquote(url.path)
            query = urllib.parse.parse_qs(url.query)
            if not self.own_browser():
                return self.send_error(403)
            if route == windows.PAGE_ROUTE:
                window = query.get("w", ["0"])[0]
                return self.send(site.page(int(window) if window.isdigit() else 0), KINDS[".html"], CHECK,
                                 is_page=True)
            if route[1:] in page.FILES:
                return self.send_file(settings.PACKAGE / route[1:], CHECK)
            if route == "/blank.swf":
                return self.send(swf.blank_movie(), KINDS[".swf"], FOREVER)
            top, _, rest = route.lstrip("/").partition("/")
            if top == "ruffle":
                version, _, name = rest.partition("/")
                file = settings.RUFFLE / name
                if version == page.ruffle_version() and "/" not in name and file.is_file():
                    return self.send_file(file, FOREVER)
            elif top == "fonts" and rest in site.fonts.files:
                return self.send_file(site.fonts.files[rest], FOREVER)
            elif route != "/favicon.ico":  # the browser asks for its own window's icon: not a stage's load
                return self.stage_load(route)
            self.send_error(404)

        def stage_load(self, route: str):
            """A load a stage asked for (the page's own requests are answered above): the
            game's file, or 404 and the log says which address and why."""
            window = self.window_of()
            try:
                file = site.stage_file(route, window)
                checked = site.checked(window, route)
                return self.send_checked(file, *checked) if checked else self.send_file(file, CHECK)
            except Refused as why:
                address = ORIGIN + readable(route)
                log.info(f"window {'?' if window is None else window}: refused what the stage asked for: a load of {address} ({why})")
            self.send_error(404)

        def window_of(self) -> int | None:
            """The window whose page asked, from its address (the page's referrer, which no
            stage can set): only its number."""
            return windows.page_window(self.headers.get("Referer") or "")

        def do_POST(self):
            """Nothing is posted to the player: what a movie sends is refused, whoever sends it."""
            self.send_error(403)

        def send_file(self, file: Path, cache: str):
            try:
                body = file.read_bytes()
            except OSError:
                return self.send_error(404)
            kind = KINDS.get(file.suffix.lower()) or mimetypes.guess_type(file.name)[0] or "application/octet-stream"
            self.send(body, kind, cache)

        def send_checked(self, file: Path, size: int, digest: bytes):
            """The stage's movie, only as the bytes that were checked: a file of another size
            is refused; one changed in place since is cut short before its last part, so that
            Ruffle never has the whole of what was not checked."""
            try:
                source = file.open("rb")
            except OSError:
                return self.send_error(404)
            with source:
                if os.fstat(source.fileno()).st_size != size:
                    raise Refused(f"the movie changed since it was checked ({size} bytes then)")
                self.send_response(200)
                self.send_header("Content-Type", KINDS[".swf"])
                self.send_header("Content-Length", str(size))
                self.send_header("Cache-Control", CHECK)
                self.end_headers()
                sha, held, left = hashlib.sha256(), b"", size
                while left and (chunk := source.read(min(CHUNK, left))):
                    sha.update(chunk)
                    self.wfile.write(held)
                    held, left = chunk, left - len(chunk)
                if not left and sha.digest() == digest:
                    self.wfile.write(held)
                    return
            self.close_connection = True
            log.info(f"window {self.window_of()}: refused what the stage asked for: its movie {file}, changed in place"
                     " since it was checked (cut short)")

        def send(self, body: bytes, kind: str, cache: str, is_page: bool = False):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", cache)
            if is_page:
                self.send_header("Content-Security-Policy", page.policy())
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
