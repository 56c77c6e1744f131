#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# One architecture's build and its tests in a throwaway Debian 12 root (riscv64: Debian 13, the
# first release to have it): mmdebstrap makes it, runs the rest of this script in it, and
# throws it away. For i386 the root is i386, which runs natively here; for the others it is
# amd64 with the architecture's multiarch libraries, its cross compiler and qemu. There the
# architecture's preset is built from a copy of these sources and `ctest --preset ARCH` runs:
# the unit, process and window tests (under qemu when crossed; the window tests in Xvfb servers
# of their own), the fused-multiply-add guard and, given the packages, their checks, which
# install the game with apt in the root. This machine gets no foreign package and no foreign
# architecture.
#
#   root_test.sh ARCH SOURCE_DIR LOG_DIR [DEB_DIR]
#   root_test.sh tarball ARCH      only makes the root's tarball, if need be
#
# The test logs and ctest's JUnit report are copied out to LOG_DIR. The root, its packages
# installed, is kept as a tarball in RALLO_ARCH_CACHE (default /var/cache/rallo), made from the
# mirror (RALLO_MIRROR, default http://deb.debian.org/debian) when missing or older than
# RALLO_ROOT_MAX_AGE days, as the package checks' roots are (lab/roots.sh); each run
# unpacks a copy and throws it away. Exits 77 (a skip) when not root or a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"

# The tools, then the target's libraries (co-installable with the amd64 ones when crossed).
root_packages() {
    local arch=$1 suffix='' triplet
    local -a tools=(cmake make mount xvfb xdotool x11-apps x11-utils imagemagick)
    if [[ $arch == i386 ]]; then
        # gdb stops the game in a process test, natively only.
        tools+=(g++ gdb)
    else
        triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) ||
            { echo "FAIL: dpkg-architecture knows no $arch" >&2; exit 1; }
        tools+=("g++-$triplet" qemu-user-static)
        suffix=:$arch
    fi
    local lib
    printf '%s\n' "${tools[@]}"
    for lib in libsdl2-dev libsdl2-ttf-dev libgtest-dev libx11-dev libgl1-mesa-dri; do
        echo "$lib$suffix"
    done
}
# Inside, the whole run; outside, mmdebstrap's work on top of it.
inside_limit=2100
outside_limit=2400

# --- inside the root --------------------------------------------------------------------------

# Configures, builds and tests the architecture's preset in the copy of the sources; ctest's
# status is the script's.
inside() {
    local arch=$1 src=$2 logs=$3 debs=${4:-}
    local jobs
    jobs=$(nproc)
    cd "$src"
    local -a configure=(--preset "$arch")
    [[ -z $debs ]] || configure+=("-DRALLO_ARCH_DEB_DIR=$debs")
    local start=$SECONDS
    if ! { cmake "${configure[@]}" && cmake --build --preset "$arch" -j"$jobs"; } \
        >"$logs/build.log" 2>&1; then
        tail -n 40 "$logs/build.log"
        echo "FAIL: the $arch preset did not build" >&2
        return 1
    fi
    echo "built the $arch preset in $((SECONDS - start)) s"
    start=$SECONDS
    local status=0
    # The window tests, which time the game, run one at a time: several emulated games at once
    # on a small machine drew more slowly than the frame every 40 ms that they may assume
    # (on two cores, s390x's paddle still moved 19 px after its key was released, and riscv64's
    # game drew no steady frame within 20 s); alone, every architecture keeps that pace.
    ctest --preset "$arch" -j"$jobs" --label-exclude '^window$' --output-junit "$logs/junit.xml" \
        >"$logs/ctest.log" 2>&1 || status=$?
    cp "build-$arch/Testing/Temporary/LastTest.log" "$logs/" 2>/dev/null || true
    ctest --preset "$arch" -j1 --label-regex '^window$' --output-junit "$logs/junit-window.xml" \
        >>"$logs/ctest.log" 2>&1 || status=$?
    cp "build-$arch/Testing/Temporary/LastTest.log" "$logs/LastTest-window.log" 2>/dev/null || true
    echo "ran ctest --preset $arch in $((SECONDS - start)) s (status $status)"
    return "$status"
}

