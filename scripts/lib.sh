# shellcheck shell=bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Shared by scripts/play, scripts/test and scripts/deb: package checks, install and build, and
# the sources as git sees them (which the tests' roots and lint take too).
# Sourced, not run; the caller has set -euo pipefail.

RALLO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# shellcheck disable=SC2034 # used by the scripts that source this file
RALLO_BUILD_PACKAGES=(build-essential cmake libsdl2-dev libsdl2-ttf-dev)
# What the developer's builds and their tests need (the default, quick, debug, asan-ubsan and
# clang presets), and nothing of the lab's: scripts/test --install-only installs these alone.
# shellcheck disable=SC2034
RALLO_TEST_PACKAGES=(
    libgtest-dev googletest
    xvfb xdotool x11-apps x11-utils imagemagick libgl1-mesa-dri libx11-dev
    libbenchmark-dev valgrind util-linux mount gdb
    clang-format clang-tidy desktop-file-utils libglib2.0-bin appstream jq
    clang reuse git python3 shellcheck binutils dbus-daemon python3-gi
)
# The lab's: the Debian packages are built and checked with Debian's own tools, each in a
# throwaway root made by mmdebstrap (uidmap maps root's subordinate ids into them); cme reads
# debian/copyright (lint.copyright) and file the packaged program. The packaged manual page is
# read by man, which comes with the window tests' x11-apps. lintian and blhc judge the packages
# from roots of Debian 12 and unstable of their own (lab/package), not from this machine: blhc
# is not installed here, and lintian only as cme's dpkg model needs it.
# shellcheck disable=SC2034
RALLO_PACKAGE_TOOLS=(
    debhelper dpkg-dev devscripts libconfig-model-dpkg-perl cme file
    mmdebstrap debian-archive-keyring uidmap sbuild autopkgtest piuparts
    reprotest disorderfs faketime diffoscope-minimal xz-utils
)

rallo_die() {
    echo "rallo: $*" >&2
    exit 1
}

# The sources of the tree DIR as git sees them: the files git tracks or would track there
# (uncommitted changes included, deleted files left out), as NUL-terminated paths relative to
# DIR. Git is asked only at the top of a clone that it trusts; anywhere else (no clone, a folder
# inside one, or a clone owned by another user: "dubious ownership") every file and link but the
# builds' folders and git's own (.git, with its hook samples).
rallo_source_files() {
    local dir=$1 top
    if top=$(git -C "$dir" rev-parse --show-toplevel 2>/dev/null) &&
        [[ $top == "$(realpath "$dir")" ]]; then
        git -C "$dir" ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do
                [[ -e $dir/$file || -L $dir/$file ]] && printf '%s\0' "$file"
            done
    else
        (cd "$dir" && find . \( -path './build*' -o -path './obj-*' -o -path ./out -o -path ./.git \
            -o -name __pycache__ \) -prune -o ! -type d -printf '%P\0')
    fi
}

