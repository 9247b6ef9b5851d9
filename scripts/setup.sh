#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, and fetches
# the libjpeg-turbo source the Windows build compiles. Safe to run again: each step
# checks first. Runs as root, or through sudo when not root.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=(
  g++-mingw-w64-i686 mingw-w64-tools nasm cmake make g++ libgtest-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  wine wine32:i386 fonts-wine xvfb xdotool x11-utils imagemagick
  fonts-horai-umefont fonts-noto-cjk locales
  icoutils librsvg2-bin python3 python3-pil python3-numpy python3-pytest python3-xlib
  valgrind clang libclang-rt-14-dev
  wine64 gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 qemu-user
  chromium curl python3-fonttools
)

need_install=0
dpkg --print-foreign-architectures | grep -qx i386 || { $SUDO dpkg --add-architecture i386; need_install=1; }

# Source entries for bookworm main, so that `apt-get source` can fetch libjpeg-turbo.
if ! grep -rqs '^Types: .*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    $SUDO tee /etc/apt/sources.list.d/stagemenu-src.sources >/dev/null
  need_install=1
fi

for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || { need_install=1; break; }
done
if [ "$need_install" = 1 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

# The Japanese locale gives Wine code page 932 in the launch tests.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP.utf8$'; then
  $SUDO sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# libjpeg-turbo's upstream tarball, from Debian's source package.
src_dir="$here/third_party/src"
if ! ls "$src_dir"/libjpeg-turbo_2.1.5*.orig.tar.gz >/dev/null 2>&1; then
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

# Wine's 32-bit loader runs every PE32 program; where the kernel cannot run i386
# programs itself, qemu-user runs them.
$SUDO bash "$here/scripts/qemu-i386-binfmt.sh"
echo "setup: done"