# Runs the inside in the root, with a /proc of this PID namespace. The root is made the root of
# this mount namespace (pivot_root), not a chroot: the kernel lets no chrooted process make a
# user namespace, and tests hide files from one process in a user namespace of their own
# (unshare -rm). i386 runs with a 32-bit personality, as Debian's buildds run it, so that uname
# and CMake name the machine i686. Ends with status 0: the run's own status is in the logs
# folder.
enter() {
    local arch=$1 root=$2 debs=${3:-}
    local status=0
    local -a personality=()
    [[ $arch != i386 ]] || personality=(setarch i686)
    mount --rbind "$root" "$root"
    mount -t proc proc "$root/proc"
    mkdir -p "$root/.rallo-old-root"
    cd "$root"
    pivot_root . .rallo-old-root
    cd /
    umount -l /.rallo-old-root
    rmdir /.rallo-old-root
    "${personality[@]}" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
        HOME=/root LANG=C.UTF-8 TMPDIR=/tmp DBUS_SESSION_BUS_ADDRESS=disabled: \
        timeout -k 10 "$inside_limit" bash /tmp/rallo/src/lab/arch/root_test.sh inside \
        "$arch" /tmp/rallo/src /tmp/rallo/logs ${debs:+"$debs"} >/tmp/rallo/logs/run.log 2>&1 ||
        status=$?
    echo "$status" >/tmp/rallo/logs/status
}

# --- outside ----------------------------------------------------------------------------------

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

# The root's tarball, made if need be (rallo_root_tarball): its name holds a digest of what it is
# made of, so that a change of its packages makes a new one; it replaces the others of this
# architecture, and the packages' cache that earlier versions of this script kept.
root_tarball() {
    local arch=$1 suite=$2 architectures=$3 packages=$4 dir digest tarball
    # Without device nodes, which a user namespace cannot make: mmdebstrap makes them anew.
    local -a made=("$suite" apt "$architectures" "$packages" --skip=output/dev)
    dir=${RALLO_ARCH_CACHE:-/var/cache/rallo}
    digest=$(printf '%s\n' "$mirror" "${made[@]}" | sha256sum | cut -c1-16)
    tarball=$(rallo_root_tarball "$dir/$arch-root-$digest.tar" "${made[@]}") || return
    find "$dir" -maxdepth 1 \( -name "$arch-root-*.tar" -o -name "$arch-root-*.tar.lock" \
        -o -name "$arch-root-*.tar.digest" \) ! -name "$(basename "$tarball")" \
        ! -name "$(basename "$tarball").lock" ! -name "$(basename "$tarball").digest" -delete
    rm -rf "${dir:?}/$arch-debs" "$dir/$arch-debs.lock"
    echo "$tarball"
}

# What the root is made of: sets suite, architectures and packages.
root_recipe() {
    local arch=$1
    suite=$(rallo_arch_suite "$arch")
    architectures="amd64,$arch"
    [[ $arch != i386 ]] || architectures=i386
    packages=$(root_packages "$arch" | paste -sd ,)
}

# Only the root's tarball, made if need be: a test of its own that runs beside the others, where
# the run in it takes every core.
tarball_only() {
    local arch=$1 suite architectures packages tarball start=$SECONDS
    need_roots "mmdebstrap makes the $arch root" tar timeout dpkg-architecture sha256sum
    root_recipe "$arch"
    tarball=$(root_tarball "$arch" "$suite" "$architectures" "$packages") ||
        { fail "the $arch root ($suite) could not be made"; return; }
    echo "the $arch root ($suite) is $tarball ($((SECONDS - start)) s)"
}

