"""The stages' sound: the browser plays through the PulseAudio server (or PipeWire's
PulseAudio server) of the user who started the player.

Run by a user, the browser is that user's and finds the server as any of the user's
programs does. Run by root, the browser is its own account's, which cannot reach root's
server (its socket is in root's 0700 runtime folder, its cookie in root's home): root's
server is asked for one more socket of its own, in a folder that only root and that
account's group can enter, and the browser is pointed at it. Nothing else of root's
session is handed over, and the socket goes with the service."""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

from . import places

# The browser's socket's folder: /run is root's alone to write in, and cleared at boot.
FOLDERS = Path("/run")
PREFIX = "stagemenu-audio-"


def answering(path: Path) -> bool:
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    probe.settimeout(2)
    try:
        probe.connect(str(path))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def server_socket() -> Path | None:
    """The server's socket, where libpulse looks first: $PULSE_SERVER's local sockets, else
    the one in the user's runtime folder. None if none answers."""
    named = os.environ.get("PULSE_SERVER")
    if named:
        paths = [entry.removeprefix("unix:") for entry in named.split()]
        found = [Path(p) for p in paths if p.startswith("/")]
    else:
        runtime = os.environ.get("XDG_RUNTIME_DIR")
        found = [Path(runtime) / "pulse" / "native"] if runtime and os.path.isabs(runtime) else []
    return next((path for path in found if answering(path)), None)


def pactl(server: Path, *args: str) -> str:
    done = subprocess.run(["pactl", f"--server=unix:{server}", *args], capture_output=True, text=True,
                          timeout=10, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise OSError((done.stderr or done.stdout).strip() or f"pactl {args[0]} ended with {done.returncode}")
    return done.stdout


class Sound:
    """What the browser's environment gets for its sound, kept until close()."""

    def __init__(self, env: dict | None = None, server: Path | None = None, module: str | None = None,
                 folder: Path | None = None):
        self.env, self.server, self.module, self.folder = env or {}, server, module, folder

    def close(self):
        if self.module:
            try:
                pactl(self.server, "unload-module", self.module)
            except (OSError, subprocess.TimeoutExpired) as e:
                places.log_line(f"could not close the browser's way to the audio server: {e}")
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def for_browser(account: pwd.struct_passwd | None) -> Sound:
    """The browser's way to the audio server; without a server, none (the stages play
    silently) and the log says so."""
    server = server_socket()
    if account is None:
        elsewhere = [e for e in os.environ.get("PULSE_SERVER", "").split() if not e.removeprefix("unix:").startswith("/")]
        if server is None and not elsewhere:  # a server over the network is not looked for
            places.log_line("no audio server answers (PulseAudio, or PipeWire's): the stages play without sound")
        return Sound()
    if server is None:
        places.log_line("no audio server of root's answers (PulseAudio, or PipeWire's): "
                        "the stages play without sound")
        return Sound()
    close_stale(server)
    folder = Path(tempfile.mkdtemp(prefix=f"{PREFIX}{os.getpid()}-", dir=FOLDERS))
    try:
        os.chown(folder, 0, account.pw_gid)
        folder.chmod(0o750)
        # Anonymous: the folder is the lock. The server makes the socket and ends it.
        module = pactl(server, "load-module", "module-native-protocol-unix", f"socket={folder / 'native'}",
                       "auth-anonymous=1").strip()
    except (OSError, subprocess.TimeoutExpired) as e:
        shutil.rmtree(folder, ignore_errors=True)
        places.log_line(f"root's audio server gives {account.pw_name} no socket ({e}): the stages play without sound")
        return Sound()
    return Sound({"PULSE_SERVER": f"unix:{folder / 'native'}"}, server, module, folder)


def close_stale(server: Path):
    """Sockets that services killed before they could close theirs left in the server."""
    try:
        modules = pactl(server, "list", "short", "modules").splitlines()
    except (OSError, subprocess.TimeoutExpired):
        return
    for line in modules:
        index, _, rest = line.partition("\t")
        name, _, arguments = rest.partition("\t")
        if name != "module-native-protocol-unix" or f"socket={FOLDERS}/{PREFIX}" not in arguments:
            continue
        folder = Path(arguments.split("socket=", 1)[1].split()[0]).parent
        pid = folder.name.removeprefix(PREFIX).split("-")[0]
        if pid.isdigit() and not Path(f"/proc/{pid}").exists():
            try:
                pactl(server, "unload-module", index)
            except (OSError, subprocess.TimeoutExpired):
                continue
            shutil.rmtree(folder, ignore_errors=True)
