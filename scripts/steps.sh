# How the scripts run their steps: quietly where a step's output helps only when it fails,
# and, when one fails, saying which and why on standard error, as "NAME: …" (NAME is the
# script's, as in its other messages). And the Windows build, which several scripts make.
# Sourced, not run.

step_owner=${0##*/}
step_owner=${step_owner%.sh}

# After a command that failed (`command || failed WHAT`): says that WHAT failed, with the
# command's exit status, and exits with it. The command's own error text is already above.
failed() {
  local code=$?
  echo "$step_owner: $1 failed (exit $code)" >&2
  exit "$code"
}

# quietly WHAT COMMAND...: runs COMMAND with its output held back; when it fails, says that
# WHAT failed and shows that output (its own error text), all on standard error, and exits.
quietly() {
  local what=$1 out code=0
  shift
  out=$(mktemp)
  "$@" >"$out" 2>&1 || code=$?
  if [ "$code" != 0 ]; then
    echo "$step_owner: $what failed (exit $code):" >&2
    cat "$out" >&2
    rm -f "$out"
    exit "$code"
  fi
  rm -f "$out"
}

# configure_windows REPO: configures the windows preset's build folder. One made by another
# generator (Make, before the preset named Ninja) is removed first: CMake cannot switch a
# folder's generator.
configure_windows() {
  local cache=$1/build/windows/CMakeCache.txt
  [ ! -f "$cache" ] || grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" || rm -rf "$1/build/windows"
  (cd "$1" && cmake --preset windows)
}

# build_stagemenu REPO: builds StageMenu.exe where it is out of date (configuring the build
# folder first where it has none), printing nothing unless something was built or failed.
build_stagemenu() {
  local repo=$1 exe=$1/build/windows/StageMenu.exe before=""
  if ! grep -qxs 'CMAKE_GENERATOR:INTERNAL=Ninja' "$repo/build/windows/CMakeCache.txt"; then
    echo "$step_owner: building StageMenu.exe"
    quietly "configuring the build (cmake --preset windows)" configure_windows "$repo"
  fi
  [ ! -f "$exe" ] || before=$(stat -c %.9Y "$exe")
  quietly "building StageMenu.exe (cmake --build)" cmake --build "$repo/build/windows" --target StageMenu -j"$(nproc)"
  [ -f "$exe" ] || { echo "$step_owner: the build made no $exe" >&2; exit 1; }
  if [ -n "$before" ] && [ "$(stat -c %.9Y "$exe")" != "$before" ]; then
    echo "$step_owner: rebuilt StageMenu.exe (its sources had changed)"
  fi
}
