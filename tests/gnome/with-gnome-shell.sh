#!/usr/bin/env bash
# Runs a command on this machine beside a real, headless GNOME Shell 48 that runs in a fresh copy of the
# cached Debian 13 chroot, with the focus extension from the given folder installed and enabled before
# the shell starts. The command sees:
#   QUILLMARK_GNOME_ROOT     the chroot
#   QUILLMARK_GNOME_HOME     the shell user's home, as a path on this machine
#   QUILLMARK_GNOME_BUS      the shell's session bus address, usable from this machine
#   QUILLMARK_GNOME_RUN      a program that runs its arguments inside the chroot, in the shell's session
#                            (Wayland, X11 through Xwayland, session bus)
#   QUILLMARK_GNOME_RESTART  a program that stops the shell and starts it again, as a new login does
#                            (same session bus and settings; QUILLMARK_GNOME_RUN then reaches the new one)
# The chroot and its mounts need root: another user's run goes through sudo when sudo needs no password.
# Exit status 77 (after a loud line) only when the Debian mirror cannot be reached to build the chroot, or
# when the run is not root and sudo cannot make it so without a password.
#
# Once the chroot is ready, everything runs in namespaces of its own: a process namespace, so every
# process started here dies with this script even when it is killed; a mount namespace, so the copy of
# the chroot (in memory) and its mounts vanish with it; and a network namespace, so the shell's X
# displays cannot collide with X servers of tests running beside it and nothing in the chroot reaches
# the network. The buses are socket files, which work across them.
#
# Usage: with-gnome-shell.sh [--not-installed] EXTENSION_FOLDER COMMAND [ARGUMENTS...]
# --not-installed starts the shell without the extension, as on a desktop that has never seen it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/chroot-lib.sh"

# A banner that stands out in the test output, then the exit status that marks the tests skipped.
skip_loudly() {
  local line
  echo "#################################################################################"
  echo "### SKIPPED: GNOME Shell tests NOT RUN - $(printf '%-36s' "$1") ###"
  shift
  for line in "$@"; do
    printf '### %-73s ###\n' "$line"
  done
  echo "#################################################################################"
  exit 77
}

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    # sudo clears the environment; what this script and the tests read is passed on by hand.
    exec sudo -n env "PATH=$PATH" ${QUILLMARK_GNOME_CACHE:+"QUILLMARK_GNOME_CACHE=$QUILLMARK_GNOME_CACHE"} \
      ${QUILLMARK_GNOME_T0:+"QUILLMARK_GNOME_T0=$QUILLMARK_GNOME_T0"} "$0" "$@"
  fi
  skip_loudly "they need root, and sudo is" \
    "missing or asks for a password. Run scripts/test as root, or with sudo" \
    "allowed without a password, to run them."
fi

preinstall=1
if [ "${1:-}" = --not-installed ]; then
  preinstall=
  shift
fi
extension_folder=$1
shift
uuid=$(sed -n 's/^ *"uuid": *"\([^"]*\)".*/\1/p' "$extension_folder/metadata.json")
[ -n "$uuid" ] || { echo "with-gnome-shell.sh: no uuid in $extension_folder/metadata.json" >&2; exit 1; }
export QUILLMARK_GNOME_T0=${QUILLMARK_GNOME_T0:-$(date +%s%N)}
elapsed() {
  local ms=$((($(date +%s%N) - QUILLMARK_GNOME_T0) / 1000000))
  printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100))
}

if [ -z "${QUILLMARK_GNOME_TARBALL:-}" ]; then
  set +e
  tarball=$("$here/make-chroot.sh")
  built=$?
  set -e
  if [ $built -eq 77 ]; then
    skip_loudly "the Debian mirror cannot be reached," \
      "so the GNOME Shell 48 chroot cannot be built on this machine."
  fi
  [ $built -eq 0 ] || { echo "with-gnome-shell.sh: building the chroot failed" >&2; exit 1; }
  echo "with-gnome-shell.sh: chroot ready after $(elapsed)" >&2
  flags=()
  [ -n "$preinstall" ] || flags=(--not-installed)
  QUILLMARK_GNOME_TARBALL=$tarball exec unshare --pid --kill-child --mount-proc --propagation private --net \
    "$0" "${flags[@]}" "$extension_folder" "$@"
fi
tarball=$QUILLMARK_GNOME_TARBALL
unset QUILLMARK_GNOME_TARBALL

