"""Traces two rare faults under the end-to-end harness's own conditions, each against
a control program, and writes one JSON line per event so that partial runs count too.

    /usr/bin/python3 -m bench.startup_trace starts --out DIR --rounds 40 --bare BARE.exe --product StageMenu.exe
    /usr/bin/python3 -m bench.startup_trace clicks --out DIR --clicks 1000 --fake FAKE64.exe --product StageMenu.exe
    /usr/bin/python3 -m bench.startup_trace summary --out DIR

(from the repository's root, where the harness package is)

starts: each round opens a fresh session (prefix copied from the template, its own
wineserver and Xvfb, desktop brought up by the 64-bit probe) exactly as a test module
does, then starts the bare window and StageMenu once each, one start only (no second
try), in alternating order, and closes each. Wine's error channels and debugger output
are logged (the harness's default); every session log is kept in DIR/sessions.

clicks: one session runs the 64-bit stand-in, another StageMenu; blocks of clicks go
to each in turn, round-robin over their pictures, each at another point inside the
picture, about 1.1 s apart, no boxes involved. A click whose launch has not come
within the wait is counted lost (and a late launch afterwards is counted as late).
Wine's X event channel is on in both, so a lost click's log says whether its button
events reached the program.

Not a test: it measures, and bench/trace.sh runs it in the background."""
import argparse
import json
import random
import shutil
import time
from pathlib import Path

import harness
from harness import layout_model

ROOT = Path(__file__).resolve().parents[1]


