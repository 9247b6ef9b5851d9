"""The browser's own account keeps a profile for each of root's data folders: the profile of a
folder that is gone goes too, at the next start; no other is touched, whatever the account
puts in its folder."""
import json
import os
import pwd

import pytest

from player import profiles, settings


@pytest.fixture
def account_home(monkeypatch, tmp_path):
    """A stand-in for the browser's account, its home in tmp_path, owned by the test's own user."""
    home = tmp_path / "account"
    home.mkdir()
    account = pwd.struct_passwd(("stagemenu-player", "x", os.getuid(), os.getgid(), "", str(home), "/bin/false"))
    monkeypatch.setattr(settings, "browser_account", lambda: account)
    return home


def start_as(monkeypatch, data_home):
    monkeypatch.setenv("XDG_DATA_HOME", str(data_home))
    profile = profiles.prepare()
    (profile / "Default").mkdir(exist_ok=True)
    return profile


def test_the_profile_of_a_data_folder_that_is_gone_goes_at_the_next_start(monkeypatch, tmp_path, account_home):
    kept_home, gone_home, later_home = (tmp_path / n for n in ("kept", "gone", "later"))
    kept, gone = start_as(monkeypatch, kept_home), start_as(monkeypatch, gone_home)
    stranger = account_home / "profiles" / "0123456789abcdef"  # a profile nobody noted: not ours to judge
    stranger.mkdir()
    (gone_home / "stagemenu" / "player").rmdir()
    later = start_as(monkeypatch, later_home)
    assert kept.is_dir() and later.is_dir() and stranger.is_dir()
    assert not gone.exists()
    owners = json.loads((account_home / "profiles" / profiles.OWNERS).read_text())
    assert owners == {kept.name: str(kept_home / "stagemenu" / "player"),
                      later.name: str(later_home / "stagemenu" / "player")}


@pytest.mark.parametrize("by_the_account, planted", [(False, {"../../victim": "/nonexistent"}),
                                                     (True, {"0123456789abcdef": "/nonexistent"})],
                         ids=["a name that is not a profile's", "a list the account wrote"])
def test_a_list_that_names_what_is_not_a_gone_folders_profile_removes_nothing(monkeypatch, tmp_path, account_home,
                                                                              by_the_account, planted):
    victim = tmp_path / "victim"
    victim.mkdir()
    listed = account_home / "profiles" / "0123456789abcdef"
    listed.mkdir(parents=True)
    owners = account_home / "profiles" / profiles.OWNERS
    owners.write_text(json.dumps(planted))
    if by_the_account:
        if os.geteuid() != 0:
            pytest.skip("as a user, the account is the user: the list is the user's own")
        os.chown(owners, 65534, 65534)
    start_as(monkeypatch, tmp_path / "data")
    assert victim.is_dir() and listed.is_dir()
