"""ActionScript 3's bytecode (a DoABC tag's ABC file), read only as far as the player needs:
the words in its constant pool (the fonts its code names are among them), and the fscommands
its code calls with two words of its own: `fscommand("fullscreen", "true")` compiles to two
`pushstring`s and a call of the name `fscommand` with two arguments. The file's structure is
walked (its constant pool and every table before the method bodies) to reach the code; a
file that does not hold together gives nothing."""
import re

# pushstring, pushstring, then callproperty (0x46) or callpropvoid (0x4F) of a name with 2 arguments
_U30 = rb"[\x80-\xff]{0,4}[\x00-\x7f]"
CALL = re.compile(rb"\x2c(" + _U30 + rb")\x2c(" + _U30 + rb")[\x46\x4f](" + _U30 + rb")\x02", re.S)


class _Reader:
    def __init__(self, data: bytes):
        self.data, self.pos = data, 0

    def u30(self) -> int:
        value = shift = 0
        for _ in range(5):
            byte = self.data[self.pos]
            self.pos += 1
            value |= (byte & 0x7F) << shift
            if not byte & 0x80:
                return value
            shift += 7
        return value

    def skip(self, count: int):
        self.pos += count
        if self.pos > len(self.data):
            raise IndexError("past the end")

    def u8(self) -> int:
        self.pos += 1
        return self.data[self.pos - 1]

    def counted(self, each):
        """A table whose count comes first (the constant pool's counts include an entry 0
        that is not written: those pass count - 1)."""
        return [each() for _ in range(self.u30())]


def _u30(raw: bytes) -> int:
    return _Reader(raw).u30()


def strings(abc: bytes) -> list[str]:
    """The constant pool's strings, in its order."""
    try:
        r = _Reader(abc)
        return _strings(r, abc)
    except (IndexError, UnicodeDecodeError):
        return []


def fscommands(abc: bytes) -> list[tuple[str, str]]:
    """(command, argument) for each fscommand the code calls with both as words."""
    try:
        strings, names, code = _tables(abc)
    except (IndexError, UnicodeDecodeError):
        return []
    found = []
    for body in code:
        for m in CALL.finditer(body):
            command, argument, name = _u30(m[1]), _u30(m[2]), _u30(m[3])
            if names.get(name) == "fscommand" and 0 < command < len(strings) and 0 < argument < len(strings):
                found.append((strings[command], strings[argument]))
    return found


def _tables(abc: bytes) -> tuple[list[str], dict[int, str], list[bytes]]:
    """The constant pool's strings, each multiname's name (by index), and each method body's code."""
    r = _Reader(abc)
    strings = [""] + _strings(r, abc)
    for _ in range(max(r.u30() - 1, 0)):  # namespaces: kind, name
        r.u8(), r.u30()
    for _ in range(max(r.u30() - 1, 0)):  # namespace sets
        for _ in range(r.u30()):
            r.u30()
    names = {}
    for index in range(1, max(r.u30(), 1)):
        kind = r.u8()
        if kind in (0x07, 0x0D):    # QName: namespace, name
            r.u30()
            names[index] = strings[r.u30()]
        elif kind in (0x0F, 0x10):  # RTQName: name
            names[index] = strings[r.u30()]
        elif kind in (0x09, 0x0E):  # Multiname: name, namespace set
            names[index] = strings[r.u30()]
            r.u30()
        elif kind in (0x1B, 0x1C):  # MultinameL: namespace set
            r.u30()
        elif kind == 0x1D:          # a generic type: its name, its parameters
            r.u30()
            for _ in range(r.u30()):
                r.u30()
        elif kind not in (0x11, 0x12):  # RTQNameL has nothing more
            raise IndexError(f"multiname kind {kind}")
    for _ in range(r.u30()):  # methods
        params = r.u30()
        for _ in range(params + 1):  # return type, parameter types
            r.u30()
        r.u30()
        flags = r.u8()
        if flags & 0x08:  # optional parameters: value, kind
            for _ in range(r.u30()):
                r.u30(), r.u8()
        if flags & 0x80:  # parameter names
            for _ in range(params):
                r.u30()
    for _ in range(r.u30()):  # metadata: name, then key and value pairs
        r.u30()
        for _ in range(2 * r.u30()):
            r.u30()
    classes = r.u30()
    for _ in range(classes):  # instances
        r.u30(), r.u30()
        if r.u8() & 0x08:
            r.u30()
        for _ in range(r.u30()):  # interfaces
            r.u30()
        r.u30()
        _traits(r)
    for _ in range(classes):  # classes: static initialiser, traits
        r.u30()
        _traits(r)
    for _ in range(r.u30()):  # scripts
        r.u30()
        _traits(r)
    code = []
    for _ in range(r.u30()):  # method bodies
        for _ in range(5):  # method, max stack, locals, scope depths
            r.u30()
        length = r.u30()
        code.append(abc[r.pos:r.pos + length])
        r.skip(length)
        for _ in range(5 * r.u30()):  # exception handlers
            r.u30()
        _traits(r)
    return strings, names, code


def _strings(r: _Reader, abc: bytes) -> list[str]:
    """From the file's start to the end of the pool's strings (the numbers before them skipped)."""
    r.skip(4)  # minor and major version
    for _ in range(2):  # ints, uints: variable-length
        for _ in range(max(r.u30() - 1, 0)):
            r.u30()
    r.skip(8 * max(r.u30() - 1, 0))  # doubles
    found = []
    for _ in range(max(r.u30() - 1, 0)):
        length = r.u30()
        r.skip(length)
        found.append(abc[r.pos - length:r.pos].decode("utf-8"))
    return found


def _traits(r: _Reader):
    for _ in range(r.u30()):
        r.u30()
        kind = r.u8()
        r.u30(), r.u30()
        if (kind & 0x0F) in (0, 6) and r.u30():  # a slot or constant with a value: its kind
            r.u8()
        if kind >> 4 & 0x04:  # metadata
            for _ in range(r.u30()):
                r.u30()
