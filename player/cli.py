"""The player's command line (python3 -m player, or scripts/swf-player as Wine's shell
starts it):

    player 'C:\\path\\to\\stage.swf'        play a stage
    player --prepare [--while-pid PID]   start the player in advance, with a window ready
                                         off-screen (for as long as PID lives)
    player --service [--prepare] [--while-pid PID]
                                         run the service itself (the launcher starts it)
    player --import-saves DIR            make the .sol files of the game's stages in DIR (a
                                         copy of a Windows user's Flash Player #SharedObjects,
                                         or a folder above it) this user's saves
Environment:
    STAGEMENU_PLAYER_LOG  if set, a JSON line per start is appended there: the path given,
                          the file played, the launcher's and Chromium's process ids
    STAGEMENU_CHROMIUM    the browser (default /usr/bin/chromium)
    STAGEMENU_RUFFLE      Ruffle's web build (default third_party/ruffle in the checkout)"""
import argparse
import sys
from pathlib import Path

from . import failures, launcher, settings
from .log import log, open_log


def parse(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="swf-player", description="Plays a Flash stage in a window of its own.")
    parser.add_argument("stage", nargs="?", help="the stage's Windows path, as Wine's shell gives it")
    parser.add_argument("--prepare", action="store_true", help="get a window ready in advance")
    parser.add_argument("--while-pid", type=int, metavar="PID", help="stay ready while this process lives")
    parser.add_argument("--service", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--import-saves", metavar="DIR", help="import the game's saves from Windows")
    args = parser.parse_args(argv)
    if args.import_saves is not None:
        if args.stage is not None or args.prepare or args.service or args.while_pid:
            parser.error("--import-saves goes alone")
        return args
    if args.stage is not None and (args.prepare or args.service or args.while_pid):
        parser.error("a stage is played alone: no --prepare, --service or --while-pid with it")
    if args.stage is None and not (args.prepare or args.service):
        parser.error("give one stage, or --prepare")
    return args


def main(argv: list[str]) -> int:
    launcher.restore_address_randomisation(argv)
    args = parse(argv)
    open_log()
    if args.import_saves is not None:
        return import_saves(Path(args.import_saves))
    try:
        if args.service:
            from . import service  # the service's modules: not needed to hand a stage over
            service.main(prepared=args.prepare, keeper=args.while_pid)
            return 0
        if args.prepare:
            launcher.prepare(args.while_pid)
            return 0
        return launcher.play(args.stage)
    except PermissionError as e:  # no private folder for the service's socket
        if args.stage is None:
            log.info(f"the player cannot start: {e}")
            print(f"swf-player: {e}", file=sys.stderr)
            return 1
        return launcher.fail_without_browser(failures.with_reason(failures.NO_FOLDER, str(e)),
                                             f"{args.stage}: the player cannot start: {e}", str(e))


def import_saves(folder: Path) -> int:
    from . import saves
    if not folder.is_dir():
        print(f"swf-player: no folder {folder}", file=sys.stderr)
        return 2
    told = saves.import_from(folder)
    for line in told:
        print(line)
    if not told:
        print(f"swf-player: no saves of the game's stages in {folder} (localhost{settings.GAME_FOLDER[2:]})",
              file=sys.stderr)
        return 1
    return 0
