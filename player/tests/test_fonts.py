"""The Japanese device fonts: each Windows name to its face, served under the movie's spelling."""
import pytest

from player import fonts


@pytest.mark.parametrize("name, face", [
    ("ＭＳ ゴシック", "MS Gothic"), ("MS ゴシック", "MS Gothic"), ("MS Gothic", "MS Gothic"), ("ms gothic", "MS Gothic"),
    ("ＭＳ Ｐゴシック", "MS PGothic"), ("MS Pゴシック", "MS PGothic"), ("MS PGothic", "MS PGothic"),
    ("MS UI Gothic", "MS UI Gothic"),
    ("ＭＳ 明朝", "MS Mincho"), ("MS 明朝", "MS Mincho"), ("MS Mincho", "MS Mincho"),
    ("ＭＳ Ｐ明朝", "MS PMincho"), ("MS P明朝", "MS PMincho"), ("MS PMincho", "MS PMincho"),
    ("_sans", "MS UI Gothic"), ("_serif", "MS PMincho"), ("_typewriter", "MS Gothic"),
    ("_ゴシック", "MS UI Gothic"), ("_等幅", "MS Gothic"), ("_明朝", "MS PMincho"),
    ("Arial", None), ("メイリオ", None),
])
def test_each_windows_name_maps_to_its_face(name, face):
    assert fonts.face_for(name) == face


def test_a_named_face_is_served_under_the_movies_spelling_and_generics_by_their_face(tmp_path):
    from fontTools.ttLib import TTFont
    library = fonts.Library(tmp_path)
    options = library.options_for({"ＭＳ Ｐゴシック", "_明朝", "Arial"}, text=True)
    assert options["defaultFonts"] == {"japaneseMincho": ["MS PMincho"], "sans": ["MS UI Gothic"]}
    served = {TTFont(library.files[source.rpartition("/")[2]])["name"].getDebugName(4)
              for source in options["fontSources"]}
    assert served == {"ＭＳ Ｐゴシック", "MS PMincho", "MS UI Gothic"}
    assert library.options_for(set(), text=False) == {"fontSources": [], "defaultFonts": {}}
