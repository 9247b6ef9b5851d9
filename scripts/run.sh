#!/usr/bin/env bash
# Builds StageMenu.exe where it is out of date and runs it under Wine.
#
#   scripts/run.sh [--game DIR | --no-game]
#   scripts/run.sh --import-saves DIR
#
# With $DISPLAY set, the program opens on that display and this waits until it is closed.
# Without one (a server, CI), it runs on a private Xvfb in Wine's virtual desktop (so the
# window frame is drawn), saves a screenshot to build/screenshot.png, prints that path,
# closes the program and stops the display.
#
#   --game DIR  the game's folder: DIR appears in the prefix as the folder the program opens
#               stages in, c:\もくもくナイト\もくもくナイト（ゲーム）.files (a link, nothing is
#               copied), and is remembered for later runs (~/.config/stagemenu/game-folder).
#               Without a game folder a click gives the error box.
#   --no-game   forget the remembered folder, and run without one
#   --import-saves DIR  make the stages' saves from Windows yours: DIR is a copy of a Windows
#               user's Macromedia\Flash Player\#SharedObjects folder (or a folder above it);
#               lists what it imported, keeps a save here that is newer, and runs nothing else
#
# A click on a stage plays it in scripts/swf-player (Ruffle in a Chromium window), which the
# prefix has registered for ".swf" and which gets ready as soon as the window shows. Wine runs
# with the user's locale if it is UTF-8 and installed, else C.UTF-8. The first run installs
# what is missing (scripts/setup.sh --run); later runs only check, and build only
# StageMenu.exe, when it is out of date. The Wine prefix lives in ~/.cache/stagemenu/prefix
# (override: STAGEMENU_PREFIX). A start where nothing changed prints only the game folder and,
# without a display, the screenshot's path; a step that fails says which, and why, on
# standard error.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/run-common.sh"
. "$repo/scripts/steps.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
game="" given=0 forget=0
while [ $# -gt 0 ]; do
  case $1 in
    --game) [ $# -ge 2 ] || usage; game=$2; given=1; shift 2 ;;
    --no-game) forget=1; shift ;;
    --import-saves) [ $# -eq 2 ] || usage; exec "$repo/scripts/swf-player" --import-saves "$2" ;;
    *) usage ;;
  esac
done
[ "$given$forget" != 11 ] || usage
if [ "$given" = 1 ]; then
  game=$(remember_game "$game")
elif [ "$forget" = 1 ]; then
  rm -f "$(game_folder_file)"
else
  game=$(remembered_game)
  if [ -n "$game" ] && [ ! -d "$game" ]; then
    echo "run: the remembered game folder $game is gone: running without it (give another with --game DIR)" >&2
    game=""
  fi
fi
cd "$repo"

# Wine is started with setarch -R: this Wine has no preloader, and a randomly placed heap can
# take the page Windows programs expect at 0x7ffe0000 (docs/testing.md, "Wine without its preloader").
lang=$(utf8_locale)
prefix=${STAGEMENU_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/stagemenu/prefix}
export WINEPREFIX=$prefix WINEDEBUG=-all LANG=$lang LC_ALL=$lang
. "$repo/scripts/wine-overrides.env"
export WINEDLLOVERRIDES

