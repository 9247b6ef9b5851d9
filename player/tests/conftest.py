"""The player's unit tests: no Wine, no display, no browser. The movies they read are made
with the same SWF writer the end-to-end tests use (harness/, at the repository's root)."""
import logging
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))  # the repository's root, for harness/
logging.getLogger("fontTools").setLevel(logging.ERROR)  # the Ume fonts' old time stamps
