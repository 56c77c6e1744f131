#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# A player's install on one Debian release: the package installed by apt, without recommends,
# into a minimal root, and nothing else. The X server runs outside the root, as a player's
# display is not the game's to bring, so nothing but the package's own Depends can give SDL's
# renderer its OpenGL libraries. The program, started from a folder without assets/, must get
# its window and renderer and then report the missing font.
#   player.sh RELEASE DEB_DIR
# The root is unpacked from the autopkgtest testbed's tarball (rallo_testbed_tarball,
# lab/roots.sh). Exits 77 when not root or a tool is missing.
set -euo pipefail

release=$1
deb_dir=$2

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"
# shellcheck source=tests/support/xvfb.sh
source "$here/../../tests/support/xvfb.sh"

need_roots "the root is made and entered" chroot dpkg-deb Xvfb
deb=$(one_file "$deb_dir/rallo_*.deb" package.sbuild.amd64)
arch=$(dpkg-deb -f "$deb" Architecture)
tarball=$(rallo_testbed_tarball "$release" "$arch")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-player-XXXXXX")
cleanup() {
    stop_xvfb
    rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
root=$tmp/root
mkdir -p "$root"
tar -x -C "$root" -f "$tarball"
cp "$deb" "$root/tmp/rallo.deb"
start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb reported no display" >&2; exit 1; }

cat >"$root/tmp/play.sh" <<PLAY
set -u
export DEBIAN_FRONTEND=noninteractive
apt-get -q -o Acquire::Check-Valid-Until=false update >/tmp/apt.log 2>&1 &&
    apt-get -q install -y --no-install-recommends /tmp/rallo.deb >>/tmp/apt.log 2>&1 ||
    { tail -n 30 /tmp/apt.log; echo "apt failed"; exit 2; }
dpkg-query -W -f='\${db:Status-Abbrev} \${Package}\n' | awk '\$1 == "ii" { print \$2 }' |
    grep -E '^(libgl|libegl|libglx|mesa)' | tr '\n' ' '
echo
mkdir -p /tmp/empty /tmp/runtime
chmod 700 /tmp/runtime
cd /tmp/empty
exec env -u WAYLAND_DISPLAY DISPLAY=$display XDG_RUNTIME_DIR=/tmp/runtime \
    DBUS_SESSION_BUS_ADDRESS=disabled: timeout -k 5 30 /usr/lib/games/rallo/parvolo
PLAY
mkdir -p "$root/tmp/.X11-unix"
status=0
# A mount namespace of its own keeps the root's mounts from the machine and ends them with it.
# shellcheck disable=SC2016 # "$1" and "$root" are the inner shell's
unshare -m --propagation private sh -c '
    root=$1
    mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
        mount --rbind /dev "$root/dev" && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" &&
        exec chroot "$root" sh /tmp/play.sh' sh "$root" >"$tmp/out" 2>"$tmp/err" || status=$?
((status != 2)) || { cat "$tmp/out" >&2; echo "FAIL: apt could not install $deb" >&2; exit 1; }
echo "$release: the OpenGL packages that came with rallo: $(head -n 1 "$tmp/out")"
echo "the game ended with status $status; its stderr:"
sed 's/^/  /' "$tmp/err"
report=$(grep '^Error: unhandled exception: ' "$tmp/err" || true)
[[ $report == "Error: unhandled exception: font could not be created, SDL error "* ]] ||
    fail "the game did not get as far as its font: ${report:-no report}"
((status == 1)) || fail "status $status, expected 1"
[[ $(sed 1d "$tmp/out") == "" ]] || fail "the game wrote to stdout: $(sed 1d "$tmp/out")"
finish "player install on $release"
