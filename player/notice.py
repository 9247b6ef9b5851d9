"""A window of its own that says why a stage cannot play, for when there is no browser to
say it in a stage window: Japanese first, English below, the reason, and a button that
closes it. Drawn with Tk; the log says it in any case."""
import sys

BACKGROUND = "#000"
FACE = "Ume UI Gothic"  # the stage windows' face for what failed; Tk falls back per glyph


def show(failure: dict) -> bool:
    """Shows the window until it is closed; False if there is no Tk or no display."""
    try:
        import tkinter
        root = tkinter.Tk(className="StageMenu")
    except Exception as e:  # no Tk (python3-tk), or no display to show it on
        print(f"swf-player: no window can say it: {e}", file=sys.stderr)
        return False
    root.title(failure["title"])
    root.configure(background=BACKGROUND, padx=48, pady=36)
    root.resizable(False, False)
    for key, size, colour in (("ja", 28, "#fff"), ("en", 20, "#bbb"), ("why", 16, "#888")):
        tkinter.Label(root, text=failure.get(key, ""), font=(FACE, -size), foreground=colour,
                      background=BACKGROUND, wraplength=900, justify="center").pack(pady=6)
    close = tkinter.Button(root, text="閉じる / Close", font=(FACE, -18), command=root.destroy)
    close.pack(pady=(24, 0))
    close.focus_set()
    for key in ("<Return>", "<Escape>", "<KP_Enter>"):
        root.bind(key, lambda _: root.destroy())
    # In the middle of the screen, where the stage would have been.
    root.update_idletasks()
    width, height = root.winfo_reqwidth(), root.winfo_reqheight()
    root.geometry(f"+{(root.winfo_screenwidth() - width) // 2}+{(root.winfo_screenheight() - height) // 2}")
    root.mainloop()
    return True
