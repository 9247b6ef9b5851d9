"""The build refuses damaged resources: the layout check and the picture check
stop with a message that names the file and the problem."""
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LAYOUT = ROOT / "src" / "Unit1.layout"
LAYOUT_CHECK = os.environ.get("LAYOUT_CHECK", str(ROOT / "build/host/layout_check"))


def check_layout(path, pictures=ROOT / "pictures"):
    return subprocess.run([LAYOUT_CHECK, str(path), str(pictures)], capture_output=True, text=True)


def test_the_real_layout_passes():
    result = check_layout(LAYOUT)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("old,new,message", [
    ("ClientWidth = 1223", "ClientWidth = 12x3", "line 9: ClientWidth: bad number"),
    ('Picture = "Image9.jpg"', 'Picture = "Image99.jpg"', "Image9: picture Image99.jpg not found"),
    ("OnClick = Image10Click", "OnClick = Image10Clik", "Image10: OnClick: the form has no handler Image10Clik"),
    ("object Label23: TLabel", "object Label23: TButton", "Label23: unknown component kind TButton"),
    ("object Label23: TLabel", "object Label22: TLabel", "Label22: the name is used twice"),
    ("    Font.Color = clWhite\n", "    Font.Colour = clWhite\n", "unknown property Font.Colour for TLabel"),
])
def test_a_damaged_layout_fails_naming_file_line_and_component(tmp_path, old, new, message):
    text = LAYOUT.read_text(encoding="utf-8")
    assert old in text
    damaged = tmp_path / "Unit1.layout"
    damaged.write_text(text.replace(old, new, 1), encoding="utf-8")
    result = check_layout(damaged)
    assert result.returncode == 1
    assert result.stderr.startswith(f"{damaged}: "), result.stderr
    assert message in result.stderr, result.stderr


def test_a_damaged_picture_fails_the_layout_check_too(tmp_path):
    pictures = tmp_path / "pictures"
    shutil.copytree(ROOT / "pictures", pictures, ignore=shutil.ignore_patterns("src", "*.py", "*.sh"))
    data = (pictures / "Image4.jpg").read_bytes()
    (pictures / "Image4.jpg").write_bytes(data[: len(data) // 2])
    result = check_layout(LAYOUT, pictures)
    assert result.returncode == 1
    assert "Image4: picture Image4.jpg: " in result.stderr, result.stderr
