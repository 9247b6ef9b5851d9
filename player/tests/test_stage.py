"""Checking a stage before it plays: the stage with its fonts, or what keeps it from playing."""
import json
import os
import subprocess
import sys

import pytest

from player import failures, fonts, settings, stage
from testfiles import make_swf, swf_movies

GAME = settings.GAME_FOLDER


def test_each_launch_gets_its_stage_or_what_keeps_it_from_playing(tmp_path):
    ruffle = tmp_path / "ruffle"
    ruffle.mkdir()
    (ruffle / "ruffle.js").write_text("")
    library = fonts.Library(tmp_path / "cache")
    (tmp_path / "s").mkdir()
    good, damaged, unreadable = (tmp_path / "s" / name for name in ("Tobi1.swf", "bad.swf", "locked.swf"))
    good.write_bytes(swf_movies.text_movie(["ＭＳ Ｐゴシック"]))
    damaged.write_bytes(make_swf.movie()[:40])
    unreadable.mkdir()  # a name that is there but no file: as missing

    checked = stage.check("C:\\S\\Tobi1.swf", str(good), ruffle, library)
    assert checked.failure is None and checked.page == {"stage": checked.stage}
    assert (checked.stage["url"], checked.stage["title"]) == ("/stages/c/s/tobi1.swf", "Tobi1.swf")
    assert (checked.root_route, checked.root) == ("/stages/c/s", good.parent)
    assert checked.stage["options"]["base"] == "http://stagemenu.localhost/stages/c/s/"
    assert checked.stage["options"]["defaultFonts"] == {"sans": ["MS UI Gothic"]}
    assert len(checked.stage["options"]["fontSources"]) == 2
    # drawn from the start, not Ruffle's white until the first frame has run
    assert checked.stage["options"]["backgroundColor"] == "#%02x%02x%02x" % swf_movies.TEXT_BACKGROUND

    cases = [("C:\\S\\gone.swf", None, ruffle, failures.MISSING, "C:\\S\\gone.swf"),
             ("C:\\S\\locked.swf", str(unreadable), ruffle, failures.MISSING, "C:\\S\\locked.swf"),
             ("C:\\S\\bad.swf", str(damaged), ruffle, failures.DAMAGED, "cut short"),
             ("C:\\S\\Tobi1.swf", str(good), tmp_path / "no-ruffle", failures.RUFFLE_MISSING, "no-ruffle")]
    for path, file, where, failure, why in cases:
        checked = stage.check(path, file, where, library)
        assert checked.stage is None and checked.page == {"failure": checked.failure}
        assert (checked.failure["ja"], checked.failure["en"]) == (failure["ja"], failure["en"]), path
        assert why in checked.failure["why"], (path, checked.failure["why"])


@pytest.mark.parametrize("windows_path, below, root_route, up", [
    # A stage of the game may load from the whole game folder, found as many parts up as the
    # stage lies below it, however the path is spelled.
    (GAME + "\\もくもくナイトるぴ【８のだん】_files\\tobi8.swf", ["Stage 8", "tobi8.swf"],
     "/stages/c/もくもくナイト/もくもくナイト（ゲーム）.files", 2),
    (GAME.upper() + "\\A\\B\\x.swf", ["A", "B", "x.swf"], "/stages/c/もくもくナイト/もくもくナイト（ゲーム）.files", 3),
    (GAME.replace("\\", "/") + "/x.swf", ["x.swf"], "/stages/c/もくもくナイト/もくもくナイト（ゲーム）.files", 1),
    # Any other stage, its own folder only: one beside the game folder, or above it.
    ("C:\\もくもくナイト\\other.files\\x.swf", ["x.swf"], "/stages/c/もくもくナイト/other.files", 1),
    ("C:\\もくもくナイト\\x.swf", ["x.swf"], "/stages/c/もくもくナイト", 1),
    ("D:\\もくもくナイト\\もくもくナイト（ゲーム）.files\\x.swf", ["x.swf"],
     "/stages/d/もくもくナイト/もくもくナイト（ゲーム）.files", 1),
])
def test_a_stage_of_the_game_may_load_the_whole_game_folder_any_other_its_own(tmp_path, windows_path, below,
                                                                                root_route, up):
    file = tmp_path.joinpath("found", *below)
    served = stage.served_root(windows_path, file)
    assert served == {"root_route": root_route, "root": file.parents[up - 1]}


def test_a_stage_its_user_may_not_read_says_so_not_that_it_is_missing(tmp_path):
    """Checked as a user the file's mode shuts out: root reads every file, so as root the
    check runs without the capabilities that let it (still root, still able to reach the
    checkout wherever it is)."""
    ruffle = tmp_path / "ruffle"
    ruffle.mkdir()
    (ruffle / "ruffle.js").write_text("")
    locked = tmp_path / "locked.swf"
    locked.write_bytes(make_swf.movie())
    locked.chmod(0)
    caps = "-dac_override,-dac_read_search"
    as_user = ["setpriv", f"--inh-caps={caps}", f"--bounding-set={caps}"] if os.geteuid() == 0 else []
    script = ("import json, sys; from pathlib import Path; from player import stage; "
              "c = stage.check('C:\\S\\locked.swf', sys.argv[1], Path(sys.argv[2]), None); print(json.dumps(c.failure))")
    done = subprocess.run([*as_user, sys.executable, "-c", script, str(locked), str(ruffle)], capture_output=True,
                          text=True, cwd=settings.REPO, timeout=60)
    failure = json.loads(done.stdout or "null")
    assert failure and (failure["ja"], failure["en"]) == (failures.UNREADABLE["ja"], failures.UNREADABLE["en"]), done
    assert "C:\\S\\locked.swf" in failure["why"] and "ermission denied" in failure["why"]


def test_a_path_that_names_a_folder_or_a_link_in_a_loop_says_so_not_that_it_is_missing(tmp_path, monkeypatch):
    ruffle = tmp_path / "ruffle"
    ruffle.mkdir()
    (ruffle / "ruffle.js").write_text("")
    drive = tmp_path / "drive"
    (drive / "S" / "folder.swf").mkdir(parents=True)
    (drive / "S" / "loop.swf").symlink_to(drive / "S" / "round.swf")
    (drive / "S" / "round.swf").symlink_to(drive / "S" / "loop.swf")
    (tmp_path / "prefix" / "dosdevices").mkdir(parents=True)
    (tmp_path / "prefix" / "dosdevices" / "c:").symlink_to(drive)
    monkeypatch.setenv("WINEPREFIX", str(tmp_path / "prefix"))
    for name, failure in [("folder.swf", failures.FOLDER), ("LOOP.swf", failures.LOOP), ("gone.swf", failures.MISSING)]:
        checked = stage.check(f"C:\\S\\{name}", None, ruffle, None)
        assert checked.failure["en"] == failure["en"], name
