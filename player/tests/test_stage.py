"""Checking a stage before it plays: the stage with its fonts, or what keeps it from playing."""
import json
import os
import subprocess
import sys

import make_swf
import swf_movies

from player import failures, fonts, settings, stage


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
    assert (checked.route, checked.folder) == ("/stages/c/s/tobi1.swf", good.parent)
    assert checked.stage["options"]["defaultFonts"] == {"sans": ["MS UI Gothic"]}
    assert len(checked.stage["options"]["fontSources"]) == 2

    cases = [("C:\\S\\gone.swf", None, ruffle, failures.MISSING, "C:\\S\\gone.swf"),
             ("C:\\S\\locked.swf", str(unreadable), ruffle, failures.MISSING, "C:\\S\\locked.swf"),
             ("C:\\S\\bad.swf", str(damaged), ruffle, failures.DAMAGED, "cut short"),
             ("C:\\S\\Tobi1.swf", str(good), tmp_path / "no-ruffle", failures.RUFFLE_MISSING, "no-ruffle")]
    for path, file, where, failure, why in cases:
        checked = stage.check(path, file, where, library)
        assert checked.stage is None and checked.page == {"failure": checked.failure}
        assert (checked.failure["ja"], checked.failure["en"]) == (failure["ja"], failure["en"]), path
        assert why in checked.failure["why"], (path, checked.failure["why"])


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
