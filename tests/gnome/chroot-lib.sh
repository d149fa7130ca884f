# Shared by the GNOME Shell test scripts: where the packed chroot lives and how it is mounted.
# Source it; it sets nothing but the variables and functions below.

GNOME_SUITE=trixie
GNOME_PACKAGES=(gnome-shell xwayland dbus-daemon dbus-bin libglib2.0-bin zenity xterm)
GNOME_CACHE_DIR=${QUILLMARK_GNOME_CACHE:-/var/cache/quillmark-gnome}

# The tarball's name carries the suite and the package list, so changing either builds anew.
gnome_tarball() {
  local key
  key=$(printf '%s\n' "$GNOME_SUITE" "${GNOME_PACKAGES[@]}" | sha256sum | cut -c1-12)
  echo "$GNOME_CACHE_DIR/chroot-$GNOME_SUITE-$key.tar.zst"
}

# The Debian mirror this machine's apt already uses (one-line and deb822 source files alike).
host_debian_mirror() {
  local want=$1 uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk -v want="$want" '
      /^deb[ \t]/ { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; break } ; next }
      /^URIs:/ { print $2 }' |
    grep -E "/$want/?\$" | head -n1)
  echo "${uri%/}"
}

GNOME_MOUNTS=(proc sys dev dev/pts dev/shm)

mount_chroot() {
  local root=$1
  mount -t proc proc "$root/proc"
  mount --bind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount --bind /dev/shm "$root/dev/shm"
}

# Unmounts in reverse order. The last clients may still be leaving, so a busy mount is retried for a
# few seconds before it is detached lazily.
umount_chroot() {
  local root=$1 i m tries
  for ((i = ${#GNOME_MOUNTS[@]} - 1; i >= 0; i--)); do
    m="$root/${GNOME_MOUNTS[i]}"
    mountpoint -q "$m" || continue
    for ((tries = 0; tries < 50; tries++)); do
      umount "$m" 2>/dev/null && break
      sleep 0.1
    done
    mountpoint -q "$m" && umount -l "$m"
  done
  return 0
}
