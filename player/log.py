"""The player's log, for what was refused or failed and why: player.log in the XDG state
folder, written through Python's logging by the launcher and the service alike."""
import logging

from . import settings

log = logging.getLogger("stagemenu.player")


def open_log():
    """Sends the player's log to player.log; once per process."""
    if log.handlers:
        return
    folder = settings.state_dir()
    folder.mkdir(parents=True, exist_ok=True)
    handler = logging.FileHandler(folder / "player.log", encoding="utf-8")
    handler.setFormatter(logging.Formatter("%(asctime)s [%(process)d] %(message)s", "%Y-%m-%d %H:%M:%S"))
    log.addHandler(handler)
    log.setLevel(logging.INFO)
    log.propagate = False
