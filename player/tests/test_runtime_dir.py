"""Where the service's socket and lock are: a folder of the user's own, the same for every
launch, whoever made a folder under its name first."""
import os

import pytest

from player import settings


def test_the_services_folder_is_one_of_its_users_own_even_where_another_account_took_the_first_name(
        tmp_path, monkeypatch):
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    monkeypatch.setattr(settings, "SHARED_TMP", str(tmp_path))
    first = tmp_path / f"stagemenu-{os.getuid()}"
    first.mkdir(mode=0o755)  # not private: as another account's would be to this user (root could chown it)
    first.chmod(0o755)
    (tmp_path / f"stagemenu-{os.getuid()}.1").symlink_to(tmp_path)  # nor is a link, wherever it leads
    assert settings.runtime_dir() == tmp_path / f"stagemenu-{os.getuid()}.2"
    assert settings.runtime_dir() == tmp_path / f"stagemenu-{os.getuid()}.2", "not the same at every launch"
    for n in range(3, settings.RUNTIME_TRIES):
        (tmp_path / f"stagemenu-{os.getuid()}.{n}").mkdir(mode=0o777)
    (tmp_path / f"stagemenu-{os.getuid()}.2").chmod(0o777)
    with pytest.raises(PermissionError, match="belong to another account"):
        settings.runtime_dir()
