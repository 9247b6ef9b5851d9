#!/usr/bin/env bash
# Adds StageMenu to the desktop's menu, for this user: a freedesktop menu entry that starts
# scripts/run.sh without a terminal, and the program's icon in the hicolor theme's sizes.
#
#   scripts/install.sh [--game DIR]
#   scripts/install.sh --uninstall
#
#   --game DIR   remember DIR as the game folder (as run.sh --game does), so that the menu
#                entry opens the stages from it
#   --uninstall  remove the menu entry and the icons; the remembered game folder
#                (~/.config/stagemenu/game-folder) and Wine's prefix stay
#
# Installing also installs what run.sh needs and builds StageMenu.exe, here where a password
# can be typed: a start from the menu has no terminal to ask for one.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/run-common.sh"
. "$repo/scripts/steps.sh"
usage() { sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
game="" uninstall=0
while [ $# -gt 0 ]; do
  case $1 in
    --game) [ $# -ge 2 ] || usage; game=$2; shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    *) usage ;;
  esac
done
[ -z "$game" ] || [ "$uninstall" = 0 ] || usage

data=${XDG_DATA_HOME:-$HOME/.local/share}
entry=$data/applications/stagemenu.desktop
icons=$data/icons/hicolor
sizes=(16 32 48 64 128 256)

# An icon cache in the user's own hicolor folder, where someone made one, must know of the
# change; the entry names no file types, so no desktop database needs to.
refresh_icon_cache() {
  ! command -v gtk-update-icon-cache >/dev/null || [ ! -f "$icons/icon-theme.cache" ] ||
    gtk-update-icon-cache -q -f -t "$icons" || true
}

if [ "$uninstall" = 1 ]; then
  rm -f "$entry"
  # Each icon, and its size's folder where nothing else is in it.
  folders=()
  for s in "${sizes[@]}"; do folders+=("$icons/${s}x$s"); done
  for d in "${folders[@]}" "$icons/scalable"; do
    rm -f "$d/apps/stagemenu.png" "$d/apps/stagemenu.svg"
    rmdir --ignore-fail-on-non-empty "$d/apps" "$d" 2>/dev/null || true
  done
  refresh_icon_cache
  echo "install: removed the menu entry $entry and its icons"
  exit 0
fi

# The Exec line's quoting (freedesktop Desktop Entry, "The Exec key"): the path in double
# quotes with \ " ` $ escaped, % doubled; then the value's own escape of \.
exec_arg() {
  local a=$1
  case $a in *$'\n'*) echo "install: $a: a line break cannot be written in a menu entry" >&2; exit 1 ;; esac
  a=${a//\\/\\\\}; a=${a//\"/\\\"}; a=${a//\`/\\\`}; a=${a//\$/\\\$}; a=${a//%/%%}
  a="\"$a\""
  printf '%s' "${a//\\/\\\\}"
}

# Check the player's registration can be written before anything is installed.
bash "$repo/scripts/player-reg.sh" >/dev/null
if [ -n "$game" ]; then
  game=$(remember_game "$game")
  echo "install: the game folder is $game"
fi

bash "$repo/scripts/setup.sh" --run || failed "set-up (scripts/setup.sh --run)"
build_stagemenu "$repo"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$repo/resources/icon/build_icon.sh" --png "$tmp"
for s in "${sizes[@]}"; do
  install -D -m 644 "$tmp/$s.png" "$icons/${s}x$s/apps/stagemenu.png"
done
install -D -m 644 "$repo/resources/icon/StageMenu.svg" "$icons/scalable/apps/stagemenu.svg"

mkdir -p "$(dirname "$entry")"
cat >"$entry.tmp" <<EOF
[Desktop Entry]
Type=Application
Name=StageMenu
Name[ja]=もくもくナイト ステージ選択
Comment=Stage select of the multiplication game もくもくナイト, under Wine
Comment[ja]=かけ算の練習ゲーム「もくもくナイト」のステージ選択
Icon=stagemenu
Exec=/bin/bash $(exec_arg "$repo/scripts/run.sh")
Terminal=false
Categories=Game;KidsGame;
StartupWMClass=stagemenu.exe
EOF
mv "$entry.tmp" "$entry"
refresh_icon_cache
echo "install: added the menu entry $entry"