# From here on this script is the first process of its own process namespace.
work=$(mktemp -d /tmp/quillmark-gnome.XXXXXX)
root="$work/root"
cleanup() {
  local status=$? tries
  kill -TERM -1 2>/dev/null || true
  for ((tries = 0; tries < 30; tries++)); do
    kill -0 -1 2>/dev/null || break   # no process but this one is left
    sleep 0.1
  done
  kill -KILL -1 2>/dev/null || true
  if [ -n "${keep_log:-}" ] && [ -f "$root$log" ]; then
    echo "---- gnome-shell log ----" >&2
    tail -n 40 "$root$log" >&2
  fi
  umount_chroot "$root"
  umount "$work" 2>/dev/null || umount -l "$work"
  rmdir "$work"
  echo "with-gnome-shell.sh: cleaned up after $(elapsed)" >&2
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mount -t tmpfs -o size=4g,mode=755 tmpfs "$work"
mkdir "$root"
zstd -dc -T0 "$tarball" | tar -C "$root" --numeric-owner -xpf -
mount_chroot "$root"
echo "with-gnome-shell.sh: chroot unpacked after $(elapsed)" >&2

# Inside the chroot: mutter needs a world-writable X socket folder; the shell insists on a system bus
# because the chroot looks like a systemd machine, so it gets a private one.
mkdir -p "$root/tmp/.X11-unix" && chmod 1777 "$root/tmp/.X11-unix"
home=/home/tester run=/run/tester log=/run/tester/shell.log
mkdir -p "$root$home" "$root$run" && chmod 700 "$root$home" "$root$run"
if [ -n "$preinstall" ]; then
  dest="$root$home/.local/share/gnome-shell/extensions/$uuid"
  mkdir -p "$dest"
  cp "$extension_folder/metadata.json" "$extension_folder/extension.js" "$dest/"
fi

session_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=$home XDG_RUNTIME_DIR=$run
  DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$run/system_bus
  XDG_SESSION_TYPE=wayland)
in_root() { chroot "$root" "${session_env[@]}" "$@"; }
in_root dbus-daemon --session --address=unix:path=$run/bus --fork --print-pid >/dev/null
in_root dbus-daemon --session --address=unix:path=$run/system_bus --fork --print-pid >/dev/null
in_root gsettings set org.gnome.shell disable-user-extensions false
[ -z "$preinstall" ] || in_root gsettings set org.gnome.shell enabled-extensions "['$uuid']"

# Starts the shell, waits until it is up and writes the in-session runner for its displays. Also the body
# of the restart program, which carries these functions and variables along.
start_shell() {
  local deadline display xauthority wayland
  rm -f "$root$log"
  # Not through in_root: each program here execs the next, so the pid noted is the shell's own.
  chroot "$root" "${session_env[@]}" sh -c "exec gnome-shell --headless --wayland --virtual-monitor 1280x800 >$log 2>&1" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$work/shell.pid"
  deadline=$((SECONDS + 60))
  until grep -q "GNOME Shell started" "$root$log" 2>/dev/null; do
    kill -0 "$(cat "$work/shell.pid")" 2>/dev/null || { echo "with-gnome-shell.sh: gnome-shell exited early" >&2; return 1; }
    [ $SECONDS -lt $deadline ] || { echo "with-gnome-shell.sh: gnome-shell did not start in 60 s" >&2; return 1; }
    sleep 0.1
  done
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$root$log" | head -n1)
  xauthority=$(cd "$root$run" && ls -td .mutter-Xwaylandauth.* 2>/dev/null | head -n1)
  [ -n "$display" ] && [ -n "$xauthority" ] || { echo "with-gnome-shell.sh: no Xwayland display" >&2; return 1; }
  wayland=$(sed -n "s/.*Using Wayland display name '\(wayland-[0-9]*\)'.*/\1/p" "$root$log" | head -n1)

  # The session starts in the overview, where new windows get no focus.
  in_root gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "<false>" >/dev/null

  cat >"$work/in-session" <<RUNNER
#!/bin/sh
exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=$home XDG_RUNTIME_DIR=$run \\
  DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=${wayland:-wayland-0} \\
  DISPLAY=$display XAUTHORITY=$run/$xauthority "\$@"
RUNNER
  chmod 755 "$work/in-session"
}

# Ends the shell as a logout does; the session bus and the settings stay.
stop_shell() {
  local pid deadline
  pid=$(cat "$work/shell.pid")
  kill -TERM "$pid" 2>/dev/null || true
  deadline=$((SECONDS + 20))
  while [ -e "/proc/$pid" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "with-gnome-shell.sh: gnome-shell did not stop in 20 s" >&2; return 1; }
    sleep 0.1
  done
}

keep_log=1
start_shell

{
  echo '#!/usr/bin/env bash'
  echo 'set -euo pipefail'
  declare -p root work home run log session_env
  declare -f in_root start_shell stop_shell
  echo 'stop_shell && start_shell'
} >"$work/restart-shell"
chmod 755 "$work/restart-shell"
echo "with-gnome-shell.sh: GNOME Shell ready after $(elapsed)" >&2

set +e
QUILLMARK_GNOME_ROOT=$root QUILLMARK_GNOME_HOME=$root$home QUILLMARK_GNOME_BUS=unix:path=$root$run/bus \
  QUILLMARK_GNOME_RUN=$work/in-session QUILLMARK_GNOME_RESTART=$work/restart-shell "$@"
status=$?
set -e
[ $status -eq 0 ] && keep_log=
echo "with-gnome-shell.sh: tests done after $(elapsed)" >&2
exit $status
