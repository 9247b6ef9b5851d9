"""Stands in for the stage player's service on the launcher's desk: the real launcher
(scripts/swf-player, as Wine's shell starts it) finds its stage file and hands it over
here, on the service's own socket and in its own protocol (player/protocol.py); each launch
gets a "window" (a process that sleeps until the launch ends) instead of a browser window
covering the screen, so that the next click still reaches StageMenu. A request to make ready
in advance is noted, one JSON line each, in PREPARED.

    PYTHONPATH=REPO player_service_stand_in.py SOCKET PREPARED
"""
import os
import socket
import subprocess
import sys
import threading

from player import protocol


def serve(conn: socket.socket, ident: int, prepared: str):
    with conn:
        line = protocol.read_line(conn)
        if not line:
            return
        if isinstance(protocol.decode_request(line), protocol.Prepare):
            with open(prepared, "ab") as log:
                log.write(line)
            return
        window = subprocess.Popen(["sleep", "3600"])
        conn.sendall(protocol.encode(protocol.Shown(ident, window.pid, os.getpid())))
        while conn.recv(64):  # the launcher lives as long as its stage
            pass
        window.kill()
        window.wait()


def main(path: str, prepared: str):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen()
    print("listening", flush=True)
    ident = 0
    while True:
        conn, _ = listener.accept()
        ident += 1
        threading.Thread(target=serve, args=(conn, ident, prepared), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
