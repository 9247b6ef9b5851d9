#!/usr/bin/env bash
# Makes i386 Linux programs (Wine's 32-bit loader, which runs every PE32 exe) start on a
# kernel whose 32-bit emulation is off: dmesg then says "32-bit emulation disabled. You
# can reenable with ia32_emulation=on", and /usr/lib/wine/wine fails with "Exec format
# error". Registers qemu-user's i386 emulator with binfmt_misc, for the whole machine until
# reboot. Does nothing where i386 programs already run, unless --force (scripts/under-qemu.sh
# uses that inside a binfmt_misc instance of its own). Needs root.
set -euo pipefail

loader=/usr/lib/wine/wine
if [ "${1:-}" != --force ] && "$loader" --version >/dev/null 2>&1; then exit 0; fi
[ -x /usr/bin/qemu-i386 ] || { echo "qemu-i386 missing: run scripts/setup.sh" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "$0: registering qemu-i386 with binfmt_misc needs root" >&2; exit 1; }
[ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  # ELF header of an i386 executable or shared object; F: open the interpreter now.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    >/proc/sys/fs/binfmt_misc/register
fi
"$loader" --version >/dev/null
echo "i386 programs now run through qemu-i386 (slow: 40-60 s of CPU for each Wine process start)" >&2
