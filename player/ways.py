"""The browser's ways to root's desktop services (its sound server, its input method) when the
browser runs as its own account: sockets of the service's own, in a folder of root's under
/run that only root and the account's group can enter, each connection served only when it
comes from one of the account's processes. What passes through a way is the relay's business."""
import os
import shutil
import socket
import struct
import tempfile
import threading
from pathlib import Path

from . import procs
from .log import log

# /run is root's alone to write in, and cleared at boot.
FOLDERS = Path("/run")


class Way:
    """What the browser's environment gets for one service, and the sockets behind it, kept
    until close(); without a way, nothing."""

    def __init__(self, env: dict | None = None, listeners: list[socket.socket] = (), folder: Path | None = None):
        self.env, self.listeners, self.folder = env or {}, list(listeners), folder

    def close(self):
        for listener in self.listeners:
            try:
                listener.shutdown(socket.SHUT_RDWR)  # wakes the thread waiting in accept()
            except OSError:
                pass
            listener.close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def folder_for(account, prefix: str) -> Path:
    """A new folder for this service's sockets (OSError if none can be made), once the folders
    of services killed before they could remove theirs are gone."""
    for stale in FOLDERS.glob(f"{prefix}*"):
        pid = stale.name.removeprefix(prefix).split("-")[0]
        if pid.isdigit() and not procs.alive(int(pid)):
            shutil.rmtree(stale, ignore_errors=True)
    folder = Path(tempfile.mkdtemp(prefix=f"{prefix}{os.getpid()}-", dir=FOLDERS))
    os.chown(folder, 0, account.pw_gid)
    folder.chmod(0o750)  # the only lock: a socket must be writable to be used
    return folder


def serve(path: Path, uid: int, what: str, handle) -> socket.socket:
    """A socket at path whose connections from uid's processes are each handed to
    handle(client) on a thread of their own; another's is turned away and logged."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    path.chmod(0o666)  # no other account can enter the folder: the path is the one just made
    listener.listen(8)
    threading.Thread(target=accept, args=(listener, uid, what, handle), daemon=True).start()
    return listener


def accept(listener: socket.socket, uid: int, what: str, handle):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:  # closed: the service is stopping
            return
        peer = struct.unpack("3i", client.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[1]
        if peer != uid:
            log.info(f"{what}: a process of uid {peer}, not the browser's, was turned away")
            client.close()
            continue
        threading.Thread(target=handle, args=(client,), daemon=True).start()


def close(ends):
    """A relayed connection's two sockets, ended both ways (the other side's pump wakes)."""
    for end in ends:
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        end.close()
