#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The upstream tarball (scripts/deb --orig) as another distribution's packager builds it: the
# plain defaults, in a Debian 12 root that holds the compiler, CMake, SDL2, SDL2_ttf and
# GoogleTest and nothing else,
#   cmake -S . -B build && cmake --build build && ctest --test-dir build && cmake --install build
# every step passing, with what the machine cannot test left out and named, while the developer's
# preset still stops on the tools it lacks; then, GoogleTest removed, configure still passes and
# says that the tests are off, and the game builds.
#   packager_test.sh SOURCE_DIR
# Exits 77 when not root or a tool is missing.
set -euo pipefail

source_dir=$1

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# The package's application ID: the build's default (debian/rules gives no other).
app_id=$(rallo_default_app_id)
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"

need_roots "the packager's root is made and entered" chroot git xz dpkg-parsechangelog
# The packages a packager installs, as Debian names them; make is CMake's generator and xz-utils
# unpacks the tarball.
packages=g++,make,cmake,xz-utils,libsdl2-dev,libsdl2-ttf-dev,libgtest-dev
tarball=$(rallo_root_tarball "$(rallo_cache_dir)/rallo/packager-bookworm-amd64.tar" bookworm apt \
    "" "$packages")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-packager-XXXXXX")
trap 'rm -rf --one-file-system "$tmp"' EXIT
trap 'exit 143' TERM INT HUP

deb=$(RALLO_DEB_DIR=$tmp/deb trusting_clone "$source_dir" "$source_dir/scripts/deb" --orig \
    2>"$tmp/deb.log") || { cat "$tmp/deb.log" >&2; echo "FAIL: scripts/deb --orig" >&2; exit 1; }
orig=$(one_file "$deb/rallo_*.orig.tar.xz")
root=$tmp/root
mkdir -p "$root"
tar -x -C "$root" -f "$tarball"
# An installed machine has these; mmdebstrap's root has none.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
mkdir -p "$root/tmp/work"
cp "$orig" "$root/tmp/work/"

# Each step's output goes to its own log in /tmp/work; the step that fails is named on stdout
# and ends the run with status 1.
cat >"$root/tmp/work/build.sh" <<'BUILD'
set -u
cd /tmp/work
step() {
    name=$1 began=$(date +%s)
    shift
    "$@" >"/tmp/work/$name.log" 2>&1 || { echo "step $name failed: $*"; exit 1; }
    echo "$name $(($(date +%s) - began)) s" >>/tmp/work/times
}
step unpack tar -xJf rallo_*.orig.tar.xz
cd rallo-*/
step configure cmake -S . -B build
step build cmake --build build -j"$JOBS"
step test ctest --test-dir build -j"$JOBS"
step install cmake --install build
find /usr/local -path /usr/local/man -prune -o ! -type d -printf '%P\n' | sort >/tmp/work/installed.txt
# The developer's preset is as strict as ever: it stops on the first tool its set lacks.
if cmake --preset default >/tmp/work/preset.log 2>&1; then
    echo "step preset: cmake --preset default configured without the developer's tools"
    exit 1
fi
# Without GoogleTest: configure passes, says so, and the game builds.
step remove dpkg --remove libgtest-dev
step configure-no-gtest cmake -S . -B build-no-gtest
step build-no-gtest cmake --build build-no-gtest -j"$JOBS"
echo "every step passed"
BUILD

status=0
start=$SECONDS
# A mount namespace of its own keeps the root's mounts from the machine and ends them with it.
# shellcheck disable=SC2016 # "$1" is the inner shell's
unshare -m --propagation private sh -c '
    root=$1
    mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
        mount --rbind /dev "$root/dev" &&
        exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
            HOME=/root LANG=C.UTF-8 TMPDIR=/tmp JOBS=4 sh /tmp/work/build.sh' sh "$root" \
    >"$tmp/out" 2>&1 || status=$?
echo "the packager's build took $((SECONDS - start)) s: $(tail -n 1 "$tmp/out")"
logs=$root/tmp/work
[[ ! -f $logs/times ]] || echo "its steps: $(paste -sd, "$logs/times" | sed 's/,/, /g')"
if ((status != 0)); then
    cat "$tmp/out" >&2
    for log in "$logs"/*.log; do
        echo "--- $(basename "$log"):" >&2
        tail -n 40 "$log" >&2
    done
    fail "the packager's build stopped (status $status): $(tail -n 1 "$tmp/out")"
    finish "packager"
fi

# What configure left out, and why: the root has no X server and no desktop tools.
grep -E '^-- Tests: ' "$logs/configure.log"
grep -qxF -- '-- Tests: left out the window group: no Xvfb, xdotool, xprop, xwininfo, xwd on this machine' \
    "$logs/configure.log" || fail "configure does not say why the window tests are left out"
# ctest names them too, after its summary, and ran the unit and process tests.
sed -n '/tests passed/,$p' "$logs/test.log"
grep -qE '^left out install\.files: no desktop-file-validate, appstreamcli, jq on this machine$' \
    "$logs/test.log" || fail "ctest does not name the install check it left out, with its reason"
ran() { grep -cE "Test +#[0-9]+: ($1)" "$logs/test.log" || true; }
for prefix in 'Ball|Game|Random' 'Startup|Loop|Signal'; do
    (($(ran "$prefix") > 0)) || fail "ctest ran no test named $prefix"
done

# The install: the game, its data and upstream's documentation, under /usr/local.
expected=$(printf '%s\n' bin/rallo libexec/rallo/parvolo \
    "share/applications/$app_id.desktop" share/doc/rallo/LICENSE \
    share/doc/rallo/LICENSES/Bitstream-Vera.txt share/doc/rallo/LICENSES/CC0-1.0.txt \
    share/doc/rallo/LICENSES/MIT.txt share/doc/rallo/NEWS.md \
    "share/icons/hicolor/scalable/apps/$app_id.svg" share/man/man6/rallo.6.gz \
    "share/metainfo/$app_id.metainfo.xml" share/rallo/assets/UbuntuMono-R.ttf)
[[ $(<"$logs/installed.txt") == "$expected" ]] ||
    fail "the install under /usr/local differs: $(diff <(echo "$expected") "$logs/installed.txt")"

grep -qE '^ *Could not find [A-Z_]+ using the following names' "$logs/preset.log" ||
    fail "cmake --preset default did not stop on a missing tool: $(tail -n 5 "$logs/preset.log")"
grep -qF -- '-- Tests: off, as GoogleTest was not found' "$logs/configure-no-gtest.log" ||
    fail "without GoogleTest, configure does not say that the tests are off: $(grep -F 'Tests' "$logs/configure-no-gtest.log")"
[[ -x $(find "$root"/tmp/work/rallo-*/build-no-gtest -maxdepth 1 -name parvolo) ]] ||
    fail "without GoogleTest, the game was not built"
finish "packager"
