#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Every preset that the docs offer (`--preset NAME` after cmake, cmake --build or ctest) can be
# configured, built and tested by that name: a reader who takes one name from a test command and
# configures with it must not meet "No such preset".
set -euo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
root=$1
cd "$root"

# The names each command lists, one a line: the quoted first word of each listed preset.
listed() { "$@" 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p'; }
mapfile -t configure < <(listed cmake --list-presets=configure)
mapfile -t build < <(listed cmake --build --list-presets)
mapfile -t test < <(listed ctest --list-presets)
((${#configure[@]} > 0 && ${#build[@]} > 0 && ${#test[@]} > 0)) ||
    fail "cmake or ctest listed no presets in $root"

mapfile -t docs < <(find README.md CONTRIBUTING.md docs lab -name '*.md' 2>/dev/null | sort)
mapfile -t offered < <(grep -ohE -- '--preset[ =][A-Za-z0-9_-]+' "${docs[@]}" |
    sed -E 's/--preset[ =]//' | sort -u)
((${#offered[@]} > 0)) || fail "the docs (${docs[*]}) offer no preset: is the pattern out of date?"

has() {
    local name=$1 item
    shift
    for item in "$@"; do [[ $item == "$name" ]] && return 0; done
    return 1
}
for name in "${offered[@]}"; do
    has "$name" "${configure[@]}" || fail "the docs offer the preset $name, but cmake --preset $name has no such configure preset"
    has "$name" "${build[@]}" || fail "the docs offer the preset $name, but cmake --build --preset $name has no such build preset"
    has "$name" "${test[@]}" || fail "the docs offer the preset $name, but ctest --preset $name has no such test preset"
done
echo "presets offered by the docs: ${offered[*]}"
finish preset
