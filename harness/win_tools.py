"""The small Windows programs the tests and benchmarks drive Wine with (harness/tools), compiled
with mingw-w64 for either width, once, into build/e2e-tools."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

from .host import REPO

TOOLS_SRC = Path(__file__).resolve().parent / "tools"
COMPILERS = {"i686": "i686-w64-mingw32-gcc", "x86_64": "x86_64-w64-mingw32-gcc"}
# -municode: the tools use wmain/wWinMain. -mwindows: no console window for GUI tools.
TOOLS = {
    "recorder": (["recorder.c"], ["-mwindows"], ["-lgdi32"]),
    "boxprobe": (["boxprobe.c"], [], ["-lgdi32"]),
    "fake_stagemenu": (["fake_stagemenu.c"], ["-mwindows"], ["-lole32", "-lshell32", "-lgdi32"]),
    "dpichange": (["dpichange.c"], [], []),
    "procstats": (["procstats.c"], [], ["-lpsapi", "-lntdll"]),
    "textprobe": (["textprobe.c"], [], ["-lgdi32"]),
}

def build_tool(name: str, arch: str) -> Path:
    """Compiles the test tool <name> (TOOLS, in harness/tools) for arch, once."""
    sources, flags, libs = TOOLS[name]
    return compile_tool(name, arch, [TOOLS_SRC / s for s in sources], flags, libs)


def compile_tool(name: str, arch: str, sources: list[Path], flags=(), libs=()) -> Path:
    """Compiles a small Windows tool for arch into build/e2e-tools, rebuilt only when a
    source (or the tools' shared jsonw.h) is newer."""
    out = REPO / "build" / "e2e-tools" / arch / f"{name}.exe"
    inputs = [*sources, TOOLS_SRC / "jsonw.h"]
    if out.exists() and all(out.stat().st_mtime >= p.stat().st_mtime for p in inputs):
        return out
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(f".{os.getpid()}.tmp.exe")  # two test runs may build at once
    cmd = [COMPILERS[arch], "-Wall", "-Wextra", "-Werror", "-O2", "-municode", *flags,
           "-o", str(tmp), *[str(s) for s in sources], *libs]
    subprocess.run(cmd, check=True)
    tmp.replace(out)
    return out
