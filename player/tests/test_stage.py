"""Checking a stage before it plays: the stage with its fonts, or what keeps it from playing."""
from harness import make_swf, swf_movies
from player import failures, fonts, stage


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
