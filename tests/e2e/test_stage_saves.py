"""What a stage saves, as Flash Player kept it: a .sol file of the user's own for each object,
on disk as the stage flushes it, so that a player killed or told to end at once keeps it; a
save that cannot be written is said over the stage, which plays on, and the last file stays
whole; saves from Windows imported are what the stage reads. The stages are launched as
Wine's shell launches them (StageMenu itself is not needed)."""
import os
import signal
import stat
import subprocess
import time

import pytest

import harness
from harness.stage_player import SAVE, SQUARE_MIDDLE, TIMEOUT, alive, player_log
from testfiles import swf_movies
from testfiles.sol import sol

SESSIONS = [dict(lang="ja_JP.UTF-8")]
# Where Flash Player kept the save movie's object: localhost, the stage's path without its
# drive, then the object's name.
STAGE_PARTS = [p for p in (harness.BASE_FOLDER + harness.STAGES[SAVE]).split("\\")[1:] if p]


def save_file(p):
    return p.xdg["XDG_DATA_HOME"].joinpath("stagemenu", "player", "saves", "localhost", *STAGE_PARTS,
                                            "progress.sol")


def plays(p, colour) -> dict:
    """The save movie launched, until it shows colour: red once it has saved (nothing was
    there), green when it read back what was saved."""
    record = p.launch(SAVE)
    p.showing(record, {SQUARE_MIDDLE: colour})
    return record


def player_processes(p, record) -> list[int]:
    """The player's processes of this module: the service, its browser and every launcher."""
    return [int(e.name) for e in os.scandir("/proc") if e.name.isdigit() and p.ours(int(e.name))] + \
        [record["chromium_pid"]]


@pytest.fixture
def player(game):
    save_file(game).unlink(missing_ok=True)
    yield game
    for record in game.records():
        game.end(record)
    game.wait_service_gone()


def test_a_flushed_save_is_the_users_own_file_where_flash_player_kept_it(player):
    p = player
    p.end(plays(p, swf_movies.FIRST_TIME))
    file = save_file(p)
    data = file.read_bytes()
    assert data[:2] == b"\x00\xbf" and data[6:10] == b"TCSO" and b"progress" in data and b"saved" in data, data
    assert stat.S_IMODE(file.stat().st_mode) == 0o600
    saves = p.xdg["XDG_DATA_HOME"] / "stagemenu" / "player" / "saves"
    for folder in [file.parent, *file.parent.parents]:
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder
        if folder == saves:
            break
    p.end(plays(p, swf_movies.SAVED_SEEN))


@pytest.mark.parametrize("how", [signal.SIGKILL, signal.SIGTERM], ids=["killed", "told to end"])
def test_a_save_is_kept_when_the_whole_player_ends_just_after_the_flush(player, how):
    """Ended 0.1 s after the stage showed that it had flushed, as a crash, a power cut (killed)
    or a logout or shut-down (SIGTERM to every process of the player) ends it."""
    p = player
    kept, ended = 0, []
    for _ in range(20 if how == signal.SIGKILL else 5):
        save_file(p).unlink(missing_ok=True)
        record = plays(p, swf_movies.FIRST_TIME)
        time.sleep(0.1)
        told = time.monotonic()
        for pid in player_processes(p, record):
            try:
                os.kill(pid, how)
            except ProcessLookupError:
                pass
        harness.poll("the player to end", lambda: not alive(record["service_pid"]) and
                     not alive(record["chromium_pid"]), TIMEOUT)
        ended.append(time.monotonic() - told)
        p.wait_service_gone()
        kept += save_file(p).exists()
    print(f"\n{signal.Signals(how).name}: the player ended in {max(ended):.2f} s at most; {kept} saves kept")
    assert kept == (20 if how == signal.SIGKILL else 5), f"{kept} saves kept"
    assert how == signal.SIGKILL or max(ended) <= 2.0, f"told to end, the player took {max(ended):.2f} s"
    p.end(plays(p, swf_movies.SAVED_SEEN))


@pytest.mark.skipif(os.geteuid() != 0, reason="a small file system of its own needs root to mount")
def test_a_save_the_disk_has_no_room_for_is_said_over_the_stage_and_the_last_file_stays_whole(player):
    p = player
    file = save_file(p)
    saves = p.xdg["XDG_DATA_HOME"] / "stagemenu" / "player" / "saves"
    old = sol("progress", {"note": "from before"})  # no "saved": the movie saves again
    file.parent.mkdir(parents=True, exist_ok=True)
    saves.chmod(0o700)
    file.write_bytes(old)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", str(file.parent)], check=True)
    try:
        file.write_bytes(old)
        filler = os.open(file.parent / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
        try:  # every block taken
            while os.write(filler, b"\0" * 512):
                pass
        except OSError:
            pass
        finally:
            os.close(filler)
        logged = len(player_log(p))
        record = plays(p, swf_movies.FIRST_TIME)  # it plays on
        try:
            harness.poll("the log's word that the save was not kept",
                         lambda: "the stage's progress was not saved" in player_log(p)[logged:], TIMEOUT)

            def notice():  # white words on the black band over the stage's bottom
                window = p.window(record)[0][0]
                shot = p.s.screenshot().crop((window[0], window[1] + window[3] * 3 // 4,
                                              window[0] + window[2], window[1] + window[3]))
                return shot.convert("L").point(lambda v: 255 if v > 235 else 0).getbbox()
            harness.poll("the notice over the stage", notice, TIMEOUT)
            p.showing(record, {SQUARE_MIDDLE: swf_movies.FIRST_TIME})
        finally:
            p.end(record)
        assert file.read_bytes() == old, "the last good file was changed"
        assert sorted(f.name for f in file.parent.iterdir()) == ["filler", "progress.sol"]
    finally:
        subprocess.run(["umount", str(file.parent)], check=True)


def test_a_save_brought_from_windows_is_what_the_stage_reads(player, tmp_path):
    p = player
    windows = tmp_path / "Flash Player" / "#SharedObjects" / "8QWERTY2" / "localhost"
    copied = windows.joinpath(*STAGE_PARTS, "progress.sol")
    copied.parent.mkdir(parents=True)
    copied.write_bytes(sol("progress", {"saved": 1, "name": "るぴ", "scores": [3, 5], "best": {"time": 41.5},
                                        "cleared": True}))
    env = {**p.s.env, **{k: str(v) for k, v in p.xdg.items()}}
    done = subprocess.run([str(harness.REPO / "scripts" / "run.sh"), "--import-saves", str(tmp_path)], env=env,
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("imported: ") and "progress.sol" in done.stdout, done.stdout
    p.end(plays(p, swf_movies.SAVED_SEEN))