def record(out: Path, name: str, entry: dict) -> None:
    with open(out / name, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def start_once(session, exe: Path) -> dict:
    started = time.monotonic()
    try:
        app = session.start(exe)
    except harness.ExitedEarly as exited:
        app = session.apps[-1]
        return dict(outcome="exited early", exit_code=app.proc.returncode,
                    seconds=round(time.monotonic() - started, 1), detail=str(exited)[:400])
    except harness.HarnessError as failed:
        return dict(outcome="no window", seconds=round(time.monotonic() - started, 1), detail=str(failed)[:400])
    shown = round(time.monotonic() - started, 1)
    try:
        code = app.close()
    except harness.HarnessError as failed:
        return dict(outcome="window", seconds=shown, exit_code=None, detail=f"close: {failed}"[:400])
    return dict(outcome="window", seconds=shown, exit_code=code)


def trace_starts(args) -> None:
    programs = {"bare": Path(args.bare), "product": Path(args.product)}
    sessions = args.out / "sessions"
    sessions.mkdir(parents=True, exist_ok=True)
    for round_ in range(args.first_round, args.first_round + args.rounds):
        order = ["bare", "product"] if round_ % 2 == 0 else ["product", "bare"]
        try:
            with harness.StageMenuDesktop() as session:
                for position, name in enumerate(order):
                    session.reset()
                    entry = dict(round=round_, program=name, position=position, **start_once(session, programs[name]))
                    entry["log"] = f"sessions/round-{round_:03}.log"
                    record(args.out, "starts.jsonl", entry)
                session.log.flush()
                shutil.copy2(session.tmp / "session.log", sessions / f"round-{round_:03}.log")
        except Exception as broken:  # a session that cannot open is the harness's fault: say so, go on
            record(args.out, "starts.jsonl", dict(round=round_, outcome="session failed", detail=repr(broken)[:400]))


FAKE_PICTURES = {"Image1": (24, 219, 103, 307), "Image10": (616, 255, 706, 347)}


def product_pictures() -> dict:
    layout = layout_model.load()
    return {name: layout[name].visible_rect() for name in harness.STAGES}


def click_block(session, app, kind: str, pictures: dict, first: int, count: int, rng, out: Path,
                wait: float) -> None:
    names = list(pictures)
    for i in range(first, first + count):
        name = names[i % len(names)]
        left, top, right, bottom = pictures[name]
        x, y = rng.randrange(left + 2, right - 2), rng.randrange(top + 2, bottom - 2)
        before = len(session.launches())
        clicked = time.monotonic()
        app.click(x, y)
        entry = dict(program=kind, click=i, picture=name, x=x, y=y)
        try:
            got = session.wait_launches(before + 1, timeout=wait)
            launch = got[before]
            entry.update(outcome="launched", seconds=round(time.monotonic() - clicked, 2),
                         right_path=launch["path"] == harness.BASE_FOLDER + harness.STAGES[name],
                         extra=len(got) - before - 1)
        except harness.HarnessError:
            session.log.flush()
            log = out / f"lost-{kind}-{i}.log"
            log.write_text(session.log_tail(20000))
            entry.update(outcome="lost", log=log.name)
        record(out, "clicks.jsonl", entry)
        spare = clicked + 1.1 - time.monotonic()
        if spare > 0:
            time.sleep(spare)


def trace_clicks(args) -> None:
    import os
    os.environ["STAGEMENU_E2E_WINEDEBUG"] = "-all,err+all,+debugstr,+event"
    rng = random.Random(11)
    plan = [("fake", Path(args.fake), FAKE_PICTURES, 20.0), ("product", Path(args.product), product_pictures(), 60.0)]
    with harness.StageMenuDesktop() as fake_session, harness.StageMenuDesktop() as product_session:
        sessions = {"fake": fake_session, "product": product_session}
        apps = {}
        for kind, exe, _, _ in plan:
            sessions[kind].make_stage_files()
            apps[kind] = sessions[kind].start(exe)
            apps[kind].wait_painted()
        done = {"fake": 0, "product": 0}
        while min(done.values()) < args.clicks:
            for kind, _, pictures, wait in plan:
                count = min(args.block, args.clicks - done[kind])
                if count:
                    click_block(sessions[kind], apps[kind], kind, pictures, done[kind], count, rng, args.out, wait)
                    done[kind] += count
        time.sleep(30)
        for kind in sessions:
            record(args.out, "clicks.jsonl", dict(program=kind, outcome="total launches",
                                                  launches=len(sessions[kind].launches()), clicks=done[kind]))
            shutil.copy2(sessions[kind].tmp / "session.log", args.out / f"clicks-{kind}-session.log")


def summary(args) -> None:
    """Counts so far, per program: how each start ended, and what each click did."""
    def lines(name):
        path = args.out / name
        return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()] if path.exists() else []

    starts = [e for e in lines("starts.jsonl") if "program" in e]
    broken = [e for e in lines("starts.jsonl") if "program" not in e]
    for program in ("bare", "product"):
        mine = [e for e in starts if e["program"] == program]
        outcomes = {}
        for e in mine:
            key = e["outcome"] + (f" (exit {e['exit_code']})" if e.get("exit_code") not in (None, 0) else "")
            outcomes[key] = outcomes.get(key, 0) + 1
        print(f"starts  {program:8} {len(mine):4}: {outcomes}")
    if broken:
        print(f"sessions that did not open: {len(broken)}")
    clicks = [e for e in lines("clicks.jsonl") if "click" in e]
    for program in ("fake", "product"):
        mine = [e for e in clicks if e["program"] == program]
        lost = [e for e in mine if e["outcome"] == "lost"]
        wrong = [e for e in mine if e["outcome"] == "launched" and not e["right_path"]]
        extra = sum(e.get("extra", 0) for e in mine)
        print(f"clicks  {program:8} {len(mine):4}: {len(mine) - len(lost)} launched, {len(lost)} lost, "
              f"{len(wrong)} with another stage's path, {extra} extra"
              + (f"; lost: {[(e['click'], e['picture']) for e in lost]}" if lost else ""))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("what", choices=["starts", "clicks", "summary"])
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--first-round", type=int, default=0)
    parser.add_argument("--clicks", type=int, default=1000)
    parser.add_argument("--block", type=int, default=50)
    parser.add_argument("--bare")
    parser.add_argument("--fake")
    parser.add_argument("--product")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    {"starts": trace_starts, "clicks": trace_clicks, "summary": summary}[args.what](args)


if __name__ == "__main__":
    main()
