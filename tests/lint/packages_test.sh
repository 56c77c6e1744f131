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

# apt reads /dev/null as the status of a system with nothing installed, so the check writes no
# file and leaves none behind however it ends.
errors=
# The packages that apt would install for the ones given on a system with none installed.
brought() {
    local out
    out=$(apt-get -s -q -o Dir::State::status=/dev/null -o APT::Install-Recommends=true \
        install "$@" 2>&1) || true
    errors=$(grep -E '^(E|W):' <<<"$out" | head -n 3) || true
    awk '$1 == "Inst" { print $2 }' <<<"$out" | sort -u
}
# One resolution, of everything --install-only installs; the build's own packages are resolved
# apart only when a lab tool turns up, to tell whether they bring it anyway.
mapfile -t developer < <(brought "${RALLO_BUILD_PACKAGES[@]}" "${RALLO_TEST_PACKAGES[@]}")
if ((${#developer[@]} == 0)); then
    # No lists at all is this machine's state; lists that cannot resolve the tests' packages are
    # a fault of the lists in scripts/lib.sh.
    mapfile -t build < <(brought "${RALLO_BUILD_PACKAGES[@]}")
    ((${#build[@]} > 0)) || skip "apt resolves no packages here (no package lists?): $errors"
    fail "apt cannot resolve the tests' packages: $errors"
    finish packages
fi

named=" ${RALLO_BUILD_PACKAGES[*]} ${RALLO_TEST_PACKAGES[*]} "
build=()
build_resolved=
cost=0
for tool in "${RALLO_PACKAGE_TOOLS[@]}"; do
    [[ $named != *" $tool "* ]] || fail "$tool, one of the lab's tools, is named among the build's or the tests' packages"
    printf '%s\n' "${developer[@]}" | grep -qxF "$tool" || continue
    if [[ -z $build_resolved ]]; then
        mapfile -t build < <(brought "${RALLO_BUILD_PACKAGES[@]}")
        build_resolved=1
        # A subset of what resolved a moment ago must resolve too: apt's own words if not.
        ((${#build[@]} > 0)) || fail "apt resolved the tests' packages, then none of the build's: ${errors:-no error from apt}"
    fi
    printf '%s\n' "${build[@]}" | grep -qxF "$tool" && continue
    priority=$(apt-cache show --no-all-versions "$tool" 2>/dev/null | sed -n 's/^Priority: //p')
    [[ $priority == required || $priority == important ]] && continue
    fail "scripts/test --install-only brings $tool, one of the lab's tools (apt brought ${#developer[@]} packages for the build's and the tests', ${#build[@]} for the build's alone)"
    cost=$((cost + 1))
done
((cost > 0)) ||
    echo "on an empty system, scripts/test --install-only brings ${#developer[@]} packages, none of the lab's tools"
finish packages
