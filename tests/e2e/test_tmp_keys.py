import time, glob, subprocess
import harness
from harness import make_swf
from harness.swf_movies import push, GET_VARIABLE, GET_MEMBER, SET_MEMBER, CALL_METHOD, POP, SET_VARIABLE, STOP, do_action
from harness.make_swf import swf, tag, square_shape
from harness.stage_player import LARGE, TIMEOUT, player_log, SQUARE_MIDDLE
from test_stage_player import stagemenu  # noqa
SESSIONS = [dict(lang="ja_JP.UTF-8")]

def so(var, name, path=None):
    args = (path, name, 2) if path is not None else (name, 1)
    a = push(var, *args, "SharedObject") + GET_VARIABLE + push("getLocal") + CALL_METHOD + SET_VARIABLE
    a += push(var) + GET_VARIABLE + push("data") + GET_MEMBER + push("v", 7) + SET_MEMBER
    a += push(0) + push(var) + GET_VARIABLE + push("flush") + CALL_METHOD + POP
    return a

def test_keys(stagemenu):
    p = stagemenu
    stage = p.s.unix_path(harness.BASE_FOLDER + harness.STAGES[LARGE])
    stage.parent.mkdir(parents=True, exist_ok=True)
    actions = so("a", "rootobj", "/") + so("b", "x/y") + so("c", "stagesobj", "/stages") + so("d", "plain") + STOP
    stage.write_bytes(swf(tag(2, square_shape()) + do_action(actions) + tag(26, bytes([0x06, 1, 0, 1, 0])) + tag(1, b"")))
    record = p.launch(LARGE)
    harness.poll("w", lambda: p.window(record), TIMEOUT)
    time.sleep(3)
    p.end(record)
    p.wait_service_gone()
    time.sleep(1)
    for f in glob.glob("/var/lib/stagemenu-player/profiles/*/Default/Local Storage/leveldb/*.log"):
        out = subprocess.run(["strings", "-n", "6", f], capture_output=True, text=True).stdout
        print([l for l in out.splitlines() if "localhost" in l])
