"""scripts/run.sh as a user starts it (launcher_desk.UserDesktop): under every kind of locale a user may
have, each of the thirteen stages opens in scripts/swf-player, registered by run.sh itself; the
game folder is the one remembered from an earlier --game; nothing is installed and no password
asked for; only StageMenu is built; and a second run.sh starts while a stage and the first
window are open. One StageMenu start per locale and two for the second run; the locale choice
itself, and setup.sh as a user who is not root, are also checked without Wine."""
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import harness
from launcher_desk import PRIVILEGED, click, remember

# A locale that no Debian machine here generates: the launcher must fall back from it.
LACKING = "xh_ZA.UTF-8"
# LANG as the user has it (None: unset) → the locale Wine must run with.
LOCALES = [
    (None, "C.UTF-8"),
    ("C", "C.UTF-8"),
    ("POSIX", "C.UTF-8"),
    ("C.UTF-8", "C.UTF-8"),
    ("en_US.UTF-8", "en_US.UTF-8"),
    ("ja_JP.UTF-8", "ja_JP.UTF-8"),
    (LACKING, "C.UTF-8"),
]


def cmdline(pid: int) -> bytes:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def installed_locales() -> set[str]:
    return set(subprocess.run(["locale", "-a"], capture_output=True, text=True, check=True).stdout.split())


def test_the_locale_cases_are_what_they_say():
    have = installed_locales()
    assert "ja_JP.utf8" in have and "en_US.utf8" in have, f"scripts/setup.sh generates both; have {sorted(have)}"
    assert LACKING.replace("UTF-8", "utf8") not in have


@pytest.mark.parametrize("lang, wine_lang", LOCALES, ids=[str(lang) for lang, _ in LOCALES])
def test_every_stage_opens_under_the_users_locale(desk, lang, wine_lang):
    # The first case gives the game folder on the command line; the others find it remembered.
    first = (lang, wine_lang) == LOCALES[0]
    remember(desk, None if first else desk.game)
    started = time.monotonic()
    run = desk.run_sh(lang, *(["--game", str(desk.game)] if first else []))
    window = run.wait_window()
    shown = time.monotonic() - started
    try:
        # The player is asked to get ready for as long as this StageMenu runs (the pid is Wine's
        # process for it), once its window shows.
        def ready():
            return [r for r in desk.prepared() if b"StageMenu.exe" in cmdline(r["while_pid"])]
        asked = harness.poll("run.sh to have the player made ready", ready, harness.default_timeout())
        assert len(asked) == 1, asked
        envs = desk.wine_environments("StageMenu.exe")
        wine_locales = [(e.get("LANG"), e.get("LC_ALL")) for e in envs]
        for count, picture in enumerate(harness.STAGES, 1):
            click(window, picture, desk.display)
            # A player starts, or the error box shows (and, being modal, would take later clicks).
            harness.poll(f"a player or a box after the click on {picture}",
                         lambda: len(desk.players()) >= count or desk.probe(), harness.default_timeout("i686"), 0.1)
            boxes = desk.probe()
            assert not boxes, f"the click on {picture} gave {[(b['caption'], b['text']) for b in boxes]}; Wine ran with (LANG, LC_ALL) {wine_locales}"
        assert envs and all(locales == (wine_lang, wine_lang) for locales in wine_locales), wine_locales
        records = desk.players()
        assert sorted(r["path"] for r in records) == \
            sorted(harness.BASE_FOLDER + stage for stage in harness.STAGES.values())
        for r in records:
            relative = [p for p in r["path"][len(harness.BASE_FOLDER):].split("\\") if p]
            assert Path(r["file"]).resolve() == desk.game.joinpath(*relative).resolve(), r
    finally:
        code = run.end()
    print(f"\nLANG={lang}: run.sh to the window {shown:.1f} s, then 13 clicks and players in "
          f"{time.monotonic() - started - shown:.1f} s")
    assert code == 0, run.output()
    assert not desk.calls.exists(), desk.calls.read_text()
    # Only StageMenu.exe and what it is made from are built, not the tests' builds.
    assert "Built target StageMenu\n" in run.output() and "bench_" not in run.output() and \
        "StageMenu_faults" not in run.output(), run.output()
    if first:
        assert (desk.config / "stagemenu" / "game-folder").read_text() == f"{desk.game}\n"


