#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# scripts/test --install-only, a newcomer's first step, installs the build's and the tests'
# packages (scripts/lib.sh) and none of the lab's tools: no package of the lab's list is named
# by the others, or comes with them, as apt resolves them, recommends included, for a system
# that has nothing installed. A lab tool that every Debian system has anyway (Priority
# required or important) or that the build's own packages bring is no newcomer's cost.
# Usage: packages_test.sh SOURCE_DIR
# Exits 77 when apt is missing or has no package lists to resolve them with.
set -euo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
need apt-get apt-cache

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-packages-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/status"

# The packages that apt would install for the ones given on a system with none installed.
brought() {
    apt-get -s -q -o Dir::State::status="$tmp/status" -o APT::Install-Recommends=true \
        install "$@" 2>"$tmp/apt.err" | awk '$1 == "Inst" { print $2 }' | sort -u
}
mapfile -t build < <(brought "${RALLO_BUILD_PACKAGES[@]}")
((${#build[@]} > 0)) ||
    skip "apt resolves no packages here (no package lists?): $(head -n 3 "$tmp/apt.err")"
mapfile -t developer < <(brought "${RALLO_BUILD_PACKAGES[@]}" "${RALLO_TEST_PACKAGES[@]}")
((${#developer[@]} > 0)) || { fail "apt cannot resolve the tests' packages: $(<"$tmp/apt.err")"; finish packages; }

named=" ${RALLO_BUILD_PACKAGES[*]} ${RALLO_TEST_PACKAGES[*]} "
cost=0
for tool in "${RALLO_PACKAGE_TOOLS[@]}"; do
    [[ $named != *" $tool "* ]] || fail "$tool, one of the lab's tools, is named among the build's or the tests' packages"
    printf '%s\n' "${developer[@]}" | grep -qxF "$tool" || continue
    printf '%s\n' "${build[@]}" | grep -qxF "$tool" && continue
    priority=$(apt-cache show --no-all-versions "$tool" 2>/dev/null | sed -n 's/^Priority: //p')
    [[ $priority == required || $priority == important ]] && continue
    fail "scripts/test --install-only brings $tool, one of the lab's tools"
    cost=$((cost + 1))
done
((cost > 0)) ||
    echo "on an empty system, scripts/test --install-only brings ${#developer[@]} packages, none of the lab's tools"
finish packages
