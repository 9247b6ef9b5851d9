"""The stages' saved objects as files: where each key's file is, which a stage may use, and
that a write is whole or not at all; the saves and the log are the user's alone."""
import base64
import errno
import json
import os
import stat
import urllib.parse

import pytest

from player import paths, saves, settings

GAME = settings.GAME_FOLDER
EIGHT = GAME + "\\もくもくナイトるぴ【８のだん】_files\\Tobi8.swf"
NINE = GAME + "\\もくもくナイトるぴ【９のだん】_files\\tobi9.swf"
HOST = settings.HOST


def own_key(windows_path: str, name: str) -> str:
    """What Ruffle names an object a movie gets without a local path: its address, then the name."""
    return f"{HOST}{urllib.parse.quote(paths.stage_route(windows_path))}/{name}"


@pytest.fixture(autouse=True)
def data_home(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    return tmp_path


EIGHT_FOLDERS = ["もくもくナイト", "もくもくナイト（ゲーム）.files", "もくもくナイトるぴ【８のだん】_files", "Tobi8.swf"]


@pytest.mark.parametrize("key, where", [
    (own_key(EIGHT, "progress"), [*EIGHT_FOLDERS, "progress.sol"]),    # the drive left out, the file's case kept
    (own_key(EIGHT, "#a/b"), [*EIGHT_FOLDERS, "#a", "b.sol"]),          # a name with a "/" in it
    (f"{HOST}//shared", ["shared.sol"]),                                # the local path "/"
    (f"{HOST}/stages/shared", ["shared.sol"]),
    (f"{HOST}/stages/c/もくもくナイト/common", [EIGHT_FOLDERS[0], "common.sol"]),  # a folder above, named plainly
    (f"{HOST}/STAGES/C/もくもくナイト/common", [EIGHT_FOLDERS[0], "common.sol"]),  # in another case
])
def test_each_key_has_its_file_as_flash_player_laid_it_out(key, where):
    assert saves.file_for(EIGHT, key) == saves.saves_dir().joinpath("localhost", *where)


@pytest.mark.parametrize("key", [
    own_key(NINE, "progress"),                                 # another stage's own object
    f"{HOST}/stages/c/もくもくナイト/もくもくナイト（ゲーム）.files/other/x",   # a folder beside its own
    f"other.host{urllib.parse.quote(paths.stage_route(EIGHT))}/progress",
    own_key(EIGHT, "#a/../../../x"), own_key(EIGHT, ".hidden"), own_key(EIGHT, ""), "no slash at all",
])
def test_a_stage_may_not_use_another_stages_objects_or_leave_its_folders(key):
    with pytest.raises(saves.SaveRefused):
        saves.file_for(EIGHT, key)


def test_a_stage_reads_back_its_own_objects_and_those_of_the_folders_above_and_no_others():
    saves.write(EIGHT, own_key(EIGHT, "progress"), b"TCSO eight")
    saves.write(EIGHT, own_key(EIGHT, "#a/b"), b"nested")
    saves.write(EIGHT, f"{HOST}//shared", b"for every stage")
    saves.write(NINE, own_key(NINE, "progress"), b"TCSO nine")
    eight, nine = saves.for_stage(EIGHT), saves.for_stage(NINE)
    assert eight[own_key(EIGHT, "progress")] == "VENTTyBlaWdodA=="  # base64, as Ruffle's storage holds it
    assert own_key(EIGHT, "#a/b") in eight
    assert {f"{HOST}//shared", f"{HOST}/stages/shared"} <= set(eight) & set(nine)
    assert own_key(NINE, "progress") not in eight and own_key(EIGHT, "progress") not in nine
    assert own_key(NINE, "progress") in nine


def test_the_saves_are_the_users_alone_whatever_the_umask():
    old = os.umask(0)
    try:
        saves.write(EIGHT, own_key(EIGHT, "progress"), b"x")
    finally:
        os.umask(old)
    file = saves.file_for(EIGHT, own_key(EIGHT, "progress"))
    assert stat.S_IMODE(file.stat().st_mode) == 0o600
    for folder in [file.parent, *file.parent.parents]:
        assert stat.S_IMODE(folder.stat().st_mode) == 0o700, folder
        if folder == saves.saves_dir():
            break


def test_a_write_that_fails_leaves_the_last_file_whole_and_says_why(monkeypatch):
    key = own_key(EIGHT, "progress")
    saves.write(EIGHT, key, b"the last good save")
    real_write = os.write

    def disk_full(fd, data):  # half written, then no room
        if len(data) > 4:
            return real_write(fd, bytes(data[:4]))
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    monkeypatch.setattr(os, "write", disk_full)
    with pytest.raises(saves.SaveFailed, match="No space left"):
        saves.write(EIGHT, key, b"a longer save that does not fit")
    file = saves.file_for(EIGHT, key)
    assert file.read_bytes() == b"the last good save"
    assert sorted(p.name for p in file.parent.iterdir()) == [file.name], "a partial file was left beside it"


def test_a_cleared_object_loses_its_file():
    key = own_key(EIGHT, "progress")
    saves.write(EIGHT, key, b"x")
    saves.remove(EIGHT, key)
    assert saves.for_stage(EIGHT) == {}


class Driver:
    def __init__(self):
        self.evaluated = []

    def evaluate(self, window, expression):
        self.evaluated.append((window.id, expression))


def test_what_a_page_sends_reaches_its_stages_file_and_what_fails_is_said_on_the_stage(monkeypatch):
    from player.reports import Reports
    from player.windows import Window
    driver = Driver()  # no browser: only what a page's report sets off
    reports = Reports(type("Session", (), {"driver": driver})(), None, type("Site", (), {"pages": {}})(), None)
    window = Window(3, spare=False)
    window.path = EIGHT
    send = lambda key, data: reports.save(window, json.dumps({"key": key, "data": data}))  # noqa: E731
    send(own_key(EIGHT, "progress"), base64.b64encode(b"TCSO").decode())
    send(own_key(NINE, "progress"), base64.b64encode(b"not its own").decode())
    send(own_key(EIGHT, "other"), "not base64!")
    assert saves.for_stage(EIGHT)[own_key(EIGHT, "progress")] == "VENTTw=="
    assert set(saves.for_stage(EIGHT).values()) == {"VENTTw=="}, "what was refused was kept"
    assert saves.for_stage(NINE) == {} and driver.evaluated == []
    send(own_key(EIGHT, "progress"), None)
    assert saves.for_stage(EIGHT) == {}

    def full(*_):
        raise saves.SaveFailed("No space left on device")
    monkeypatch.setattr(saves, "write", full)
    send(own_key(EIGHT, "progress"), base64.b64encode(b"TCSO").decode())
    ((ident, said),) = driver.evaluated
    assert ident == 3 and said.startswith("window.stageNotice?.(") and "No space left on device" in said


def test_the_players_log_and_its_folders_are_the_users_alone_whatever_the_umask(tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir(mode=0o755)
    monkeypatch.setenv("XDG_STATE_HOME", str(home / ".local" / "state"))
    old = os.umask(0)
    try:
        with settings.private_file(settings.state_dir() / "player.log", binary=False) as log:
            log.write("a line\n")
    finally:
        os.umask(old)
    mode = lambda p: stat.S_IMODE(p.stat().st_mode)  # noqa: E731
    assert mode(settings.state_dir() / "player.log") == 0o600
    assert mode(settings.state_dir()) == mode(settings.state_dir().parent) == 0o700  # .../stagemenu/player
    assert mode(home / ".local" / "state") == 0o777, "a folder not the player's was changed"
    assert mode(home) == 0o755


def test_saves_from_windows_are_imported_from_any_random_folder_and_a_newer_one_here_stays(tmp_path):
    from testfiles.sol import sol
    windows = tmp_path / "AppData" / "Roaming" / "Macromedia" / "Flash Player" / "#SharedObjects"
    eight = ["localhost", *EIGHT_FOLDERS]

    def copied(random: str, parts: list[str], data: bytes, age: float) -> object:
        file = windows.joinpath(random, *parts)
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_bytes(data)
        os.utime(file, (1e9 - age, 1e9 - age))
        return file
    copied("ABC12345", [*eight, "progress.sol"], sol("progress", {"stage": 8, "older": True}), age=100)
    newest = sol("progress", {"stage": 8, "cleared": True, "name": "るぴ", "scores": [3, 5]})
    copied("XYZ98765", [*eight, "progress.sol"], newest, age=10)
    copied("XYZ98765", [*eight, "damaged.sol"], b"not a saved object", age=10)
    copied("XYZ98765", ["localhost", "another game", "game.swf", "x.sol"], sol("x", {}), age=10)
    nine = NINE.split("\\")[1:]
    saves.write(NINE, own_key(NINE, "progress"), sol("progress", {"stage": 9, "here": True}))  # newer than the copy
    copied("XYZ98765", ["localhost", *nine, "progress.sol"], sol("progress", {"stage": 9}), age=10)

    told = saves.import_from(tmp_path)  # a folder far above #SharedObjects
    assert saves.for_stage(EIGHT)[own_key(EIGHT, "progress")] == base64.b64encode(newest).decode()
    assert b"here" in base64.b64decode(saves.for_stage(NINE)[own_key(NINE, "progress")])
    kinds = sorted(line.split(":")[0] for line in told)
    assert kinds == ["imported", "imported", "kept the newer one here", "not a saved object, left out"], told
    assert not saves.saves_dir().joinpath("localhost", "another game").exists()


def test_the_browsers_own_saves_are_made_files_once_and_none_is_overwritten():
    saves.write(NINE, own_key(NINE, "progress"), b"already a file")
    held = {own_key(EIGHT, "progress"): "VENTTw==", own_key(NINE, "progress"): "b2xkZXI=",
            f"{HOST}//shared": "c2hhcmVk", "not the player's": "eA==", own_key(EIGHT, "bad"): "not base64!"}
    assert sorted(saves.carry(held)) == sorted([own_key(EIGHT, "progress"), f"{HOST}//shared"])
    assert saves.for_stage(EIGHT)[own_key(EIGHT, "progress")] == "VENTTw=="
    assert saves.for_stage(EIGHT)[f"{HOST}//shared"] == "c2hhcmVk"
    assert base64.b64decode(saves.for_stage(NINE)[own_key(NINE, "progress")]) == b"already a file"
    assert saves.carried()


def test_what_a_stages_keys_begin_with_admits_its_own_and_those_above_and_no_others():
    def reached(key):  # as the page reads the stage's reach
        return any(key.startswith(start) and ("/" not in key[len(start):] or key[len(start)] == "#")
                   for start in saves.reach(EIGHT))
    for key in [own_key(EIGHT, "progress"), own_key(EIGHT, "#a/b"), f"{HOST}//shared", f"{HOST}/stages/shared",
                f"{HOST}/stages/c/もくもくナイト/common"]:
        assert reached(key), key
    for key in [own_key(NINE, "progress"), f"{HOST}/stages/c/もくもくナイト/other/x"]:
        assert not reached(key), key
