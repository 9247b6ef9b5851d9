"""A start-up that runs out of memory or crashes says so once, in the same box as
a damaged resource, tells a debugger why, and exits with code 1: no abort, no
crash dialog, no silent exit. Driven with the product built with faults on demand
(StageMenu_faults.exe, beside the product)."""
import re

import pytest

import harness
from harness.pe_file import PeFile


@pytest.fixture
def failing_program(program):
    exe = program.with_name("StageMenu_faults.exe")
    if not exe.is_file():
        pytest.fail(f"no {exe.name} beside {program}: build the windows preset's tests")
    return exe


# What Wine makes of the fault's null store depends on how its i386 code runs. Natively,
# the kernel's signal frame says "page fault" and Wine raises an access violation,
# C0000005. Under qemu-user the frame's trap number is -1: Wine logs "Got unexpected trap
# -1" and raises an illegal instruction, C000001D, at the same address. Both were seen
# with a probe that stores to, reads from address 0 and runs ud2, run natively and under
# scripts/under-qemu.sh: C0000005, C0000005, C000001D natively; C000001D all three emulated.
# The report must give the code the path delivers, and nothing else.
NULL_STORE_CODE = {False: "C0000005", True: "C000001D"}
QEMU_TRAP_LOG = "err:seh:segv_handler Got unexpected trap -1"


def crash_reason() -> str:
    return rf"exception {NULL_STORE_CODE[harness.i386_emulated()]} at ([0-9A-F]{{8}})"


# Both faults happen while the program's own static objects are made, before
# wWinMain: the report must be in place from the first moment. Allocation 1 is the
# first the program makes.
FAULTS = {
    "out of memory": ("STAGEMENU_FAIL_ALLOCATION", "1", lambda: r"out of memory"),
    "access violation": ("STAGEMENU_CRASH", "1", crash_reason),
}


def is_null_store(exe, address: int) -> bool:
    """True when the instruction at address (as loaded at the image's own base, where Wine
    puts it) is in the code section and stores to address 0: `mov ds:0, eax` or
    `mov dword ptr ds:0, imm32`."""
    pe = PeFile(exe)
    rva = address - pe.image_base
    text = [(va, size, ptr) for name, va, size, ptr in pe.sections if name == ".text"]
    if not text or not text[0][0] <= rva < text[0][0] + text[0][1]:
        return False
    code = pe.data[pe.offset(rva):pe.offset(rva) + 6]
    return code[:5] == b"\xa3\0\0\0\0" or code[:6] == b"\xc7\x05\0\0\0\0"


@pytest.mark.parametrize("fault", FAULTS)
def test_a_start_up_that_cannot_go_on_shows_the_box_once_and_exits_1(session, failing_program, monkeypatch, fault):
    variable, value, reason_for = FAULTS[fault]
    reason = reason_for()
    monkeypatch.setenv(variable, value)
    app = session.start(failing_program, title="StageMenu")
    box = session.wait_box()
    assert box["caption"] == "StageMenu" and box["icon"] == "hand", box
    said = re.fullmatch("画面を作成できませんでした。\n\n" + reason, box["text"])
    assert said, f"the box says {box['text']!r}; expected {reason!r} on this path"
    assert session.windows("Form1") == [], "a window was shown anyway"
    told = [s for s in app.debug_output() if s.startswith("StageMenu: ")]
    assert len(told) == 1 and re.fullmatch(f"StageMenu: {reason}\\\\n", told[0]), f"Wine's debugger output: {told}"
    if said.groups():
        address = int(said.group(1), 16)
        assert is_null_store(failing_program, address), f"{address:08X} is not the fault's null store"
        if harness.i386_emulated():
            assert QEMU_TRAP_LOG in app.log_since_start(), "C000001D without qemu-user's trap -1 in Wine's log"
    session.press_ok(box)
    assert app.wait_exit() == 1
