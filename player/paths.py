"""Windows paths as Wine's shell hands them over, and the files they name: Windows matches
each part of a path without regard to case, and so does the player."""
import os
from pathlib import Path


def same_name(a: str, b: str) -> bool:
    """Whether two names are one as Windows matches them (case aside)."""
    return a.casefold() == b.casefold()


def find_below(folder: Path, parts: list[str]) -> Path | None:
    """The entry that `parts` name below `folder`, each part matched as Windows matches it
    (an exact name first, then one that differs only in case); None if there is none, or if
    a part is empty, "." or ".." (nothing leads out of the folder by name)."""
    path = folder
    for part in parts:
        if part in ("", ".", ".."):
            return None
        if not (path / part).exists():
            try:
                match = sorted(e for e in os.listdir(path) if same_name(e, part))
            except OSError:
                return None
            if not match:
                return None
            part = match[0]
        path = path / part
    return path


def windows_parts(windows_path: str) -> tuple[str, list[str]] | None:
    """A drive path's drive letter and its parts; None for anything else."""
    drive, sep, rest = windows_path.partition(":")
    if not sep or len(drive) != 1 or not drive.isalpha():
        return None
    return drive.lower(), [p for p in rest.replace("/", "\\").split("\\") if p]


def entry(windows_path: str, prefix: Path) -> Path | None:
    """What a Windows path names in the Wine prefix, found as Wine finds it: the drive through
    dosdevices, then each part; a file, a folder, a link that leads nowhere. None if nothing."""
    split = windows_parts(windows_path)
    if split is None:
        return None
    drive, parts = split
    return find_below(prefix / "dosdevices" / f"{drive}:", parts)


def unix_path(windows_path: str, prefix: Path) -> Path | None:
    """The file a Windows path names in the Wine prefix; None if it names no file."""
    path = entry(windows_path, prefix)
    return path if path is not None and path.is_file() else None


def stage_route(windows_path: str) -> str:
    """The stage's address on the player's origin, the same at every launch: Ruffle keys a
    movie's saved objects by its address as Flash Player keyed them by its file, so each
    stage keeps its own."""
    drive, parts = windows_parts(windows_path) or ("", [])
    return "/stages/" + "/".join([drive, *(p.casefold() for p in parts)])


def depth_within(windows_path: str, folder: str) -> int | None:
    """How many parts of windows_path lie below the Windows folder `folder` (matched as
    Windows matches names); None if it is not inside it."""
    path, outer = windows_parts(windows_path), windows_parts(folder)
    if path is None or outer is None or path[0] != outer[0] or len(path[1]) <= len(outer[1]):
        return None
    if any(part in (".", "..") for part in path[1]):
        return None
    if not all(same_name(a, b) for a, b in zip(path[1], outer[1])):
        return None
    return len(path[1]) - len(outer[1])


def route_parts(route: str) -> list[str]:
    """An address's parts, split at either of Windows' separators, as Windows splits a path."""
    return [p for p in route.replace("\\", "/").split("/") if p]
