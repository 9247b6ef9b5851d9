"""What of the player's environment the browser gets when it runs as its own account (the
player run by root): nothing that leads into root's session but the way to its sound."""
import pwd

from player import browser, settings

ROOTS = {"XDG_RUNTIME_DIR": "/run/user/0", "XDG_CONFIG_HOME": "/root/.config", "XAUTHORITY": "/root/.Xauthority",
         "PULSE_SERVER": "unix:/run/user/0/pulse/native", "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/user/0/bus",
         "IBUS_ADDRESS": "unix:abstract=/root/.cache/ibus/dbus-x",
         "HOME": "/root", "USER": "root", "LOGNAME": "root"}


def test_the_browsers_own_account_gets_its_home_and_its_sound_and_nothing_of_roots_session(monkeypatch):
    account = pwd.struct_passwd(("stagemenu-player", "x", 999, 995, "", "/var/lib/stagemenu-player", "/bin/false"))
    monkeypatch.setattr(settings, "browser_account", lambda: account)
    for name, value in {**ROOTS, "DISPLAY": ":5", "LANG": "ja_JP.UTF-8"}.items():
        monkeypatch.setenv(name, value)
    env = browser.environment({"PULSE_SERVER": "unix:/run/stagemenu-audio-1-x/native"})
    assert {k: env[k] for k in ("HOME", "USER", "LOGNAME", "PULSE_SERVER", "DISPLAY", "LANG")} == {
        "HOME": "/var/lib/stagemenu-player", "USER": "stagemenu-player", "LOGNAME": "stagemenu-player",
        "PULSE_SERVER": "unix:/run/stagemenu-audio-1-x/native", "DISPLAY": ":5", "LANG": "ja_JP.UTF-8"}
    leaked = {k: v for k, v in env.items() if v in ROOTS.values() or k.startswith("XDG_")}
    assert not leaked, leaked


def test_the_users_own_browser_keeps_the_users_session(monkeypatch):
    monkeypatch.setattr(settings, "browser_account", lambda: None)
    monkeypatch.setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus")
    assert browser.environment({})["DBUS_SESSION_BUS_ADDRESS"] == "unix:path=/run/user/1000/bus"
