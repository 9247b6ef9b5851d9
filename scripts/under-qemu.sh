#!/usr/bin/env bash
# Runs a command with every i386 program it starts (Wine's 32-bit loader, so every PE32
# exe) emulated by qemu-user, as on machines whose kernel has 32-bit support off, without
# changing how the rest of the machine runs them: the qemu-i386 handler is registered in a
# binfmt_misc instance private to a new user namespace (sandboxed mounts, Linux 6.7 and
# later). Needs root and qemu-user (scripts/setup.sh installs it; apt itself cannot run inside).
#   scripts/under-qemu.sh COMMAND [ARGS...]     (scripts/test.sh --i386-under-qemu uses it)
# The namespace maps users 0-65535 to themselves, so that a program inside may still run as
# another user (the stage player's browser does, when started as root). Inside, the handler is
# checked to be in force: qemu-user prints the system calls of the program it runs when
# QEMU_STRACE is set, a natively started loader prints none.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -x /usr/bin/qemu-i386 ] || { echo "qemu-i386 missing: run scripts/setup.sh" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "under-qemu: needs root (it maps users into the namespace)" >&2; exit 1; }
go=$(mktemp -u)
mkfifo "$go"
unshare --user --mount --propagation private bash -c '
  set -euo pipefail
  read -r _ <"$2"  # until the parent has written the maps
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  bash "$1/qemu-i386-binfmt.sh" --force
  trace=$(QEMU_STRACE=1 /usr/lib/wine/wine --version 2>&1)
  [[ $trace == *" brk("* ]] || { echo "under-qemu: i386 programs still run natively" >&2; exit 1; }
  shift 2
  exec "$@"' under-qemu "$here" "$go" "$@" &
inside=$!
# Only the parent, root outside, may map other users than itself; the child waits for it,
# once it is in its namespace.
while [ "$(readlink "/proc/$inside/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do
  kill -0 "$inside" 2>/dev/null || { rm -f "$go"; echo "under-qemu: unshare failed" >&2; exit 1; }
  sleep 0.01
done
echo "0 0 65536" >"/proc/$inside/uid_map"
echo "0 0 65536" >"/proc/$inside/gid_map"
echo go >"$go"
rm -f "$go"
wait "$inside"
