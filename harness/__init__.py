"""Drives Windows programs under Wine on a private Xvfb display, as a user would: what the
end-to-end tests (tests/e2e) and the benchmarks (bench/) share. The names they use are
gathered here from the modules that do each job:

    host.py          how programs of each width start here (natively, or i386 through
                     qemu-user), without address randomisation; poll, HarnessError
    win_tools.py     the Windows tools in harness/tools, compiled once per width
    display.py       the private Xvfb display and screenshots of it
    prefix_cache.py  booted prefixes kept in ~/.cache and copied for each desktop
    wine_desktop.py  WineDesktop: one display, prefix and wineserver; starting programs
    box_probe.py     what the desktop shows as Windows sees it (message boxes, windows)
    x_app.py         App: a started program, driven with X input and screenshots
    stagemenu.py     StageMenuDesktop: a WineDesktop set up for StageMenu (the ".swf"
                     stand-in, stage files) and StageMenu's own facts (stages, texts)
    stage_player.py  the stage player as the tests drive it: a game folder of test movies,
                     the player registered, Player (launches, windows, the log)
    player_env.py    player_env(): the player's folders of its own (XDG, a prefix, the
                     launchers' notes) for a test or a benchmark
    layout_model.py  the stored layout (src/Unit1.layout) read as the tests see it
    pe_file.py       a PE file's headers, sections and resources, read back
    headless.py      a headless Chromium with a blank page, for the stage page's scripts
    account_desk.py  AccountDesk: a display, the player's folders and stages for one account
                     (the test's own, or `nobody`), for the player's desktop services
    input_method.py  a real input method (IBus or Fcitx 5) on a private display and bus

Only the tests (tests/) and the benchmarks import the harness (it may import player/, never
the reverse). The test movies and saved objects come from testfiles/, beside it: the standard
library and NumPy only, so the player's unit tests read the same ones without Wine or Pillow.

    with StageMenuDesktop(lang="ja_JP.UTF-8") as s:
        app = s.start()                      # StageMenu.exe, or any exe
        app.click(50, 250)                   # client coordinates
        assert s.wait_launches(1)[0]["show"] == 3

Import it with the repository's root on sys.path: tests/e2e/conftest.py puts it there, and
the benchmarks run as modules from the root (python3 -m bench.report).

Environment:
    STAGEMENU_EXE           the program (default build/windows/StageMenu.exe)
    STAGEMENU_E2E_TIMEOUT   seconds to wait for a window or a box (default: 60, or
                            600 where i386 code runs emulated by qemu-user)
    STAGEMENU_E2E_KEEP      keep the session's temp folder (prefix, logs) after the end
    STAGEMENU_E2E_WINEDEBUG Wine's debug channels for the session log (default: errors and
                            what programs send to a debugger; Wine 8 logs OutputDebugStringA only)
"""

from .box_probe import BoxProbeClient  # noqa: F401
from .display import import_png, start_xvfb  # noqa: F401
from .host import (ADDR_NO_RANDOMIZE, FIXED_LAYOUT, REPO, WINE32, WINE64, WINE_DLL_OVERRIDES, ExitedEarly,  # noqa: F401
                  HarnessError, default_timeout, ensure_i386, i386_emulated, pe_arch, personality, poll,
                  wine_command)
from .player_env import XDG as PLAYER_XDG, player_env  # noqa: F401
from .prefix_cache import WINEPREFIX_SH, template_prefix  # noqa: F401
from .stagemenu import (BASE_FOLDER, CODE_PAGES, DEFAULT_EXE, ERROR_CAPTION, FAILED_TEXT, STAGES,  # noqa: F401
                       SWF_PROGID, SWF_REG, StageMenuDesktop, object_counts)
from .win_tools import TOOLS, TOOLS_SRC, build_tool, compile_tool  # noqa: F401
from .wine_desktop import DESKTOP_REG, WineDesktop  # noqa: F401
from .x_app import App  # noqa: F401
