"""The browser's profile folder: the user's own, or, for the browser's own account (the player
started as root), one of that account's for each of root's data folders, and the profiles of
folders that are gone removed."""
import json
import os
import re
import shutil
from pathlib import Path

from . import settings
from .log import log


def prepare() -> Path:
    """The browser profile's folder; for the browser's own account, that account's and its alone."""
    profile = settings.profile_dir()
    account = settings.browser_account()
    if account is None:
        settings.private(settings.data_dir())  # the profile is in it
    profile.mkdir(parents=True, exist_ok=True)
    if account is not None:
        for folder in (profile.parent, profile):
            os.chown(folder, account.pw_uid, account.pw_gid)
            folder.chmod(0o700)
        settings.data_dir().mkdir(mode=0o700, parents=True, exist_ok=True)  # what the profile is kept for
        forget_orphans(profile)
    return profile


# The browser's account keeps one profile for each of root's data folders (settings.profile_dir):
# root-side, which folder each is for, so that the profile of a folder that is gone (its saved
# progress gone with it, as a user's own profile goes with the folder) goes too.
OWNERS = ".owners.json"
PROFILE_NAME = re.compile(r"^[0-9a-f]{16}$")


def forget_orphans(profile: Path):
    """Notes whose profile `profile` is, and removes the profiles of data folders that are gone."""
    owners_file = profile.parent / OWNERS
    owners = read_owners(owners_file)
    owners[profile.name] = str(settings.data_dir())
    for name, folder in list(owners.items()):
        if name != profile.name and (not PROFILE_NAME.match(name) or not Path(folder).is_dir()):
            del owners[name]
            orphan = profile.parent / name
            if PROFILE_NAME.match(name) and orphan.is_dir() and not orphan.is_symlink():
                shutil.rmtree(orphan, ignore_errors=True)
                log.info(f"removed the browser profile of {folder}, which is gone")
    written = owners_file.with_name(f"{OWNERS}.{os.getpid()}")
    try:
        with open(os.open(written, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600), "w") as f:
            json.dump(owners, f)
        os.replace(written, owners_file)
    except OSError as e:
        log.info(f"could not note whose browser profile {profile} is: {e}")


def read_owners(owners_file: Path) -> dict:
    """Root's list, if it is root's: the browser's account may replace anything in its own folder."""
    try:
        with open(os.open(owners_file, os.O_RDONLY | os.O_NOFOLLOW)) as f:
            if os.fstat(f.fileno()).st_uid != os.geteuid():
                return {}
            owners = json.load(f)
    except (OSError, ValueError):
        return {}
    return {str(k): str(v) for k, v in owners.items()} if isinstance(owners, dict) else {}