outside() {
    local arch=$1 src=$2 logs=$3 debs=${4:-}
    need_roots "mmdebstrap makes the $arch root in a user namespace" tar timeout dpkg-architecture \
        sha256sum
    local -a deb_files=()
    if [[ -n $debs ]]; then
        local deb dbgsym
        deb=$(one_file "$debs/rallo_*_$arch.deb" "package.sbuild.$arch")
        dbgsym=$(one_file "$debs/rallo-dbgsym_*_$arch.deb" "package.sbuild.$arch")
        deb_files=("$deb" "$dbgsym")
    fi

    tmp=$(mktemp -d "${TMPDIR:-/var/tmp}/rallo-$arch-XXXXXX")
    # The root inside is made by the namespace's root, a subordinate id here.
    chmod 0755 "$tmp"
    trap cleanup EXIT
    trap 'exit 143' TERM INT HUP
    rm -rf "$logs"
    mkdir -p "$logs" "$tmp/in/debs"
    source_tar "$src" >"$tmp/in/source.tar"
    ((${#deb_files[@]} == 0)) || cp "${deb_files[@]}" "$tmp/in/debs/"

    # Hooks run on this side with the root as "$1"; the run inside leaves its status in a file,
    # so the logs and the packages come out whatever it was. Handed the packages' folder, the run
    # inside installs them with apt (installed_test.sh).
    local enter="bash \"\$1/tmp/rallo/src/lab/arch/root_test.sh\" enter $arch \"\$1\""
    ((${#deb_files[@]} == 0)) || enter+=" /tmp/rallo/debs"
    local suite architectures packages tarball start=$SECONDS
    root_recipe "$arch"
    tarball=$(root_tarball "$arch" "$suite" "$architectures" "$packages")
    echo "the $arch root ($suite) is $tarball ($((SECONDS - start)) s)"
    # mmdebstrap unpacks it in its user namespace and makes the device nodes in its /dev. It has
    # no package lists (mmdebstrap cleans them): apt gets them anew, for installing the packages
    # in it.
    local -a options=(--mode=unshare --variant=custom --skip=update
        "${rallo_apt_options[@]}"
        --setup-hook="tar-in $tarball /"
        --setup-hook="mkdir -p \"\$1/dev\""
        --customize-hook="chroot \"\$1\" apt-get -q update"
        --customize-hook="mkdir -p \"\$1/tmp/rallo/src\" \"\$1/tmp/rallo/logs\""
        --customize-hook="sync-in $tmp/in /tmp/rallo"
        --customize-hook="tar -x -f \"\$1/tmp/rallo/source.tar\" -C \"\$1/tmp/rallo/src\""
        --customize-hook="touch \"\$1/etc/rallo-throwaway-root\""
        --customize-hook="$enter"
        --customize-hook="sync-out /tmp/rallo/logs $logs")

    echo "running the $arch tests in a copy of it"
    local status=0
    start=$SECONDS
    TMPDIR=$tmp rallo_exec_standard_fds timeout -k 30 "$outside_limit" mmdebstrap "${options[@]}" \
        "$suite" /dev/null "$mirror" >"$logs/mmdebstrap.log" 2>&1 &
    runner=$!
    wait "$runner" || status=$?
    runner=
    echo "mmdebstrap ended after $((SECONDS - start)) s (status $status)"

    [[ ! -f $logs/run.log ]] || cat "$logs/run.log"
    [[ ! -f $logs/ctest.log ]] || cat "$logs/ctest.log"
    if ((status != 0)); then
        tail -n 40 "$logs/mmdebstrap.log" >&2
        ((status == 124)) && fail "the $arch root took longer than $outside_limit s"
        [[ -f $logs/status ]] || fail "mmdebstrap failed (status $status): is $mirror reachable?"
    fi
    if [[ -f $logs/status ]]; then
        local inner_status shared=
        inner_status=$(<"$logs/status")
        if ((inner_status != 0)); then
            # Tests that this tree's build fails too are the tree's tests' to report: named
            # once, a skip. One that fails here alone, or a build that failed, fails this check.
            local -a failed=() only=()
            [[ ! -f $logs/ctest.log ]] || mapfile -t failed < <(failed_in_log "$logs/ctest.log")
            if ((${#failed[@]} > 0)) && [[ -n ${RALLO_TREE_BUILD:-} ]]; then
                mapfile -t only < <(failing_here_alone "$RALLO_TREE_BUILD" "$tmp/tree-tests" "${failed[@]}")
                ((${#only[@]} > 0)) || shared=${failed[*]}
            fi
            ((${#only[@]} == 0)) || echo "failed in the $arch root and not in $RALLO_TREE_BUILD: ${only[*]}" >&2
            [[ -n $shared ]] ||
                fail "the $arch build or its tests failed in the root (status $inner_status); logs in $logs"
        fi
        [[ -z $shared || $failures -ne 0 ]] ||
            skip "the $arch tests fail what this tree's build fails, and pass the rest: $shared"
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
        bash "${BASH_SOURCE[0]}" root "$@"
    ;;
root)
    shift
    enter "$@"
    ;;
tarball)
    tarball_only "$2"
    finish "arch.tarball.$2"
    ;;
""|-*)
    echo "usage: root_test.sh ARCH SOURCE_DIR LOG_DIR [DEB_DIR] | root_test.sh tarball ARCH" >&2
    exit 2
    ;;
*)
    outside "$@"
    finish "arch.root.$1"
    ;;
esac
