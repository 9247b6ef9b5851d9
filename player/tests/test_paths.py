"""Windows paths from Wine's shell, found in the prefix as Wine finds them."""
import os

import pytest

from player import paths


@pytest.fixture
def prefix(tmp_path):
    """A prefix whose c: is drive_c, with a game folder in it."""
    drive = tmp_path / "prefix" / "drive_c"
    stage = drive / "もくもくナイト" / "もくもくナイト（ゲーム）.files" / "Stage 8_files"
    stage.mkdir(parents=True)
    (stage / "Tobi8.swf").write_bytes(b"FWS")
    (drive / "outside.swf").write_bytes(b"FWS")
    (tmp_path / "prefix" / "dosdevices").mkdir()
    os.symlink("../drive_c", tmp_path / "prefix" / "dosdevices" / "c:")
    return tmp_path / "prefix"


@pytest.mark.parametrize("windows_path, found", [
    ("c:\\もくもくナイト\\もくもくナイト（ゲーム）.files\\Stage 8_files\\Tobi8.swf", True),
    ("C:\\もくもくナイト\\もくもくナイト（ゲーム）.FILES\\stage 8_FILES\\tobi8.SWF", True),  # case as Windows
    ("C:/もくもくナイト/もくもくナイト（ゲーム）.files/Stage 8_files/Tobi8.swf", True),
    ("C:\\もくもくナイト\\\\もくもくナイト（ゲーム）.files\\Stage 8_files\\Tobi8.swf", True),
    ("C:\\もくもくナイト\\もくもくナイト（ゲーム）.files\\Stage 8_files", False),  # a folder
    ("C:\\もくもくナイト\\もくもくナイト（ゲーム）.files\\Stage 8_files\\..\\..\\..\\outside.swf", False),
    ("C:\\もくもくナイト\\.\\もくもくナイト（ゲーム）.files\\Stage 8_files\\Tobi8.swf", False),
    ("C:\\gone\\Tobi8.swf", False),
    ("D:\\outside.swf", False),      # no such drive
    ("\\\\server\\share\\a.swf", False), ("Tobi8.swf", False), ("", False), ("CC:\\outside.swf", False),
])
def test_a_windows_path_names_the_file_wine_would_open(prefix, windows_path, found):
    got = paths.unix_path(windows_path, prefix)
    if found:
        assert got is not None and got.name == "Tobi8.swf" and got.is_file()
    else:
        assert got is None


def test_a_stage_keeps_one_address_however_its_path_is_spelled():
    spellings = ["C:\\Game\\Stage1\\Tobi1.swf", "c:\\GAME\\stage1\\TOBI1.SWF", "C:/Game/Stage1/Tobi1.swf",
                 "C:\\Game\\\\Stage1\\Tobi1.swf"]
    assert {paths.stage_route(s) for s in spellings} == {"/stages/c/game/stage1/tobi1.swf"}
