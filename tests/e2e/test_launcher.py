"""scripts/run.sh as a user starts it, on a display of its own: under every kind of locale a
user may have, each of the thirteen stages opens in scripts/swf-player (registered by run.sh
itself), the game folder is the one remembered from an earlier --game, nothing is installed
and no password asked for, and a second run.sh starts while a stage is still open.

One StageMenu start per locale, and two for the second run; everything looked at from
inside Wine is looked at with the 64-bit probe. The player runs for real, with a browser
that only stays open (STAGEMENU_CHROMIUM), so that each click's player can be seen and ended."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from PIL import Image

import harness
import layout_model

RUN_SH = harness.REPO / "scripts" / "run.sh"
LAYOUT = layout_model.load()
# What a start with everything in place must never call.
PRIVILEGED = ("sudo", "apt-get", "locale-gen")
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


def installed_locales() -> set[str]:
    return set(subprocess.run(["locale", "-a"], capture_output=True, text=True, check=True).stdout.split())


class Desk:
    """A user's desktop for run.sh: an X display, a home of config and cache folders, a game
    folder with every stage's file, and stand-ins for sudo and apt-get that log any call."""

    def __init__(self, tmp: Path):
        self.tmp = tmp
        self.log = open(tmp / "desk.log", "ab")
        self.xvfb, self.display = harness.start_xvfb(self.log)
        self.prefix = tmp / "prefix"
        # A copy of the booted prefix the other tests use: run.sh would otherwise boot one.
        shutil.copytree(harness.template_prefix("x86_64"), self.prefix, symlinks=True)
        tools = self.prefix / "drive_c" / "tools"
        tools.mkdir(parents=True)
        shutil.copy2(harness.build_tool("boxprobe", "x86_64"), tools / "boxprobe.exe")
        self.game = tmp / "game folder"
        for stage in harness.STAGES.values():
            path = self.game.joinpath(*[p for p in stage.split("\\") if p])
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"FWS\x09stand-in stage")
        self.config = tmp / "config"
        self.bin = tmp / "bin"
        self.bin.mkdir()
        self.calls = tmp / "privileged-calls.log"
        for tool in PRIVILEGED:
            stub = self.bin / tool
            stub.write_text(f'#!/bin/sh\necho "{tool} $*" >>"{self.calls}"\nexit 1\n')
            stub.chmod(0o755)
        browser = self.bin / "browser"  # the player's browser: a window that stays until ended
        browser.write_text("#!/bin/sh\nexec sleep 3600\n")
        browser.chmod(0o755)
        self.players_log = tmp / "players.log"

    def env(self, lang: str | None) -> dict:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "LC_", "STAGEMENU_", "XDG_")) and k not in ("LANG", "LANGUAGE")}
        env.update(DISPLAY=self.display, PATH=f"{self.bin}:{env['PATH']}", STAGEMENU_PREFIX=str(self.prefix),
                   XDG_CONFIG_HOME=str(self.config), STAGEMENU_PLAYER_LOG=str(self.players_log),
                   STAGEMENU_CHROMIUM=str(self.bin / "browser"))
        if lang is not None:
            env["LANG"] = lang
        return env

    def run_sh(self, lang: str | None, *args: str) -> "Run":
        name = f"run-{len(list(self.tmp.glob('run-*.out')))}"
        out = open(self.tmp / f"{name}.out", "wb")
        proc = subprocess.Popen(["bash", str(RUN_SH), *args], env=self.env(lang), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        return Run(self, proc, self.tmp / f"{name}.out")

    def probe(self, *args: str):
        """boxprobe in run.sh's prefix, joining its wineserver."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_"))}
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", DISPLAY=self.display, LANG="C.UTF-8",
                   WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        # Its output goes to a file: Wine's services, should the probe start them, inherit it.
        with open(self.tmp / "probe.out", "w+b") as out:
            subprocess.run([*harness.wine_command("x86_64"), "C:\\tools\\boxprobe.exe", *args], env=env,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=self.log, timeout=120)
            out.seek(0)
            return json.loads(out.read())

    def players(self) -> list[dict]:
        if not self.players_log.exists():
            return []
        return [json.loads(line) for line in self.players_log.read_text().splitlines()]

    def end_players(self):
        for record in self.players():
            for pid in (record["chromium_pid"], record["pid"]):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for record in self.players():
            harness.poll("a player to end", lambda: not Path(f"/proc/{record['pid']}").exists(), 30)
        self.players_log.unlink(missing_ok=True)

    def wine_environments(self, exe: str) -> list[dict]:
        """The environment of each Linux process of this prefix running exe (Wine's own
        process for that program)."""
        found = []
        for proc in Path("/proc").iterdir():
            try:
                cmdline = (proc / "cmdline").read_bytes().split(b"\0")
                environ = (proc / "environ").read_bytes().split(b"\0")
            except (OSError, ValueError):
                continue
            env = dict(e.decode(errors="replace").partition("=")[::2] for e in environ if b"=" in e)
            if env.get("WINEPREFIX") == str(self.prefix) and any(exe.encode() in part for part in cmdline):
                found.append(env)
        return found

    def wait_window(self, count: int = 1, ended=lambda: None, said=lambda: "") -> dict:
        """Waits until count StageMenu windows show, and returns the newest; ended() names
        why none will come (the starter's end), said() what the starter printed."""
        def shown():
            if ended():
                raise AssertionError(f"{ended()}: {said()}")
            # X first: a probe must not start the prefix's services while run.sh sets it up.
            mapped = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Form1$"], capture_output=True,
                                    env={**os.environ, "DISPLAY": self.display}).stdout.split()
            found = self.probe("--window", "Form1") if len(mapped) >= count else []
            return found if len(found) >= count else None
        try:
            return harness.poll(f"{count} StageMenu window(s)", shown, harness.default_timeout("i686") + 60, 0.2)[-1]
        except harness.HarnessError as late:
            raise AssertionError(f"{late}; the starter said: {said()}") from None

    def close(self):
        self.end_players()
        subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": str(self.prefix)})
        self.xvfb.terminate()
        self.xvfb.wait()
        self.log.close()


class Run:
    """One run.sh, its output, and its StageMenu window."""

    def __init__(self, desk: Desk, proc: subprocess.Popen, out: Path):
        self.desk, self.proc, self.out = desk, proc, out

    def output(self) -> str:
        return self.out.read_text(errors="replace")

    def wait_window(self, count: int = 1) -> dict:
        """Waits until count StageMenu windows show, and returns the newest."""
        def ended():
            return self.proc.poll() is not None and f"run.sh ended with {self.proc.returncode}"
        return self.desk.wait_window(count, ended, self.output)

    def end(self) -> int:
        self.desk.probe("--press-ok")  # a box left by a failed click
        self.desk.probe("--window", "Form1", "--close")
        try:
            return self.proc.wait(60)
        finally:
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, signal.SIGKILL)


