"""What the stages save (their SharedObjects), kept as Flash Player kept it: one .sol file for
each object, under localhost/ and the stage's path without its drive, then the object's name,
in the user's own data folder, private to the user. The page holds a stage's objects while it
plays (Ruffle's storage, handed the file's bytes); each write it makes comes here and is on
disk, whole, before the next.

An object's key is what Ruffle names it: the player's host, the object's local path (the
movie's address, or a folder above it that the movie named), then its name ("#" before a
name with a "/" in it). A stage may use the objects of its own address and of the folders
above it, as Flash Player allowed a local movie; none of another stage's."""
import base64
import os
import threading
import time
import urllib.parse
from pathlib import Path

from . import paths, settings

SUFFIX = ".sol"
FOLDER_MODE, FILE_MODE = 0o700, 0o600
_writing = threading.Lock()  # one write at a time: each has its own file beside the object's


class SaveRefused(Exception):
    """A key the stage may not use (another stage's object, or a name no file can have)."""


class SaveFailed(Exception):
    """A save that could not be written; its words say why (the disk full, no right to)."""


def saves_dir() -> Path:
    return settings.data_dir() / "saves"


def split_key(key: str) -> tuple[list[str], list[str]] | None:
    """A key's local path and name, each as its parts (unquoted); None if it is not one of
    the player's keys."""
    host, slash, rest = key.partition("/")
    if host != settings.HOST or not slash:
        return None
    rest = "/" + rest
    if rest.startswith("//"):                 # the local path "/"
        local, name = "", rest[2:]
    elif "/#" in rest:                        # a name with a "/" in it
        local, _, name = rest.partition("/#")
        name = "#" + name
    else:
        local, _, name = rest.rpartition("/")
    local_parts = [urllib.parse.unquote(p) for p in local.split("/") if p]
    name_parts = name.split("/")
    return local_parts, name_parts


def _routes(windows_path: str) -> tuple[list[str], list[str]]:
    """The stage's address as parts ("stages", the drive, then its parts as the address has
    them) and its Windows parts without the drive, as the file system names them."""
    route = [p for p in paths.stage_route(windows_path).split("/") if p]
    _, parts = paths.windows_parts(windows_path) or ("", [])
    return route, parts


def _plain(part: str) -> bool:
    return bool(part) and not part.startswith(".") and "\\" not in part and "\0" not in part


def file_for(windows_path: str, key: str) -> Path:
    """The file of an object the stage at windows_path may use, below saves_dir(): its local
    path must be its own address or a folder above it."""
    split = split_key(key)
    if split is None:
        raise SaveRefused(f"not a saved object's name: {key}")
    local, name = split
    route, parts = _routes(windows_path)
    if len(local) > len(route) or [p.casefold() for p in local] != route[:len(local)]:
        raise SaveRefused(f"another stage's object: {key}")
    if not all(_plain(p) for p in name):
        raise SaveRefused(f"a name no file can have: {key}")
    folders = parts[:max(0, len(local) - 2)]  # "stages" and the drive are the root, as the drive was
    return saves_dir().joinpath("localhost", *folders, *name[:-1], name[-1] + SUFFIX)


def _locals(route: list[str], depth: int) -> set[str]:
    """The local paths a movie may give for the folder `depth` parts below the drive on its
    way, as its address spells them and plainly."""
    locals_ = {"/" + "/".join(route[:2 + depth]), "/" + urllib.parse.quote("/".join(route[:2 + depth]))}
    return locals_ | {"/", "/stages"} if depth == 0 else locals_


def reach(windows_path: str) -> list[str]:
    """What the keys of the objects the stage may use begin with, each followed by the
    object's name (no "/" in it, unless it begins with "#")."""
    route, parts = _routes(windows_path)
    return sorted({f"{settings.HOST}{local}/" for depth in range(len(parts) + 1) for local in _locals(route, depth)})


def for_stage(windows_path: str) -> dict[str, str]:
    """The objects the stage at windows_path may use, each under the keys a movie may name it
    by, as base64 (what Ruffle's storage holds)."""
    found = {}
    route, parts = _routes(windows_path)
    folder = saves_dir() / "localhost"
    for depth in range(len(parts) + 1):  # the folders on the stage's way, found as Windows finds them
        if depth:
            match = paths.find_below(folder, [parts[depth - 1]])
            if match is None or not match.is_dir():
                break
            folder = match
        for file in _objects_in(folder, top=True):
            try:
                data = base64.b64encode(file.read_bytes()).decode()
            except OSError:
                continue  # not readable: the stage starts without it, as with none
            name = file.relative_to(folder).as_posix()[:-len(SUFFIX)]
            for local in _locals(route, depth):
                found[f"{settings.HOST}{local}/{name}"] = data
    return found


