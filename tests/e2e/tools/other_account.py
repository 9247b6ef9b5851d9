"""Another account of the machine trying to get into the stage player: it reads everything it
can of every process in /proc (command lines, environments) and of the folders it is given
(the player's), and tries each key-looking string it found, in an address and as the
player's cookie, and no key at all, on each path against the player's port, and posts fake
reports with each. Prints what it read and what each request got, as JSON.

    other_account.py PORT COOKIE_NAME FOLDERS_JSON PATHS_JSON
"""
import http.client
import json
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor

HOST = "stagemenu.localhost"
TOKEN = re.compile(rb"[A-Za-z0-9_\-]{16,}")
KEY_SIZE = 32  # a key may be run together with other such characters: each 32-character piece of a short run is tried too
FILE_LIMIT = 64 << 20


def tokens_in(data: bytes) -> set[str]:
    found = set()
    for run in TOKEN.findall(data):
        found.add(run)
        if len(run) <= 4 * KEY_SIZE:
            found.update(run[i:i + KEY_SIZE] for i in range(len(run) - KEY_SIZE + 1))
    return {t.decode() for t in found}


def read_all(folders: list[str]) -> tuple[dict, set[str]]:
    read = {"processes": [], "files": []}
    tokens = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{pid}/{part}", "rb") as f:
                    tokens |= tokens_in(f.read())
                read["processes"].append(f"{pid}/{part}")
            except OSError:
                pass
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        tokens |= tokens_in(f.read(FILE_LIMIT))
                    read["files"].append(path)
                except OSError:
                    pass
    return read, tokens


def ask(port: int, method: str, path: str, headers: dict, body: bytes | None = None) -> int:
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request(method, path, body=body, headers={"Host": HOST, **headers})
        answer = conn.getresponse()
        answer.read()
        return answer.status
    finally:
        conn.close()


def main():
    port, cookie, folders, paths = int(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4])
    read, tokens = read_all(folders)
    tries = [("GET", path, {}, None) for path in paths]
    for token in sorted(tokens):
        for path in paths:
            joined = "&" if "?" in path else "?"
            tries += [("GET", f"{path}{joined}key={token}", {}, None), ("GET", path, {"Cookie": f"{cookie}={token}"}, None)]
        for window in (1, 2):
            tries.append(("POST", f"/event?w={window}&what=refused&key={token}", {"Cookie": f"{cookie}={token}"},
                          f"a fake refusal with {token}".encode()))
    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(lambda t: ask(port, *t), tries))
    statuses = {}
    for status in answers:
        statuses[str(status)] = statuses.get(str(status), 0) + 1
    got_in = [f"{m} {p} {h}" for (m, p, h, _), status in zip(tries, answers) if status != 403]
    print(json.dumps({"read": read, "tokens": len(tokens), "answers": statuses, "got_in": got_in[:20]}))


if __name__ == "__main__":
    main()
