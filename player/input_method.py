"""The browser's way to the desktop's input method (IBus, or Fcitx 5), for what typing needs.

Run by a user, the browser is that user's and finds the input method as any of the user's
programs does. Run by root, the browser is its own account's, which cannot reach root's:
IBus's bus (its address in root's home) takes only root, and Fcitx 5 is on root's session
bus, which the account is not given. Either may be asked for far more than typing: IBus
starts any engine a client registers, as root, and drives any input context of root's other
programs (typing into root's terminal); root's session bus is all of root's session. So the
service listens on a socket of its own, in a folder only root and the account's group can
enter, and relays each connection to root's input method, message by message: a connection
may make input contexts, and use those it made for what typing needs (keys, focus, the
caret's place, the candidates); every other call is answered "access denied" and logged."""
import os
import socket
import struct
import threading
from pathlib import Path

from . import dbus_wire, ways
from .dbus_wire import CALL, RETURN, SIGNAL, Message
from .log import log

PREFIX = "stagemenu-ime-"
BUS = ("org.freedesktop.DBus", "org.freedesktop.DBus")  # the bus's own name and interface


class Kind:
    """What of one input method a client may use: the names it answers to, the call that makes
    an input context (interface, member), what else it may ask the input method (its version),
    an input context's interface and the calls on it, the call that ends an input context when
    it is not one of those (interface, member); `env` names the variable with the address."""

    def __init__(self, name, names, make, asks, context, calls, env, ends=(None, None)):
        self.name, self.names, self.make, self.asks = name, names, make, asks
        self.context, self.calls, self.env, self.ends = context, calls, env, ends


IBUS = Kind("IBus", {"org.freedesktop.IBus"}, ("org.freedesktop.IBus", "CreateInputContext"), set(),
            "org.freedesktop.IBus.InputContext",
            {"ProcessKeyEvent", "SetCursorLocation", "SetCursorLocationRelative", "FocusIn", "FocusOut", "Reset",
             "SetCapabilities", "SetSurroundingText"},
            "IBUS_ADDRESS", ends=("org.freedesktop.IBus.Service", "Destroy"))
FCITX = Kind("Fcitx 5", {"org.fcitx.Fcitx5", "org.freedesktop.portal.Fcitx"},
             ("org.fcitx.Fcitx.InputMethod1", "CreateInputContext"), {("org.fcitx.Fcitx.InputMethod1", "Version")},
             "org.fcitx.Fcitx.InputContext1",
             {"FocusIn", "FocusOut", "Reset", "SetCursorRect", "SetCursorRectV2", "SetCapability",
              "SetSupportedCapability", "SetSurroundingText", "SetSurroundingTextPosition", "DestroyIC",
              "ProcessKeyEvent", "NextPage", "PrevPage", "SelectCandidate"},
             "DBUS_SESSION_BUS_ADDRESS")
# IBus's module in GTK hands keys to IBus only while IBus's name is on the session bus: that much
# of root's session bus, and nothing else of it.
IBUS_NAME = Kind("IBus's name", {"org.freedesktop.IBus"}, (None, None), set(), None, set(),
                 "DBUS_SESSION_BUS_ADDRESS")
PROPERTIES = "org.freedesktop.DBus.Properties"


def machine_id() -> str:
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        try:
            return Path(path).read_text().strip()
        except OSError:
            continue
    return ""


def ibus_address() -> str | None:
    """Root's IBus: $IBUS_ADDRESS, else what its daemon wrote for this display in root's home."""
    if os.environ.get("IBUS_ADDRESS"):
        return os.environ["IBUS_ADDRESS"]
    display = os.environ.get("DISPLAY", "")
    host, _, number = display.rpartition(":")
    config = Path(os.environ.get("XDG_CONFIG_HOME") or Path.home() / ".config")
    try:
        text = (config / "ibus" / "bus" / f"{machine_id()}-{host or 'unix'}-{number.split('.')[0]}").read_text()
    except OSError:
        return None
    return next((line.split("=", 1)[1].strip() for line in text.splitlines() if line.startswith("IBUS_ADDRESS=")),
                None)


