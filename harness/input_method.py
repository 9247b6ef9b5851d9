"""A desktop's input method on a private display, as Debian's desktops start it: a D-Bus
session bus of its own and IBus with Mozc (ibus, ibus-mozc) or Fcitx 5 with Mozc (fcitx5,
fcitx5-mozc), their settings in the HOME they are given, Mozc turned on (hiragana) from the
start. `env` is what the session's programs get to find it, as im-config gives them."""
import subprocess
from pathlib import Path

from .host import die_with_parent, poll

KINDS = ("ibus", "fcitx5")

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
# Fcitx 5's profile: one group with the keyboard and Mozc, Mozc the one in use.
FCITX_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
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

    def __init__(self, kind: str, home: Path, runtime: Path, display: str, command, own, log, base_env: dict):
        assert kind in KINDS
        self.kind, self.command, self.log = kind, command, log
        self.procs: list[subprocess.Popen] = []
        bus = runtime / "bus"
        self.env = {**base_env, "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime), "DISPLAY": display,
                    "XDG_CONFIG_HOME": str(home / ".config"), "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}",
                    "GTK_IM_MODULE": kind if kind == "ibus" else "fcitx", "XMODIFIERS": f"@im={kind}",
                    "QT_IM_MODULE": kind if kind == "ibus" else "fcitx"}
        self.write_settings(home / ".config", own)
        self.serve(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={bus}"])
        poll("the session's bus", bus.exists, 30)
        if kind == "ibus":
            self.serve(["ibus-daemon", "--replace", "--panel=/usr/libexec/ibus-ui-gtk3"])
            # (`ibus engine NAME` exits 1 whether it set the engine or not: it is asked back.)
            poll("IBus with Mozc", lambda: self.run(["ibus", "engine", "mozc-jp"]) and
                 self.run(["ibus", "engine"]).stdout.strip() == "mozc-jp", 30, 0.2)
        else:
            self.serve(["fcitx5", "--disable=wayland", "--verbose=*=2"])
            poll("Fcitx 5 with Mozc", lambda: self.run(["fcitx5-remote", "-n"]).stdout.strip() == "mozc", 30, 0.2)

    def write_settings(self, config: Path, own):
        """Mozc on from the start; own(path) makes a file or folder the account's."""
        if self.kind == "ibus":
            files = {"mozc/ibus_config.textproto": MOZC_IBUS}
        else:
            files = {"fcitx5/profile": FCITX_PROFILE, "fcitx5/config": FCITX_CONFIG}
        for name, text in files.items():
            path = config / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            for made in (config, path.parent, path):
                own(made)

    def serve(self, args: list[str]):
        self.procs.append(subprocess.Popen(self.command(args), env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=self.log, stderr=self.log, preexec_fn=die_with_parent))

    def run(self, args: list[str]) -> subprocess.CompletedProcess:
        return subprocess.run(self.command(args), env=self.env, capture_output=True, text=True, timeout=30)

    def stop(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
