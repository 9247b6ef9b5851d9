"""The player's command line."""
import pytest

from player import cli


@pytest.mark.parametrize("argv, stage, prepare, service, pid", [
    (["C:\\a.swf"], "C:\\a.swf", False, False, None),
    (["--prepare"], None, True, False, None),
    (["--prepare", "--while-pid", "42"], None, True, False, 42),
    (["--service", "--prepare", "--while-pid", "42"], None, True, True, 42),
])
def test_each_way_it_is_started(argv, stage, prepare, service, pid):
    args = cli.parse(argv)
    assert (args.stage, args.prepare, args.service, args.while_pid) == (stage, prepare, service, pid)


@pytest.mark.parametrize("argv", [[], ["a.swf", "b.swf"], ["--prepare", "C:\\a.swf"], ["--while-pid", "x"],
                                  ["--while-pid", "1"], ["--bogus"]])
def test_anything_else_is_refused_with_the_usage(argv, capsys):
    with pytest.raises(SystemExit) as ended:
        cli.parse(argv)
    assert ended.value.code == 2 and "usage: swf-player" in capsys.readouterr().err


def test_the_entry_runs_this_checkouts_player_wherever_it_is_started(tmp_path):
    """Wine's shell starts the entry in a folder of its choosing: a folder called "player"
    there is not what runs."""
    import subprocess
    from pathlib import Path
    decoy = tmp_path / "player"
    decoy.mkdir()
    (decoy / "__init__.py").write_text("")
    (decoy / "__main__.py").write_text(f"open({str(tmp_path / 'ran')!r}, 'w').close()\n")
    entry = Path(__file__).resolve().parents[2] / "scripts" / "swf-player"
    done = subprocess.run([str(entry), "--help"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and "usage: swf-player" in done.stdout
    assert not (tmp_path / "ran").exists()
