#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The licence information of the sources, read by the tools that Debian and REUSE read it with:
#   reuse       every file names its licence and copyright (reuse lint)
#   copyright   debian/copyright, as cme reads the machine-readable format
# Usage: licence_test.sh MODE SOURCE_DIR
# Exits 77 (a skip) when the tool is missing.
set -euo pipefail

mode=$1
source_dir=$2

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

check_reuse() {
    need reuse
    (cd "$source_dir" && reuse lint) || fail "reuse lint"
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
copyright) check_copyright ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
