"""A user's desktop for the tests of run.sh and the menu entry (test_run_sh.py, test_menu_entry.py): an X
display, run.sh's own prefix (copied from the e2e template), config folders, a game folder with
every stage's file, and stand-ins for sudo, apt-get and locale-gen that log any call; the stage
player's launcher runs for real and hands each stage to a stand-in for its service
(tools/player_service_stand_in.py), whose "windows" cover nothing, so that each click's
player can be seen and ended. Everything looked at from inside Wine is looked at with
the 64-bit probe, in run.sh's prefix."""
import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import harness
from harness import layout_model

RUN_SH = harness.REPO / "scripts" / "run.sh"
# What a start with everything in place must never call.
PRIVILEGED = ("sudo", "apt-get", "locale-gen")


def game_line(game: Path) -> str:
    """What run.sh says of the game folder it opens StageMenu with."""
    return f"run: the game folder {game} is {harness.BASE_FOLDER} in Wine"


def setting_up_line(lang: str) -> str:
    """What run.sh says when it sets its prefix up, as it does for another locale or display mode."""
    return f"run: setting the prefix up for {lang} (after any program still open in it has closed)"


def stand_ins(folder: Path, scripts: dict[str, str]) -> Path:
    """Shell scripts named for the tools they stand in for, in folder (put first on PATH)."""
    folder.mkdir(parents=True, exist_ok=True)
    for name, body in scripts.items():
        (folder / name).write_text(f"#!/bin/sh\n{body}\n")
        (folder / name).chmod(0o755)
    return folder


class UserDesktop:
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
        browser = self.bin / "browser"  # the launcher checks that a browser is there; the service stand-in needs none
        browser.write_text("#!/bin/sh\nexec sleep 3600\n")
        browser.chmod(0o755)
        self.prepared_log = tmp / "prepared.log"  # the stand-in notes each request to make ready
        # The player's folders, here and not in the user's home: its socket (where the stand-in
        # listens), its profile, cache and log, and the launchers' notes.
        self.player_env = harness.player_env(tmp / "xdg")
        self.players_log = Path(self.player_env["STAGEMENU_PLAYER_LOG"])
        runtime = Path(self.player_env["XDG_RUNTIME_DIR"]) / "stagemenu"
        runtime.mkdir(mode=0o700)
        self.service = subprocess.Popen(
            [sys.executable, str(Path(__file__).parent / "tools" / "player_service_stand_in.py"),
             str(runtime / "player.sock"), str(self.prepared_log)],
            stdout=subprocess.PIPE, stderr=self.log, start_new_session=True,
            env={**os.environ, "PYTHONPATH": str(harness.REPO)})
        if self.service.stdout.readline() != b"listening\n":
            raise harness.HarnessError("the player service's stand-in did not start")

    def env(self, lang: str | None, first_on_path: Path | None = None) -> dict:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "LC_", "STAGEMENU_", "XDG_")) and k not in ("LANG", "LANGUAGE")}
        path = f"{self.bin}:{env['PATH']}" if first_on_path is None else f"{first_on_path}:{self.bin}:{env['PATH']}"
        env.update(DISPLAY=self.display, PATH=path, STAGEMENU_PREFIX=str(self.prefix),
                   XDG_CONFIG_HOME=str(self.config), STAGEMENU_CHROMIUM=str(self.bin / "browser"), **self.player_env)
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
                   WINEDLLOVERRIDES=harness.WINE_DLL_OVERRIDES)
        # Its output goes to a file: Wine's services, should the probe start them, inherit it.
        with open(self.tmp / "probe.out", "w+b") as out:
            subprocess.run([*harness.wine_command("x86_64"), "C:\\tools\\boxprobe.exe", *args], env=env,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=self.log,
                           timeout=harness.default_timeout("i686"))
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
            harness.poll("a player to end", lambda: not Path(f"/proc/{record['pid']}").exists(),
                         harness.default_timeout())
        self.players_log.unlink(missing_ok=True)

    def prepared(self) -> list[dict]:
        """The requests to make the player ready in advance that reached the service."""
        if not self.prepared_log.exists():
            return []
        return [json.loads(line) for line in self.prepared_log.read_text().splitlines()]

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
        """Ends what the desktop started, all of it even when a player will not end (that
        failure is raised afterwards)."""
        try:
            self.end_players()
        finally:
            self.service.kill()
            self.service.wait()
            subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": str(self.prefix)})
            self.xvfb.terminate()
            self.xvfb.wait()
            self.log.close()


class Run:
    """One run.sh, its output, and its StageMenu window."""

    def __init__(self, desk: UserDesktop, proc: subprocess.Popen, out: Path):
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
            return self.proc.wait(harness.default_timeout("i686"))  # run.sh ends with StageMenu
        finally:
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, signal.SIGKILL)


def click(window: dict, picture: str, display: str):
    x, y = layout_model.centre(picture)
    x, y = window["client"][0] + x, window["client"][1] + y
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env={**os.environ, "DISPLAY": display},
                   check=True)


def remember(desk: UserDesktop, folder: Path | None):
    """The game folder as an earlier run.sh --game left it remembered."""
    file = desk.config / "stagemenu" / "game-folder"
    if folder is None:
        file.unlink(missing_ok=True)
    else:
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(f"{folder}\n")
