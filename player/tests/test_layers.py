"""The layers of the checkout: the player imports nothing of what tests it (harness/, tests/,
bench/), and testfiles/ nothing beyond the standard library and NumPy as it is imported, so that
the player's unit tests read the same movies as the e2e tests without Wine, a display or Pillow."""
import ast
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def imported(file: Path, on_import: bool = False) -> set[str]:
    """The top-level names of the modules a file imports by absolute name: anywhere in it, or
    only those its import runs (at the module's top level)."""
    tree = ast.parse(file.read_text(encoding="utf-8"), str(file))
    names = set()
    for node in tree.body if on_import else ast.walk(tree):
        if isinstance(node, ast.Import):
            names |= {alias.name.partition(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names.add(node.module.partition(".")[0])
    return names


def test_the_player_and_its_tests_import_nothing_of_the_harness_the_e2e_tests_or_the_benchmarks():
    found = {str(f.relative_to(REPO)): imported(f) & {"harness", "tests", "bench"}
             for f in sorted((REPO / "player").rglob("*.py"))}
    assert not {f: names for f, names in found.items() if names}


def test_the_test_files_import_the_standard_library_and_numpy_alone():
    """(A movie module's command line may write a picture with Pillow: not on import.)"""
    allowed = set(sys.stdlib_module_names) | {"testfiles", "numpy"}
    found = {str(f.relative_to(REPO)): imported(f, on_import=True) - allowed
             for f in sorted((REPO / "testfiles").glob("*.py"))}
    assert len(found) >= 5 and not {f: names for f, names in found.items() if names}
