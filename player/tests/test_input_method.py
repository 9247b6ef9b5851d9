"""What the relay to root's input method lets the browser's account ask (player/input_method.py),
message by message, read as D-Bus writes them (player/dbus_wire.py)."""
import struct

import pytest

from player import dbus_wire, input_method
from player.input_method import FCITX, IBUS, Rules


def _string(code: int, sig: str, value: str, at: int) -> bytes:
    field = bytes(-at % 8) + bytes([code, 1]) + sig.encode() + b"\0"
    raw = value.encode()
    if sig == "g":
        return field + bytes([len(raw)]) + raw + b"\0"
    return field + struct.pack("<I", len(raw)) + raw + b"\0"


def message(kind: int, serial: int, body_sig: str = "", body: bytes = b"", reply_to: int | None = None,
            **fields: str) -> bytes:
    """A little-endian message with the header fields given (path, interface, member, destination)."""
    codes = {"path": (1, "o"), "interface": (2, "s"), "member": (3, "s"), "destination": (6, "s")}
    head = b""
    for name, value in fields.items():
        head += _string(*codes[name], value, 16 + len(head))
    if reply_to is not None:
        head += bytes(-(16 + len(head)) % 8) + bytes([5, 1]) + b"u\0" + struct.pack("<I", reply_to)
    if body_sig:
        head += _string(8, "g", body_sig, 16 + len(head))
    fixed = b"l" + bytes([kind, 0, 1]) + struct.pack("<III", len(body), serial, len(head))
    return fixed + head + bytes(-(16 + len(head)) % 8) + body


def string_body(*values: str) -> bytes:
    body = b""
    for v in values:
        body += bytes(-len(body) % 4) + struct.pack("<I", len(v.encode())) + v.encode() + b"\0"
    return body


def call(serial, dest, path, iface, member, *args):
    sig = "s" * len(args)
    return dbus_wire.Message(message(dbus_wire.CALL, serial, sig, string_body(*args), path=path, interface=iface,
                                     member=member, destination=dest))


def answer(serial, reply_to, sig, *values):
    return dbus_wire.Message(message(dbus_wire.RETURN, serial, sig, string_body(*values), reply_to=reply_to))


def test_a_message_is_read_whole_and_its_length_known_from_its_start():
    raw = message(dbus_wire.CALL, 7, "s", string_body("org.fcitx.Fcitx5"), path="/org/freedesktop/DBus",
                  interface="org.freedesktop.DBus", member="GetNameOwner", destination="org.freedesktop.DBus")
    assert dbus_wire.length(raw[:16]) == len(raw) and dbus_wire.length(raw[:15]) is None
    m = dbus_wire.Message(raw)
    assert (m.serial, m.get("member"), m.get("destination"), m.first_string()) == \
        (7, "GetNameOwner", "org.freedesktop.DBus", "org.fcitx.Fcitx5")
    with pytest.raises(ValueError):
        dbus_wire.length(b"X" + raw[1:])
    refusal = dbus_wire.Message(dbus_wire.error_reply(m, "org.freedesktop.DBus.Error.AccessDenied", "no", 9))
    assert (refusal.type, refusal.get("reply_serial"), refusal.get("error_name"), refusal.first_string()) == \
        (dbus_wire.ERROR, 7, "org.freedesktop.DBus.Error.AccessDenied", "no")


IC = "org.freedesktop.IBus.InputContext"


