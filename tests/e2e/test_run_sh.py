"""scripts/run.sh as a user starts it (user_desktop.UserDesktop): under every kind of locale a user may
have, each of the thirteen stages opens in scripts/swf-player, registered by run.sh itself; the
game folder is the one remembered from an earlier --game; nothing is installed and no password
asked for; a second run.sh starts while a stage and the first window are open; a start where
nothing changed says only what it opened, with a display and without; a failing step says
which and why. One StageMenu start per locale, two for the second run and two without a
display; the locale choice, setup.sh as a user who is not root and with a package missing, each
failing step, and what is built when (in a copy of the checkout, with Wine's start stood in
for) are checked without starting StageMenu."""
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from PIL import Image

import harness
from harness import layout_model
from user_desktop import PRIVILEGED, RUN_SH, click, game_line, remember, setting_up_line, stand_ins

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
    # Nothing to build or install: only the prefix's set-up for this locale, where the last run's differed.
    assert run.output().splitlines() in ([game_line(desk.game)], [setting_up_line(wine_lang), game_line(desk.game)])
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
        # Nothing changed since the first: no waiting, no set-up, no build, only what it opened.
        assert second.output() == game_line(desk.game) + "\n"
    finally:
        codes = [run.end() for run in (second, first) if run is not None]
    assert codes == [0, 0][:len(codes)]
    # Wine's session ends with the last StageMenu: nothing run.sh started for it (the session it
    # boots ahead of StageMenu among them) keeps it running.
    closed = time.monotonic()
    subprocess.run(["wineserver", "-w"], env={**os.environ, "WINEPREFIX": str(desk.prefix)},
                   timeout=harness.default_timeout("i686"))
    print(f"the Wine session ended {time.monotonic() - closed:.1f} s after the last StageMenu")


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
        out = subprocess.run(["bash", "-c", '. "$1"; utf8_locale', "-", str(harness.REPO / "scripts" / "run-common.sh")],
                             env={**env, **variables}, capture_output=True, text=True, check=True)
        got.append((variables, out.stdout.strip()))
    assert got == [(variables, wanted) for variables, wanted in LOCALE_CHOICES]


@pytest.fixture(scope="module")
def setup_for_another_account():
    """setup.sh and all it looks at, copied where another account can read them: the checkout
    may be in a folder only its owner can reach (root's home is)."""
    copy = Path(tempfile.mkdtemp(prefix="stagemenu-setup-", dir="/tmp"))  # /tmp: reachable by every account
    try:
        copy.chmod(0o755)
        for script in ("setup.sh", "steps.sh", "qemu-i386-binfmt.sh"):
            (copy / "scripts").mkdir(exist_ok=True)
            shutil.copy2(harness.REPO / "scripts" / script, copy / "scripts" / script)
        for part in ("src", "ruffle"):
            shutil.copytree(harness.REPO / "third_party" / part, copy / "third_party" / part)
        for path in [copy, *copy.rglob("*")]:
            path.chmod(0o755 if path.is_dir() else 0o644)
        yield copy
    finally:
        shutil.rmtree(copy)


@pytest.mark.parametrize("mode, said", [(["--run", "--quiet"], ""), (["--run"], "setup: done"), ([], "setup: done")],
                         ids=["for run.sh", "for install.sh", "for the tests"])
def test_setup_with_everything_in_place_asks_no_user_for_a_password(setup_for_another_account, mode, said):
    """As a user who is not root: sudo would ask for a password."""
    stubs = setup_for_another_account / "stubs"
    try:
        stubs.mkdir(mode=0o755)
        calls = stubs / "calls.log"
        for tool in PRIVILEGED:
            (stubs / tool).write_text(f'#!/bin/sh\necho "{tool} $*" >>"{calls}"\nexit 1\n')
            (stubs / tool).chmod(0o755)
        calls.touch()
        calls.chmod(0o666)
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if os.geteuid() == 0 else []
        env = {"PATH": f"{stubs}:/usr/bin:/bin", "HOME": str(stubs), "LANG": "C.UTF-8"}
        done = subprocess.run([*as_user, "bash", str(setup_for_another_account / "scripts" / "setup.sh"), *mode],
                              env=env, capture_output=True, text=True, timeout=120)
        assert (done.returncode, done.stdout.strip(), calls.read_text()) == (0, said, ""), done.stderr
    finally:
        shutil.rmtree(stubs)


