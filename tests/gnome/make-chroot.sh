#!/usr/bin/env bash
# Builds the Debian 13 chroot that runs a real GNOME Shell 48 for the tests, packed as a tar.zst in
# the cache folder, and prints the tarball's path. A cached tarball is reused at once.
# Exit status 77: the Debian mirror cannot be reached, so no chroot can be built here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/chroot-lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "make-chroot.sh: must run as root (debootstrap, chroot, mount)" >&2; exit 1; }
# Build in namespaces of its own, so the chroot's mounts and processes cannot outlive this script,
# even when it is killed.
if [ -z "${QUILLMARK_CHROOT_NAMESPACES:-}" ]; then
  QUILLMARK_CHROOT_NAMESPACES=1 exec unshare --pid --kill-child --mount-proc --propagation private "$0" "$@"
fi
tarball=$(gnome_tarball)
mkdir -p "$GNOME_CACHE_DIR"

# One build at a time; a second caller waits and then finds the tarball.
exec 9>"$GNOME_CACHE_DIR/.lock"
flock 9
if [ -s "$tarball" ]; then
  echo "$tarball"
  exit 0
fi

# What a killed build left behind; nothing else builds while we hold the lock.
rm -rf --one-file-system "$GNOME_CACHE_DIR"/build.* "$GNOME_CACHE_DIR"/.packing.*

mirror=$(host_debian_mirror debian)
security=$(host_debian_mirror debian-security)
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-http://deb.debian.org/debian-security}
if ! curl -fsS --max-time 30 -o /dev/null "$mirror/dists/$GNOME_SUITE/Release"; then
  echo "make-chroot.sh: the Debian mirror $mirror cannot be reached" >&2
  exit 77
fi

build=$(mktemp -d "$GNOME_CACHE_DIR/build.XXXXXX")
root="$build/root"
cleanup() {
  umount_chroot "$root"
  umount "$build" 2>/dev/null || umount -l "$build" 2>/dev/null || true
  rm -rf --one-file-system "$build"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# dpkg syncs every file it unpacks; in memory that costs nothing, and removing the tree is instant.
mount -t tmpfs -o size=4g,mode=755 tmpfs "$build"

start=$SECONDS
echo "make-chroot.sh: debootstrap $GNOME_SUITE from $mirror" >&2
# debootstrap's resolver cannot install the desktop itself (virtual dependencies), so it lays down
# only the minimal base and apt does the rest inside.
debootstrap --variant=minbase "$GNOME_SUITE" "$root" "$mirror" >"$build/debootstrap.log" 2>&1 || {
  tail -n 30 "$build/debootstrap.log" >&2
  exit 1
}

cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $GNOME_SUITE main
deb $mirror $GNOME_SUITE-updates main
deb $security $GNOME_SUITE-security main
SOURCES
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount_chroot "$root"
echo "make-chroot.sh: base system after $((SECONDS - start)) s; apt-get install ${GNOME_PACKAGES[*]}" >&2
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
{
  in_root apt-get update &&
  in_root apt-get install -y --no-install-recommends "${GNOME_PACKAGES[@]}" &&
  in_root apt-get clean
} >"$build/apt.log" 2>&1 || {
  tail -n 30 "$build/apt.log" >&2
  exit 1
}
umount_chroot "$root"
rm -rf "$root/var/lib/apt/lists/"*

packed=$(mktemp "$GNOME_CACHE_DIR/.packing.XXXXXX")
tar -C "$root" --numeric-owner -I 'zstd -3 -T0' -cpf "$packed" . || { rm -f "$packed"; exit 1; }
chmod 644 "$packed"
mv "$packed" "$tarball"
echo "make-chroot.sh: built $tarball in $((SECONDS - start)) s" >&2
echo "$tarball"
