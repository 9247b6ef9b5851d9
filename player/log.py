"""The player's log, for what was refused or failed and why: player.log in the XDG state
folder, written through Python's logging by the launcher and the service alike."""
import logging
import unicodedata
import urllib.parse

from . import settings

log = logging.getLogger("stagemenu.player")
BREAKING = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}  # control and format characters, line breaks


def readable(text: str) -> str:
    """What a stage chose (an address, a command) as a parent reads it, its Japanese as it
    is; what could break the log's lines stays escaped, so a stage writes no line of its own."""
    return "".join(urllib.parse.quote(c) if unicodedata.category(c) in BREAKING else c for c in text)


def open_log():
    """Sends the player's log to player.log; once per process."""
    if log.handlers:
        return
    handler = logging.StreamHandler(settings.private_file(settings.state_dir() / "player.log", binary=False))
    handler.setFormatter(logging.Formatter("%(asctime)s [%(process)d] %(message)s", "%Y-%m-%d %H:%M:%S"))
    log.addHandler(handler)
    log.setLevel(logging.INFO)
    log.propagate = False
