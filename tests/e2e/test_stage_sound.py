"""A stage's sound, through the player's real service and browser, into a PulseAudio server
of the test's own whose null sink is recorded: as root (the browser then runs as its own
account) and as a normal user (when the tests run as root, `nobody`, with a copy of the
player it can read: the checkout may be in a folder no other account can enter)."""
import os
import pwd
import signal
import subprocess
import threading
import time
from pathlib import Path

import numpy
import pytest

import harness
from harness import account_desk
from harness.account_desk import Account, AccountDesk
from harness.host import die_with_parent
from testfiles import make_swf, swf_movies

RATE = swf_movies.SOUND_RATE
BLOCK = RATE // 20        # the recording is looked at in 50 ms blocks
HEARD = 0.02              # a tone's amplitude (of full scale) that counts as sounding; the movies' is 0.3
TONES = {"A": 440, "E": 660}
# How far a tone's measured pitch may be from its own: the movie's rate taken wrongly moves it
# by 9 % or more (44.1 against 48 kHz); the dropouts of a busy machine move the peak of a
# one-second window by a hertz or two.
PITCH = 5.0
TIMEOUT = 60.0
SCREEN = (1024, 768)
USERS = ["root", "user"]


def as_root_only(who):
    return pytest.param(who, marks=pytest.mark.skipif(
        os.geteuid() != 0, reason="only a player started as root runs its browser as another account"))


USER_PARAMS = [as_root_only("root"), "user"]


