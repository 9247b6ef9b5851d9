"""Device fonts as Flash Player on a Japanese Windows drew them, from Debian's Ume fonts,
which are drawn to the metrics of the Windows faces they stand for (docs/player.md, "Japanese device text").

Ruffle finds a device font by the exact full name in a font file's name table, and a movie
may spell a Windows face several ways (ＭＳ Ｐゴシック, MS Pゴシック, MS PGothic). So for
each name a movie uses, the player serves the Ume face under that very name: a copy whose
name table says so, made once with fontTools and kept in the cache folder."""
import hashlib
import os
import threading
import unicodedata
from pathlib import Path

UME = Path("/usr/share/fonts/truetype/horai-umefont")

# Windows face → the Ume face drawn to its metrics, and the spellings stage files use.
FACES = {
    "MS Gothic": ("ume-tgo4.ttf", ("ＭＳ ゴシック", "MS Gothic")),
    "MS PGothic": ("ume-pgo4.ttf", ("ＭＳ Ｐゴシック", "MS PGothic")),
    "MS UI Gothic": ("ume-ugo4.ttf", ("MS UI Gothic",)),
    "MS Mincho": ("ume-tmo3.ttf", ("ＭＳ 明朝", "MS Mincho")),
    "MS PMincho": ("ume-pmo3.ttf", ("ＭＳ Ｐ明朝", "MS PMincho")),
}

# Flash's generic device names (as Ruffle's defaultFonts keys) → the Windows face Flash
# Player drew them in on a Japanese Windows.
GENERICS = {
    "_sans": ("sans", "MS UI Gothic"),
    "_serif": ("serif", "MS PMincho"),
    "_typewriter": ("typewriter", "MS Gothic"),
    "_ゴシック": ("japaneseGothic", "MS UI Gothic"),
    "_等幅": ("japaneseGothicMono", "MS Gothic"),
    "_明朝": ("japaneseMincho", "MS PMincho"),
}


def _key(name: str) -> str:
    """ＭＳ Ｐゴシック, MS Pゴシック and ms pゴシック are one face: width and case folded."""
    return unicodedata.normalize("NFKC", name).casefold().replace(" ", "")


ALIASES = {_key(s): face for face, (_, spellings) in FACES.items() for s in (face, *spellings)}


def face_for(name: str) -> str | None:
    """The Windows face a movie's font name stands for, if it is one of the table's."""
    if name in GENERICS:
        return GENERICS[name][1]
    return ALIASES.get(_key(name))


class Library:
    """The renamed copies: made on first use, served from the cache folder afterwards."""

    def __init__(self, cache: Path):
        self.folder = cache / "fonts"
        self._lock = threading.Lock()
        self.files: dict[str, Path] = {}  # served name → file

    def file_for(self, face: str, name: str) -> str:
        """The served file name of `face` called `name`; the name changes when the source
        font does, so the browser may keep it for good."""
        source = UME / FACES[face][0]
        stat = source.stat()
        digest = hashlib.sha256(f"{name}\0{source}\0{stat.st_size}\0{stat.st_mtime_ns}".encode()).hexdigest()[:20]
        served = f"{digest}.ttf"
        with self._lock:
            path = self.folder / served
            if not path.exists():
                self._rename(source, name, path)
            self.files[served] = path
        return served

    @staticmethod
    def _rename(source: Path, name: str, out: Path):
        from fontTools.ttLib import TTFont  # only when a copy must be made
        font = TTFont(source, lazy=True)
        table = font["name"]
        table.names = [n for n in table.names if n.nameID not in (1, 3, 4, 6, 16, 17)]
        table.setName(name, 1, 3, 1, 0x409)
        table.setName(name, 4, 3, 1, 0x409)
        table.setName("Regular", 2, 3, 1, 0x409)
        ps = "".join(c for c in name if c.isascii() and c.isalnum()) or "StageFont"
        table.setName(ps, 6, 3, 1, 0x409)
        out.parent.mkdir(parents=True, exist_ok=True)
        tmp = out.with_suffix(f".{os.getpid()}.tmp")
        font.save(tmp)
        tmp.replace(out)

    def options_for(self, names: set[str], text: bool) -> dict:
        """Ruffle's fontSources and defaultFonts for a movie that names these fonts: each
        named Windows face under the movie's spelling, each generic name mapped to its
        face, and _sans for any movie with text (Ruffle's choice for a name it does not
        know). Each face costs the page about 0.1 s to load, so only these."""
        sources, defaults = [], {}
        for name in sorted(names | ({"_sans"} if text else set())):
            face = face_for(name)
            if face is None:
                continue
            if name in GENERICS:
                key = GENERICS[name][0]
                defaults[key] = [face]
                sources.append("/fonts/" + self.file_for(face, face))
            else:
                sources.append("/fonts/" + self.file_for(face, name))
        return {"fontSources": sorted(set(sources)), "defaultFonts": defaults}
