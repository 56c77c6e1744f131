#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# scripts/play on a fresh Debian 12 machine, as a newcomer runs it after cloning: in a minimal
# root, as root, it installs what it needs and nothing else is there (no GoogleTest, no test
# tools), builds and starts the game, whose window opens on an X server outside the root and
# closes as a person closes it.
#   play_test.sh SOURCE_DIR WINDOW_TOOLS
# WINDOW_TOOLS is the folder of settled_window and close_window (tests/support). The root is a
# plain apt root that mmdebstrap makes (rallo_root_tarball, lab/roots.sh). Exits 77
# when not root or a tool is missing.
set -euo pipefail

source_dir=$1
tools=$2

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"
# shellcheck source=tests/support/xvfb.sh
source "$here/../../tests/support/xvfb.sh"

need_roots "the fresh root is made and entered" chroot tar Xvfb
[[ -x $tools/settled_window && -x $tools/close_window ]] ||
    { echo "FAIL: no settled_window and close_window in $tools" >&2; exit 1; }
tarball=$(rallo_root_tarball "$(rallo_cache_dir)/rallo/fresh-bookworm-amd64.tar" bookworm apt)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-play-XXXXXX")
runner=
cleanup() {
    if [[ -n $runner ]] && kill -0 "$runner" 2>/dev/null; then
        kill -KILL "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
    stop_xvfb
    rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
root=$tmp/root
mkdir -p "$root"
tar -x -C "$root" -f "$tarball"
# An installed machine has these; mmdebstrap's root has none.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# shellcheck disable=SC2016 # dpkg-query's own fields
dpkg_packages() {
    chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }'
}
before=$(dpkg_packages | wc -l)
mkdir -p "$root/tmp/clone" "$root/tmp/.X11-unix"
source_tar "$source_dir" | tar -x -C "$root/tmp/clone"
start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb reported no display" >&2; exit 1; }
export DISPLAY=$display

# Every step of the run execs the next, down to the game: the PID started here is the game's.
start=$SECONDS
# shellcheck disable=SC2016 # "$1" and "$2" are the inner shell's
unshare -m --propagation private sh -c '
    root=$1
    mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
        mount --rbind /dev "$root/dev" && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" &&
        exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
            HOME=/root LANG=C.UTF-8 DISPLAY="$2" DBUS_SESSION_BUS_ADDRESS=disabled: \
            /tmp/clone/scripts/play' sh "$root" "$display" >"$tmp/play.out" 2>"$tmp/play.err" &
runner=$!
window=
if ! window=$("$tools/settled_window" '^Rallo$' "$runner" 900 300 2>"$tmp/window.err"); then
    tail -n 40 "$tmp/play.err" >&2
    fail "scripts/play opened no window named Rallo: $(<"$tmp/window.err")"
    finish "scripts/play on a fresh machine"
fi
echo "scripts/play built and started the game in $((SECONDS - start)) s"
"$tools/close_window" "$window" || fail "close_window $window"
if await_end "$runner" 10; then
    runner=
    ((end_status == 0)) || fail "the game ended with status $end_status: $(tail -n 5 "$tmp/play.err")"
else
    fail "the game still runs 10 s after its window was closed"
fi

after=$(dpkg_packages | wc -l)
echo "the fresh root had $before packages; scripts/play installed $((after - before))"
dpkg_packages >"$tmp/installed"
for package in libgtest-dev xvfb valgrind clang-format; do
    ! grep -qx "$package" "$tmp/installed" || fail "scripts/play installed $package, which only the tests need"
done
finish "scripts/play on a fresh machine"