class Recording:
    """parec on the null sink's monitor, each piece noted with the time it came."""

    def __init__(self, account: Account, env: dict):
        self.pieces: list[tuple[float, bytes]] = []
        self.proc = subprocess.Popen(account.command(["parec", "-d", "t.monitor", "--raw", "--format=s16le",
                                                      f"--rate={RATE}", "--channels=1", "--latency-msec=10"]),
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
        threading.Thread(target=self._read, daemon=True).start()
        harness.poll("the recording to start", lambda: self.pieces, 20, 0.01)

    def _read(self):
        while piece := self.proc.stdout.read1(4096):
            self.pieces.append((time.monotonic(), piece))

    def blocks(self) -> list[tuple[float, numpy.ndarray]]:
        """The recording in blocks of BLOCK samples (full scale 1), each with the time its
        last sample came."""
        pieces = list(self.pieces)
        raw = b"".join(p for _, p in pieces)
        data = numpy.frombuffer(raw[:len(raw) // 2 * 2], "<i2")
        ends = numpy.cumsum([len(p) for _, p in pieces])  # bytes in, after each piece
        blocks = []
        for start in range(0, len(data) - BLOCK + 1, BLOCK):
            last = int(numpy.searchsorted(ends, 2 * (start + BLOCK)))
            blocks.append((pieces[last][0], data[start:start + BLOCK] / 32768.0))
        return blocks

    def until(self, moment: float):
        harness.poll("the recording to go on", lambda: self.pieces[-1][0] > moment, 20, 0.02)

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def amplitude(samples: numpy.ndarray, frequency: float) -> float:
    """The amplitude of the sine at frequency in samples (Hann window)."""
    window = numpy.hanning(len(samples))
    t = numpy.arange(len(samples)) / RATE
    return 2 * abs(numpy.sum(samples * window * numpy.exp(-2j * numpy.pi * frequency * t))) / window.sum()


def strongest(samples: numpy.ndarray, count: int) -> list[float]:
    """The frequencies of the count strongest peaks of samples' spectrum, to 1 Hz or better."""
    spectrum = abs(numpy.fft.rfft(samples * numpy.hanning(len(samples)), 4 * RATE))
    frequencies = numpy.fft.rfftfreq(4 * RATE, 1 / RATE)
    found = []
    for _ in range(count):
        peak = int(numpy.argmax(spectrum))
        found.append(float(frequencies[peak]))
        spectrum[max(peak - 200, 0):peak + 200] = 0  # 50 Hz each side
    return sorted(found)


class Desk(AccountDesk):
    """An audio server (or none) on an account's desk; the tone stages."""

    def __init__(self, base: Path, who: str, server: str | None = "pulseaudio"):
        super().__init__(base, who, SCREEN, {name: swf_movies.tone_movie(f) for name, f in TONES.items()}, "C.UTF-8")
        if server == "pulseaudio":
            self.serve(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--realtime=no", "--high-priority=no", "-L", "module-native-protocol-unix",
                        "-L", "module-null-sink sink_name=t"])
        elif server == "pipewire":  # as a Debian 12 desktop has it: PipeWire, its session manager, its PulseAudio server
            bus = self.runtime / "bus"
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
            self.serve(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={bus}"])
            harness.poll("the session's bus", bus.exists, 30)
            self.serve(["pipewire"])
            harness.poll("PipeWire", (self.runtime / "pipewire-0").exists, 30)
            self.serve(["wireplumber"])
            self.serve(["pipewire-pulse"])
        if server:
            # Asked only once its socket is there: a client asking sooner makes the server's
            # folder (pulse/) itself, and pipewire-pulse, finding it made as it makes it, ends.
            harness.poll("the audio server's socket", (self.runtime / "pulse" / "native").exists, 30)
            harness.poll("the audio server", lambda: self.pactl("info").returncode == 0, 30)
        if server == "pipewire":
            assert self.pactl("load-module", "module-null-sink", "sink_name=t").returncode == 0
            # (PipeWire makes the sink after the module's load has answered)
            harness.poll("the null sink", lambda: self.pactl("set-default-sink", "t").returncode == 0, 30)

    def pactl(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(self.account.command(["pactl", *args]), env=self.env, capture_output=True)

    def record(self) -> Recording:
        return Recording(self.account, self.env)

    def windows(self, record) -> list[str]:
        """The record's stage window, if it is on the screen (the spare one waits off it),
        found by its title: the stage's file name."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(record["chromium_pid"])],
                               env=self.env, capture_output=True, text=True).stdout.split()
        shown = []
        for wid in found:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env,
                                      capture_output=True, text=True).stdout
            g = dict(line.split("=") for line in geometry.split())
            title = subprocess.run(["xdotool", "getwindowname", wid], env=self.env, capture_output=True,
                                   text=True).stdout.strip()
            if g and int(g["X"]) < SCREEN[0] and title == record["path"].rpartition("\\")[2]:
                shown.append(wid)
        return shown

    def shown(self) -> float:
        """Waits until the stage's square is in the middle of the screen; when it was first seen."""
        from Xlib import X, display
        screen = display.Display(self.display)
        root = screen.screen().root

        def square():
            pixel = root.get_image(SCREEN[0] // 2, SCREEN[1] // 2, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
            return all(abs(a - b) <= 24 for a, b in zip(pixel[2::-1], make_swf.SQUARE_COLOUR))
        try:
            harness.poll("the stage's square on the screen", square, TIMEOUT, 0.01)
            return time.monotonic()
        finally:
            screen.close()

    def close(self, record) -> float:
        """Closes a stage's window (its launcher's end does); when it was seen gone."""
        os.kill(record["pid"], signal.SIGTERM)
        harness.poll("the stage window to close", lambda: not self.windows(record), 30, 0.01)
        return time.monotonic()



@pytest.fixture
def desk_for():
    yield from account_desk.desks("stagemenu-sound-", Desk)


def sounding(blocks, frequency, after: float = 0.0) -> list[float]:
    """When each block that sounds the tone came, of those that came after `after`."""
    return [t for t, samples in blocks if t > after and amplitude(samples, frequency) > HEARD]


@pytest.mark.parametrize("server", ["pulseaudio", "pipewire"])
@pytest.mark.parametrize("who", USER_PARAMS)
def test_a_stage_sounds_from_its_first_frame_at_its_own_pitch_until_its_window_closes(desk_for, who, server):
    desk = desk_for(who, server)
    recording = desk.record()
    try:
        record = desk.launch("A")
        shown = desk.shown()
        heard = harness.poll("the tone in the recording", lambda: sounding(recording.blocks(), TONES["A"]), 10, 0.05)
        onset = heard[0]
        recording.until(onset + 1.5)
        steady = numpy.concatenate([s for t, s in recording.blocks() if onset + 0.2 < t <= onset + 1.2])
        level = 20 * numpy.log10(numpy.sqrt(2) * numpy.sqrt(numpy.mean(steady ** 2)))
        pitch = strongest(steady, 1)[0]
        weak = sum(amplitude(s, TONES["A"]) < 0.15 for t, s in recording.blocks() if onset + 0.2 < t <= onset + 1.2)
        print(f"\n{who}, {server}: the tone came {onset - shown:+.2f} s after the window showed, {level:.1f} dBFS, "
              f"{pitch:.1f} Hz, {weak} of 20 blocks weak")
        assert onset - shown <= 1.0, f"the tone came {onset - shown:.2f} s after the window showed"
        assert abs(pitch - TONES["A"]) <= PITCH, f"the loudest sound is at {pitch:.1f} Hz, not {TONES['A']} Hz"
        if who == "root":
            assert_the_browsers_socket_plays_and_no_more(desk, record)
        closed = desk.close(record)
        recording.until(closed + 1.5)
        last = sounding(recording.blocks(), TONES["A"])[-1]
        print(f"{who}, {server}: the tone stopped {last - closed:+.2f} s after the window closed")
        assert last - closed <= 0.5, f"the tone went on {last - closed:.2f} s after the window closed"
    finally:
        recording.stop()


# What the browser's account may not do through its socket to root's audio server, whose
# modules run as root: load one (this one would make a file wherever it is told), record what
# root hears, change root's outputs.
BEYOND_PLAYING = [["pactl", "load-module", "module-pipe-sink", "file=/tmp/stagemenu-sound-pipe", "sink_name=p"],
                  ["pactl", "set-sink-volume", "t", "10%"], ["pactl", "set-default-sink", "t"],
                  ["timeout", "10", "parec", "-d", "t.monitor"]]


def assert_the_browsers_socket_plays_and_no_more(desk, record):
    """The browser's way to root's audio server: its account may play through it, and do no
    more; no other account can reach it."""
    # (Its socket by the folder the service made for it: Chromium's process titles overwrite the
    # memory /proc/PID/environ reads, sooner or later.)
    sockets = sorted(Path("/run").glob(f"stagemenu-audio-{record['service_pid']}-*/native"))
    assert len(sockets) == 1, f"the service has no socket of its own for the browser's sound: {sockets}"
    server = f"unix:{sockets[0]}"
    uid = int(Path(f"/proc/{record['chromium_pid']}/status").read_text().split("Uid:")[1].split()[0])
    account = pwd.getpwuid(uid)

    def run(who: pwd.struct_passwd, args: list[str]) -> subprocess.CompletedProcess:
        return subprocess.run(["setpriv", f"--reuid={who.pw_uid}", f"--regid={who.pw_gid}", "--init-groups",
                               "env", "-i", f"HOME={who.pw_dir}", f"PULSE_SERVER={server}", *args],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace",
                              stdin=subprocess.DEVNULL, timeout=30)
    refused = [line for line in desk.player_log().splitlines() if "audio:" in line]
    assert not refused, f"playing needed what the relay refuses: {refused}"
    assert run(account, ["pactl", "info"]).returncode == 0, f"{account.pw_name} cannot reach {server}"
    assert run(pwd.getpwnam("nobody"), ["pactl", "info"]).returncode != 0, \
        f"another account reaches root's audio server at {server}"
    done = {" ".join(args[:2]): run(account, args) for args in BEYOND_PLAYING}
    allowed = {what: d.stderr.strip() for what, d in done.items() if d.returncode in (0, 124)}
    assert not allowed, f"through its socket, {account.pw_name} may {allowed}"
    modules = subprocess.run(["pactl", "list", "short", "modules"], env=desk.env, capture_output=True, text=True)
    assert "module-pipe-sink" not in modules.stdout and not Path("/tmp/stagemenu-sound-pipe").exists()


@pytest.mark.parametrize("who", USER_PARAMS)
def test_two_stages_at_once_both_sound(desk_for, who):
    desk = desk_for(who)
    recording = desk.record()
    try:
        first = desk.launch("A")
        desk.shown()
        harness.poll("the first tone", lambda: sounding(recording.blocks(), TONES["A"]), 10, 0.05)
        desk.launch("E")
        both = harness.poll("the second tone", lambda: sounding(recording.blocks(), TONES["E"]), 10, 0.05)[0]
        recording.until(both + 1.2)
        steady = numpy.concatenate([s for t, s in recording.blocks() if both + 0.2 < t <= both + 1.2])
        levels = {f: amplitude(steady, f) for f in TONES.values()}
        weak = sum(amplitude(s, f) < 0.15 for t, s in recording.blocks() if both + 0.2 < t <= both + 1.2
                   for f in TONES.values())
        print(f"\n{who}: two stages: amplitudes {levels}, peaks {strongest(steady, 2)} Hz, {weak} of 40 blocks weak")
        assert all(level > HEARD for level in levels.values()), f"not both tones sound: {levels}"
        assert all(abs(a - b) <= PITCH for a, b in zip(strongest(steady, 2), sorted(TONES.values())))
        closed = desk.close(first)
        recording.until(closed + 1.5)
        after = [s for t, s in recording.blocks() if t > closed + 0.5]
        assert all(amplitude(s, TONES["A"]) <= HEARD for s in after), "the closed stage's tone goes on"
        # Still sounding at the end (a busy machine may drop a block of it here and there).
        assert sounding(recording.blocks(), TONES["E"], closed + 1.0), "the other stage's tone stopped with it"
    finally:
        recording.stop()


@pytest.mark.parametrize("who", USER_PARAMS)
def test_without_an_audio_server_stages_play_and_the_log_says_so_once(desk_for, who):
    desk = desk_for(who, server=None)
    first = desk.launch("A")
    desk.shown()
    desk.close(first)
    desk.launch("E")
    desk.shown()
    said = [line for line in desk.player_log().splitlines() if "audio server" in line]
    assert len(said) == 1 and "without sound" in said[0], desk.player_log()