# Prints the given packages that are not installed, one a line. A name without an architecture
# means the host's (or "all"); once a foreign architecture is added, dpkg-query prints one line
# for each architecture a Multi-Arch: same package is known in.
rallo_missing_packages() {
    local pkg arch status found native
    native=$(dpkg --print-architecture)
    for pkg in "$@"; do
        found=
        while read -r arch status; do
            if [[ $status == installed && ($pkg == *:* || $arch == "$native" || $arch == all) ]]; then
                found=1
            fi
        done < <(dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$pkg" 2>/dev/null)
        [[ -n $found ]] || echo "$pkg"
    done
}

# Sets the caller's array as_root to what runs a command as root: nothing, or sudo. The
# argument says what needs root, for the message when neither is possible.
rallo_as_root() {
    as_root=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null || rallo_die "$1; run as root or install sudo"
        as_root=(sudo)
    fi
}

# Installs whichever of the given packages are missing; asks for sudo only then, and only
# when not root. apt's chatter goes to a log that is shown only if the install fails.
rallo_ensure_packages() {
    command -v dpkg-query >/dev/null || rallo_die "dpkg-query not found: this script expects Debian 12 or 13"
    local missing
    mapfile -t missing < <(rallo_missing_packages "$@")
    ((${#missing[@]} > 0)) || return 0

    local -a as_root
    rallo_as_root "missing packages: ${missing[*]}"
    echo "Installing missing packages: ${missing[*]}" >&2

    # Waits for another apt (an unattended upgrade) instead of failing on its lock.
    local -a apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive
        apt-get -q -o DPkg::Lock::Timeout=300)
    local log
    log="$(mktemp)"
    if ! { "${apt[@]}" update && "${apt[@]}" install -y "${missing[@]}"; } </dev/null >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        rallo_die "installing ${missing[*]} failed"
    fi
    rm -f "$log"

    mapfile -t missing < <(rallo_missing_packages "$@")
    ((${#missing[@]} == 0)) || rallo_die "still missing after install: ${missing[*]}"
}

# What a build needs, installed where dpkg can tell; elsewhere it says what it could not check
# and goes on with what is there: CMake names whatever else is missing.
rallo_ensure_build_packages() {
    if command -v dpkg-query >/dev/null; then
        rallo_ensure_packages "${RALLO_BUILD_PACKAGES[@]}"
        return
    fi
    echo "rallo: no dpkg-query here, so these Debian packages could not be checked:" \
        "${RALLO_BUILD_PACKAGES[*]}; building with what is installed" \
        "(the README names the packages of other distributions)" >&2
    command -v cmake >/dev/null ||
        rallo_die "cmake not found: install cmake, a C++ compiler and the SDL2 and SDL2_ttf development packages"
}

# The throwaway roots of sbuild and autopkgtest map ids through root's subordinate ranges
# (/etc/subuid and /etc/subgid). Gives root a range of 65536 ids past every range there, if it
# has none.
rallo_ensure_subids() {
    local file start
    for file in /etc/subuid /etc/subgid; do
        grep -q '^root:' "$file" 2>/dev/null && continue
        start=$(awk -F: '{ end = $2 + $3; if (end > top) top = end } END { print (top > 100000 ? top : 100000) }' \
            "$file" 2>/dev/null || echo 100000)
        local -a as_root
        rallo_as_root "root has no subordinate ids in $file"
        echo "Giving root the subordinate ids $start-$((start + 65535)) in $file" >&2
        echo "root:$start:65536" | "${as_root[@]}" tee -a "$file" >/dev/null
    done
}

# Where rallo_build builds: build-play/ at the repository root, or RALLO_BUILD_DIR. Not build/,
# the default preset's: that build has the tests, and this one leaves them out.
RALLO_BUILD=${RALLO_BUILD_DIR:-$RALLO_ROOT/build-play}

# Configures (extra arguments go to cmake) and builds into RALLO_BUILD.
rallo_build() {
    cd "$RALLO_ROOT" || return
    cmake -S . -B "$RALLO_BUILD" "$@"
    cmake --build "$RALLO_BUILD" -j"$(nproc)"
}

# The release record. The tree's version is CMakeLists.txt's RALLO_VERSION: a release's, N, or
# between releases N~dev. A release is the commit that sets N there and dates N's entry of
# NEWS.md, "## N (YYYY-MM-DD)", which the entry keeps: that commit is found from the dated
# heading alone, with no tag. Each function reads the work tree, or the commit given.

# A file of the tree, from the work tree or from COMMIT: rallo_tree_file PATH [COMMIT].
rallo_tree_file() {
    if [[ -n ${2:-} ]]; then
        git -C "$RALLO_ROOT" show "$2:$1"
    else
        cat "$RALLO_ROOT/$1"
    fi
}

# The first line of debian/changelog, as "VERSION DISTRIBUTION": rallo_changelog_head [COMMIT].
rallo_changelog_head() {
    rallo_tree_file debian/changelog "${1:-}" | sed -n '1s/^rallo (\([^)]*\)) \([^;]*\);.*/\1 \2/p'
}

# The tree's version: rallo_version [COMMIT].
rallo_version() {
    rallo_tree_file CMakeLists.txt "${1:-}" | sed -n 's/^set(RALLO_VERSION \([^ )]*\))$/\1/p'
}

# The date NEWS.md gives the release VERSION, or nothing: rallo_news_date VERSION [COMMIT].
rallo_news_date() {
    local dates
    dates=$(rallo_tree_file NEWS.md "${2:-}" |
        sed -n "s/^## ${1//./\\.} (\([0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\))\$/\1/p")
    echo "${dates%%$'\n'*}"
}

# The release commit of VERSION dated DATE: the oldest commit that gave NEWS.md the heading
# "## VERSION (DATE)". Fails when the history holds none, or may be cut short: in a shallow
# clone the oldest commit there seems to add every line.
rallo_release_commit() {
    local commits
    [[ $(git -C "$RALLO_ROOT" rev-parse --is-shallow-repository) == false ]] || return 1
    commits=$(git -C "$RALLO_ROOT" log --format=%H -F -S"## $1 ($2)" -- NEWS.md) || return 1
    [[ -n $commits ]] || return 1
    echo "${commits##*$'\n'}"
}

# Prints, one a line, each way in which the tree (or COMMIT) is not the release VERSION dated
# DATE, and nothing when it is: rallo_release_faults VERSION DATE [COMMIT].
rallo_release_faults() {
    local version=$1 date=$2 commit=${3:-} found text
    found=$(rallo_version "$commit")
    [[ $found == "$version" ]] || echo "CMakeLists.txt's version is ${found:-missing}, not $version"
    found=$(rallo_news_date "$version" "$commit")
    [[ $found == "$date" ]] ||
        echo "NEWS.md has no entry \"## $version ($date)\" for the release${found:+ (it dates $version $found)}"
    text=$(rallo_tree_file debian/changelog "$commit")
    found=$(rallo_changelog_head "$commit")
    if [[ ${found% *} != "$version"-* ]]; then
        echo "debian/changelog's latest entry is ${found% *}, not a revision of $version"
    elif [[ ${found#* } == UNRELEASED ]]; then
        echo "debian/changelog's latest entry ${found% *} is UNRELEASED"
    fi
    found=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' <<<"$text" | sed -n 1p)
    found=$(date -u -d "$found" +%F 2>/dev/null) || found=
    [[ $found == "$date" ]] ||
        echo "debian/changelog's latest entry is dated ${found:-unreadably} (its trailer line), not $date"
    text=$(rallo_tree_file data/org.rallo.Rallo.metainfo.xml "$commit")
    found=$(sed -n "s/^ *<release version=\"${version//./\\.}\" date=\"\([^\"]*\)\".*/\1/p" <<<"$text")
    if [[ -z $found ]]; then
        echo "the metainfo (data/org.rallo.Rallo.metainfo.xml) has no <release version=\"$version\" date=...>"
    elif [[ $found != "$date" ]]; then
        echo "the metainfo's <release version=\"$version\"> is dated $found, not $date"
    fi
    found=$(rallo_tree_file data/rallo.6 "$commit" | sed -n 's/^\.TH [^ ]* [^ ]* \([^ ]*\) .*/\1/p')
    [[ $found == "$date" ]] ||
        echo "the manual page (data/rallo.6) is dated ${found:-nowhere} on its .TH line, not $date"
}

# The application's ID that a build takes unless told another (cmake/Install.cmake's
# RALLO_APP_ID), as the Debian package and a packager's plain build have it.
rallo_default_app_id() {
    sed -n 's/^set(RALLO_APP_ID \([^ ]*\) CACHE STRING$/\1/p' "$RALLO_ROOT/cmake/Install.cmake"
}
