"""Checking a stage before it plays: what its window is to show, the stage with its fonts or
what keeps it from playing."""
import errno
import hashlib
import os
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

from . import failures, paths, saves, settings, swf
from .log import log


@dataclass
class Checked:
    """A stage to play (stage) or a failure to show (failure); for a stage, the folder the
    server is to serve it (root) and that folder's address (root_route), and the movie's
    bytes as they were checked (movie: its address, size and SHA-256), the only ones the
    server hands Ruffle for it."""
    stage: dict | None = None
    failure: dict | None = None
    root_route: str = ""
    root: Path | None = None
    movie: tuple[str, int, bytes] | None = None
    commands: dict = field(default_factory=dict)  # the fscommands its code names (swf.fscommands)
    page: dict = field(init=False)

    def __post_init__(self):
        self.page = {"stage": self.stage} if self.stage else {"failure": self.failure}


def check(windows_path: str, file: str | None, ruffle: Path, fonts) -> Checked:
    """Reads the stage's file: a stage with the fonts it names, or the failure that says why
    it cannot play (Ruffle missing, the file missing, unreadable or damaged)."""
    if not (ruffle / "ruffle.js").is_file():
        return Checked(failure=failures.with_reason(failures.RUFFLE_MISSING, str(ruffle)))
    if not file or not Path(file).is_file():
        return Checked(failure=failures.with_reason(not_a_file(windows_path), windows_path))
    path = Path(file)
    try:
        data = path.read_bytes()
        movie = swf.parse(data)
    except swf.Damaged as e:
        return Checked(failure=failures.with_reason(failures.DAMAGED, f"{windows_path}: {e}"))
    except OSError as e:  # there, but not to be read by this user (or the disk failed)
        return Checked(failure=failures.with_reason(failures.UNREADABLE, f"{windows_path}: {e.strerror}"))
    try:
        options = fonts.options_for(movie.fonts, movie.text)
    except Exception as e:  # a font that cannot be made: the stage still plays, in Ruffle's own font
        log.info(f"{windows_path}: fonts {sorted(movie.fonts)}: {e}")
        options = {}
    if movie.background:
        # Ruffle draws its default, white, until the movie's first frame has set its own: the
        # projector showed the movie's colour from the start.
        options["backgroundColor"] = movie.background
    route = paths.stage_route(windows_path)
    # Its relative addresses name files beside it, as the projector read them (Ruffle's
    # `base`; without it, they would be the page's).
    folder_route = route.rpartition("/")[0] + "/"
    options = {**options, "base": settings.ORIGIN + urllib.parse.quote(folder_route)}
    # What it saved before, from its files, held by the page before the movie starts.
    stage = {"url": urllib.parse.quote(route), "title": path.name, "options": options,
             "saves": saves.for_stage(windows_path), "reach": saves.reach(windows_path)}
    return Checked(stage=stage, movie=(route, len(data), hashlib.sha256(data).digest()), commands=movie.commands,
                   **served_root(windows_path, path))


def not_a_file(windows_path: str) -> dict:
    """Why a stage's path names no file to play: a folder there, a link in a loop, or nothing."""
    found = paths.entry(windows_path, settings.wine_prefix())
    if found is None:
        return failures.MISSING
    try:
        os.stat(found)
    except OSError as e:
        return failures.LOOP if e.errno == errno.ELOOP else failures.MISSING
    return failures.FOLDER if found.is_dir() else failures.MISSING


def served_root(windows_path: str, file: Path) -> dict:
    """What a stage may load from: a stage of the game the whole game folder (the stage
    folders are side by side in it), any other stage its own folder. The game folder is the
    one the stage was found in, as many parts up as the stage lies below it."""
    depth = paths.depth_within(windows_path, settings.GAME_FOLDER)
    if depth is None:
        return {"root_route": paths.stage_route(windows_path).rpartition("/")[0], "root": file.parent}
    return {"root_route": paths.stage_route(settings.GAME_FOLDER), "root": file.parents[depth - 1]}
