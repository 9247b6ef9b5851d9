"""The stage window's page: its template, its Content-Security-Policy and Ruffle's options,
the one place each is set."""
import base64
import functools
import hashlib
import json

from . import failures, saves, settings

# Everything from this origin only. Ruffle compiles WebAssembly and injects its own styles;
# the one inline handler is the page's "Ruffle is missing" hook, allowed by its hash.
POLICY = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'unsafe-hashes' "
          "'sha256-{missing}'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
          "media-src 'self' data: blob:; font-src 'self' data: blob:; worker-src 'self' blob:; "
          "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'")
MISSING_HOOK = b"ruffleMissing()"
# The page's own files, served beside it, each named here alone: its style, its scripts in the
# order it loads them (the canvas's hooks first, page.js last), and the file bands.js starts its
# workers on.
STYLES = ("page.css",)
SCRIPTS = ("canvas.js", "pace.js", "redraw.js", "bands.js", "caret.js", "ime.js", "page.js")
WORKERS = ("bands_worker.js",)
FILES = STYLES + SCRIPTS + WORKERS


@functools.cache
def ruffle_version() -> str:
    """Ruffle's version, with a stamp of its files (each one's size and time): the browser
    keeps Ruffle for good under an address that names this, so a Ruffle replaced or damaged
    on disk is fetched anew rather than played from the browser's cache."""
    try:
        version = (settings.RUFFLE / ".version").read_text().strip()
        files = sorted((f.name, f.stat().st_size, f.stat().st_mtime_ns) for f in settings.RUFFLE.iterdir())
    except OSError:
        return "missing"
    return f"{version}-{hashlib.sha256(repr(files).encode()).hexdigest()[:12]}"


def ruffle_config() -> dict:
    """Ruffle's options for every stage."""
    # A stage may load the movies and data beside it (the page's policy keeps those on this
    # origin, and the browser resolves no other name). It may open no page: openUrlMode
    # "confirm" has Ruffle ask the page first, and the page refuses every one and says which
    # (page.js); Ruffle's allowNetworking "internal" would refuse them too, but silently, so
    # the log could not say what a stage tried. No script access: no ExternalInterface, no
    # javascript: links. Ruffle's log level lets its warnings through to the page, which
    # reads the links Ruffle drops without asking from them (page.js).
    return {"publicPath": f"/ruffle/{ruffle_version()}/", "autoplay": "on", "unmuteOverlay": "hidden",
            "splashScreen": True, "letterbox": "on", "warnOnUnsupportedContent": False,
            "showSwfDownload": False, "contextMenu": "rightClickOnly", "logLevel": "warn",
            "preferredRenderer": "webgl", "allowNetworking": "all", "openUrlMode": "confirm",
            "allowScriptAccess": False}


def policy() -> str:
    missing = base64.b64encode(hashlib.sha256(MISSING_HOOK).digest()).decode()
    return POLICY.format(missing=missing)


def spare_title(window: int) -> str:
    """A spare window's title until it shows a stage: how the service finds its X window."""
    return f"StageMenu {window}"


def render(window: int, setup: dict) -> bytes:
    """The page of one stage window, with what it is to show (a stage, a failure, or nothing
    yet for a spare window), and the words for what the page itself may find has failed."""
    text = (settings.PACKAGE / "page.html").read_text(encoding="utf-8")
    text = text.replace("{{RUFFLE}}", f"/ruffle/{ruffle_version()}/ruffle.js")
    text = text.replace("{{TITLE}}", "StageMenu" if setup else spare_title(window))
    text = text.replace("{{STYLES}}", "\n".join(f'<link rel="stylesheet" href="/{name}">' for name in STYLES))
    text = text.replace("{{SCRIPTS}}", "\n".join(f'<script src="/{name}"></script>' for name in SCRIPTS))
    # </ cannot end the JSON's script element early: "<" is written as \u003c.
    data = json.dumps({"window": window, "config": ruffle_config(), "failures": failures.IN_PAGE,
                       "carry": not saves.carried(), **setup}, ensure_ascii=False)
    return text.replace("{{SETUP}}", data.replace("<", "\\u003c")).encode()
