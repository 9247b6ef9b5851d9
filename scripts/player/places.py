"""Where the player keeps things, in the user's XDG folders, and how a Windows path from
Wine's shell becomes a file."""
import hashlib
import os
import pwd
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
RUFFLE = REPO / "third_party" / "ruffle"
APP = "stagemenu"
CHROMIUM = os.environ.get("STAGEMENU_CHROMIUM", "/usr/bin/chromium")
# Chromium runs its sandbox only for an unprivileged user; started as root, the browser
# runs as this account, which scripts/setup.sh makes.
BROWSER_ACCOUNT = "stagemenu-player"


def browser_account() -> pwd.struct_passwd | None:
    """The account the browser runs as when the player runs as root; None otherwise (the
    browser then runs as the player's own user, sandboxed), or when it is missing."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(BROWSER_ACCOUNT)
    except KeyError:
        return None


def profile_dir() -> Path:
    """The browser profile: a stage's saved progress lives in it, so it must outlast runs. For
    the browser's own account it is in that account's home, one for each of root's data
    folders."""
    account = browser_account()
    if account is None:
        return data_dir() / "chromium"
    key = hashlib.sha256(str(data_dir()).encode()).hexdigest()[:16]
    return Path(account.pw_dir) / "profiles" / key


def _xdg(variable: str, fallback: str) -> Path:
    value = os.environ.get(variable)
    base = Path(value) if value and os.path.isabs(value) else Path.home() / fallback
    return base / APP


def data_dir() -> Path:
    """The browser profile: a stage's saved progress lives in it, so it must outlast runs."""
    return _xdg("XDG_DATA_HOME", ".local/share") / "player"


def cache_dir() -> Path:
    """Fonts renamed for the movies; rebuilt when missing."""
    return _xdg("XDG_CACHE_HOME", ".cache") / "player"


def state_dir() -> Path:
    """The log of what failed."""
    return _xdg("XDG_STATE_HOME", ".local/state") / "player"


def runtime_dir() -> Path:
    """The service's socket and lock: per user, private, gone at logout."""
    base = os.environ.get("XDG_RUNTIME_DIR")
    path = Path(base) / APP if base and os.path.isabs(base) else Path(f"/tmp/{APP}-{os.getuid()}")
    path.mkdir(mode=0o700, parents=True, exist_ok=True)
    if path.stat().st_uid != os.getuid() or path.stat().st_mode & 0o077:
        raise PermissionError(f"{path} is not private to this user")
    return path


def wine_prefix() -> Path:
    return Path(os.environ.get("WINEPREFIX") or Path.home() / ".wine")


def unix_path(windows_path: str) -> Path | None:
    """The file a Windows path names in the Wine prefix, found as Wine finds it: the drive
    through dosdevices, then each part matched without regard to case. None if it is not
    there."""
    drive, sep, rest = windows_path.partition(":")
    if not sep or len(drive) != 1 or not drive.isalpha():
        return None
    path = wine_prefix() / "dosdevices" / f"{drive.lower()}:"
    for part in (p for p in rest.replace("/", "\\").split("\\") if p):
        if part in (".", ".."):
            return None
        if not (path / part).exists():
            try:
                match = [e for e in os.listdir(path) if e.casefold() == part.casefold()]
            except OSError:
                return None
            if not match:
                return None
            part = match[0]
        path = path / part
    return path if path.is_file() else None


def stage_route(windows_path: str) -> str:
    """The stage's address on the player's origin, the same at every launch: Ruffle keys a
    movie's saved objects by its address as Flash Player keyed them by its file, so each
    stage keeps its own."""
    drive, _, rest = windows_path.partition(":")
    parts = [p for p in rest.replace("/", "\\").split("\\") if p]
    return "/stages/" + "/".join([drive.lower(), *(p.casefold() for p in parts)])


def socket_path() -> Path:
    """Where the player service listens for launches."""
    return runtime_dir() / "player.sock"


def log_line(text: str):
    """The player's own log, for what failed and why, in the XDG state folder."""
    folder = state_dir()
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "player.log", "a", encoding="utf-8") as log:
        log.write(f"{time.strftime('%Y-%m-%d %H:%M:%S')} [{os.getpid()}] {text}\n")
