#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The arm64 build and its tests in a throwaway Debian 12 root: mmdebstrap makes it (amd64 with
# arm64 multiarch, the cross compiler, qemu and the arm64 libraries), runs the rest of this
# script in it, and throws it away. There the arm64 preset is cross-built from a copy of these
# sources and `ctest --preset arm64` runs: the unit, process and window tests under qemu (the
# window tests in Xvfb servers of their own), the fused-multiply-add guard and, given the arm64
# packages, their checks, which install the game with apt in the root. This machine gets no
# arm64 package and no foreign architecture.
#
#   root_test.sh SOURCE_DIR LOG_DIR [DEB_DIR]
#
# The test logs and ctest's JUnit report are copied out to LOG_DIR. The packages downloaded are
# kept in RALLO_ARM64_CACHE (default /var/cache/rallo/arm64-debs), holding only those of the
# last run, so a run downloads only what changed on the mirror (RALLO_MIRROR, default
# http://deb.debian.org/debian). Exits 77 (a skip) when not root or a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"
# shellcheck source=tests/support/roots.sh
source "$here/../support/roots.sh"

# amd64 tools, then the target's libraries (co-installable with the amd64 ones).
root_packages=(cmake make g++-aarch64-linux-gnu qemu-user-static mount xvfb xdotool x11-apps
    x11-utils imagemagick
    libsdl2-dev:arm64 libsdl2-ttf-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
    libx11-dev:arm64 libgl1-mesa-dri:arm64)
# Inside, the whole run; outside, mmdebstrap's work on top of it.
inside_limit=2100
outside_limit=2400

# --- inside the root --------------------------------------------------------------------------

# Configures, builds and tests the arm64 preset in the copy of the sources; ctest's status is
# the script's.
inside() {
    local src=$1 logs=$2 debs=${3:-}
    local jobs
    jobs=$(nproc)
    cd "$src"
    local -a configure=(--preset arm64)
    [[ -z $debs ]] || configure+=("-DRALLO_ARM64_DEB_DIR=$debs")
    local start=$SECONDS
    if ! { cmake "${configure[@]}" && cmake --build --preset arm64 -j"$jobs"; } \
        >"$logs/build.log" 2>&1; then
        tail -n 40 "$logs/build.log"
        echo "FAIL: the arm64 preset did not build" >&2
        return 1
    fi
    echo "cross-built the arm64 preset in $((SECONDS - start)) s"
    start=$SECONDS
    local status=0
    ctest --preset arm64 -j"$jobs" --output-junit "$logs/junit.xml" >"$logs/ctest.log" 2>&1 ||
        status=$?
    cp build-arm64/Testing/Temporary/LastTest.log "$logs/" 2>/dev/null || true
    echo "ran ctest --preset arm64 in $((SECONDS - start)) s (status $status)"
    return "$status"
}

# Runs the inside in the root, the root a mount point of its own (so that tests can unshare
# their own mount namespaces in it) with a /proc of this PID namespace. Ends with status 0: the
# run's own status is in the logs folder.
enter() {
    local root=$1 debs=${2:-}
    local logs=$root/tmp/rallo/logs
    local status=0
    {
        mount --rbind "$root" "$root" &&
            mount -t proc proc "$root/proc" &&
            chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
                HOME=/root LANG=C.UTF-8 TMPDIR=/tmp DBUS_SESSION_BUS_ADDRESS=disabled: \
                timeout -k 10 "$inside_limit" bash /tmp/rallo/src/tests/arm64/root_test.sh inside \
                /tmp/rallo/src /tmp/rallo/logs ${debs:+"$debs"}
    } >"$logs/run.log" 2>&1 || status=$?
    echo "$status" >"$logs/status"
}

# --- outside ----------------------------------------------------------------------------------

# The sources as they stand, build folders left out: what git tracks or would track, else the
# whole folder but its build*/ and out/.
source_tarball() {
    local src=$1 tarball=$2
    if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1 &&
        [[ $(git -C "$src" rev-parse --show-toplevel) == "$(realpath "$src")" ]]; then
        source_tar "$src" >"$tarball"
    else
        tar -c -f "$tarball" -C "$src" --exclude='./build*' --exclude=./out .
    fi
}

cache=${RALLO_ARM64_CACHE:-/var/cache/rallo/arm64-debs}
mirror=$rallo_mirror
tmp=
runner=
cleanup() {
    local status=$?
    if [[ -n $runner ]]; then
        kill -TERM "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
    # mmdebstrap makes the root in here; killed outright it leaves it behind. Its mounts are
    # in its own namespace, gone with it.
    [[ -z $tmp ]] || rm -rf --one-file-system "$tmp"
    exit "$status"
}

# Hard links of the cached packages, so that a run that ends meanwhile cannot change them.
cache_in() {
    mkdir -p "$cache" "$tmp/cache-in"
    (
        flock -s -w 600 9 || { echo "FAIL: $cache stayed locked for 10 minutes" >&2; exit 1; }
        find "$cache" -maxdepth 1 -name '*.deb' -exec cp -l -t "$tmp/cache-in" {} + 2>/dev/null ||
            find "$cache" -maxdepth 1 -name '*.deb' -exec cp -t "$tmp/cache-in" {} +
    ) 9>"$cache.lock"
}

