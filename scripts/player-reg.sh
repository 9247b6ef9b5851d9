#!/usr/bin/env bash
# Prints the .reg file that registers scripts/swf-player for ".swf" in a Wine prefix, the way
# Windows registers a program for a file type: Wine's shell starts a Linux program named by a
# Z: path, with the stage's Windows path as its argument. scripts/run.sh imports it, and so
# does the e2e test of the player.
set -euo pipefail

player=$(cd "$(dirname "$0")" && pwd)/swf-player
# A Windows command line cannot quote a '"', '%' would read as a placeholder, and a '\' would
# become a folder separator.
case $player in
  *[\"%\\]* | *$'\n'*) echo "player-reg: the player's path $player cannot be written in a command line" >&2; exit 1 ;;
esac
windows=Z:${player//\//\\}
command="\"$windows\" \"%1\""
command=${command//\\/\\\\}   # .reg strings escape backslashes and quotes
command=${command//\"/\\\"}
printf 'Windows Registry Editor Version 5.00\n\n'
printf '[HKEY_CLASSES_ROOT\\.swf]\n@="StageMenu.Stage"\n\n'
printf '[HKEY_CLASSES_ROOT\\StageMenu.Stage\\shell\\open\\command]\n@="%s"\n' "$command"
