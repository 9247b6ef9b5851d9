"""An executable whose embedded layout or picture got damaged after the build
says so once and exits with code 1: no crash, no hang, no blank window."""
import pytest

import harness

PICTURES = harness.REPO / "pictures"


def damaged_copy(program, tmp_path, old: bytes, new: bytes):
    data = program.read_bytes()
    assert data.count(old) == 1, "the bytes to damage are not found exactly once"
    copy = tmp_path / "StageMenu.exe"
    copy.write_bytes(data.replace(old, new))
    return copy


def layout_damage():
    return b"ClientWidth = 1223", b"ClientWidth = 12x3", "line 9: ClientWidth: bad number"


def picture_damage():
    jpeg = (PICTURES / "Image11.jpg").read_bytes()
    middle = jpeg[len(jpeg) // 2: len(jpeg) // 2 + 64]
    return middle, b"\xff\xd9" * 32, "Image11: picture Image11.jpg: "


@pytest.mark.parametrize("damage", [layout_damage, picture_damage], ids=["layout", "picture"])
def test_a_damaged_resource_shows_one_error_and_exits_1(session, program, tmp_path, damage):
    old, new, detail = damage()
    exe = damaged_copy(program, tmp_path, old, new)
    app = session.start(exe, title="StageMenu")
    box = session.wait_box()
    assert box["caption"] == "StageMenu"
    assert box["text"].startswith("画面を作成できませんでした。"), box["text"]
    assert detail in box["text"], box["text"]
    assert box["icon"] == "hand"
    assert session.windows("Form1") == [], "a window was shown anyway"
    # The reason also reaches a debugger; Wine logs the A form of OutputDebugString.
    told = [s for s in app.debug_output() if s.startswith("StageMenu: ")]
    assert len(told) == 1 and detail in told[0], f"Wine's debugger output: {told}"
    session.press_ok(box)
    assert app.wait_exit() == 1