def click(window: dict, picture: str, display: str):
    left, top, right, bottom = LAYOUT[picture].visible_rect()
    x, y = window["client"][0] + (left + right) // 2, window["client"][1] + (top + bottom) // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env={**os.environ, "DISPLAY": display},
                   check=True)


def remember(desk: Desk, folder: Path | None):
    """The game folder as an earlier run.sh --game left it remembered."""
    file = desk.config / "stagemenu" / "game-folder"
    if folder is None:
        file.unlink(missing_ok=True)
    else:
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(f"{folder}\n")


@pytest.fixture(scope="module")
def desk(tmp_path_factory):
    d = Desk(tmp_path_factory.mktemp("launcher"))
    yield d
    d.close()


@pytest.fixture
def clean(desk):
    desk.end_players()
    desk.calls.unlink(missing_ok=True)
    yield desk


def test_the_locale_cases_are_what_they_say():
    have = installed_locales()
    assert "ja_JP.utf8" in have and "en_US.utf8" in have, f"scripts/setup.sh generates both; have {sorted(have)}"
    assert LACKING.replace("UTF-8", "utf8") not in have


@pytest.mark.parametrize("lang, wine_lang", LOCALES, ids=[str(lang) for lang, _ in LOCALES])
def test_every_stage_opens_under_the_users_locale(clean, lang, wine_lang):
    desk = clean
    # The first case gives the game folder on the command line; the others find it remembered.
    first = (lang, wine_lang) == LOCALES[0]
    remember(desk, None if first else desk.game)
    started = time.monotonic()
    run = desk.run_sh(lang, *(["--game", str(desk.game)] if first else []))
    window = run.wait_window()
    shown = time.monotonic() - started
    try:
        envs = desk.wine_environments("StageMenu.exe")
        wine_locales = [(e.get("LANG"), e.get("LC_ALL")) for e in envs]
        for count, picture in enumerate(harness.STAGES, 1):
            click(window, picture, desk.display)
            # A player starts, or the error box shows (and, being modal, would take later clicks).
            harness.poll(f"a player or a box after the click on {picture}",
                         lambda: len(desk.players()) >= count or desk.probe(), 60, 0.1)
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


