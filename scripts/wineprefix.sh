#!/usr/bin/env bash
# Creates or refreshes a Wine prefix that renders like Windows, for one LANG.
#
#   scripts/wineprefix.sh PREFIX LANG [--arch win64|win32] [--dpi N] [--desktop WxH | --no-desktop]
#                         [--template DIR] [--reg FILE]
#
#   --arch      prefix architecture when the prefix is new (default win64 when wine64 is
#               installed: 64-bit Wine runs natively on every machine, 32-bit programs still
#               run in it through the i386 loader)
#   --dpi       HKCU\Control Panel\Desktop LogPixels (left as it is when not given)
#   --desktop   run programs in Wine's virtual desktop of that size (Wine then draws frames)
#   --template  copy this already-booted prefix instead of running wineboot -i
#   --reg FILE  import this .reg file as well (same regedit run)
#
# Safe to run again on the same prefix. Keep LANG the same for a prefix: Wine rewrites the
# Tahoma font link whenever the code page differs from the prefix's last run.
set -euo pipefail

usage() { sed -n '2,17p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
prefix=$1 lang=$2
shift 2
arch="" dpi="" desktop="" template="" extra_reg=""
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    --desktop) desktop=$2; shift 2 ;;
    --no-desktop) desktop=none; shift ;;
    --template) template=$2; shift 2 ;;
    --reg) extra_reg=$2; shift 2 ;;
    *) usage ;;
  esac
done

. "$(dirname "$0")/steps.sh"
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEPREFIX=$prefix WINEDEBUG=-all LANG=$lang LC_ALL=$lang
. "$(dirname "$0")/wine-overrides.env"
export WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY # nothing here needs a window

if [ -z "$arch" ]; then
  if [ -f "$prefix/system.reg" ]; then
    grep -q '^#arch=win64' "$prefix/system.reg" && arch=win64 || arch=win32
  elif [ -x /usr/lib/wine/wine64 ]; then
    arch=win64
  else
    arch=win32
  fi
fi
# 64-bit tools (wineboot, reg, regedit) of a win64 prefix go straight to the 64-bit loader:
# /usr/bin/wine would start the i386 loader first, which is slow where i386 is emulated.
# setarch -R: this Wine has no preloader, and a randomly placed heap can take the page
# Windows programs expect at 0x7ffe0000 (docs/testing.md, "Wine without its preloader").
if [ "$arch" = win64 ]; then wine=(setarch -R /usr/lib/wine/wine64); else wine=(setarch -R wine); fi
export WINEARCH=$arch

if [ ! -f "$prefix/system.reg" ]; then
  if [ -n "$template" ] && [ -f "$template/system.reg" ]; then
    mkdir -p "$prefix"
    cp -a "$template/." "$prefix/"
  else
    quietly "making the prefix (wineboot -i)" "${wine[@]}" wineboot -i
    wineserver -w
  fi
fi

# This Debian Wine does not read its own fonts from /usr/share/wine/fonts.
fonts=$prefix/drive_c/windows/Fonts
mkdir -p "$fonts"
cp -u /usr/share/wine/fonts/*.ttf "$fonts/"

# The first run under this LANG: Wine rewrites the SystemLink values for the new code page
# here, so ours are written after it.
quietly "the prefix's first start under $lang (wine reg add)" \
  "${wine[@]}" reg add 'HKCU\Software\Wine\FileOpenAssociations' /v Enable /d N /f

multi_sz() { # REG_MULTI_SZ as regedit's hex(7): UTF-16LE, each string and the list ended by 0
  local bytes
  bytes=$( { printf '%s\0' "$@"; printf '\0'; } | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ' ')
  echo "hex(7):$(echo $bytes | tr ' ' ',')"
}
reg=$(mktemp --suffix=.reg)
trap 'rm -f "$reg"' EXIT
{
  echo 'Windows Registry Editor Version 5.00'
  echo
  # Japanese text in Tahoma comes from the linked fonts, as on Windows. Ume UI Gothic is drawn
  # to the metrics of the UI font Windows links Tahoma to: the window's lines come out the
  # widths Windows drew them at (median 1.00 of the stored widths; full-width-kana fonts such
  # as IPAGothic or Noto give 1.26, and lines are cut at their panels' edges). Noto Sans CJK
  # JP after it covers whatever Ume lacks.
  echo '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]'
  echo "\"Tahoma\"=$(multi_sz 'ume-ugo4.ttf,Ume UI Gothic' 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP')"
  echo "\"Tahoma Bold\"=$(multi_sz 'ume-ugo4.ttf,Ume UI Gothic' 'NotoSansCJK-Bold.ttc,Noto Sans CJK JP')"
  if [ -n "$dpi" ]; then
    echo
    echo '[HKEY_CURRENT_USER\Control Panel\Desktop]'
    printf '"LogPixels"=dword:%08x\n' "$dpi"
  fi
  if [ "$desktop" = none ]; then
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Explorer]'
    echo '"Desktop"=-'
  elif [ -n "$desktop" ]; then
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Explorer]'
    echo '"Desktop"="Default"'
    echo '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]'
    echo "\"Default\"=\"$desktop\""
  fi
  # The event log, the network's drivers and Plug and Play start as delayed auto-start
  # services, as Windows starts what a session does not need at once: a session's first
  # program waits for every auto-start service (0.4 s of each cold start), and nothing
  # StageMenu does at start uses these. They still start, a while later.
  for service in Eventlog NDIS nsiproxy PlugPlay; do
    echo
    echo "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\$service]"
    echo '"DelayedAutoStart"=dword:00000001'
  done
  echo
  [ -z "$extra_reg" ] || grep -v -e '^REGEDIT4' -e '^Windows Registry Editor' "$extra_reg"
} | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$reg" # version 5 files are UTF-16
quietly "importing the prefix's settings (wine regedit)" "${wine[@]}" regedit /S "Z:${reg//\//\\}"
# The registry reaches the prefix's files only when the server ends; settings such as the
# virtual desktop apply only to a new server anyway.
wineserver -w