def test_a_second_run_starts_at_once_while_a_stage_and_the_first_window_are_open(desk):
    remember(desk, desk.game)
    first = desk.run_sh("C.UTF-8")
    window = first.wait_window()
    second = None
    try:
        click(window, "Image10", desk.display)
        harness.poll("the stage's player", desk.players, harness.default_timeout("i686"))
        started = time.monotonic()
        second = desk.run_sh("C.UTF-8")
        second.wait_window(count=2)
        print(f"\nthe second run.sh to its window: {time.monotonic() - started:.1f} s")
        assert "waiting" not in second.output(), second.output()
    finally:
        codes = [run.end() for run in (second, first) if run is not None]
    assert codes == [0, 0][:len(codes)]


# The user's locale variables → the locale Wine gets; checked without Wine, against the machine's
# installed locales (C.utf8, en_US.utf8 and ja_JP.utf8 among them, from scripts/setup.sh).
LOCALE_CHOICES = [
    ({}, "C.UTF-8"),
    ({"LANG": "C"}, "C.UTF-8"),
    ({"LANG": "POSIX"}, "C.UTF-8"),
    ({"LANG": "C.UTF-8"}, "C.UTF-8"),
    ({"LANG": "C.utf8"}, "C.utf8"),
    ({"LANG": "ja_JP.UTF-8"}, "ja_JP.UTF-8"),
    ({"LANG": "ja_JP.utf8"}, "ja_JP.utf8"),
    ({"LANG": "ja_JP"}, "C.UTF-8"),             # no codeset: the language's own, EUC-JP
    ({"LANG": "ja_JP.eucJP"}, "C.UTF-8"),       # installed as UTF-8 only, and not UTF-8 anyway
    ({"LANG": LACKING}, "C.UTF-8"),
    ({"LANG": "en_US.UTF-8@euro"}, "C.UTF-8"),  # a modifier the machine lacks
    ({"LANG": "ja_JP.UTF-8", "LC_ALL": "C"}, "C.UTF-8"),
    ({"LANG": "C", "LC_ALL": "ja_JP.UTF-8"}, "ja_JP.UTF-8"),
    ({"LANG": "C", "LC_CTYPE": "en_US.UTF-8"}, "en_US.UTF-8"),
    ({"LANG": "en_US.UTF-8", "LC_CTYPE": "POSIX"}, "C.UTF-8"),
    ({"LANG": "ja_JP.UTF-8", "LC_MESSAGES": "C"}, "ja_JP.UTF-8"),  # messages do not name files
]


def test_the_locale_wine_gets_for_each_setting_of_the_users():
    got = []
    for variables, _ in LOCALE_CHOICES:
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
        out = subprocess.run(["bash", "-c", '. "$1"; utf8_locale', "-", str(harness.REPO / "scripts" / "launcher.sh")],
                             env={**env, **variables}, capture_output=True, text=True, check=True)
        got.append((variables, out.stdout.strip()))
    assert got == [(variables, wanted) for variables, wanted in LOCALE_CHOICES]


@pytest.mark.parametrize("mode", [["--run"], []], ids=["for run.sh", "for the tests"])
def test_setup_with_everything_in_place_asks_no_user_for_a_password(tmp_path_factory, mode):
    """As a user who is not root: sudo would ask for a password."""
    stubs = Path(tempfile.mkdtemp(prefix="stagemenu-stubs-"))
    try:
        stubs.chmod(0o755)
        calls = stubs / "calls.log"
        for tool in PRIVILEGED:
            (stubs / tool).write_text(f'#!/bin/sh\necho "{tool} $*" >>"{calls}"\nexit 1\n')
            (stubs / tool).chmod(0o755)
        calls.touch()
        calls.chmod(0o666)
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.geteuid() == 0 else []
        env = {"PATH": f"{stubs}:/usr/bin:/bin", "HOME": str(stubs), "LANG": "C.UTF-8"}
        done = subprocess.run([*as_user, "bash", str(harness.REPO / "scripts" / "setup.sh"), *mode], env=env,
                              capture_output=True, text=True, timeout=120)
        assert (done.returncode, done.stdout.strip(), calls.read_text()) == (0, "setup: done", ""), done.stderr
    finally:
        shutil.rmtree(stubs)
