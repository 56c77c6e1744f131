# shellcheck shell=bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The throwaway Debian roots of the package checks, as tarballs: sbuild's where it looks for
# them, ~/.cache/sbuild/SUITE-ARCH.tar; the distro checks' testbeds in ~/.cache/rallo (Debian
# 12's is sbuild's own); piuparts' and lintian's wherever they are told. Each is made by mmdebstrap from Debian's mirror when missing or older
# than RALLO_ROOT_MAX_AGE days (default 21), under a lock, so parallel checks make it once. A kept
# tarball is an input, not a result: its digest, noted when it was made, is checked at each use,
# and one that no longer matches it is made anew.
# Sourced, not run; the caller has set -euo pipefail and sourced checks.sh.

rallo_mirror=${RALLO_MIRROR:-http://deb.debian.org/debian}

# Skips unless a throwaway root can be made here: as root, with the subordinate ids that its
# user namespace maps, and every tool named on PATH. need_roots WHAT TOOL..., where WHAT is what
# is made as root, for the skip's reason.
need_roots() {
    ((EUID == 0)) || skip "$1 as root"
    shift
    need mmdebstrap unshare flock "$@"
    { grep -q '^root:' /etc/subuid && grep -q '^root:' /etc/subgid; } ||
        skip "root has no subordinate ids in /etc/subuid and /etc/subgid (scripts/test adds them)"
}

# Replaces the shell with a command that has no descriptor open but the standard three, for a
# subshell or a background job: rallo_exec_standard_fds CMD... mmdebstrap hands apt a pipe by its
# number, in `sh -c 'cat >&N'`, and dash reads one digit there: from 10 up it fails ("Bad fd
# number"). Debian 13's mmdebstrap (1.5) already has four of its own open when it makes that pipe,
# so every descriptor it inherits below 10 moves the pipe up, as the lock of rallo_root_tarball
# (9) and what the caller leaves open (ctest gives each test its LastTest.log, as 3) did.
rallo_exec_standard_fds() {
    local path fd
    for path in /proc/"$BASHPID"/fd/*; do
        fd=${path##*/}
        if ((fd > 2)); then
            exec {fd}>&-
        fi
    done
    exec "$@"
}

# What apt in every root that mmdebstrap makes does with a slow or failing mirror.
rallo_apt_options=(--aptopt='Acquire::http::Timeout "30"' --aptopt='Acquire::Retries "2"')
# dpkg in a throwaway root need not sync each file it writes, as autopkgtest's own testbed setup
# has it: the option stays in the root, for the packages that sbuild, autopkgtest and the checks
# install there later. It made a root with SDL's development packages about a tenth faster
# (sbuild's install of the build's dependencies, within its noise).
rallo_dpkg_options=(--dpkgopt=force-unsafe-io)

# The digest of a file, as its tarball's note keeps it: rallo_digest FILE. BLAKE2b, of coreutils,
# reads the largest root (1.6 GB) in about a second and a half.
rallo_digest() {
    b2sum <"$1" | cut -d' ' -f1
}

# Prints the tarball's path, made fresh if need be, or fails: rallo_root_tarball FILE SUITE VARIANT [ARCH
# [PACKAGES [OPTION...]]] (ARCH: the root's architectures, by default this machine's; PACKAGES: a
# comma-separated list installed on top of the variant; OPTIONs: mmdebstrap's, added).
rallo_root_tarball() {
    local file=$1 suite=$2 variant=$3 arch=${4:-} include=${5:-}
    local -a options=(--variant="$variant" "${rallo_apt_options[@]}" "${rallo_dpkg_options[@]}"
        "${@:6}")
    [[ -z $arch ]] || options+=(--architectures="$arch")
    [[ -z $include ]] || options+=(--include="$include")
    # Unstable's Release file on a frozen mirror is past its Valid-Until date; mmdebstrap keeps
    # the option inside the root, where apt needs it again.
    [[ $suite == sid || $suite == unstable ]] &&
        options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    mkdir -p "$(dirname "$file")"
    (
        flock -w 1200 9 || { echo "FAIL: $file stayed locked for 20 minutes" >&2; exit 1; }
        local start=$SECONDS
        if [[ -f $file && -z $(find "$file" -mtime "+${RALLO_ROOT_MAX_AGE:-21}") ]]; then
            if [[ ! -f $file.digest ]]; then
                echo "kept $file has no digest noted (an earlier version made it): making it anew" >&2
            elif [[ $(rallo_digest "$file") != "$(<"$file.digest")" ]]; then
                echo "kept $file no longer matches the digest noted when it was made: making it anew" >&2
            else
                echo "kept $file, its digest checked ($((SECONDS - start)) s)" >&2
                exit 0
            fi
        fi
        echo "making $file: $suite ($variant) from $rallo_mirror" >&2
        # mmdebstrap tells a tarball from a folder, and its compression, by the name's ending.
        local log new status=0
        log=$(mktemp)
        new=$(dirname "$file")/.new-$(basename "$file")
        rm -rf "$new"
        (rallo_exec_standard_fds timeout -k 10 900 mmdebstrap "${options[@]}" "$suite" "$new" \
            "$rallo_mirror") >"$log" 2>&1 || status=$?
        if ((status != 0)) || [[ ! -f $new ]]; then
            tail -n 30 "$log" >&2
            rm -rf "$log" "$new"
            echo "FAIL: mmdebstrap $suite failed (status $status): is $rallo_mirror reachable?" >&2
            exit 1
        fi
        rm -f "$log"
        # The note goes last: a tarball replaced without it, by a run cut short, is made anew.
        rallo_digest "$new" >"$file.digest.new"
        rm -f "$file.digest"
        mv "$new" "$file"
        mv "$file.digest.new" "$file.digest"
        echo "made $file in $((SECONDS - start)) s" >&2
    ) 9>"$file.lock" || return 1
    echo "$file"
}

# The Debian release that builds and checks an architecture: rallo_arch_suite ARCH. Debian 12,
# but for riscv64, which Debian 13 is the first release to have.
rallo_arch_suite() {
    if [[ $1 == riscv64 ]]; then
        echo trixie
    else
        echo bookworm
    fi
}

# The user's cache folder, where sbuild and autopkgtest look for their roots; a service or a
# container may run the checks with HOME unset.
rallo_cache_dir() {
    local home=${HOME:-}
    [[ -n $home ]] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
    echo "${XDG_CACHE_HOME:-$home/.cache}"
}

# The root that sbuild builds in, for a suite: rallo_sbuild_tarball SUITE [ARCH] (default
# amd64; i386 runs natively here).
rallo_sbuild_tarball() {
    local arch=${2:-amd64}
    rallo_root_tarball "$(rallo_cache_dir)/sbuild/$1-$arch.tar" "$1" buildd "$arch"
}

# The testbed of the distro checks, for a release and architecture: rallo_testbed_tarball
# RELEASE ARCH. Debian 12's is sbuild's own build root (buildd); the others are a plain apt
# root, kept apart from the build root that sbuild may make of the same release.
rallo_testbed_tarball() {
    if [[ $1 == bookworm ]]; then
        rallo_sbuild_tarball "$1" "$2"
    else
        rallo_root_tarball "$(rallo_cache_dir)/rallo/testbed-$1-$2.tar" "$1" apt
    fi
}