# The packages this run used become the cache, each file in place at once.
cache_out() {
    local new=$tmp/cache-out
    compgen -G "$new/*.deb" >/dev/null || return 0
    (
        flock -x -w 600 9 || { echo "$cache stayed locked; not updated" >&2; exit 0; }
        local file name
        for file in "$new"/*.deb; do
            name=$(basename "$file")
            if [[ ! -e $cache/$name ]]; then
                cp "$file" "$cache/.$name.new" && mv "$cache/.$name.new" "$cache/$name"
            fi
        done
        for file in "$cache"/*.deb; do
            [[ -e $new/$(basename "$file") ]] || rm -f "$file"
        done
        echo "$cache: $(compgen -G "$cache/*.deb" | wc -l) packages, $(du -sh "$cache" | cut -f1)"
    ) 9>"$cache.lock"
}

outside() {
    local src=$1 logs=$2 debs=${3:-}
    need_roots "mmdebstrap makes the arm64 root in a user namespace" tar timeout
    local -a deb_files=()
    if [[ -n $debs ]]; then
        mapfile -t deb_files < <(compgen -G "$debs/rallo_*_arm64.deb"; compgen -G "$debs/rallo-dbgsym_*_arm64.deb")
        ((${#deb_files[@]} == 2)) || {
            echo "FAIL: $debs holds no single rallo and rallo-dbgsym for arm64: run package.sbuild.arm64 first" >&2
            exit 1
        }
    fi

    tmp=$(mktemp -d "${TMPDIR:-/var/tmp}/rallo-arm64-XXXXXX")
    # The root inside is made by the namespace's root, a subordinate id here.
    chmod 0755 "$tmp"
    trap cleanup EXIT
    trap 'exit 143' TERM INT HUP
    rm -rf "$logs"
    mkdir -p "$logs" "$tmp/in/debs" "$tmp/cache-out"
    source_tarball "$src" "$tmp/in/source.tar"
    ((${#deb_files[@]} == 0)) || cp "${deb_files[@]}" "$tmp/in/debs/"
    cache_in
    echo "$(find "$tmp/cache-in" -name '*.deb' | wc -l) packages from $cache"

    # Hooks run on this side with the root as "$1"; the run inside leaves its status in a file,
    # so the logs and the packages come out whatever it was. The mark lets the package checks
    # install with apt.
    local enter="bash \"\$1/tmp/rallo/src/tests/arm64/root_test.sh\" enter \"\$1\""
    ((${#deb_files[@]} == 0)) || enter+=" /tmp/rallo/debs"
    local -a options=(--mode=unshare --variant=apt --architectures="amd64 arm64"
        --include="${root_packages[*]}"
        --aptopt='Acquire::http::Timeout "30"' --aptopt='Acquire::Retries "2"'
        --skip=essential/unlink
        --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\""
        --setup-hook="sync-in $tmp/cache-in /var/cache/apt/archives/"
        --customize-hook="mkdir -p \"\$1/tmp/rallo/src\" \"\$1/tmp/rallo/logs\""
        --customize-hook="sync-in $tmp/in /tmp/rallo"
        --customize-hook="tar -x -f \"\$1/tmp/rallo/source.tar\" -C \"\$1/tmp/rallo/src\""
        --customize-hook="touch \"\$1/etc/rallo-throwaway-root\""
        --customize-hook="$enter"
        --customize-hook="sync-out /var/cache/apt/archives $tmp/cache-out"
        --customize-hook="sync-out /tmp/rallo/logs $logs")

    echo "making the arm64 root from $mirror and running the arm64 tests in it"
    local start=$SECONDS status=0
    TMPDIR=$tmp timeout -k 30 "$outside_limit" mmdebstrap "${options[@]}" bookworm /dev/null \
        "$mirror" >"$logs/mmdebstrap.log" 2>&1 &
    runner=$!
    wait "$runner" || status=$?
    runner=
    echo "mmdebstrap ended after $((SECONDS - start)) s (status $status)"
    cache_out || true

    [[ ! -f $logs/run.log ]] || cat "$logs/run.log"
    [[ ! -f $logs/ctest.log ]] || cat "$logs/ctest.log"
    if ((status != 0)); then
        tail -n 40 "$logs/mmdebstrap.log" >&2
        ((status == 124)) && fail "the arm64 root took longer than $outside_limit s"
        [[ -f $logs/status ]] || fail "mmdebstrap failed (status $status): is $mirror reachable?"
    fi
    if [[ -f $logs/status ]]; then
        local inner_status
        inner_status=$(<"$logs/status")
        ((inner_status == 0)) || fail "the arm64 build or its tests failed in the root (status $inner_status); logs in $logs"
    fi
}

case ${1:-} in
inside)
    shift
    inside "$@"
    ;;
enter)
    # In mmdebstrap's namespaces: mounts and processes of its own, ended with it.
    shift
    exec unshare --mount --propagation private --pid --fork --kill-child \
        bash "${BASH_SOURCE[0]}" chroot "$@"
    ;;
chroot)
    shift
    enter "$@"
    ;;
"")
    echo "usage: root_test.sh SOURCE_DIR LOG_DIR [DEB_DIR]" >&2
    exit 2
    ;;
*)
    outside "$@"
    finish arm64.root
    ;;
esac
