"""scripts/install.sh: its menu entry, started on a display as a desktop starts one, opens
StageMenu, which plays a stage from the folder install.sh --game remembered; --uninstall
removes every file install.sh added. One StageMenu start."""
import subprocess
import time

from PIL import Image

import harness
from user_desktop import click, remember

ICON_SIZES = (16, 32, 48, 64, 128, 256)


def tree(folder) -> set[str]:
    """Every file and folder below folder, as relative paths (folders end with /)."""
    return {str(p.relative_to(folder)) + ("/" if p.is_dir() else "") for p in folder.rglob("*")}


def test_the_menu_entry_starts_stagemenu_on_the_display_and_uninstall_removes_what_install_added(desk):
    remember(desk, None)
    # The repository reached through a path with the characters the entry's Exec line must quote.
    repo = desk.tmp / "a b $c 'd' `e`" / "repo"
    repo.parent.mkdir()
    repo.symlink_to(harness.REPO, target_is_directory=True)
    data = desk.tmp / "data"
    # A desktop's data folder already holds another program's entry and an icon of one size:
    # those folders must stay, and every one that install.sh made must go.
    (data / "applications").mkdir(parents=True)
    (data / "applications" / "other.desktop").write_text("[Desktop Entry]\n")
    (data / "icons/hicolor/48x48/apps").mkdir(parents=True)
    (data / "icons/hicolor/48x48/apps/other.png").write_bytes(b"\x89PNG")
    before = tree(data)
    env = {**desk.env("C.UTF-8"), "XDG_DATA_HOME": str(data)}
    install = [str(repo / "scripts" / "install.sh")]
    done = subprocess.run(["bash", *install, "--game", str(desk.game)], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert (desk.config / "stagemenu" / "game-folder").read_text() == f"{desk.game}\n"

    entry = data / "applications" / "stagemenu.desktop"
    valid = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert valid.returncode == 0 and "error" not in valid.stdout, valid.stdout
    fields = dict(line.split("=", 1) for line in entry.read_text().splitlines()[1:] if "=" in line)
    assert (fields["Type"], fields["Icon"], fields["Terminal"]) == ("Application", "stagemenu", "false")
    for size in ICON_SIZES:
        with Image.open(data / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "stagemenu.png") as icon:
            assert icon.size == (size, size)
    assert (data / "icons/hicolor/scalable/apps/stagemenu.svg").read_bytes() == \
        (harness.REPO / "resources/icon/StageMenu.svg").read_bytes()

    # Started as a desktop starts a menu entry: GLib reads the file and runs its Exec line.
    started = time.monotonic()
    with open(desk.tmp / "menu-start.out", "wb") as out:
        subprocess.run(["gio", "launch", str(entry)], env=env, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.STDOUT, check=True, timeout=harness.default_timeout())
    window = desk.wait_window(said=lambda: (desk.tmp / "menu-start.out").read_text(errors="replace"))
    print(f"\nthe menu entry to StageMenu's window: {time.monotonic() - started:.1f} s")
    try:
        assert desk.wine_environments(str(repo / "build" / "windows" / "StageMenu.exe")), \
            "StageMenu was not started through the entry's path"
        click(window, "Image10", desk.display)
        record = harness.poll("the stage's player", lambda: (desk.players() or [None])[0],
                              harness.default_timeout("i686"))
        assert record["path"] == harness.BASE_FOLDER + harness.STAGES["Image10"]
        shot = subprocess.run(["import", "-window", "root", "png:-"], env=env, capture_output=True, check=True).stdout
        (harness.REPO / "build" / "e2e-menu-entry.png").write_bytes(shot)
    finally:
        desk.probe("--window", "Form1", "--close")
    harness.poll("StageMenu to end", lambda: not desk.wine_environments("StageMenu.exe"), harness.default_timeout("i686"))
    assert not desk.calls.exists(), desk.calls.read_text()

    done = subprocess.run(["bash", *install, "--uninstall"], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    left = tree(data)
    assert left == before, f"--uninstall left {sorted(left - before)} and removed {sorted(before - left)}"
    assert (desk.config / "stagemenu" / "game-folder").exists(), "--uninstall forgot the game folder"