def which() -> list[tuple[Kind, str]]:
    """The input method root's programs use (GTK's module names it, as im-config sets it): the
    buses to relay and their addresses; none without one."""
    module = os.environ.get("GTK_IM_MODULE", "")
    session = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if module == "ibus":
        address = ibus_address()
        return [(IBUS, address)] + ([(IBUS_NAME, session)] if session else []) if address else []
    if module.startswith("fcitx"):
        return [(FCITX, session)] if session else []
    return []


def connect(address: str) -> socket.socket:
    """A connection to a D-Bus address's first Unix socket, authenticated as this process's user."""
    for entry in address.split(";"):
        kind, _, rest = entry.partition(":")
        keys = dict(part.split("=", 1) for part in rest.split(",") if "=" in part)
        where = ("\0" + keys["abstract"]) if "abstract" in keys else keys.get("path")
        if kind != "unix" or not where:
            continue
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(where)
        sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        if not read_line(sock).startswith(b"OK "):
            sock.close()
            raise OSError("the input method's bus did not take this process's credentials")
        sock.sendall(b"BEGIN\r\n")
        return sock
    raise OSError(f"no Unix socket in {address}")


def read_line(sock: socket.socket) -> bytes:
    line = b""
    while not line.endswith(b"\r\n"):
        byte = sock.recv(1)
        if not byte or len(line) > 16384:
            raise OSError("the authentication ended early")
        line += byte
    return line


def serve_auth(client: socket.socket):
    """The server's side of the client's authentication: its own credentials are the socket's
    (checked before); no Unix file descriptors pass."""
    if client.recv(1) != b"\0":
        raise OSError("no credentials byte")
    guid = os.urandom(16).hex().encode()
    while True:
        line = read_line(client).strip()
        if line.startswith(b"AUTH EXTERNAL"):
            if line == b"AUTH EXTERNAL":
                client.sendall(b"DATA\r\n")
                read_line(client)
            client.sendall(b"OK " + guid + b"\r\n")
        elif line.startswith(b"AUTH"):
            client.sendall(b"REJECTED EXTERNAL\r\n")
        elif line == b"NEGOTIATE_UNIX_FD":
            client.sendall(b"ERROR\r\n")
        elif line == b"BEGIN":
            return
        else:
            client.sendall(b"ERROR\r\n")


def for_browser(account) -> ways.Way:
    """The browser's way to the input method: for its own account, a relay to root's; none
    when the browser is the user's (it finds the user's itself) or there is no input method."""
    buses = which() if account is not None else []
    if not buses:
        return ways.Way()
    try:
        folder = ways.folder_for(account, PREFIX)
    except OSError as e:
        log.info(f"no way to root's input method ({buses[0][0].name}) for {account.pw_name}: {e}")
        return ways.Way()
    env, listeners = {}, []
    for n, (kind, address) in enumerate(buses):
        path = folder / f"bus{n}"
        owners = set(kind.names)  # learnt by each of the kind's connections, for the others
        listeners.append(ways.serve(path, account.pw_uid, "input method",
                                    lambda client, kind=kind, address=address, owners=owners:
                                    relay(client, kind, address, owners)))
        env[kind.env] = f"unix:path={path}"
    return ways.Way(env, listeners, folder)


