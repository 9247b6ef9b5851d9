"""Fixtures for the end-to-end tests.

A test module picks its sessions with SESSIONS, a list of StageMenuDesktop keyword sets
(default: one C.UTF-8 session); each becomes one module-scoped prefix and display:

    SESSIONS = [dict(lang="C.UTF-8"), dict(lang="ja_JP.UTF-8")]

`session` is that StageMenuDesktop, reset before each test; `app` is the program (the
`program` fixture: $STAGEMENU_EXE or build/windows/StageMenu.exe) started and showing.
Override `program` in a module to drive another exe.
"""

import os
import sys
from pathlib import Path

import pytest

# The only change to the import path: the repository's root, for the shared harness package
# (harness/) and the stage player's (player/).
sys.path.insert(0, str(Path(__file__).resolve().parents[2]))
import harness  # noqa: E402


def _session_id(kwargs: dict) -> str:
    parts = [f"cp{harness.CODE_PAGES.get(kwargs.get('lang', 'C.UTF-8'), kwargs.get('lang'))}"]
    parts += [f"{k}={v}" for k, v in kwargs.items() if k != "lang"]
    return "-".join(parts)


def _code_page(kwargs: dict) -> int:
    return harness.CODE_PAGES[kwargs.get("lang", "C.UTF-8")]


# The suite runs its modules side by side (pytest-xdist, --dist loadfile: each module on one
# worker with its own sessions and displays), handed out in this order, the longest first so
# that they end together on two cores; a module not named here follows them. Only the order
# is decided here: every module runs whole.
# Measured on 2 cores with i386 emulated (seconds, 2026-12-17): launcher ~600 (nine StageMenu
# starts), stage_player 246, text_widths 215, stage_window 211, damaged_resources 130,
# failure_box 115, soak 93, dpi 65, harness_selftest 64; on 15 cores natively (2027-01-03), of
# the modules that run natively but for one StageMenu start at most: stage_sound 54,
# stage_saves 45, stage_bands 36, player_parts 35, stage_desktop 13, stage_redraw 11; (2027-01-03)
# stage_typing 72.
LONGEST_FIRST = ["test_run_sh.py", "test_stage_player.py", "test_text_widths.py", "test_stage_window.py",
                 "test_damaged_resources.py", "test_failure_box.py", "test_menu_entry.py", "test_soak.py",
                 "test_stage_desktop.py", "test_dpi.py", "test_harness_selftest.py", "test_stage_typing.py",
                 "test_stage_sound.py", "test_stage_bands.py", "test_stage_saves.py", "test_player_parts.py",
                 "test_stage_redraw.py"]


@pytest.hookimpl(trylast=True)  # after pytest has grouped each module's tests by session
def pytest_collection_modifyitems(items):
    rank = {name: i for i, name in enumerate(LONGEST_FIRST)}
    items.sort(key=lambda item: rank.get(item.path.name, len(rank)))  # stable: a module keeps its order


@pytest.hookimpl(tryfirst=True)  # before pytest makes its temporary folders from basetemp
def pytest_configure(config):
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if worker and config.option.basetemp:
        # xdist names a worker's folder popen-gwN; gwN keeps a test's tmp_path short enough for
        # the player's socket under an XDG_RUNTIME_DIR made there (a socket path has 107 bytes).
        config.option.basetemp = str(Path(config.option.basetemp).with_name(worker))
    config.addinivalue_line("markers", "code_pages(*pages): run the test only in the module's sessions "
                                       "of those ANSI code pages (what is looked at once need not be looked at twice)")


def pytest_generate_tests(metafunc):
    if "wine_session" in metafunc.fixturenames:
        params = getattr(metafunc.module, "SESSIONS", [dict(lang="C.UTF-8")])
        only = metafunc.definition.get_closest_marker("code_pages")
        if only:
            params = [p for p in params if _code_page(p) in only.args]
        metafunc.parametrize("wine_session", params, indirect=True, scope="module",
                             ids=[_session_id(p) for p in params])


@pytest.fixture(scope="module")
def wine_session(request):
    """One display, prefix and wineserver for the whole module (and SESSIONS entry)."""
    with harness.StageMenuDesktop(**request.param) as s:
        yield s


@pytest.fixture
def session(wine_session):
    """The module's session, reset to a clean state for this test."""
    wine_session.reset()
    return wine_session


@pytest.fixture(scope="module")  # a path only: module fixtures may use it too
def program() -> Path:
    exe = Path(os.environ.get("STAGEMENU_EXE") or harness.DEFAULT_EXE)
    if not exe.is_file():
        pytest.fail(f"no program at {exe}: build it first (cmake --build --preset windows)")
    return exe


@pytest.fixture
def app(session, program):
    """The program, started in the clean session and showing its window."""
    app = session.start(program)
    yield app
    app.kill()


@pytest.fixture(scope="module")
def game(wine_session):
    """The stage player's game folder in the module's session, the player registered, and the
    player's XDG folders in the session's own folder (harness.stage_player.Player)."""
    from harness.stage_player import stage_game
    wine_session.reset()
    with stage_game(wine_session) as player:
        yield player


@pytest.fixture(scope="module")
def user_desk(tmp_path_factory):
    """The launcher's tests' desktop (user_desktop.UserDesktop), one per module."""
    import user_desktop
    d = user_desktop.UserDesktop(tmp_path_factory.mktemp("launcher"))
    yield d
    d.close()


@pytest.fixture
def desk(user_desk):
    """The module's desktop with no player open and no privileged call logged."""
    user_desk.end_players()
    user_desk.calls.unlink(missing_ok=True)
    return user_desk
