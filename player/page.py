"""The stage window's page: its template, its Content-Security-Policy and Ruffle's options,
the one place each is set."""
import base64
import hashlib
import json

from . import settings

# Everything from this origin only. Ruffle compiles WebAssembly and injects its own styles;
# the one inline handler is the page's "Ruffle is missing" hook, allowed by its hash.
POLICY = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'unsafe-hashes' "
          "'sha256-{missing}'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
          "media-src 'self' data: blob:; font-src 'self' data: blob:; worker-src 'self' blob:; "
          "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'")
MISSING_HOOK = b"ruffleMissing()"


def ruffle_version() -> str:
    try:
        return (settings.RUFFLE / ".version").read_text().strip()
    except OSError:
        return "missing"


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


def render(window: int, setup: dict) -> bytes:
    """The page of one stage window, with what it is to show (a stage, a failure, or nothing
    yet for a spare window)."""
    text = (settings.PACKAGE / "page.html").read_text(encoding="utf-8")
    text = text.replace("{{RUFFLE}}", f"/ruffle/{ruffle_version()}/ruffle.js")
    # </ cannot end the JSON's script element early: "<" is written as \u003c.
    data = json.dumps({"window": window, "config": ruffle_config(), **setup}, ensure_ascii=False)
    return text.replace("{{SETUP}}", data.replace("<", "\\u003c")).encode()
