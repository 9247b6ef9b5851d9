"""The PE reader these tests use is the harness's (harness/pe_file.py, shared with the e2e tests)."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))  # the repository's root, for harness/