# A prefix set up by an earlier run boots its Wine session while the checks below run: the
# server and the services a session's first program waits for and, on a display, the desktop
# that its first window waits for (0.6 s of a cold start, docs/running.md). rundll32 calls
# GetDesktopWindow, which makes the desktop, and ends; the desktop registers itself with COM,
# which waits for the RPC service unless that was started beside it. The server waits two
# seconds for the next program, StageMenu. Each is named by its full path: a bare name goes
# through start.exe, which loads the shell to look it up. Nothing here is checked: a boot that
# fails leaves StageMenu's start to boot it.
boot_session() {
  local wine=wine
  # Wine's own 64-bit programs start quicker without the i386 loader in front of them.
  if grep -qs '^#arch=win64' "$prefix/system.reg" && [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
  wineserver -p2 || return 0 # a session that runs already
  if [ -n "${DISPLAY:-}" ]; then
    setarch -R "$wine" 'C:\windows\system32\sc.exe' start RpcSs &
    setarch -R "$wine" 'C:\windows\system32\rundll32.exe' user32.dll,GetDesktopWindow
    wait
  else setarch -R "$wine" 'C:\windows\system32\cmd.exe' /c exit; fi
}
if [ -f "$prefix/.stagemenu-settings" ] && command -v wineserver >/dev/null; then
  boot_session </dev/null >/dev/null 2>&1 9>&- &
fi

bash scripts/setup.sh --run --quiet || failed "set-up (scripts/setup.sh --run)"
build_stagemenu "$repo"
exe=$repo/build/windows/StageMenu.exe

# Setting the prefix up is one run's at a time, and so is a whole run without a display (it
# ends with `wineserver -k`). Nothing run.sh starts keeps the lock: each is started with
# descriptor 9 closed, so an open stage or StageMenu never holds up the next run.sh.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock -n 9 || { echo "run: waiting for another run.sh to set up $prefix" >&2; flock 9; }

# The prefix's settings for this locale and display mode, the stage player registered for
# ".swf" among them; skipped when the prefix already has these very settings, so that a run
# next to a running StageMenu does not wait for it (wineprefix.sh waits for the prefix's
# programs to end).
prepare_prefix() {
  local reg stamp
  reg=$(mktemp --suffix=.reg)
  bash scripts/player-reg.sh >"$reg" || failed "registering the stage player (scripts/player-reg.sh)"
  stamp=$( { cat scripts/wineprefix.sh "$reg"; echo "$lang $*"; /usr/lib/wine/wine64 --version; } | sha256sum) ||
    failed "reading the prefix's settings (wine64 --version)"
  if [ "$(cat "$prefix/.stagemenu-settings" 2>/dev/null)" != "$stamp" ]; then
    echo "run: setting the prefix up for $lang (after any program still open in it has closed)" >&2
    bash scripts/wineprefix.sh "$prefix" "$lang" "$@" --reg "$reg" 9>&- || failed "setting the prefix up (scripts/wineprefix.sh)"
    echo "$stamp" >"$prefix/.stagemenu-settings"
  fi
  rm -f "$reg"
}

# The game folder: a link to DIR, or nothing (a link left by an earlier run goes; a real
# folder someone made in the prefix is left alone).
link_game() {
  local base="$prefix/drive_c/もくもくナイト/もくもくナイト（ゲーム）.files"
  if [ -z "$game" ]; then
    [ ! -L "$base" ] || rm "$base"
    return
  fi
  if [ -e "$base" ] && [ ! -L "$base" ]; then
    echo "run: $base is a folder of its own; not replacing it with a link to $game" >&2
    exit 1
  fi
  { mkdir -p "$(dirname "$base")" && ln -sfn "$game" "$base"; } || failed "linking the game folder into the prefix"
  echo "run: the game folder $game is c:\\もくもくナイト\\もくもくナイト（ゲーム）.files in Wine"
}

# With a game folder, the stage player gets ready in the background once StageMenu's window
# shows (not before: StageMenu starts first), so that the first click's stage opens at once;
# it stays ready while StageMenu runs, as the process with the pid it is given (Wine keeps it).
prepare_player() {
  local keeper=$1 deadline=$((SECONDS + ${STAGEMENU_RUN_TIMEOUT:-600}))
  while [ $SECONDS -lt $deadline ] && kill -0 "$keeper" 2>/dev/null; do
    if xdotool search --onlyvisible --name '^Form1$' >/dev/null 2>&1; then
      exec scripts/swf-player --prepare --while-pid "$keeper"
    fi
    sleep 0.2
  done
}

if [ -n "${DISPLAY:-}" ]; then
  prepare_prefix --no-desktop
  link_game
  exec 9>&-
  # Not exec'd: a Wine that fails is said to, and its status is run.sh's.
  setarch -R wine "$exe" &
  wine_pid=$!
  [ -z "$game" ] || prepare_player "$wine_pid" </dev/null &
  wait "$wine_pid" || failed "wine StageMenu.exe"
  exit 0
fi

xvfb_pid="" wine_pid=""
stop() {
  [ -z "$wine_pid" ] || kill "$wine_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
}
trap stop EXIT

prepare_prefix --desktop 1600x1200
link_game

# -displayfd: Xvfb picks a free display number and writes it to us.
displayfd=$(mktemp -u)
mkfifo "$displayfd"
xvfb_log=$repo/build/run-xvfb.log
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$displayfd" >"$xvfb_log" 2>&1 9>&- &
xvfb_pid=$!
number=""
read -r number <"$displayfd" || true
rm -f "$displayfd"
if [ -z "$number" ]; then
  echo "run: starting a private display (Xvfb) failed:" >&2
  cat "$xvfb_log" >&2
  exit 1
fi
export DISPLAY=:$number

log=$repo/build/run-wine.log
setarch -R wine "$exe" >"$log" 2>&1 9>&- &
wine_pid=$!

# Wine's own words, when it ended before StageMenu's window showed.
ended_early() {
  local code=0
  wait "$wine_pid" || code=$?
  echo "run: wine StageMenu.exe ended before its window showed (exit $code):" >&2
  cat "$log" >&2
  wine_pid=""
  exit 1
}

# Poll for the window: start-up takes from a fraction of a second to a minute (where
# i386 is emulated). Never a fixed sleep.
timeout=${STAGEMENU_RUN_TIMEOUT:-600}
deadline=$((SECONDS + timeout))
wid=""
while [ -z "$wid" ]; do
  kill -0 "$wine_pid" 2>/dev/null || ended_early
  [ $SECONDS -lt $deadline ] || { echo "run: no Form1 window after $timeout s" >&2; exit 1; }
  wid=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n1) || true
  [ -n "$wid" ] || sleep 0.2
done

# The window is mapped before its first paint: scripts/painted.py waits until it is painted
# (the rule the tests use too) and saves it, cut to the window's frame.
shot=$repo/build/screenshot.png
/usr/bin/python3 scripts/painted.py "$wid" "$shot" --timeout "$timeout" ||
  { echo "run: the window was not painted; see $log" >&2; exit 1; }
echo "$shot"

# Close it as a user would: Alt+F4 to the focused window, then wait for the exit.
xdotool windowfocus --sync "$wid" key --clearmodifiers alt+F4 || true
deadline=$((SECONDS + timeout))  # closing takes as long as any other reaction of the program
while kill -0 "$wine_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  sleep 0.1
done
if kill -0 "$wine_pid" 2>/dev/null; then
  echo "run: StageMenu.exe did not close on Alt+F4; ending it" >&2
else
  wait "$wine_pid" || echo "run: StageMenu.exe exited with $?" >&2
fi
wine_pid=""
