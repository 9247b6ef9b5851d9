#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and fetches the
# libjpeg-turbo source the Windows build compiles and Ruffle, the stages' player.
#
#   scripts/setup.sh [--run] [--quiet]
#
#   --run    only what scripts/run.sh needs: building StageMenu.exe, Wine, the player
#   --quiet  print nothing when everything is in place (run.sh's start)
#
# Safe to run again: each step checks first, and sudo (when not root) is used only for a
# step that has something to do, so a machine with everything in place is never asked for a
# password. A step that fails says so, by name, on standard error.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/steps.sh"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
for_tests=1 quiet=0
for arg in "$@"; do
  case $arg in
    --run) for_tests=0 ;;
    --quiet) quiet=1 ;;
    *) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

packages=(
  g++-mingw-w64-i686 mingw-w64-tools nasm cmake make g++ libjpeg62-turbo-dev
  wine wine32:i386 wine64 fonts-wine xvfb xdotool x11-utils imagemagick
  fonts-horai-umefont fonts-noto-cjk locales librsvg2-bin python3 python3-fonttools python3-pil qemu-user
  chromium curl python3-tk python3-xlib x11-xserver-utils ninja-build
)
[ "$for_tests" = 0 ] || packages+=(
  libgtest-dev libjpeg-turbo-progs icoutils python3-numpy python3-pytest python3-pytest-xdist
  valgrind clang libclang-rt-14-dev gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 desktop-file-utils libglib2.0-bin
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon openbox linux-perf
  libgl1-mesa-dri mesa-vulkan-drivers
  ibus ibus-mozc ibus-anthy ibus-gtk3 fcitx5 fcitx5-mozc fcitx5-anthy fcitx5-frontend-gtk3 x11-xkb-utils
  dconf-gsettings-backend
)

foreign=$(dpkg --print-foreign-architectures) || failed "dpkg --print-foreign-architectures"
if ! grep -qx i386 <<<"$foreign"; then
  echo "setup: adding i386 to dpkg's architectures (for wine32)"
  $SUDO dpkg --add-architecture i386 || failed "dpkg --add-architecture i386"
fi

# The packages that are not installed, from one question to dpkg (a question a package took
# a quarter of a second in all). A name without an architecture means the machine's own or an
# "all" package, as apt-get reads it. dpkg-query exits 1 when it knows some names not at all.
native=$(dpkg --print-architecture) || failed "dpkg --print-architecture"
code=0
listed=$(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' "${packages[@]}" 2>&1) || code=$?
if [ "$code" -gt 1 ]; then
  printf '%s\n' "$listed" >&2
  echo "setup: dpkg-query failed (exit $code)" >&2
  exit "$code"
fi
declare -A installed=()
while read -r name state; do
  [ "$state" != installed ] || installed[$name]=1
done <<<"$listed"
missing=()
for p in "${packages[@]}"; do
  case $p in
    *:*) [ -n "${installed[$p]:-}" ] || missing+=("$p") ;;
    *) [ -n "${installed[$p:$native]:-}${installed[$p:all]:-}" ] || missing+=("$p") ;;
  esac
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing what is missing: ${missing[*]}"
  $SUDO apt-get update -q || failed "apt-get update"
  $SUDO apt-get install -y -q --no-install-recommends "${packages[@]}" || failed "apt-get install"
fi

# The tests' locales: Japanese gives Wine code page 932, and the launcher is tried under a
# user's English locale.
missing_locales=()
[ "$for_tests" = 0 ] || for l in ja_JP en_US; do
  locale -a 2>/dev/null | grep -qx "$l.utf8" || missing_locales+=("$l")
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "setup: generating the locales ${missing_locales[*]/%/.UTF-8}"
  for l in "${missing_locales[@]}"; do
    $SUDO sed -i "s/^# *$l.UTF-8 UTF-8/$l.UTF-8 UTF-8/" /etc/locale.gen || failed "adding $l.UTF-8 to /etc/locale.gen"
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null ||
      failed "adding $l.UTF-8 to /etc/locale.gen"
  done
  $SUDO locale-gen >/dev/null || failed "locale-gen"
fi

# libjpeg-turbo's upstream tarball, from Debian's source package (source entries for
# bookworm main are added first if the machine has none).
src_dir="$here/third_party/src"
if ! ls "$src_dir"/libjpeg-turbo_2.1.5*.orig.tar.gz >/dev/null 2>&1; then
  echo "setup: fetching libjpeg-turbo's source package"
  if ! grep -rqs '^Types: .*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $SUDO tee /etc/apt/sources.list.d/stagemenu-src.sources >/dev/null || failed "adding Debian's source entries"
    $SUDO apt-get update -q || failed "apt-get update"
  fi
  mkdir -p "$src_dir"
  (cd "$src_dir" && apt-get source --download-only libjpeg-turbo >/dev/null) || failed "apt-get source libjpeg-turbo"
fi
# Ruffle, the Flash player the stages play in under Wine (scripts/swf-player): its web
# build, one pinned version from the npm registry, checked against the registry's
# published integrity before it is unpacked into third_party/ruffle.
ruffle_version=0.6.0
ruffle_integrity=sha512-P2X1zDENBoiLt2ZjPcsUzaDxoR7fVF2e1U/bi7hbIAQEjkykxljSoG8AgbywHvlVVzL9Y5tIZMRqDwIm31jgPA==
ruffle_dir="$here/third_party/ruffle"
if [ "$(cat "$ruffle_dir/.version" 2>/dev/null)" != "$ruffle_version" ]; then
  echo "setup: fetching Ruffle $ruffle_version"
  tgz=$(mktemp --suffix=.tgz)
  curl -fsS -o "$tgz" "https://registry.npmjs.org/@ruffle-rs/ruffle/-/ruffle-$ruffle_version.tgz" ||
    { rm -f "$tgz"; failed "fetching Ruffle from the npm registry (curl)"; }
  got=$(/usr/bin/python3 -c 'import base64, hashlib, sys
print("sha512-" + base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tgz")
  if [ "$got" != "$ruffle_integrity" ]; then
    rm -f "$tgz"
    echo "setup: Ruffle $ruffle_version from the npm registry is not the package pinned here ($got)" >&2
    exit 1
  fi
  rm -rf "$ruffle_dir" && mkdir -p "$ruffle_dir"
  tar -xzf "$tgz" -C "$ruffle_dir" --strip-components=1 || { rm -f "$tgz"; failed "unpacking Ruffle (tar)"; }
  rm -f "$tgz"
  echo "$ruffle_version" >"$ruffle_dir/.version"
fi

# Chromium keeps its sandbox only for an unprivileged user: when StageMenu runs as root, the
# stage player's browser runs as this one (player/settings.py).
if [ "$(id -u)" -eq 0 ] && ! id -u stagemenu-player >/dev/null 2>&1; then
  echo "setup: adding the account stagemenu-player, for the stage player's browser"
  useradd --system --home-dir /var/lib/stagemenu-player --create-home --shell /usr/sbin/nologin stagemenu-player ||
    failed "useradd stagemenu-player"
fi

# Wine's 32-bit loader runs every PE32 program; where the kernel cannot run i386
# programs itself, qemu-user runs them.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "setup: registering qemu-user to run i386 programs"
  $SUDO bash "$here/scripts/qemu-i386-binfmt.sh" || failed "scripts/qemu-i386-binfmt.sh"
fi
[ "$quiet" = 1 ] || echo "setup: done"
