"""A desktop's input method on a private display, as Debian's desktops start it: a D-Bus
session bus of its own and IBus (ibus) or Fcitx 5 (fcitx5), with Mozc (ibus-mozc,
fcitx5-mozc) or Anthy (ibus-anthy, fcitx5-anthy), their settings in the HOME they are given,
the engine on (hiragana) from the start. `env` is what the session's programs get to find
it, as im-config gives them. Mozc's server will not run as root (it ends at once), so root's
desktop is given Anthy."""
import os
import signal
import subprocess
import threading
from pathlib import Path

from .host import die_with_parent, poll, stop

KINDS = ("ibus", "fcitx5")
PANEL = "/usr/libexec/ibus-ui-gtk3"
ENGINES = {"ibus": {"mozc": "mozc-jp", "anthy": "anthy"}, "fcitx5": {"mozc": "mozc", "anthy": "anthy"}}
# IBus's settings (its own, and its engines'): the engine the desktop uses, the first the panel
# starts (once it is up, which on a busy machine can be after the engine was set by hand),
# Anthy's first input mode hiragana (its own default is Latin), and no tray icon (there is no tray).
IBUS_SETTINGS = {"org.freedesktop.ibus.general": {"preload-engines": "['{engine}']", "engines-order": "['{engine}']"},
                 "org.freedesktop.ibus.engine.anthy.common": {"input-mode": "0"},
                 "org.freedesktop.ibus.panel": {"show-icon-on-systray": "false"}}

MOZC_IBUS = """engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
"""
# Fcitx 5's profile: one group with the keyboard and the engine, the engine the one in use.
FCITX_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM={engine}

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name={engine}
Layout=

[GroupOrder]
0=Default
"""
# Fcitx 5 starts each window with its input method off: on from the start, as Mozc under IBus is.
FCITX_CONFIG = """[Behavior]
ActiveByDefault=True
ShareInputState=All
"""


class InputMethod:
    """The daemons of one kind of input method, run by `command` (an account's wrapper around
    a command line), with their settings in home; stop() ends them."""

    def __init__(self, kind: str, engine: str, home: Path, runtime: Path, display: str, command, own, log,
                 base_env: dict):
        self.kind, self.engine, self.command, self.log = kind, ENGINES[kind][engine], command, log
        self.name = f"{kind} {engine}"
        self.procs: list[subprocess.Popen] = []
        self.stopping = False
        bus = runtime / "bus"
        # Debian's own programs first: Anthy's engine under IBus is a python3 script that needs Debian's python3-gi.
        self.env = {**base_env, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(home),
                    "XDG_RUNTIME_DIR": str(runtime), "DISPLAY": display, "XDG_CONFIG_HOME": str(home / ".config"),
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}",
                    "GTK_IM_MODULE": kind if kind == "ibus" else "fcitx", "XMODIFIERS": f"@im={kind}",
                    "QT_IM_MODULE": kind if kind == "ibus" else "fcitx"}
        self.write_settings(home / ".config", own)
        self.serve(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={bus}"])
        poll("the session's bus", bus.exists, 30)
        if kind == "ibus":
            for schema, keys in IBUS_SETTINGS.items():
                for key, value in keys.items():
                    value = value.format(engine=self.engine)
                    self.run(["gsettings", "set", schema, key, value], check=True)
                    # (Without dconf's backend GSettings keeps them in the process, and says nothing.)
                    said = self.run(["gsettings", "get", schema, key]).stdout.strip()
                    assert said == value, f"IBus's setting {key} reads {said!r}, not {value!r}"
            self.serve(["ibus-daemon", "--replace", "--panel=disable"])
            self.panel_crashes = 0
            threading.Thread(target=self.keep_the_panel, daemon=True).start()
            # (`ibus engine NAME` exits 1 whether it set the engine or not: it is asked back.)
            poll(f"IBus with {engine}", lambda: self.run(["ibus", "engine", self.engine]) and
                 self.run(["ibus", "engine"]).stdout.strip() == self.engine, 30, 0.2)
        else:
            self.serve(["fcitx5", "--disable=wayland", "--verbose=*=2"])
            poll(f"Fcitx 5 with {engine}", lambda: self.run(["fcitx5-remote", "-n"]).stdout.strip() == self.engine,
                 30, 0.2)

    def keep_the_panel(self):
        """IBus's panel (which draws Anthy's candidate window), started again where it crashed:
        Debian 12's ibus-ui-gtk3 sometimes dies of a segmentation fault in Pango within seconds
        of its start (the kernel logs "ibus-ui-gtk3[PID]: segfault ... in libpango"), more often
        while other tests start browsers and Wine beside it. Only that end is taken again."""
        while not self.stopping:
            panel = subprocess.Popen(self.command([PANEL]), env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, preexec_fn=die_with_parent)
            self.procs.append(panel)
            if panel.wait() != -signal.SIGSEGV or self.stopping:
                return
            self.panel_crashes += 1
            print(f"\nIBus's panel crashed (SIGSEGV), started again ({self.panel_crashes})")

    def panel_up(self) -> bool:
        """IBus's panel has its name on IBus's bus (it draws once it has)."""
        return self.run(["dbus-send", "--print-reply", f"--bus={self.ibus_address()}", "--dest=org.freedesktop.IBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.freedesktop.IBus.Panel"]).stdout.strip().endswith("true")

    def ibus_address(self) -> str:
        return self.run(["ibus", "address"]).stdout.strip()

    def write_settings(self, config: Path, own):
        """Mozc on from the start; own(path) makes a file or folder the account's."""
        if self.kind == "ibus":
            files = {"mozc/ibus_config.textproto": MOZC_IBUS}
        else:
            files = {"fcitx5/profile": FCITX_PROFILE.format(engine=self.engine), "fcitx5/config": FCITX_CONFIG}
        for name, text in files.items():
            path = config / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            for made in (config, path.parent, path):
                own(made)

    def serve(self, args: list[str]):
        self.procs.append(subprocess.Popen(self.command(args), env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=self.log, stderr=self.log, preexec_fn=die_with_parent))

    def current(self) -> str:
        """The engine in use, as the input method's own tool says (an empty answer: none running)."""
        args = ["ibus", "engine"] if self.kind == "ibus" else ["fcitx5-remote", "-n"]
        return self.run(args).stdout.strip()

    def run(self, args: list[str], check=False) -> subprocess.CompletedProcess:
        return subprocess.run(self.command(args), env=self.env, capture_output=True, text=True, timeout=30,
                              check=check)

    def stop(self):
        self.stopping = True
        stop(self.procs)
        # Mozc's server leaves the engine that started it (a session of its own) and stays.
        for pid in self.left_behind():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def running(self) -> list[str]:
        """The command lines of the processes with this input method's HOME (its daemons, its engines, the
        programs of the session that uses it)."""
        found = []
        for pid in self.left_behind():
            try:
                found.append(Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode().strip())
            except OSError:
                continue
        return found

    def left_behind(self) -> list[int]:
        """Processes still running with this input method's HOME (Mozc's server)."""
        mine = f"HOME={self.env['HOME']}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if mine in (entry / "environ").read_bytes().split(b"\0"):
                        found.append(int(entry.name))
                except OSError:
                    continue
        return found
