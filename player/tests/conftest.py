"""The player's unit tests: no Wine, no display, no browser. The movies and saved objects they
read are written by testfiles/ (at the repository's root), as the end-to-end tests' are."""
import logging
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))  # the repository's root, for testfiles/
logging.getLogger("fontTools").setLevel(logging.ERROR)  # the Ume fonts' old time stamps