def test_ibus_a_connection_may_type_into_the_contexts_it_made_and_nothing_else():
    rules = Rules(IBUS, set(IBUS.names))
    made = call(2, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus", "CreateInputContext", "x")
    assert rules.from_client(made)
    rules.from_server(answer(5, 2, "o", "/org/freedesktop/IBus/InputContext_7"))
    allowed = [call(3, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_7", IC, m)
               for m in ("ProcessKeyEvent", "SetCursorLocation", "FocusIn", "Reset")]
    allowed.append(call(4, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_7",
                        "org.freedesktop.DBus.Properties", "Set", IC, "ContentType"))
    assert all(rules.from_client(m) for m in allowed)
    refused = [
        call(6, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_1", IC, "ProcessKeyEvent"),  # another's
        call(7, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_7", IC, "SetEngine", "xkb:us::eng"),
        call(7, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_1", "org.freedesktop.IBus.Service",
             "Destroy"),
        call(8, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_7", IC, "PropertyActivate", "MozcTool"),
        call(9, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus", "SetGlobalEngine", "x"),
        call(10, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus", "RegisterComponent"),
        call(11, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.IBus", "Exit"),
        call(12, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.DBus.Properties", "Get",
             "org.freedesktop.IBus", "GlobalEngine"),
        call(13, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
             "eavesdrop=true,sender='org.freedesktop.IBus'"),
    ]
    assert [m.get("member") for m in refused if rules.from_client(m)] == []
    # An answer only to a call the input method made on the connection, once.
    unasked = answer(14, 99, "s", "x")
    assert not rules.from_client(unasked)
    rules.from_server(call(99, ":1.9", "/org/freedesktop/IBus/Client", "org.freedesktop.DBus.Peer", "Ping"))
    assert rules.from_client(unasked) and not rules.from_client(unasked)
    # A context it made it may end, and then no more use.
    end = call(15, "org.freedesktop.IBus", "/org/freedesktop/IBus/InputContext_7", "org.freedesktop.IBus.Service",
               "Destroy")
    assert rules.from_client(end) and not rules.from_client(allowed[0]) and not rules.from_client(end)


def test_fcitx_the_session_bus_gives_the_input_method_and_nothing_else_of_roots_session():
    rules = Rules(FCITX, set(FCITX.names))
    owner = call(2, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                 "org.fcitx.Fcitx5")
    assert rules.from_client(owner)
    rules.from_server(answer(3, 2, "s", ":1.4"))
    made = call(4, ":1.4", "/org/freedesktop/portal/inputmethod", "org.fcitx.Fcitx.InputMethod1", "CreateInputContext")
    assert rules.from_client(made)
    rules.from_server(answer(5, 4, "o", "/org/freedesktop/portal/inputcontext/3"))
    ic = "/org/freedesktop/portal/inputcontext/3"
    assert all(rules.from_client(m) for m in [
        call(6, ":1.4", ic, "org.fcitx.Fcitx.InputContext1", "ProcessKeyEvent"),
        call(7, ":1.4", ic, "org.fcitx.Fcitx.InputContext1", "SetCursorRect"),
        call(8, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
             "type='signal', sender=':1.4', path='/org/freedesktop/portal/inputcontext/3'")])
    refused = [
        call(9, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"),
        call(10, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
             "org.freedesktop.secrets"),
        call(11, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
             "type='signal',interface='org.freedesktop.Notifications'"),
        call(12, ":1.4", "/controller", "org.fcitx.Fcitx.Controller1", "SetCurrentIM", "keyboard-us"),
        call(13, ":1.4", "/controller", "org.fcitx.Fcitx.Controller1", "Exit"),
        call(14, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
             "StartUnit", "x"),
        call(15, ":1.4", "/org/freedesktop/portal/inputcontext/1", "org.fcitx.Fcitx.InputContext1", "ProcessKeyEvent"),
    ]
    assert [m.get("member") for m in refused if rules.from_client(m)] == []


def test_which_input_method_root_uses_is_read_from_its_session(monkeypatch, tmp_path):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    monkeypatch.delenv("IBUS_ADDRESS", raising=False)
    monkeypatch.setenv("DISPLAY", ":7.0")
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus")
    monkeypatch.setattr(input_method, "machine_id", lambda: "abc")
    monkeypatch.setenv("GTK_IM_MODULE", "ibus")
    assert input_method.which() == []  # no IBus running for this display
    bus = tmp_path / ".config" / "ibus" / "bus"
    bus.mkdir(parents=True)
    (bus / "abc-unix-7").write_text("# made by ibus-daemon\nIBUS_ADDRESS=unix:abstract=/tmp/dbus-1,guid=9\n")
    assert input_method.which() == [(IBUS, "unix:abstract=/tmp/dbus-1,guid=9"),
                                    (input_method.IBUS_NAME, "unix:path=/run/user/0/bus")]
    monkeypatch.setenv("GTK_IM_MODULE", "fcitx")
    assert input_method.which() == [(FCITX, "unix:path=/run/user/0/bus")]
    monkeypatch.setenv("GTK_IM_MODULE", "xim")
    assert input_method.which() == []
