"""A Flash Player saved object (.sol) written from the format's public description: a header
(0x00BF, the length of the rest, "TCSO", a reserved word), the object's name, the AMF version
(0), then each value of its data by name, in AMF0, each followed by a zero byte.

    sol("progress", {"stage": 8, "name": "るぴ", "cleared": True, "scores": [3, 5],
                     "best": {"time": 41.5}})"""
import struct

OBJECT_END = b"\x00\x00\x09"


def _utf8(text: str) -> bytes:
    data = text.encode("utf-8")
    return struct.pack(">H", len(data)) + data


def amf0(value) -> bytes:
    if value is None:
        return b"\x05"
    if isinstance(value, bool):
        return b"\x01" + bytes([value])
    if isinstance(value, (int, float)):
        return b"\x00" + struct.pack(">d", value)
    if isinstance(value, str):
        return b"\x02" + _utf8(value)
    if isinstance(value, dict):
        return b"\x03" + b"".join(_utf8(k) + amf0(v) for k, v in value.items()) + OBJECT_END
    if isinstance(value, (list, tuple)):  # as ActionScript 2 writes an Array: an ECMA array
        pairs = b"".join(_utf8(str(i)) + amf0(v) for i, v in enumerate(value))
        return b"\x08" + struct.pack(">I", len(value)) + pairs + OBJECT_END
    raise TypeError(f"no AMF0 for {value!r}")


def sol(name: str, data: dict) -> bytes:
    body = b"TCSO" + b"\x00\x04\x00\x00\x00\x00" + _utf8(name) + struct.pack(">I", 0)
    body += b"".join(_utf8(k) + amf0(v) + b"\x00" for k, v in data.items())
    return b"\x00\xbf" + struct.pack(">I", len(body)) + body
