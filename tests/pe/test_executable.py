"""What the built StageMenu.exe carries: its kind, imports, manifest, version
record, icon, and the layout and pictures it embeds."""
import os
import pathlib
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

from harness.pe_file import PeFile, parse_version_info

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXE = pathlib.Path(os.environ.get("STAGEMENU_EXE", ROOT / "build/windows/StageMenu.exe"))
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


@pytest.fixture(scope="module")
def pe():
    return PeFile(EXE)


@pytest.fixture(scope="module")
def resources(pe):
    return pe.resources()


def only(entry):
    """The data of a resource that must exist in exactly one language."""
    assert len(entry) == 1, f"{len(entry)} languages"
    return next(iter(entry.values()))


def test_is_a_32bit_gui_program_with_aslr_and_dep(pe):
    assert pe.machine == 0x14C, "not i386"
    assert pe.magic == 0x10B, "not PE32"
    assert pe.subsystem == 2, "not the GUI subsystem"
    assert not pe.characteristics & 0x0001, "relocations stripped: ASLR cannot move it"


# Every flag, with whether it must be set and why.
DLL_CHARACTERISTICS = [
    (0x0020, "HIGH_ENTROPY_VA", False, "64-bit images only"),
    (0x0040, "DYNAMIC_BASE", True, "ASLR may load it anywhere"),
    (0x0080, "FORCE_INTEGRITY", False, "would refuse to load unsigned"),
    (0x0100, "NX_COMPAT", True, "data is never executed"),
    (0x0200, "NO_ISOLATION", False, "would ignore the manifest"),
    (0x0400, "NO_SEH", True, "no structured exception handler in the image"),
    (0x0800, "NO_BIND", False, "binding is harmless, and moot with ASLR"),
    (0x1000, "APPCONTAINER", False, "a desktop program"),
    (0x2000, "WDM_DRIVER", False, "not a driver"),
    (0x4000, "GUARD_CF", False, "mingw-w64 emits no Control Flow Guard tables for i686"),
    (0x8000, "TERMINAL_SERVER_AWARE", True, "it keeps no per-user files in the Windows folder"),
]


def test_every_dll_characteristics_flag_is_as_intended(pe):
    wrong = [f"{name} {'missing' if wanted else 'set'} ({why})" for bit, name, wanted, why in DLL_CHARACTERISTICS
             if bool(pe.dll_characteristics & bit) != wanted]
    assert not wrong, f"DllCharacteristics {pe.dll_characteristics:#06x}: {wrong}"
    assert not pe.dll_characteristics & 0x001F, "reserved bits set"


def test_base_relocations_are_there_for_aslr_to_apply(pe):
    # DYNAMIC_BASE without relocations loads at the preferred base every time.
    blocks = pe.relocations()
    assert blocks, "no base-relocation directory"
    highlow = sum(1 for _, entries in blocks for kind, _ in entries if kind == 3)
    assert highlow > 100, f"only {highlow} 32-bit relocations in {len(blocks)} blocks"
    assert {kind for _, entries in blocks for kind, _ in entries} <= {0, 3}, "relocation types other than HIGHLOW and padding"


def test_registers_no_structured_exception_handler_so_no_seh_is_true():
    # x86 code registers a handler by storing a new record's address at fs:[0].
    listing = subprocess.run(["i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn", str(EXE)], check=True,
                             capture_output=True, text=True).stdout
    stores = [line.strip() for line in listing.splitlines() if re.search(r"\bmov\w*\s+%\w+,%fs:0x0$", line)]
    assert not stores, stores


def test_heap_corruption_ends_the_process_from_vista_on(pe):
    # Subsystem version 6.0 turns on HeapEnableTerminationOnCorruption for a 32-bit
    # image; 6.0 is Vista's own version, so Vista and 7 still load it.
    assert pe.subsystem_version == (6, 0)