def _objects_in(folder: Path, top: bool) -> list[Path]:
    """The .sol files of a folder, and of its "#" folders (names with a "/")."""
    try:
        entries = list(folder.iterdir())
    except OSError:
        return []
    found = [e for e in entries if e.name.endswith(SUFFIX) and e.is_file()]
    for e in entries:
        if e.is_dir() and (e.name.startswith("#") if top else True):
            found += _objects_in(e, top=False)
    return found


def private_folder(folder: Path):
    """Makes folder and those above it up to the saves' own, each for the user alone."""
    base = saves_dir()
    for f in [*reversed(folder.relative_to(base.parent).parents[:-1]), folder.relative_to(base.parent)]:
        path = base.parent / f
        path.mkdir(mode=FOLDER_MODE, exist_ok=True)
        os.chmod(path, FOLDER_MODE)  # whatever the umask made it


def write(windows_path: str, key: str, data: bytes):
    """Writes an object's file whole, or leaves the last one as it was: a file beside it,
    flushed to the disk, then put in its place, and the folder flushed."""
    _write(file_for(windows_path, key), data)


def _write(file: Path, data: bytes):
    with _writing:
        _write_unlocked(file, file.with_name(f".{file.name}.tmp"), data)


def _write_unlocked(file: Path, temporary: Path, data: bytes):
    try:
        settings.private(settings.data_dir())
        private_folder(file.parent)
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, FILE_MODE)
        try:
            os.fchmod(fd, FILE_MODE)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, file)
        folder = os.open(file.parent, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder)
        finally:
            os.close(folder)
    except OSError as e:
        try:
            temporary.unlink(missing_ok=True)
        except OSError:
            pass
        raise SaveFailed(os.strerror(e.errno) if e.errno else str(e)) from e


def remove(windows_path: str, key: str):
    """An object the stage cleared (SharedObject.clear): its file goes."""
    file = file_for(windows_path, key)
    try:
        file.unlink(missing_ok=True)
    except OSError as e:
        raise SaveFailed(os.strerror(e.errno) if e.errno else str(e)) from e


def import_from(folder: Path) -> list[str]:
    """The game's saves from a copy of a Windows user's Flash Player objects (#SharedObjects,
    or any folder above it): every .sol below localhost and the game folder, whatever the
    random folder is called, made this user's saves; where one here is newer, it is kept.
    What became of each file, one line each."""
    game = (paths.windows_parts(settings.GAME_FOLDER) or ("", []))[1]
    found, ours = [], saves_dir().resolve()
    for top, folders, _ in os.walk(folder):
        if Path(top).resolve() == ours.parent:
            folders[:] = [f for f in folders if f != ours.name]  # the saves here are no copy
        for name in folders:
            if paths.same_name(name, "localhost"):
                below = paths.find_below(Path(top) / name, game)
                if below is not None and below.is_dir():
                    found += [f for f in below.rglob("*" + SUFFIX) if f.is_file()]
    told = []
    for source in sorted(found, key=lambda f: f.stat().st_mtime):  # the newest copy last, so it stays
        relative = source.relative_to(next(p for p in source.parents if paths.same_name(p.name, "localhost")))
        target = saves_dir().joinpath("localhost", *relative.parts)
        data = source.read_bytes()
        if data[6:10] != b"TCSO":
            told.append(f"not a saved object, left out: {source}")
        elif target.exists() and target.stat().st_mtime > source.stat().st_mtime:
            told.append(f"kept the newer one here: {relative} "
                        f"(here {_when(target)}, {_when(source)} in {source.parent})")
        else:
            _write(target, data)
            os.utime(target, (source.stat().st_atime, source.stat().st_mtime))
            told.append(f"imported: {relative}")
    return told


def _when(file: Path) -> str:
    return time.strftime("%Y-%m-%d %H:%M", time.localtime(file.stat().st_mtime))


CARRIED = ".carried-from-the-browser"  # marks the saves the browser's own storage held, brought over


def carried() -> bool:
    return (saves_dir() / CARRIED).exists()


def carry(objects: dict[str, str]) -> list[str]:
    """The objects the browser's own storage held before the saves were files (key → base64),
    each made a file where it has none yet, once for good; the keys carried."""
    done = []
    for key, data in objects.items():
        split = split_key(key)
        if split is None:
            continue
        local = split[0]
        drive = local[1] if len(local) > 1 else "c"
        stage = f"{drive}:\\" + "\\".join(local[2:])  # a path whose address is the object's local path
        try:
            file = file_for(stage, key)
            if not file.exists():
                _write(file, base64.b64decode(data, validate=True))
                done.append(key)
        except (SaveRefused, ValueError):
            continue
    settings.private(saves_dir())
    (saves_dir() / CARRIED).touch()
    return done
