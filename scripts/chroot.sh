# Sourced by the scripts that try the game on fresh Debian systems (bash):
# scripts/check-distros and scripts/check-deb. The caller sets as_root (an
# array: empty when it runs as root, else (sudo)).
#   known_release RELEASE       fails for a release these scripts do not know
#   bare_chroot RELEASE DIR     DIR becomes a fresh minimal RELEASE system
#   mount_chroot DIR            /proc, /sys, /dev/pts, /dev/shm and a tmpfs /tmp in it
#   unmount_chroot DIR          ends what still runs in it and unmounts all there
#   remove_chroot DIR           removes it, unless something is still mounted there
#   in_chroot DIR COMMAND...    runs COMMAND there as root with a clean environment
# The bare systems (mmdebstrap --variant=minbase) are kept as tarballs in
# $VORREX_CHECK_CACHE (/var/cache/vorrex-check), made anew when older than a
# day or made by another mmdebstrap command line; each check unpacks its own
# copy, so no check sees what another installed.

chroot_cache=${VORREX_CHECK_CACHE:-/var/cache/vorrex-check}
# Debian testing, whose Release file may have passed its Valid-Until date:
# apt in that chroot (and mmdebstrap making it) must not refuse it.
testing_release=forky

known_release() {
  case $1 in
    bookworm | trixie | "$testing_release") ;;
    *) echo "unknown release '$1': bookworm, trixie or $testing_release" >&2; return 1 ;;
  esac
}

# The archive lines for the release: those that apt here uses for its own
# release (main, -updates, -security), with the suite renamed; Debian's own
# archive where apt here has none.
chroot_sources() {
  local release=$1 own=""
  if [ -r /etc/os-release ]; then
    own=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_CODENAME:-}") || true
  fi
  local lines=()
  if [ -n "$own" ] && command -v apt-get >/dev/null; then
    mapfile -t lines < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
                           'Created-By: Packages' "Architecture: $(dpkg --print-architecture)" |
                         awk -v own="$own" -v release="$release" \
                           '$2 == own || index($2, own "-") == 1 { sub("^" own, release, $2); print "deb " $0 }' |
                         sort -u)
  fi
  if [ ${#lines[@]} -eq 0 ]; then
    lines=("deb http://deb.debian.org/debian $release main" "deb http://deb.debian.org/debian $release-updates main"
           "deb http://deb.debian.org/debian-security $release-security main")
  fi
  printf '%s\n' "${lines[@]}"
}

bare_chroot() {
  local release=$1 dir=$2
  local sources options=()
  mapfile -t sources < <(chroot_sources "$release")
  [ "$release" != "$testing_release" ] || options=(--aptopt='Acquire::Check-Valid-Until "false"')
  local command=(mmdebstrap --quiet --variant=minbase --format=tar "${options[@]}" "$release")
  local tarball=$chroot_cache/$release.tar config
  config=$(mmdebstrap --version && printf '%s\n' "${command[@]}" "${sources[@]}")
  if [ -z "$(find "$tarball" -maxdepth 0 -mmin -1440 2>/dev/null)" ] ||
     [ "$("${as_root[@]}" cat "$tarball.config" 2>/dev/null)" != "$config" ]; then
    echo "a minimal $release system, anew:"
    printf '   %s\n' "${sources[@]}"
    "${as_root[@]}" mkdir -p "$chroot_cache"
    # A tarball half written by a run that was stopped is never taken for a whole one.
    "${as_root[@]}" rm -f "$tarball.config"
    "${as_root[@]}" "${command[@]}" "$tarball.new" "${sources[@]}" || return 1
    "${as_root[@]}" mv "$tarball.new" "$tarball"
    printf '%s\n' "$config" | "${as_root[@]}" tee "$tarball.config" >/dev/null
  fi
  "${as_root[@]}" mkdir -p "$dir"
  "${as_root[@]}" tar -C "$dir" --numeric-owner -xpf "$tarball"
}

mount_chroot() {
  local dir=$1
  "${as_root[@]}" mount -t proc proc "$dir/proc"
  "${as_root[@]}" mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$dir/sys"
  # A devpts of its own, whose ptmx /dev/ptmx must then be.
  "${as_root[@]}" mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$dir/dev/pts"
  "${as_root[@]}" ln -sf pts/ptmx "$dir/dev/ptmx"
  "${as_root[@]}" mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
  "${as_root[@]}" mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$dir/tmp"
}

# The mount points at or under the folder, the deepest first.
mounts_under() {
  local dir
  dir=$(realpath "$1")
  awk -v dir="$dir" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/mounts | sort -r
}

unmount_chroot() {
  local dir pid
  dir=$(realpath "$1")
  # What a check started there and left running (a game, an Xvfb of a test)
  # would keep its mounts busy.
  for pid in $("${as_root[@]}" find /proc -maxdepth 2 -name root -lname "$dir" -printf '%h\n' 2>/dev/null |
               sed 's|^/proc/||'); do
    "${as_root[@]}" kill -KILL "$pid" 2>/dev/null || true
  done
  local point
  for point in $(mounts_under "$dir"); do
    "${as_root[@]}" umount "$point" 2>/dev/null || "${as_root[@]}" umount --lazy "$point" || true
  done
}

remove_chroot() {
  if [ -n "$(mounts_under "$1")" ]; then
    echo "$1 still has mounts; left in place" >&2
    return 1
  fi
  "${as_root[@]}" rm -rf "$1"
}

in_chroot() {
  local dir=$1
  shift
  "${as_root[@]}" chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root "$@"
}
