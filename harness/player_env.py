"""The stage player kept to folders of its own, for a test or a benchmark: the variables that
give it XDG folders below one folder (never the user's), a file its launchers note each start
in (STAGEMENU_PLAYER_LOG), and a Wine prefix whose drive C: is a folder of stages."""
from pathlib import Path

XDG = ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR")


def make_folder(path: Path, mode: int) -> Path:
    path.mkdir(mode=mode, parents=True, exist_ok=True)
    return path


def player_env(base: Path, drive: Path | None = None, folder=make_folder) -> dict[str, str]:
    """base/NAME for each XDG folder (the runtime one 0700, as a session's is), the launchers'
    notes in base/launches/, and, given drive, WINEPREFIX base/prefix with drive as its C:.
    folder(path, mode) makes each folder the player writes in (as another account, say)."""
    env = {name: str(folder(base / name, 0o700 if name == "XDG_RUNTIME_DIR" else 0o755)) for name in XDG}
    env["STAGEMENU_PLAYER_LOG"] = str(folder(base / "launches", 0o755) / "launches.log")
    if drive is not None:
        (make_folder(base / "prefix" / "dosdevices", 0o755) / "c:").symlink_to(drive, target_is_directory=True)
        env["WINEPREFIX"] = str(base / "prefix")
    return env
