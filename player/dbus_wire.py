"""D-Bus's wire format, as much of it as a relay that looks at each message needs: a
message's length, its header fields (path, interface, member, destination, reply serial),
the first string or object path of its body, and an error to answer a call with."""
import struct

CALL, RETURN, ERROR, SIGNAL = 1, 2, 3, 4
NO_REPLY_EXPECTED = 0x1
FIXED = 16                 # endianness, type, flags, version, body length, serial, fields' length
LONGEST = 4 << 20          # a whole message (D-Bus allows 128 MB; typing's are a few hundred bytes)
FIELDS = {1: "path", 2: "interface", 3: "member", 4: "error_name", 5: "reply_serial", 6: "destination",
          7: "sender", 8: "signature", 9: "unix_fds"}


def _pad(n: int, to: int) -> int:
    return -n % to


def length(data: bytes | bytearray) -> int | None:
    """The whole length of the message data starts with, once its fixed header is there."""
    if len(data) < FIXED:
        return None
    order = "<" if data[0:1] == b"l" else ">"
    if data[0:1] not in (b"l", b"B"):
        raise ValueError("not a D-Bus message")
    body, fields = struct.unpack_from(order + "I", data, 4)[0], struct.unpack_from(order + "I", data, 12)[0]
    total = FIXED + fields + _pad(FIXED + fields, 8) + body
    if total > LONGEST:
        raise ValueError("a message longer than typing needs")
    return total


class Message:
    """One whole message's type, flags, serial, header fields and body, read from its bytes."""

    def __init__(self, data: bytes | bytearray):
        self.data = bytes(data)
        self.order = "<" if data[0:1] == b"l" else ">"
        self.type, self.flags = data[1], data[2]
        body_length, self.serial, fields_length = struct.unpack_from(self.order + "III", data, 4)
        self.fields: dict[str, object] = {}
        end = FIXED + fields_length
        at = FIXED
        while at < end:
            at += _pad(at, 8)
            code = data[at]
            sig_len = data[at + 1]
            sig = data[at + 2:at + 2 + sig_len].decode()
            at += 3 + sig_len
            value, at = self._value(sig, at)
            if code in FIELDS:
                self.fields[FIELDS[code]] = value
        self.body = self.data[end + _pad(end, 8):]
        if len(self.body) != body_length:
            raise ValueError("a message cut short")

    def _value(self, sig: str, at: int):
        if sig in ("s", "o"):
            at += _pad(at, 4)
            n = struct.unpack_from(self.order + "I", self.data, at)[0]
            return self.data[at + 4:at + 4 + n].decode(errors="replace"), at + 5 + n
        if sig == "g":
            n = self.data[at]
            return self.data[at + 1:at + 1 + n].decode(errors="replace"), at + 2 + n
        if sig == "u":
            at += _pad(at, 4)
            return struct.unpack_from(self.order + "I", self.data, at)[0], at + 4
        raise ValueError(f"a header field of type {sig}")

    def get(self, name: str):
        return self.fields.get(name)

    def first_string(self) -> str | None:
        """The body's first argument, if it is a string or an object path."""
        sig = self.get("signature") or ""
        if not sig or sig[0] not in "so" or len(self.body) < 4:
            return None
        n = struct.unpack_from(self.order + "I", self.body, 0)[0]
        return self.body[4:4 + n].decode(errors="replace")


def error_reply(to: Message, name: str, text: str, serial: int) -> bytes:
    """An error answering the call `to` (little-endian, with one string: text)."""
    def field(code: int, sig: str, value) -> bytes:
        head = bytes([code, len(sig)]) + sig.encode() + b"\0"
        if sig == "s":
            raw = value.encode()
            return head + _align(len(head), 4) + struct.pack("<I", len(raw)) + raw + b"\0"
        return head + _align(len(head), 4) + struct.pack("<I", value)
    fields = b""
    for code, sig, value in ((4, "s", name), (5, "u", to.serial), (8, "g", "s")):
        fields += bytes(_pad(len(fields), 8))
        if sig == "g":
            fields += bytes([code, 1]) + b"g\0" + bytes([1]) + b"s\0"
        else:
            fields += field(code, sig, value)
    raw = text.encode()
    body = struct.pack("<I", len(raw)) + raw + b"\0"
    head = b"l" + bytes([ERROR, 0, 1]) + struct.pack("<III", len(body), serial, len(fields))
    return head + fields + bytes(_pad(FIXED + len(fields), 8)) + body


def _align(n: int, to: int) -> bytes:
    return bytes(_pad(n, to))
