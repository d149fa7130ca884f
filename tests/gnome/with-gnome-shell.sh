#!/usr/bin/env bash
# Runs a command on this machine beside a real, headless GNOME Shell 48 that runs in a fresh copy of the
# cached Debian 13 chroot, with the focus extension from the given folder installed and enabled before
# the shell starts. The command sees:
#   QUILLMARK_GNOME_ROOT     the chroot
#   QUILLMARK_GNOME_HOME     the shell user's home, as a path on this machine
#   QUILLMARK_GNOME_BUS      the shell's session bus address, usable from this machine
#   QUILLMARK_GNOME_RUN      a program that runs its arguments inside the chroot, in the shell's session
#                            (Wayland, X11 through Xwayland, session bus)
# Everything started in the chroot is stopped and every mount undone on the way out, also on failure.
# Exit status 77 (after a loud line) only when the Debian mirror cannot be reached to build the chroot.
#
# The session runs in a network namespace of its own: the shell's X displays cannot collide with X
# servers of tests running beside it, and nothing in the chroot can reach the network. The buses are
# socket files, which work across the namespaces.
#
# Usage: with-gnome-shell.sh EXTENSION_FOLDER COMMAND [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/chroot-lib.sh"

extension_folder=$1
shift
uuid=$(sed -n 's/^ *"uuid": *"\([^"]*\)".*/\1/p' "$extension_folder/metadata.json")
[ -n "$uuid" ] || { echo "with-gnome-shell.sh: no uuid in $extension_folder/metadata.json" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "with-gnome-shell.sh: must run as root (chroot, mount)" >&2; exit 1; }

export QUILLMARK_GNOME_T0=${QUILLMARK_GNOME_T0:-$(date +%s)}
elapsed() { echo "$(($(date +%s) - QUILLMARK_GNOME_T0)) s"; }

if [ -z "${QUILLMARK_GNOME_TARBALL:-}" ]; then
  set +e
  tarball=$("$here/make-chroot.sh")
  built=$?
  set -e
  if [ $built -eq 77 ]; then
    echo "################################################################################"
    echo "### SKIPPED: GNOME Shell tests NOT RUN - the Debian mirror cannot be reached, ###"
    echo "### so the GNOME Shell 48 chroot cannot be built on this machine.             ###"
    echo "################################################################################"
    exit 77
  fi
  [ $built -eq 0 ] || { echo "with-gnome-shell.sh: building the chroot failed" >&2; exit 1; }
  echo "with-gnome-shell.sh: chroot ready after $(elapsed)" >&2
  QUILLMARK_GNOME_TARBALL=$tarball exec unshare --net "$0" "$extension_folder" "$@"
fi
tarball=$QUILLMARK_GNOME_TARBALL
unset QUILLMARK_GNOME_TARBALL

work=$(mktemp -d /var/tmp/quillmark-gnome.XXXXXX)
root="$work/root"

# Every process whose root folder is our chroot is ours: the buses, the shell and all it started.
stop_chroot_processes() {
  local signal=$1 pid found=1
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
    kill "-$signal" "$pid" 2>/dev/null && found=0
  done
  return $found
}
cleanup() {
  local status=$? tries
  if stop_chroot_processes TERM; then
    for ((tries = 0; tries < 50; tries++)); do
      sleep 0.1
      stop_chroot_processes 0 || break
    done
    stop_chroot_processes KILL || true
  fi
  umount_chroot "$root"
  if [ -n "${keep_log:-}" ] && [ -f "$root/$log" ]; then
    echo "---- gnome-shell log ----" >&2
    tail -n 40 "$root/$log" >&2
  fi
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir "$root"
zstd -dc -T0 "$tarball" | tar -C "$root" --numeric-owner -xpf -
mount_chroot "$root"

# Inside the chroot: mutter needs a world-writable X socket folder; the shell insists on a system bus
# because the chroot looks like a systemd machine, so it gets a private one.
mkdir -p "$root/tmp/.X11-unix" && chmod 1777 "$root/tmp/.X11-unix"
home=/home/tester run=/run/tester log=/run/tester/shell.log
mkdir -p "$root$home" "$root$run" && chmod 700 "$root$home" "$root$run"
dest="$root$home/.local/share/gnome-shell/extensions/$uuid"
mkdir -p "$dest"
cp "$extension_folder/metadata.json" "$extension_folder/extension.js" "$dest/"

session_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=$home XDG_RUNTIME_DIR=$run
  DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$run/system_bus
  XDG_SESSION_TYPE=wayland)
in_root() { chroot "$root" "${session_env[@]}" "$@"; }
in_root dbus-daemon --session --address=unix:path=$run/bus --fork --print-pid >/dev/null
in_root dbus-daemon --session --address=unix:path=$run/system_bus --fork --print-pid >/dev/null
in_root gsettings set org.gnome.shell disable-user-extensions false
in_root gsettings set org.gnome.shell enabled-extensions "['$uuid']"

keep_log=1
in_root sh -c "exec gnome-shell --headless --wayland --virtual-monitor 1280x800 >$log 2>&1" &
shell_pid=$!
deadline=$((SECONDS + 60))
until grep -q "GNOME Shell started" "$root$log" 2>/dev/null; do
  kill -0 $shell_pid 2>/dev/null || { echo "with-gnome-shell.sh: gnome-shell exited early" >&2; exit 1; }
  [ $SECONDS -lt $deadline ] || { echo "with-gnome-shell.sh: gnome-shell did not start in 60 s" >&2; exit 1; }
  sleep 0.1
done
display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$root$log" | head -n1)
xauthority=$(cd "$root$run" && ls -d .mutter-Xwaylandauth.* 2>/dev/null | head -n1)
[ -n "$display" ] && [ -n "$xauthority" ] || { echo "with-gnome-shell.sh: no Xwayland display" >&2; exit 1; }

# The session starts in the overview, where new windows get no focus.
in_root gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
  --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "<false>" >/dev/null

cat >"$work/in-session" <<RUNNER
#!/bin/sh
exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=$home XDG_RUNTIME_DIR=$run \\
  DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0 \\
  DISPLAY=$display XAUTHORITY=$run/$xauthority "\$@"
RUNNER
chmod 755 "$work/in-session"
echo "with-gnome-shell.sh: GNOME Shell ready after $(elapsed)" >&2

set +e
QUILLMARK_GNOME_ROOT=$root QUILLMARK_GNOME_HOME=$root$home QUILLMARK_GNOME_BUS=unix:path=$root$run/bus \
  QUILLMARK_GNOME_RUN=$work/in-session "$@"
status=$?
set -e
[ $status -eq 0 ] && keep_log=
echo "with-gnome-shell.sh: done after $(elapsed)" >&2
exit $status
