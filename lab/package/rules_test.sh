#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# debian/rules as a packager runs it, with dpkg-buildpackage in a clone of these sources:
#   clone   a build, its tests included, leaves the clone as git has it, and the clean target
#           then takes away everything the build left, ignored files too
#   noopt   under DEB_BUILD_OPTIONS=noopt, where dpkg-buildflags gives -O0 and no
#           fortification, no compile gets _FORTIFY_SOURCE
# Usage: rules_test.sh MODE SOURCE_DIR
# Exits 77 when a tool or a build dependency is missing.
set -euo pipefail

mode=$1
source_dir=$2

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/checks.sh"

need dpkg-buildpackage dpkg-checkbuilddeps dh git fakeroot
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-rules-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT HUP

# A clone of the sources as they stand, committed, in $tmp/repo; the packages go to $tmp.
repo=$tmp/repo
sources_repository "$source_dir" "$repo"
git -C "$repo" add -A
git -C "$repo" -c user.name=Rallo -c user.email=rallo@example.invalid -c commit.gpgsign=false \
    commit -q -m "the sources"
(cd "$repo" && dpkg-checkbuilddeps) 2>"$tmp/deps.log" ||
    skip "the build dependencies are not installed: $(<"$tmp/deps.log")"

# build LOG DEB_BUILD_OPTIONS: the binary packages, built in the clone.
build() {
    (cd "$repo" && DEB_BUILD_OPTIONS="$2 parallel=4" dpkg-buildpackage -us -uc -b) >"$1" 2>&1 ||
        { tail -n 40 "$1" >&2; fail "dpkg-buildpackage (DEB_BUILD_OPTIONS=$2)"; return 1; }
}
# What git shows of the clone that it does not have: clean_as_git WHEN [--ignored].
clean_as_git() {
    local when=$1 left
    shift
    left=$(git -C "$repo" status --porcelain "$@")
    [[ -z $left ]] || fail "$when, the clone is not as git has it: $(tr '\n' ' ' <<<"$left")"
}
# The compiles of a build's log, one a line.
compiles() {
    grep -E '^/usr/bin/(c\+\+|g\+\+|cc|gcc)[^ ]* .* -c ' "$1" || true
}

check_clone() {
    build "$tmp/build.log" "" || return
    grep -qE 'tests passed' "$tmp/build.log" || fail "the build ran no tests"
    clean_as_git "after a package build"
    (cd "$repo" && fakeroot debian/rules clean) >"$tmp/clean.log" 2>&1 ||
        { cat "$tmp/clean.log" >&2; fail "debian/rules clean"; return; }
    clean_as_git "after debian/rules clean" --ignored
}

check_noopt() {
    build "$tmp/noopt.log" "noopt nocheck" || return
    local all fortified unoptimised
    all=$(compiles "$tmp/noopt.log" | wc -l)
    fortified=$(compiles "$tmp/noopt.log" | grep -c -- '_FORTIFY_SOURCE' || true)
    unoptimised=$(compiles "$tmp/noopt.log" | grep -c -- ' -O0 ' || true)
    ((all > 0)) || { fail "the noopt build's log shows no compile"; return; }
    ((unoptimised == all)) || fail "$((all - unoptimised)) of $all compiles under noopt lack -O0"
    ((fortified == 0)) ||
        fail "$fortified of $all compiles under noopt get _FORTIFY_SOURCE: $(compiles "$tmp/noopt.log" | grep -m1 -o -- '[^ ]*_FORTIFY_SOURCE[^ ]*' | sort -u | tr '\n' ' ')"
    ! grep -q '_FORTIFY_SOURCE requires compiling with optimization' "$tmp/noopt.log" ||
        fail "the noopt build warns that _FORTIFY_SOURCE needs the optimiser"
    ((fortified != 0 || unoptimised != all)) || echo "under noopt: $all compiles, each at -O0, none fortified"
    clean_as_git "after a noopt package build"
}

case $mode in
clone) check_clone ;;
noopt) check_noopt ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
