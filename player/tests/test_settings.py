"""The player's fixed names that must be the program's: the game folder StageMenu.exe opens
stages in is written once in the program (src/Unit1.cpp); the player's copy and run.sh's link
into the prefix are checked against it, not trusted."""
import re
from pathlib import Path

from player import settings

REPO = Path(__file__).resolve().parents[2]


def programs_game_folder() -> str:
    source = (REPO / "src" / "Unit1.cpp").read_text(encoding="utf-8")
    literal = re.search(r'LFilePath1 = u"((?:[^"\\]|\\.)*)"', source).group(1)
    return literal.replace("\\\\", "\\")


def test_the_player_serves_the_game_folder_the_program_opens_stages_in():
    assert settings.GAME_FOLDER == programs_game_folder()


def test_run_sh_links_the_game_into_the_folder_the_program_opens_stages_in():
    run_sh = (REPO / "scripts" / "run.sh").read_text(encoding="utf-8")
    linked = re.search(r'local base="\$prefix/drive_c/([^"]+)"', run_sh).group(1)
    assert "c:\\" + linked.replace("/", "\\") == programs_game_folder()


def test_the_account_setup_makes_for_the_browser_is_the_one_the_player_runs_it_as():
    setup = (REPO / "scripts" / "setup.sh").read_text(encoding="utf-8")
    made = re.findall(r"useradd [^\n]*? (\S+) \|\|", setup)
    assert made == [settings.BROWSER_ACCOUNT]
