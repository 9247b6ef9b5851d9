#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and fetches the
# libjpeg-turbo source the Windows build compiles and Ruffle, the stages' player.
#
#   scripts/setup.sh [--run]
#
#   --run  only what scripts/run.sh needs: building StageMenu.exe, Wine, the player
#
# Safe to run again: each step checks first, and sudo (when not root) is used only for a
# step that has something to do, so a machine with everything in place is never asked for a
# password.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
case ${1:-} in
  --run) for_tests=0 ;;
  "") for_tests=1 ;;
  *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

packages=(
  g++-mingw-w64-i686 mingw-w64-tools nasm cmake make g++ libjpeg62-turbo-dev
  wine wine32:i386 wine64 fonts-wine xvfb xdotool x11-utils imagemagick
  fonts-horai-umefont fonts-noto-cjk locales librsvg2-bin python3 python3-fonttools python3-pil qemu-user
  chromium curl python3-tk x11-xserver-utils
)
[ "$for_tests" = 0 ] || packages+=(
  libgtest-dev libjpeg-turbo-progs icoutils python3-numpy python3-pytest python3-pytest-xdist python3-xlib
  valgrind clang libclang-rt-14-dev gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 desktop-file-utils libglib2.0-bin
  pulseaudio pulseaudio-utils
)

need_install=0
dpkg --print-foreign-architectures | grep -qx i386 || { $SUDO dpkg --add-architecture i386; need_install=1; }

for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || { need_install=1; break; }
done
if [ "$need_install" = 1 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

# The tests' locales: Japanese gives Wine code page 932, and the launcher is tried under a
# user's English locale.
missing_locales=()
[ "$for_tests" = 0 ] || for l in ja_JP en_US; do
  locale -a 2>/dev/null | grep -qx "$l.utf8" || missing_locales+=("$l")
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  for l in "${missing_locales[@]}"; do
    $SUDO sed -i "s/^# *$l.UTF-8 UTF-8/$l.UTF-8 UTF-8/" /etc/locale.gen
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen >/dev/null
fi

# libjpeg-turbo's upstream tarball, from Debian's source package (source entries for
# bookworm main are added first if the machine has none).
src_dir="$here/third_party/src"
if ! ls "$src_dir"/libjpeg-turbo_2.1.5*.orig.tar.gz >/dev/null 2>&1; then
  if ! grep -rqs '^Types: .*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $SUDO tee /etc/apt/sources.list.d/stagemenu-src.sources >/dev/null
    $SUDO apt-get update -q
  fi
  mkdir -p "$src_dir"
  (cd "$src_dir" && apt-get source --download-only libjpeg-turbo >/dev/null)
fi
# Ruffle, the Flash player the stages play in under Wine (scripts/swf-player): its web
# build, one pinned version from the npm registry, checked against the registry's
# published integrity before it is unpacked into third_party/ruffle.
ruffle_version=0.6.0
ruffle_integrity=sha512-P2X1zDENBoiLt2ZjPcsUzaDxoR7fVF2e1U/bi7hbIAQEjkykxljSoG8AgbywHvlVVzL9Y5tIZMRqDwIm31jgPA==
ruffle_dir="$here/third_party/ruffle"
if [ "$(cat "$ruffle_dir/.version" 2>/dev/null)" != "$ruffle_version" ]; then
  tgz=$(mktemp --suffix=.tgz)
  curl -fsS -o "$tgz" "https://registry.npmjs.org/@ruffle-rs/ruffle/-/ruffle-$ruffle_version.tgz"
  got=$(/usr/bin/python3 -c 'import base64, hashlib, sys
print("sha512-" + base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tgz")
  if [ "$got" != "$ruffle_integrity" ]; then
    rm -f "$tgz"
    echo "setup: Ruffle $ruffle_version from the npm registry is not the package pinned here ($got)" >&2
    exit 1
  fi
  rm -rf "$ruffle_dir" && mkdir -p "$ruffle_dir"
  tar -xzf "$tgz" -C "$ruffle_dir" --strip-components=1
  rm -f "$tgz"
  echo "$ruffle_version" >"$ruffle_dir/.version"
fi

# Chromium keeps its sandbox only for an unprivileged user: when StageMenu runs as root, the
# stage player's browser runs as this one (player/settings.py).
if [ "$(id -u)" -eq 0 ] && ! id -u stagemenu-player >/dev/null 2>&1; then
  useradd --system --home-dir /var/lib/stagemenu-player --create-home --shell /usr/sbin/nologin stagemenu-player
fi

# Wine's 32-bit loader runs every PE32 program; where the kernel cannot run i386
# programs itself, qemu-user runs them.
/usr/lib/wine/wine --version >/dev/null 2>&1 || $SUDO bash "$here/scripts/qemu-i386-binfmt.sh"
echo "setup: done"