class Rules:
    """What one connection may ask: it learns the input contexts the connection made, and the
    input method's own name on the bus (`owners`, shared by the browser's connections: one may
    ask whose the name is and another call it) as the answers come."""

    def __init__(self, kind: Kind, owners: set[str]):
        self.kind = kind
        self.contexts: set[str] = set()
        self.owners = owners
        self.waiting: dict[int, str] = {}  # serials of calls whose answers teach something
        self.asked: set[int] = set()       # the input method's own calls to the browser, unanswered
        self.refused: set[str] = set()
        self.focused = False

    def from_client(self, m: Message) -> bool:
        if m.type != CALL:  # only an answer to a call the input method made on this connection
            serial = m.get("reply_serial")
            if m.type in (RETURN, dbus_wire.ERROR) and serial in self.asked:
                self.asked.discard(serial)
                return True
            return False
        dest, iface, member, path = m.get("destination"), m.get("interface"), m.get("member"), m.get("path")
        if (dest, iface) == BUS:
            return self.bus_call(m, member)
        if dest not in self.owners:
            return False
        if (iface, member) == self.kind.make:
            self.waiting[m.serial] = "context"
            return True
        if (iface, member) in self.kind.asks:
            return True
        if path not in self.contexts:
            return False
        if iface == self.kind.context:
            if member == "FocusIn" and not self.focused:  # what the tests wait for before typing
                self.focused = True
                log.info(f"input method: the browser's input context has the keyboard in root's {self.kind.name}")
            return member in self.kind.calls
        if (iface, member) == self.kind.ends:
            self.contexts.discard(path)
            return True
        # IBus keeps an input context's content type as a property of it.
        return iface == PROPERTIES and member in ("Get", "GetAll", "Set") and m.first_string() == self.kind.context

    def bus_call(self, m: Message, member: str) -> bool:
        """The bus's own calls: a connection's start, and the input method's name and signals;
        not what else is on root's bus, nor others' messages."""
        if member in ("Hello", "RemoveMatch"):
            return True
        arg = m.first_string() or ""
        if member in ("GetNameOwner", "NameHasOwner"):
            if arg in self.kind.names and member == "GetNameOwner":
                self.waiting[m.serial] = "owner"
            return arg in self.owners
        if member == "AddMatch":
            rule = {key.strip(): value.strip() for key, _, value in
                    (part.partition("=") for part in arg.replace("'", "").split(",") if "=" in part)}
            if "eavesdrop" in rule:
                return False
            # The connection's own end (a signal of the library's, not of the bus) may be watched.
            return bool({rule.get("sender"), rule.get("arg0")} & self.owners) or \
                rule.get("interface") == "org.freedesktop.DBus.Local"
        return False

    def from_server(self, m: Message):
        if m.type == CALL:
            self.asked.add(m.serial)
        elif m.type == RETURN and m.get("reply_serial") in self.waiting:
            what = self.waiting.pop(m.get("reply_serial"))
            value = m.first_string()
            if value and what == "context" and not self.contexts:  # what the tests wait for before typing
                log.info(f"input method: the browser made an input context in root's {self.kind.name}")
            if value:
                (self.contexts if what == "context" else self.owners).add(value)
        elif m.type == dbus_wire.ERROR:
            self.waiting.pop(m.get("reply_serial"), None)
        elif m.type == SIGNAL and m.get("member") == "NameOwnerChanged" and m.first_string() in self.kind.names:
            new = m.body  # (s name, s old, s new): the new owner is the last string
            owner = new.rstrip(b"\0").rpartition(b"\0")[2]
            if owner.startswith(b":"):
                self.owners.add(owner.decode(errors="replace"))

    def say_refused(self, m: Message):
        what = f"{m.get('interface')}.{m.get('member')}"
        if what not in self.refused:
            self.refused.add(what)
            log.info(f"input method: the browser asked root's {self.kind.name} for {what} on {m.get('path')} of "
                     f"{m.get('destination')}: refused")


def relay(client: socket.socket, kind: Kind, address: str, owners: set[str]):
    """One of the browser's connections, relayed to root's input method a message at a time."""
    try:
        serve_auth(client)
        server = connect(address)
    except OSError as e:
        log.info(f"input method: {kind.name} at {address} does not answer the browser's connection: {e}")
        client.close()
        return
    rules = Rules(kind, owners)
    to_client = threading.Lock()
    own_serial = [0x7FFF0000]

    def send_to_client(data: bytes):
        with to_client:
            client.sendall(data)

    def from_client(data: bytes):
        m = Message(data)
        if rules.from_client(m):
            server.sendall(data)
            return
        rules.say_refused(m)
        if m.type == CALL and not m.flags & dbus_wire.NO_REPLY_EXPECTED:
            own_serial[0] += 1
            send_to_client(dbus_wire.error_reply(m, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "not for the stage player", own_serial[0]))

    def from_server(data: bytes):
        rules.from_server(Message(data))
        send_to_client(data)

    threading.Thread(target=pump, args=(server, from_server, (server, client)), daemon=True).start()
    pump(client, from_client, (server, client))


def pump(source: socket.socket, forward, ends):
    """Whole messages from source to forward, until either side ends or breaks the protocol."""
    data = bytearray()
    try:
        while chunk := source.recv(1 << 16):
            data += chunk
            while (total := dbus_wire.length(data)) is not None and len(data) >= total:
                forward(bytes(data[:total]))
                del data[:total]
    except (OSError, ValueError, IndexError, struct.error):
        pass
    finally:
        ways.close(ends)
