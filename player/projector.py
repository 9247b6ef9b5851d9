"""A stage's fscommands, answered as Flash Player's projector answered them: "quit" closes
the stage's window; "fullscreen" puts it in and out of full screen (Escape leaves it, unless
the movie has "trapallkeys"); "allowscale" false shows the movie at its own size, centred;
"trapallkeys" gives the movie the keys the window would take; "showmenu" has no menu to
change here; "exec", which ran a program beside the projector, is refused.

Ruffle says only which command a movie ran, not its argument: that is taken from the movie's
code as the player read it (swf.fscommands), where the code names it. When the code names
several, or none (it computes it), an on/off command turns its setting over, as a button
that asks for the other state would have it."""
from dataclasses import dataclass, field

ON_OFF = ("fullscreen", "allowscale", "trapallkeys", "showmenu")
DOES = {"fullscreen": "fullscreen", "allowscale": "scale", "trapallkeys": "keys"}


@dataclass
class Settings:
    """The projector's settings of one stage window, as its movie has set them."""
    fullscreen: bool = False
    allowscale: bool = True
    trapallkeys: bool = False
    showmenu: bool = True
    said: set = field(default_factory=set)  # what the log has had: each once

    def once(self, line: str) -> str | None:
        if line in self.said:
            return None
        self.said.add(line)
        return line


@dataclass
class Answer:
    do: str                 # "close", "fullscreen", "scale", "keys", or "" (nothing to do)
    on: bool = False        # the setting's new value
    said: str | None = None  # the log line, the first time only


def truth(argument: str) -> bool:
    """The projector's reading of an on/off argument: "true" (in any case) is on."""
    return argument.strip().lower() == "true"


def answer(command: str, arguments: list[str], settings: Settings) -> Answer:
    """What the window does for `command` (lower case), whose arguments in the movie's code
    are `arguments`; `settings` changes with it."""
    if command == "quit":
        return Answer("close", said=settings.once("the stage asked to quit: its window closes"))
    if command == "exec":
        named = ", ".join(repr(a) for a in arguments) or "one it computes"
        return Answer("", said=settings.once(f"refused what the stage asked for: to run a program (fscommand "
                                             f"exec, of {named})"))
    if command not in ON_OFF:
        return Answer("", said=settings.once(f"an fscommand the projector did not know: {command!r} (nothing done)"))
    values = {truth(a) for a in arguments}
    if len(values) == 1:
        on, how = values.pop(), f"{command} {arguments[0]!r}"
    else:
        on = not getattr(settings, command)
        named = " or ".join(repr(a) for a in arguments) or "an argument it computes"
        how = f"{command} with {named}: turned {'on' if on else 'off'}"
    setattr(settings, command, on)
    menu = ": the window has no menu to show or hide" if command == "showmenu" else ""
    return Answer(DOES.get(command, ""), on, settings.once(f"the stage asked for {how}{menu}"))
