#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The licence information of the sources, read by the tools that Debian and REUSE read it with:
#   reuse       every file names its licence and copyright (reuse lint)
#   reuse-untrusted   the same in a clone that git does not trust
#   copyright   debian/copyright, as cme reads the machine-readable format
# Usage: licence_test.sh MODE SOURCE_DIR
# Exits 77 (a skip) when the tool is missing.
set -euo pipefail

mode=$1
source_dir=$2

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# reuse lists the files through git. In a clone that git does not trust (another user's) it
# would lint every file, build folders and all; this check reads the sources it was configured
# from, so git trusts that one folder, for this command alone.
reuse_lint() {
    (cd "$1" && trusting_clone . reuse lint) || fail "reuse lint"
}

check_reuse() {
    need reuse
    reuse_lint "$source_dir"
}

# The same in a copy of the sources, a repository of its own, that belongs to another user, so
# that git refuses to read it.
check_reuse_untrusted() {
    need reuse git
    ((EUID == 0)) || skip "a clone is given to another user as root"
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-reuse-XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    trusting_clone "$source_dir" git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
        skip "$source_dir is no git clone"
    sources_repository "$source_dir" "$tmp/src"
    # What a build leaves: a file git ignores, and which names no licence.
    mkdir "$tmp/src/build"
    echo "a build's output" >"$tmp/src/build/output.txt"
    chown -R 65534:65534 "$tmp/src"
    ! git -C "$tmp/src" status >/dev/null 2>&1 || fail "git still reads the clone given to another user"
    reuse_lint "$tmp/src"
}

check_copyright() {
    need cme
    local out
    out=$(cd "$source_dir" && cme check dpkg-copyright 2>&1) || { printf '%s\n' "$out"; fail "cme check dpkg-copyright"; return; }
    # cme names what it would mend even when it succeeds.
    [[ -z $out ]] || { printf '%s\n' "$out"; fail "cme finds fault with debian/copyright"; }
}

case $mode in
reuse) check_reuse ;;
reuse-untrusted) check_reuse_untrusted ;;
copyright) check_copyright ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
