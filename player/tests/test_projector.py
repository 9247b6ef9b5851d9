"""A stage's fscommands answered as the projector answered them."""
import pytest

from player import projector


@pytest.mark.parametrize("calls, done, after", [
    # each (command, its arguments in the code) in turn → what the window does, and its settings after
    ([("quit", [""])], [("close", False)], {}),
    ([("fullscreen", ["true"]), ("fullscreen", ["TRUE"])], [("fullscreen", True)] * 2, {"fullscreen": True}),
    ([("fullscreen", ["false"])], [("fullscreen", False)], {"fullscreen": False}),
    ([("fullscreen", ["1"])], [("fullscreen", False)], {"fullscreen": False}),  # only "true" is on
    # named both ways (or computed): the setting turned over, as a button for the other state
    ([("fullscreen", ["true", "false"])] * 3, [("fullscreen", True), ("fullscreen", False), ("fullscreen", True)],
     {"fullscreen": True}),
    ([("allowscale", [])], [("scale", False)], {"allowscale": False}),
    ([("allowscale", ["false"]), ("allowscale", ["true"])], [("scale", False), ("scale", True)], {"allowscale": True}),
    ([("trapallkeys", ["true"])], [("keys", True)], {"trapallkeys": True}),
    ([("showmenu", ["false"])], [("", False)], {"showmenu": False}),
    ([("exec", ["calc.exe"])], [("", False)], {}),
    ([("save", ["x.txt"])], [("", False)], {}),
])
def test_each_command_is_answered_as_the_projector_did(calls, done, after):
    settings = projector.Settings()
    answers = [projector.answer(command, arguments, settings) for command, arguments in calls]
    assert [(a.do, a.on) for a in answers] == done
    for name, value in after.items():
        assert getattr(settings, name) == value, name


@pytest.mark.parametrize("command, arguments, said", [
    ("exec", ["calc.exe"], "refused what the stage asked for: to run a program (fscommand exec, of 'calc.exe')"),
    ("exec", [], "refused what the stage asked for: to run a program (fscommand exec, of one it computes)"),
    ("fullscreen", ["true"], "the stage asked for fullscreen 'true'"),
    ("allowscale", [], "the stage asked for allowscale with an argument it computes: turned off"),
    ("showmenu", ["false"], "the stage asked for showmenu 'false': the window has no menu to show or hide"),
    ("save", ["x"], "an fscommand the projector did not know: 'save' (nothing done)"),
])
def test_each_command_is_said_once(command, arguments, said):
    """Once for each thing it does: a setting turned over and back is said each way once."""
    settings = projector.Settings()
    saids = [projector.answer(command, arguments, settings).said for _ in range(4)]
    assert saids[0] == said
    told = [s for s in saids if s]
    assert len(told) == len(set(told)) and saids[2:] == [None, None], saids
