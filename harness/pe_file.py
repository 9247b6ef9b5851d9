"""Reads the resource tree of a PE file, so tests can check what the built
executable carries without running it."""
import struct


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: not an executable")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE header")
        self.machine, sections, _, _, _, opt_size, self.characteristics = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        self.image_base = (struct.unpack_from("<I", d, opt + 28)[0] if self.magic == 0x10B
                           else struct.unpack_from("<Q", d, opt + 24)[0])
        self.subsystem_version = struct.unpack_from("<HH", d, opt + 48)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", d, opt + 68)
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.resource_rva = struct.unpack_from("<I", d, dirs + 2 * 8)[0]
        self.relocation_directory = struct.unpack_from("<II", d, dirs + 5 * 8)
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rsize), rptr))
        self.imports = self._imports(struct.unpack_from("<I", d, dirs + 1 * 8)[0])

    def offset(self, rva):
        for _, va, size, ptr in self.sections:
            if va <= rva < va + size:
                return rva - va + ptr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def _imports(self, rva):
        names = []
        if not rva:
            return names
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if not any(entry):
                return names
            name_at = self.offset(entry[3])
            names.append(self.data[name_at:self.data.index(b"\0", name_at)].decode())
            at += 20

    def relocations(self):
        """[(page RVA, [(type, offset), ...]), ...] from the base-relocation directory."""
        rva, size = self.relocation_directory
        blocks = []
        if not rva or not size:
            return blocks
        at, end = self.offset(rva), self.offset(rva) + size
        while at + 8 <= end:
            page, block_size = struct.unpack_from("<II", self.data, at)
            if block_size < 8:
                break
            words = struct.unpack_from(f"<{(block_size - 8) // 2}H", self.data, at + 8)
            blocks.append((page, [(w >> 12, w & 0xFFF) for w in words]))
            at += block_size
        return blocks

    def _name(self, base, value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            length = struct.unpack_from("<H", self.data, at)[0]
            return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    def resources(self):
        """{type: {name: {language: bytes}}}; ids are ints, names strings."""
        base = self.offset(self.resource_rva)
        out = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield self._name(base, name), target

        for rtype, t in entries(base):
            for rname, n in entries(base + (t & 0x7FFFFFFF)):
                for lang, leaf in entries(base + (n & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(rva)
                    out.setdefault(rtype, {}).setdefault(rname, {})[lang] = self.data[at:at + size]
        return out


def parse_version_info(blob):
    """The fixed part and the strings of a VS_VERSION_INFO record."""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end_key = at + 6
        while blob[end_key:end_key + 2] != b"\0\0":
            end_key += 2
        key = blob[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        return length, value_length, kind, key, value_at

    length, value_length, _, key, value_at = node(0)
    fixed = struct.unpack_from("<13I", blob, value_at)
    info = {"key": key, "signature": fixed[0], "file_version": (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF),
            "product_version": (fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF),
            "flags_mask": fixed[6], "flags": fixed[7], "os": fixed[8], "type": fixed[9], "subtype": fixed[10],
            "strings": {}, "translations": []}

    def children(start, end):
        at = (start + 3) & ~3
        while at < end:
            child_length = struct.unpack_from("<H", blob, at)[0]
            if child_length == 0:
                return
            yield at, at + child_length
            at = (at + child_length + 3) & ~3

    for at, end in children(value_at + value_length, length):
        _, _, _, child_key, child_value = node(at)
        if child_key == "StringFileInfo":
            for table_at, table_end in children(child_value, end):
                _, _, _, table_key, strings_at = node(table_at)
                info["string_table"] = table_key
                for s_at, _ in children(strings_at, table_end):
                    _, s_len, _, s_key, s_value = node(s_at)
                    info["strings"][s_key] = blob[s_value:s_value + 2 * s_len].decode("utf-16-le").rstrip("\0")
        elif child_key == "VarFileInfo":
            for var_at, _ in children(child_value, end):
                _, v_len, _, _, v_value = node(var_at)
                for k in range(v_len // 4):
                    info["translations"].append(struct.unpack_from("<HH", blob, v_value + 4 * k))
    return info