def test_a_second_run_starts_at_once_while_a_stage_and_the_first_window_are_open(clean):
    desk = clean
    remember(desk, desk.game)
    first = desk.run_sh("C.UTF-8")
    window = first.wait_window()
    second = None
    try:
        click(window, "Image10", desk.display)
        harness.poll("the stage's player", desk.players, 60)
        started = time.monotonic()
        second = desk.run_sh("C.UTF-8")
        second.wait_window(count=2)
        print(f"\nthe second run.sh to its window: {time.monotonic() - started:.1f} s")
        assert "waiting" not in second.output(), second.output()
    finally:
        codes = [run.end() for run in (second, first) if run is not None]
    assert codes == [0, 0][:len(codes)]


ICON_SIZES = (16, 32, 48, 64, 128, 256)


def test_the_menu_entry_starts_stagemenu_on_the_display_and_uninstall_removes_what_install_added(clean):
    desk = clean
    remember(desk, None)
    # The repository reached through a path with the characters the entry's Exec line must quote.
    repo = desk.tmp / "a b $c 'd' `e`" / "repo"
    repo.parent.mkdir()
    repo.symlink_to(harness.REPO, target_is_directory=True)
    data = desk.tmp / "data"
    env = {**desk.env("C.UTF-8"), "XDG_DATA_HOME": str(data)}
    install = [str(repo / "scripts" / "install.sh")]
    done = subprocess.run(["bash", *install, "--game", str(desk.game)], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert (desk.config / "stagemenu" / "game-folder").read_text() == f"{desk.game}\n"

    entry = data / "applications" / "stagemenu.desktop"
    valid = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert valid.returncode == 0 and "error" not in valid.stdout, valid.stdout
    fields = dict(line.split("=", 1) for line in entry.read_text().splitlines()[1:] if "=" in line)
    assert (fields["Type"], fields["Icon"], fields["Terminal"]) == ("Application", "stagemenu", "false")
    for size in ICON_SIZES:
        with Image.open(data / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "stagemenu.png") as icon:
            assert icon.size == (size, size)
    assert (data / "icons/hicolor/scalable/apps/stagemenu.svg").read_bytes() == \
        (harness.REPO / "resources/icon/StageMenu.svg").read_bytes()

    # Started as a desktop starts a menu entry: GLib reads the file and runs its Exec line.
    started = time.monotonic()
    with open(desk.tmp / "menu-start.out", "wb") as out:
        subprocess.run(["gio", "launch", str(entry)], env=env, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.STDOUT, check=True, timeout=60)
    window = desk.wait_window(said=lambda: (desk.tmp / "menu-start.out").read_text(errors="replace"))
    print(f"\nthe menu entry to StageMenu's window: {time.monotonic() - started:.1f} s")
    try:
        assert desk.wine_environments(str(repo / "build" / "windows" / "StageMenu.exe")), \
            "StageMenu was not started through the entry's path"
        click(window, "Image10", desk.display)
        record = harness.poll("the stage's player", lambda: (desk.players() or [None])[0], 60)
        assert record["path"] == harness.BASE_FOLDER + harness.STAGES["Image10"]
        shot = subprocess.run(["import", "-window", "root", "png:-"], env=env, capture_output=True, check=True).stdout
        (harness.REPO / "build" / "e2e-menu-entry.png").write_bytes(shot)
    finally:
        desk.probe("--window", "Form1", "--close")
    harness.poll("StageMenu to end", lambda: not desk.wine_environments("StageMenu.exe"), 60)
    assert not desk.calls.exists(), desk.calls.read_text()

    done = subprocess.run(["bash", *install, "--uninstall"], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    left = sorted(str(p.relative_to(data)) for p in data.rglob("*") if not p.is_dir())
    assert left == [], f"--uninstall left {left}"
    assert (desk.config / "stagemenu" / "game-folder").exists(), "--uninstall forgot the game folder"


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
