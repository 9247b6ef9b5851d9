"""Every setting of the player in one place: where it keeps things (the user's XDG folders),
what it runs, and how long it waits for each thing."""
import hashlib
import os
import pwd
import stat
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent
REPO = PACKAGE.parent
RUFFLE = Path(os.environ.get("STAGEMENU_RUFFLE") or REPO / "third_party" / "ruffle")
APP = "stagemenu"
CHROMIUM = os.environ.get("STAGEMENU_CHROMIUM", "/usr/bin/chromium")
# Chromium runs its sandbox only for an unprivileged user; started as root, the browser
# runs as this account, which scripts/setup.sh makes.
BROWSER_ACCOUNT = "stagemenu-player"

# The stages' origin: the same at every start whatever port the server got, since their
# saved progress is kept per origin. The browser maps the name to the server.
HOST = "stagemenu.localhost"
ORIGIN = f"http://{HOST}"

# Where StageMenu opens its stages, as Windows names it: the thirteen stage folders are in it,
# side by side, and a stage may load any file of the game from it (and nothing outside it).
# The program's own LFilePath1 (src/Unit1.cpp); player/tests/test_settings.py checks that they agree.
GAME_FOLDER = "c:\\もくもくナイト\\もくもくナイト（ゲーム）.files"

# Time limits, in seconds.
LINGER = 3.0              # the service stays this long after its last stage window closed
IDLE_PREPARED = 600.0     # a service started in advance, with nothing ever played, waits this long
SERVICE_START = 20.0      # a launcher waits this long for a service to answer
BROWSER_START = 30.0      # the browser's first answer over its pipe
BROWSER_IDLE = 1.0        # ... or this long with none of its processes doing anything meanwhile
BROWSER_LOOK = 0.1        # how often the browser's processes are looked at meanwhile
SPARE_READY = 15.0        # a spare window's Ruffle getting ready, once a launch has claimed it
WINDOW_ATTACH = 30.0      # a new window showing up in the browser
PAGE_DRAWN = 2.0          # a new stage window's page drawing once, before the window comes on screen anyway
BROWSER_CALL = 30.0       # any one DevTools call
BROWSER_CLOSE = 10.0      # the browser writing its profile and ending, before it is killed
BROWSER_KILLED = 5.0      # a killed browser's process being gone
REQUEST = 10.0            # a launcher's request line, once it has connected
SOCKET_ANSWER = 2.0       # a Unix socket's listener taking a connection that asks whether it is there
# A launcher waits this long for its stage's window: the longest the service may take to
# start the browser, claim a spare window and open one of its own.
LAUNCH_ANSWER = BROWSER_START * 2 + SPARE_READY + WINDOW_ATTACH + BROWSER_CALL
HTTP_IDLE = 10.0          # a connection to the web server that says nothing is dropped
X_TOOL = 5.0              # xdotool's work on one window
TICK = 0.5                # how often the service looks at whether it is still needed
SHARED_TMP = "/tmp"       # where the service's folder is made when the session has no runtime folder
RUNTIME_TRIES = 8         # names tried there
REPORTS_DRAIN = 1.0       # the pages' last reports being handled, as the service ends

OFF_SCREEN = 20000        # x of the spare window: well past any screen
DEFAULT_SCREEN = (1280, 1024)

# Wine runs here without address randomisation, and whatever it starts inherits that.
ADDR_NO_RANDOMIZE = 0x0040000


def browser_account() -> pwd.struct_passwd | None:
    """The account the browser runs as when the player runs as root; None otherwise (the
    browser then runs as the player's own user, sandboxed), or when it is missing."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(BROWSER_ACCOUNT)
    except KeyError:
        return None


def _xdg(variable: str, fallback: str) -> Path:
    value = os.environ.get(variable)
    base = Path(value) if value and os.path.isabs(value) else Path.home() / fallback
    return base / APP


def data_dir() -> Path:
    """Saved progress (the browser profile): it must outlast runs."""
    return _xdg("XDG_DATA_HOME", ".local/share") / "player"


def cache_dir() -> Path:
    """Fonts renamed for the movies; rebuilt when missing."""
    return _xdg("XDG_CACHE_HOME", ".cache") / "player"


def state_dir() -> Path:
    """The log of what was refused or failed, and the browser's own output."""
    return _xdg("XDG_STATE_HOME", ".local/state") / "player"


def browser_log() -> Path:
    """What the browser itself writes (its standard output and error)."""
    return state_dir() / "chromium.log"


def profile_dir() -> Path:
    """The browser profile. For the browser's own account it is in that account's home, one
    for each of root's data folders."""
    account = browser_account()
    if account is None:
        return data_dir() / "chromium"
    key = hashlib.sha256(str(data_dir()).encode()).hexdigest()[:16]
    return Path(account.pw_dir) / "profiles" / key


def runtime_dir() -> Path:
    """The service's socket and lock: per user, private, gone at logout. Without a runtime
    folder of the session's, one in /tmp: the first of a few names, the same for every launch,
    that is this user's own folder (another account may have made one under the first name);
    raises PermissionError when none is."""
    base = os.environ.get("XDG_RUNTIME_DIR")
    if base and os.path.isabs(base):
        candidates = [Path(base) / APP]
        Path(base).mkdir(mode=0o700, parents=True, exist_ok=True)
    else:
        first = f"{SHARED_TMP}/{APP}-{os.getuid()}"
        candidates = [Path(first), *(Path(f"{first}.{n}") for n in range(1, RUNTIME_TRIES))]
    for path in candidates:
        try:
            path.mkdir(mode=0o700)
        except FileExistsError:
            pass
        info = path.lstat()  # a link is never followed: it may lead anywhere
        if stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid() and not info.st_mode & 0o077:
            return path
    raise PermissionError(f"no folder for the player's socket is this user's alone: {', '.join(map(str, candidates))} "
                          "belong to another account")


def private(folder: Path) -> Path:
    """Makes folder, and it and the player's folders above it (up to the one named APP) this
    user's alone, whatever the umask or the home folder's mode: logs, saves and profiles."""
    folder.mkdir(parents=True, exist_ok=True)
    ours = [folder, *folder.parents]
    top = next((i for i, f in enumerate(ours) if f.name == APP), 0)
    for f in ours[:top + 1]:
        os.chmod(f, 0o700)
    return folder


def private_file(path: Path, binary: bool = True):
    """A file of the player's opened for appending, this user's alone."""
    fd = os.open(private(path.parent) / path.name, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.fchmod(fd, 0o600)
    return os.fdopen(fd, "ab" if binary else "a", **({} if binary else {"encoding": "utf-8"}))


def socket_path() -> Path:
    """Where the player service listens for launches."""
    return runtime_dir() / "player.sock"


def lock_path() -> Path:
    """Held by the running service until its browser has ended."""
    return runtime_dir() / "player.lock"


def wine_prefix() -> Path:
    return Path(os.environ.get("WINEPREFIX") or Path.home() / ".wine")