def test_stack_protector_is_linked_in(pe):
    # libssp's report of a smashed canary comes only with __stack_chk_fail, which the
    # linker keeps only when protected functions call it. (_FORTIFY_SOURCE leaves no
    # mark here: every copy's size was proven safe at compile time, so no checked
    # call remains; the build asserts that the headers honour it.)
    assert b"*** stack smashing detected ***" in pe.data, "no stack protector"


def test_is_within_its_size_budget():
    assert EXE.stat().st_size <= 600 * 1024, f"{EXE.stat().st_size} bytes"


def test_imports_only_system_dlls(pe):
    # advapi32: the stack protector's canary comes from CryptGenRandom.
    system = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "msvcrt.dll", "advapi32.dll"}
    assert {name.lower() for name in pe.imports} <= system, pe.imports


def test_manifest(resources):
    assert list(resources[RT_MANIFEST]) == [1]
    text = only(resources[RT_MANIFEST][1])
    assert text.startswith(b'<?xml version="1.0" encoding="UTF-8"')
    root = ET.fromstring(text)
    assert root.tag == ASM1 + "assembly" and root.get("manifestVersion") == "1.0"

    identity = root.find(f"{ASM1}dependency/{ASM1}dependentAssembly/{ASM1}assemblyIdentity")
    assert identity.attrib == {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                               "publicKeyToken": "6595b64144ccf1df", "language": "*", "processorArchitecture": "*"}

    level = root.find(f"{ASM3}trustInfo/{ASM3}security/{ASM3}requestedPrivileges/{ASM3}requestedExecutionLevel")
    assert level.attrib == {"level": "asInvoker", "uiAccess": "false"}

    settings = root.find(f"{ASM3}application/{ASM3}windowsSettings")
    assert settings.find(WS2005 + "dpiAware").text == "true/pm"
    assert settings.find(WS2016 + "dpiAwareness").text == "PerMonitorV2"

    ids = [e.get("Id") for e in root.findall(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS")]
    assert ids == ["{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
                   "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]  # 10 and 11


def test_version_record(resources):
    info = parse_version_info(only(resources[RT_VERSION][1]))
    assert info["key"] == "VS_VERSION_INFO"
    assert info["signature"] == 0xFEEF04BD
    assert info["file_version"] == (1, 0, 0, 0)
    assert info["product_version"] == (1, 0, 0, 0)
    assert (info["flags"], info["os"], info["type"]) == (0, 0x4, 0x1)
    assert info["string_table"] == "040904E4"
    assert info["translations"] == [(0x0409, 0x04E4)]
    assert info["strings"] == {"FileDescription": "StageMenu", "FileVersion": "1.0.0.0",
                               "ProductName": "StageMenu", "ProductVersion": "1.0.0.0"}


def test_icon_group_has_six_32bit_images_largest_first(resources):
    group = only(resources[RT_GROUP_ICON]["MAINICON"])
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 6)
    sizes = []
    for i in range(count):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side = width or 256
        assert (width, height) == (side % 256, side % 256)
        assert bits == 32, f"{side}x{side}: {bits} bits"
        image = only(resources[RT_ICON][icon_id])
        assert len(image) == size
        is_png = image[:8] == b"\x89PNG\r\n\x1a\n"
        assert is_png == (side == 256), f"{side}x{side}: PNG={is_png}"
        if not is_png:
            header_size, w, h, _, bit_count = struct.unpack_from("<IiiHH", image)
            assert (header_size, w, h, bit_count) == (40, side, 2 * side, 32)
        sizes.append(side)
    assert sizes == [256, 128, 64, 48, 32, 16]


def test_embeds_the_layout_and_every_picture_it_names(resources):
    rcdata = resources[RT_RCDATA]
    layout = (ROOT / "src/Unit1.layout").read_bytes()
    assert only(rcdata["TFORM1"]) == layout
    pictures = [f"Image{n}.jpg" for n in range(1, 15)]
    # String names are stored upper-cased; Windows finds them by the layout's name, ignoring case.
    assert sorted(rcdata) == sorted(["TFORM1"] + [name.upper() for name in pictures])
    for name in pictures:
        assert only(rcdata[name.upper()]) == (ROOT / "pictures" / name).read_bytes(), name
