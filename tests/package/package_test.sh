#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Checks the release package as a distribution would before shipping it: lintian, the hardening
# of the packaged program, the manual page, the licence information of the sources, and that
# two builds of one commit from two clones give the same bytes.
# Usage: package_test.sh build|lintian|hardening|man|reuse|reproducible SOURCE_DIR WORK_DIR
#        [cmake arguments...]
# build makes the package into WORK_DIR, which the other checks then read. The cmake arguments
# (a cross build's toolchain file) go to scripts/deb.
# Exits 77 (a skip) when a tool it needs is missing.
set -euo pipefail

mode=$1
source_dir=$2
work=$3
shift 3
cmake_args=("$@")

# shellcheck source=tests/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The package made by the build step.
the_deb() {
    local debs=("$work"/package/rallo_*.deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] ||
        { echo "FAIL: no package in $work/package: run the package.build test first" >&2; exit 1; }
    echo "${debs[0]}"
}

check_build() {
    need cpack dpkg-deb git
    "$source_dir/scripts/deb" "$work" "${cmake_args[@]}" >/dev/null
    local deb
    deb=$(the_deb)
    echo "built $deb"
    [[ -f $(dirname "$deb")/rallo-dbgsym_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).ddeb ]] ||
        fail "no rallo-dbgsym package beside $deb"
}

check_lintian() {
    need lintian
    local deb out
    deb=$(the_deb)
    out=$(lintian --display-info --pedantic "$deb" "$(dirname "$deb")"/rallo-dbgsym_*.ddeb 2>&1 |
        grep -v '^running with root privileges' || true)
    [[ -z $out ]] || printf '%s\n' "$out"
    if grep -E '^(E|W): ' <<<"$out" >/dev/null; then
        fail "lintian reports errors or warnings"
    fi
}

check_hardening() {
    need hardening-check dpkg-deb
    local deb program
    deb=$(the_deb)
    dpkg-deb -x "$deb" "$tmp/root"
    program=$(find "$tmp/root" -type f -name parvolo)
    [[ -n $program ]] || { echo "FAIL: the package has no program parvolo" >&2; exit 1; }
    # hardening-check knows control-flow protection by x86's CET marking only; the arm64
    # program's branch protection is checked by the arm64 tests.
    local arch
    local -a options=()
    arch=$(dpkg-deb -f "$deb" Architecture)
    [[ $arch == amd64 ]] || options=(--nocfprotection)
    # The readelf that knows the game's dlopen note (binutils 2.40 exits 1 on it).
    local report
    report=$(PATH="$work/tools:$PATH" hardening-check "${options[@]}" "$program" 2>&1) || true
    printf '%s\n' "$report"
    if grep -E ': no\b' <<<"$report" | grep -qv '(ignored)$'; then
        fail "hardening-check finds protection missing"
    fi
    local line
    for line in "Position Independent Executable: yes" "Stack protected: yes" \
        "Fortify Source functions: yes" "Read-only relocations: yes" "Immediate binding: yes"; do
        grep -qF "$line" <<<"$report" || fail "hardening-check does not report \"$line\""
    done
    if [[ $arch == amd64 ]]; then
        grep -qF "Control flow integrity: yes" <<<"$report" ||
            fail "hardening-check does not report control-flow protection"
    fi
    # Stripped, with its symbols in the dbgsym package instead.
    if file "$program" | grep -q 'not stripped'; then
        fail "the packaged program is not stripped"
    fi
}

check_man() {
    need man dpkg-deb
    local deb page
    deb=$(the_deb)
    dpkg-deb -x "$deb" "$tmp/root"
    page=$tmp/root/usr/share/man/man6/rallo.6.gz
    [[ -f $page ]] || { echo "FAIL: the package has no usr/share/man/man6/rallo.6.gz" >&2; exit 1; }
    gzip -t "$page" || fail "rallo.6.gz is not gzip data"
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$tmp/page.txt") || fail "man failed"
    [[ -z $warnings ]] || fail "man --warnings: $warnings"
    local section
    for section in NAME SYNOPSIS DESCRIPTION CONTROLS FILES ENVIRONMENT "EXIT STATUS" DIAGNOSTICS; do
        grep -qx "$section" "$tmp/page.txt" || fail "the manual page has no $section section"
    done
    # Every report's first words, as the game prints them, wherever the lines break.
    local text report
    text=$(tr -s ' \n' '  ' <"$tmp/page.txt")
    for report in "could not load: libSDL2(|-2.0).so(|.0)" "could not import:" \
        "SDL2 initialization failed, SDL error" "window could not be created, SDL error" \
        "renderer could not be created, SDL error" "SDL_TTF initialization failed, SDL error" \
        "font could not be created, SDL error" "out of memory" \
        "Traceback (most recent call last)" "No stack traceback available"; do
        grep -qF -- "$report" <<<"$text" || fail "the manual page does not explain \"$report\""
    done
}

check_reuse() {
    need reuse
    (cd "$source_dir" && reuse lint) || fail "reuse lint"
}

check_reproducible() {
    need cpack dpkg-deb git
    git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1 ||
        skip "$source_dir is not a git clone"
    if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no) ]]; then
        echo "note: uncommitted changes are not part of this check; it builds HEAD" >&2
    fi
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
    # Two clones at different depths and under different names, built side by side.
    local a=$tmp/one/rallo b=$tmp/second/place/rallo-again
    git clone -q --no-hardlinks "$source_dir" "$a"
    git clone -q --no-hardlinks "$source_dir" "$b"
    "$a/scripts/deb" "$a/build-deb" "${cmake_args[@]}" >"$tmp/a.out" 2>"$tmp/a.err" &
    local pid_a=$!
    "$b/scripts/deb" "$b/build-deb" "${cmake_args[@]}" >"$tmp/b.out" 2>"$tmp/b.err" &
    local pid_b=$!
    local status_a=0 status_b=0
    wait "$pid_a" || status_a=$?
    wait "$pid_b" || status_b=$?
    ((status_a == 0)) || { cat "$tmp/a.err" >&2; echo "FAIL: the first build" >&2; exit 1; }
    ((status_b == 0)) || { cat "$tmp/b.err" >&2; echo "FAIL: the second build" >&2; exit 1; }

    local kind
    for kind in deb ddeb; do
        local one two
        one=$(find "$a/build-deb/package" -maxdepth 1 -name "*.$kind")
        two=$(find "$b/build-deb/package" -maxdepth 1 -name "*.$kind")
        [[ -f $one && -f $two ]] || { fail "no .$kind from one of the builds"; continue; }
        if cmp -s "$one" "$two"; then
            echo "identical: $(basename "$one") $(sha256sum <"$one" | cut -c1-16)"
        else
            fail "the two builds give different $(basename "$one")"
            if command -v diffoscope >/dev/null; then
                diffoscope --no-progress --text - "$one" "$two" >&2 || true
            else
                echo "(install diffoscope to see why)" >&2
            fi
        fi
    done
}

case $mode in
build) check_build ;;
lintian) check_lintian ;;
hardening) check_hardening ;;
man) check_man ;;
reuse) check_reuse ;;
reproducible) check_reproducible ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