# A package dpkg does not have installed → what setup.sh must then install: one of the machine's own
# architecture, one of another (named with it), one for all architectures.
MISSING = ["xdotool", "wine32:i386", "fonts-wine"]


@pytest.mark.parametrize("package", MISSING)
def test_setup_installs_a_package_that_is_not_installed(tmp_path, package):
    apt_calls = tmp_path / "apt-get.log"
    # dpkg as it answers for a machine without that package.
    tools = stand_ins(tmp_path / "bin", {
        "dpkg-query": f'/usr/bin/dpkg-query "$@" | grep -v "^{package.split(":")[0]}:"',
        "apt-get": f'echo "$*" >>"{apt_calls}"',
        "sudo": 'exec "$@"',
    })
    done = subprocess.run(["bash", str(harness.REPO / "scripts" / "setup.sh"), "--run", "--quiet"],
                          env={**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"}, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stdout) == (0, f"setup: installing what is missing: {package}\n"), done.stderr
    update, install = apt_calls.read_text().splitlines()
    assert update == "update -q" and install.startswith("install -y -q --no-install-recommends ") and \
        package in install.split(), install


OWN_WORDS = "the stand-in's own error"
FAILING = 'echo "$(basename "$0"): ' + OWN_WORDS + '" >&2; exit 3'
# A failing tool → its stand-ins (with others it needs), whether run.sh has a display, and what run.sh
# must print, say on standard error (besides a set-up of the prefix) and exit with.
FAILURES = {
    "dpkg": ({"dpkg": FAILING}, True, "", ["dpkg: " + OWN_WORDS,
                                            "setup: dpkg --print-foreign-architectures failed (exit 3)",
                                            "run: set-up (scripts/setup.sh --run) failed (exit 3)"], 3),
    "apt-get": ({"apt-get": FAILING, "dpkg-query": '/usr/bin/dpkg-query "$@" | grep -v "^xdotool:"',
                 "sudo": 'exec "$@"'}, True, "setup: installing what is missing: xdotool\n",
                ["apt-get: " + OWN_WORDS, "setup: apt-get update failed (exit 3)",
                 "run: set-up (scripts/setup.sh --run) failed (exit 3)"], 3),
    "cmake": ({"cmake": FAILING}, True, "", ["run: building StageMenu.exe (cmake --build) failed (exit 3):",
                                              "cmake: " + OWN_WORDS], 3),
    "wine": ({"wine": FAILING}, True, "", ["wine: " + OWN_WORDS, "run: wine StageMenu.exe failed (exit 3)"], 3),
    "wine without a display": ({"wine": FAILING}, False, "", [
        "run: wine StageMenu.exe ended before its window showed (exit 3):", "wine: " + OWN_WORDS], 1),
}


@pytest.mark.parametrize("case", FAILURES)
def test_a_failing_step_says_which_and_why(desk, tmp_path, case):
    scripts, display, printed, said, code = FAILURES[case]
    remember(desk, None)
    env = desk.env("C.UTF-8", stand_ins(tmp_path / "bin", scripts))
    if not display:
        del env["DISPLAY"]
    done = subprocess.run(["bash", str(RUN_SH)], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=300)
    errors = [line for line in done.stderr.splitlines() if line != setting_up_line("C.UTF-8")]
    assert (done.returncode, done.stdout, errors) == (code, printed, said), done.stdout + done.stderr


def wine_session_runs(prefix: Path) -> bool:
    """Whether a wineserver serves the prefix: one holds the prefix's folder open."""
    folder = str(prefix.resolve())
    for proc in Path("/proc").glob("[0-9]*"):
        try:
            if (proc / "comm").read_text().startswith("wineserver") and \
                    any(os.readlink(fd) == folder for fd in (proc / "fd").iterdir()):
                return True
        except OSError:  # gone meanwhile, or another user's
            continue
    return False


def test_the_session_booted_ahead_of_a_start_that_fails_ends_by_itself(desk, tmp_path):
    """run.sh boots Wine's session while it checks the build; a build that fails leaves no
    StageMenu to end it, and the session must not stay for ever (its desktop among it)."""
    remember(desk, None)
    setting_up = subprocess.run(["bash", str(RUN_SH)], env=desk.env("C.UTF-8", stand_ins(tmp_path / "ok", {"wine": "exit 0"})),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert setting_up.returncode == 0, setting_up.stdout + setting_up.stderr
    subprocess.run(["wineserver", "-w"], env={**os.environ, "WINEPREFIX": str(desk.prefix)}, timeout=300)
    failing = subprocess.run(["bash", str(RUN_SH)], env=desk.env("C.UTF-8", stand_ins(tmp_path / "bin", {"cmake": FAILING})),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert failing.returncode == 3, failing.stdout + failing.stderr
    harness.poll("the session booted ahead of StageMenu", lambda: wine_session_runs(desk.prefix), 30, 0.01)
    ended = time.monotonic()
    subprocess.run(["wineserver", "-w"], env={**os.environ, "WINEPREFIX": str(desk.prefix)},
                   timeout=harness.default_timeout("i686"))
    print(f"\nthe session booted for a failed start ended after {time.monotonic() - ended:.1f} s")


def test_without_a_display_a_start_where_nothing_changed_says_only_the_game_folder_and_the_screenshot(desk):
    remember(desk, desk.game)
    env = desk.env("C.UTF-8")
    del env["DISPLAY"]
    shot = harness.REPO / "build" / "screenshot.png"
    said = []
    for _ in range(2):  # the first may set the prefix up for the virtual desktop
        shot.unlink(missing_ok=True)
        done = subprocess.run(["bash", str(RUN_SH)], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=2 * harness.default_timeout("i686") + 120)
        assert done.returncode == 0, done.stdout + done.stderr
        said.append((done.stdout, done.stderr))
    expected = f"{game_line(desk.game)}\n{shot}\n"
    assert said[0] in ((expected, ""), (expected, setting_up_line("C.UTF-8") + "\n"))
    assert said[1] == (expected, "")
    form = layout_model.load()["Form1"]
    with Image.open(shot) as picture:  # the window with its frame, painted: more than black inside the frame
        width, height = form.prop("ClientWidth"), form.prop("ClientHeight")
        assert picture.width > width and picture.height > height, picture.size
        left, top = (picture.width - width) // 2, picture.height - height - (picture.width - width) // 2
        assert picture.convert("L").crop((left, top, left + width, top + height)).getbbox(), "a black window"


def test_a_start_builds_only_stagemenu_and_again_only_when_a_source_changed(desk, tmp_path):
    """In a copy of the checkout under a path with a space and Japanese, StageMenu's start by Wine
    stood in for."""
    copy = tmp_path / "作業 場所" / "stagemenu"
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=harness.REPO,
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        if (harness.REPO / name).is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(harness.REPO / name, copy / name)
    (copy / "third_party").symlink_to(harness.REPO / "third_party", target_is_directory=True)
    started = tmp_path / "wine.log"
    env = desk.env("C.UTF-8", stand_ins(tmp_path / "bin", {"wine": f'echo "$*" >>"{started}"'}))
    remember(desk, None)
    exe = copy / "build" / "windows" / "StageMenu.exe"

    def start():
        done = subprocess.run(["bash", str(copy / "scripts" / "run.sh")], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout, done.stderr

    # The prefix is set up for this copy's stage player.
    assert start() == ("run: building StageMenu.exe\n", setting_up_line("C.UTF-8") + "\n")
    assert sorted(p.name for p in exe.parent.glob("*.exe")) == ["StageMenu.exe"], "not the tests' or the bench's builds"
    built = exe.stat().st_mtime_ns
    assert start() == ("", "")
    assert exe.stat().st_mtime_ns == built
    os.utime(copy / "src" / "Unit1.cpp")  # as an edit leaves it
    assert start() == ("run: rebuilt StageMenu.exe (its sources had changed)\n", "")
    assert exe.stat().st_mtime_ns != built
    assert started.read_text().splitlines() == [str(exe)] * 3
