"""The stages' sound: the browser plays through the PulseAudio server (or PipeWire's PulseAudio
server) of the user who started the player.

Run by a user, the browser is that user's and finds the server as any of the user's programs
does. Run by root, the browser is its own account's, which cannot reach root's server (its
socket is in root's 0700 runtime folder, its cookie in root's home) and is given neither:
the service listens on a socket of its own in a folder that only root and that account's
group can enter, and relays each connection to root's server, passing only what playing
sound needs. Any client of a PulseAudio server may load modules into it, and root's runs as
root: a plain way through would give the account root's powers."""
import os
import socket
import struct
import threading
from pathlib import Path

from . import ways
from .log import log
from .protocol import answering

PREFIX = "stagemenu-audio-"

# The native protocol's frames: length, channel, offset (2 words), flags; then the payload.
HEADER = struct.Struct(">5I")
PACKET = 0xFFFFFFFF         # the channel of commands; any other carries a stream's sound
LONGEST = 16 << 20          # the server's own limit on a frame
U32 = 0x4C                  # a tag struct's 32-bit value
ERROR, AUTH, ACCESS_DENIED = 0, 8, 1
SHARED_MEMORY = 0xC0000000  # the client's offer of shared memory (and memfd), in AUTH's version
# What playing sound needs (the commands' numbers are the protocol's): the server's and the
# outputs' descriptions, its own streams and its own name. Not recording, not samples, not the
# devices' volumes or defaults, not modules, not other clients.
PLAYING = {
    3, 4,          # create, delete a playback stream
    AUTH, 9, 10,   # auth, the client's name, look up a sink
    12, 13, 14,    # drain, stat, latency
    20, 21, 22,    # the server's and the sinks' descriptions
    23, 24,        # the sources' descriptions (the browser lists devices)
    29, 35,        # a stream's description, subscribe
    37, 69,        # a stream's volume and mute
    41, 42, 43,    # cork, flush, trigger
    46, 60, 72,    # a stream's name, prebuffer, buffer sizes
    74, 81, 82, 84, 85,  # a stream's rate, the stream's and client's properties
}


def server_socket() -> Path | None:
    """The server's socket, where libpulse looks first: $PULSE_SERVER's local sockets, else
    the one in the user's runtime folder. None if none answers."""
    named = os.environ.get("PULSE_SERVER")
    if named:
        found = [Path(p) for p in (e.removeprefix("unix:") for e in named.split()) if p.startswith("/")]
    else:
        runtime = os.environ.get("XDG_RUNTIME_DIR")
        found = [Path(runtime) / "pulse" / "native"] if runtime and os.path.isabs(runtime) else []
    return next((path for path in found if answering(path)), None)


_said_silent = threading.Event()


def say_silent(text: str):
    """Once for the service, however often its browser starts anew."""
    if not _said_silent.is_set():
        _said_silent.set()
        log.info(text)


def for_browser(account) -> ways.Way:
    """The browser's way to the audio server; without a server, none (the stages play
    silently) and the log says so."""
    server = server_socket()
    if account is None:
        named = os.environ.get("PULSE_SERVER", "").split()
        elsewhere = [e for e in named if not e.removeprefix("unix:").startswith("/")]
        if server is None and not elsewhere:  # a server over the network is not looked for
            say_silent("no audio server answers (PulseAudio, or PipeWire's): the stages play without sound")
        return ways.Way()
    if server is None:
        say_silent("no audio server of root's answers (PulseAudio, or PipeWire's): the stages play without sound")
        return ways.Way()
    try:
        folder = ways.folder_for(account, PREFIX)
    except OSError as e:
        log.info(f"no way to root's audio server for {account.pw_name} ({e}): the stages play without sound")
        return ways.Way()
    path = folder / "native"
    listener = ways.serve(path, account.pw_uid, "audio", lambda client: relay(client, server))
    return ways.Way({"PULSE_SERVER": f"unix:{path}"}, [listener], folder)


def relay(client: socket.socket, server_path: Path):
    """One of the browser's connections, relayed to the server a frame at a time."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        server.connect(str(server_path))
    except OSError as e:
        log.info(f"audio: the server at {server_path} does not answer: {e}")
        client.close()
        return
    to_client = threading.Lock()  # the relay's own answers go between the server's frames

    def send_to_client(frame: bytes | bytearray):
        with to_client:
            client.sendall(frame)

    # The server knows its clients by their credentials: the relay's own (root's, as the
    # server's) go with each frame, as libpulse sends its own.
    own = struct.pack("3i", os.getpid(), os.getuid(), os.getgid())
    credentials = [(socket.SOL_SOCKET, socket.SCM_CREDENTIALS, own)]

    def send_to_server(frame: bytearray):
        server.sendmsg([frame], credentials)

    def from_client(frame: bytearray):
        command = checked(frame)
        if command is None:
            send_to_server(frame)
        else:
            log.info(f"audio: the browser asked root's audio server for command {command[0]}: refused")
            send_to_client(refusal(command[1]))

    threading.Thread(target=pump, args=(server, send_to_client, (server, client)), daemon=True).start()
    pump(client, from_client, (server, client))


def pump(source: socket.socket, forward, ends: tuple[socket.socket, ...]):
    """Whole frames from source to forward, until either side ends or breaks the protocol."""
    data = bytearray()
    try:
        while chunk := source.recv(1 << 16):
            data += chunk
            start = 0
            while len(data) - start >= HEADER.size:
                length = HEADER.unpack_from(data, start)[0]
                if length > LONGEST:
                    return
                after = start + HEADER.size + length
                if len(data) < after:
                    break
                forward(data[start:after])
                start = after
            del data[:start]
    except (OSError, ValueError):  # a frame that is not the protocol's: the connection ends
        pass
    finally:
        ways.close(ends)


def checked(frame: bytearray) -> tuple[int, int] | None:
    """None for a frame that may go to the server (sound, or a command that playing needs;
    AUTH loses its offer of shared memory, which a relay cannot pass); else the command
    and its tag, to be refused."""
    channel = HEADER.unpack_from(frame)[1]
    if channel != PACKET:
        return None
    payload = frame[HEADER.size:]
    if len(payload) < 10 or payload[0] != U32 or payload[5] != U32:
        raise ValueError("a command without its number and tag")
    command, tag = struct.unpack_from(">I", payload, 1)[0], struct.unpack_from(">I", payload, 6)[0]
    if command not in PLAYING:
        return (command, tag)
    if command == AUTH and len(payload) >= 15 and payload[10] == U32:
        version = struct.unpack_from(">I", payload, 11)[0] & ~SHARED_MEMORY
        frame[HEADER.size + 11:HEADER.size + 15] = struct.pack(">I", version)
    return None


def refusal(tag: int) -> bytes:
    """The server's own answer to a command it does not allow: access denied."""
    payload = bytes([U32]) + struct.pack(">I", ERROR) + bytes([U32]) + struct.pack(">I", tag)
    payload += bytes([U32]) + struct.pack(">I", ACCESS_DENIED)
    return HEADER.pack(len(payload), PACKET, 0, 0, 0) + payload
