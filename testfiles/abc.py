"""Writes ActionScript 3 bytecode (an ABC file, for a DoABC tag), from the AVM2 overview's
description of the format: as much as a test movie's one class needs. A Pool gives the
constant pool's indices as code asks for them; `abc()` puts the file together."""
import struct

# Opcodes used by the test movies.
GETLOCAL = [0xD0, 0xD1, 0xD2, 0xD3]
SETLOCAL = [0xD4, 0xD5, 0xD6, 0xD7]
PUSHSCOPE, POPSCOPE, RETURNVOID, PUSHTRUE, BITOR = 0x30, 0x1D, 0x47, 0x26, 0xA9
GETSCOPEOBJECT, GETLEX, NEWCLASS, INITPROPERTY, CONSTRUCTSUPER = 0x65, 0x60, 0x58, 0x68, 0x49
FINDPROPSTRICT, CONSTRUCTPROP, SETPROPERTY, GETPROPERTY, PUSHSTRING = 0x5D, 0x4A, 0x61, 0x66, 0x2C
PUSHSHORT, CALLPROPVOID, CALLPROPERTY = 0x25, 0x4F, 0x46
PACKAGE_NS, QNAME = 0x16, 0x07
TRAIT_SLOT, TRAIT_METHOD, TRAIT_CLASS = 0, 1, 4


def u30(value: int) -> bytes:
    out = b""
    while True:
        byte, value = value & 0x7F, value >> 7
        out += bytes([byte | (0x80 if value else 0)])
        if not value:
            return out


def op(code: int, *args: int) -> bytes:
    """An instruction with its u30 operands."""
    return bytes([code]) + b"".join(u30(a) for a in args)


class Pool:
    """The constant pool: strings, package namespaces and qualified names, each added once."""

    def __init__(self):
        self.strings: list[str] = []
        self.namespaces: list[int] = []   # the string index of each package namespace's name
        self.names: list[tuple[int, int]] = []

    def string(self, text: str) -> int:
        if text not in self.strings:
            self.strings.append(text)
        return self.strings.index(text) + 1

    def namespace(self, package: str) -> int:
        s = self.string(package)
        if s not in self.namespaces:
            self.namespaces.append(s)
        return self.namespaces.index(s) + 1

    def qname(self, name: str, package: str = "") -> int:
        key = (self.namespace(package), self.string(name))
        if key not in self.names:
            self.names.append(key)
        return self.names.index(key) + 1

    def bytes(self) -> bytes:
        out = u30(0) + u30(0) + u30(0)  # no int, uint or double constants
        out += u30(len(self.strings) + 1) + b"".join(u30(len(s.encode())) + s.encode() for s in self.strings)
        out += u30(len(self.namespaces) + 1) + b"".join(bytes([PACKAGE_NS]) + u30(s) for s in self.namespaces)
        out += u30(0)  # no namespace sets
        out += u30(len(self.names) + 1) + b"".join(bytes([QNAME]) + u30(ns) + u30(n) for ns, n in self.names)
        return out


def trait(name: int, kind: int, *fields: int) -> bytes:
    """A trait: a slot (slot id, type, no value), a method (disp id, method) or a class (slot id, class)."""
    body = b"".join(u30(f) for f in fields)
    return u30(name) + bytes([kind]) + body + (u30(0) if kind == TRAIT_SLOT else b"")


def abc(pool: Pool, methods: list[int], class_: dict, script_init: int, script_traits: list[bytes],
        bodies: list[tuple[int, int, int, bytes]]) -> bytes:
    """The file: methods (each one's count of parameters, none typed), one class (name,
    super_name, iinit, cinit, instance traits), one script, and the method bodies (method,
    max stack, locals, code)."""
    out = struct.pack("<HH", 16, 46) + pool.bytes()
    out += u30(len(methods)) + b"".join(u30(n) + u30(0) + b"".join(u30(0) for _ in range(n)) + u30(0) + b"\0"
                                        for n in methods)
    out += u30(0)  # no metadata
    traits = class_["traits"]
    out += u30(1) + u30(class_["name"]) + u30(class_["super_name"]) + b"\x01" + u30(0) + u30(class_["iinit"])
    out += u30(len(traits)) + b"".join(traits)
    out += u30(class_["cinit"]) + u30(0)
    out += u30(1) + u30(script_init) + u30(len(script_traits)) + b"".join(script_traits)
    out += u30(len(bodies))
    for method, max_stack, locals_, code in bodies:
        out += u30(method) + u30(max_stack) + u30(locals_) + u30(0) + u30(8) + u30(len(code)) + code
        out += u30(0) + u30(0)  # no exceptions, no traits
    return out
