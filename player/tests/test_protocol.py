"""The launcher ⇄ service messages: what one side writes, the other reads back; anything else
is refused, not guessed at."""
import socket

import pytest

from player import failures, protocol


@pytest.mark.parametrize("message", [
    protocol.Launch("C:\\もくもくナイト\\tobi8.swf", "/prefix/drive_c/もくもくナイト/tobi8.swf"),
    protocol.Launch("C:\\gone.swf", None),
    protocol.Prepare(4242),
    protocol.Prepare(None),
])
def test_a_request_reads_back_as_it_was_written(message):
    line = protocol.encode(message)
    assert line.endswith(b"\n") and line.count(b"\n") == 1
    assert protocol.decode_request(line) == message


@pytest.mark.parametrize("reply", [protocol.Shown(window=3, chromium_pid=100, service_pid=200),
                                   protocol.Failed(failures.with_reason(failures.PLAYER_ENDED, "C:\\s\\a.swf: signal 9"))])
def test_a_reply_reads_back_as_it_was_written(reply):
    assert protocol.decode_reply(protocol.encode(reply)) == reply


def test_a_reply_and_a_later_one_are_read_one_at_a_time():
    """The launcher reads its window's line, and a failure that comes later on its own."""
    service, launcher = socket.socketpair()
    with service, launcher:
        later = protocol.Failed(failures.with_reason(failures.PLAYER_ENDED, "why"))
        service.sendall(protocol.encode(protocol.Shown(1, 2, 3)) + protocol.encode(later))
        service.shutdown(socket.SHUT_WR)
        assert protocol.decode_reply(protocol.read_line(launcher)) == protocol.Shown(1, 2, 3)
        assert protocol.decode_reply(protocol.read_line(launcher)) == later
        assert protocol.read_line(launcher) == b""


@pytest.mark.parametrize("line", [
    b"not json\n", b"[1, 2]\n", b"{}\n", b'{"path": 5}\n', b'{"path": "C:\\\\a.swf", "file": 7}\n',
    b'{"prepare": true, "while_pid": "1; rm"}\n', b'{"prepare": true, "while_pid": -1}\n', b"\xff\xfe\n",
])
def test_a_garbled_request_is_refused(line):
    with pytest.raises(protocol.Garbled):
        protocol.decode_request(line)


@pytest.mark.parametrize("line", [b"{}\n", b'{"window": "x", "chromium_pid": 1, "service_pid": 2}\n', b"null\n",
                                  b'{"failed": "x"}\n', b'{"failed": {"ja": "x"}}\n'])
def test_a_garbled_reply_is_refused(line):
    with pytest.raises(protocol.Garbled):
        protocol.decode_reply(line)


def test_nothing_listening_is_no_connection(tmp_path):
    assert protocol.connect(tmp_path / "none.sock") is None
    assert not protocol.answering(tmp_path / "none.sock")


def test_a_socket_answers_only_while_something_listens_on_it(tmp_path):
    """The probe the service makes of another service, and the sound relay of a sound server:
    never an error, whatever is at the path."""
    path = tmp_path / "listening.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen(1)
    (tmp_path / "a file").write_bytes(b"")
    (tmp_path / "a folder").mkdir()
    assert protocol.answering(path)
    listener.close()
    for what in (path, tmp_path / "a file", tmp_path / "a folder", tmp_path / "a file" / "below"):
        assert not protocol.answering(what), what
