"""Checking a stage before it plays: what its window is to show, the stage with its fonts or
what keeps it from playing."""
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

from . import failures, paths, swf
from .log import log


@dataclass
class Checked:
    """A stage to play (stage) or a failure to show (failure); for a stage, the folder its
    address stands for, which the server is to serve."""
    stage: dict | None = None
    failure: dict | None = None
    route: str = ""
    folder: Path | None = None
    page: dict = field(init=False)

    def __post_init__(self):
        self.page = {"stage": self.stage} if self.stage else {"failure": self.failure}


def check(windows_path: str, file: str | None, ruffle: Path, fonts) -> Checked:
    """Reads the stage's file: a stage with the fonts it names, or the failure that says why
    it cannot play (Ruffle missing, the file missing, unreadable or damaged)."""
    if not (ruffle / "ruffle.js").is_file():
        return Checked(failure=failures.with_reason(failures.RUFFLE_MISSING, str(ruffle)))
    if not file or not Path(file).is_file():
        return Checked(failure=failures.with_reason(failures.MISSING, windows_path))
    path = Path(file)
    try:
        names, text = swf.read(path)
    except swf.Damaged as e:
        return Checked(failure=failures.with_reason(failures.DAMAGED, f"{windows_path}: {e}"))
    except OSError as e:
        return Checked(failure=failures.with_reason(failures.MISSING, f"{windows_path}: {e.strerror}"))
    try:
        options = fonts.options_for(names, text)
    except Exception as e:  # a font that cannot be made: the stage still plays, in Ruffle's own font
        log.info(f"{windows_path}: fonts {sorted(names)}: {e}")
        options = {}
    route = paths.stage_route(windows_path)
    stage = {"url": urllib.parse.quote(route), "title": path.name, "options": options}
    return Checked(stage=stage, route=route, folder=path.parent)
