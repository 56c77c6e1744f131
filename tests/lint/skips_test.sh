#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The skip report of scripts/test, on a JUnit report that holds every kind of skip: each
# skipped test named once with its own reason, and no passing test named.
# Usage: skips_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
need python3

expected='skipped OutOfMemoryTest.ReportsAndExitsWithStatusOne: out of memory is simulated with a preloaded malloc, which ASan replaces
skipped HiddenLibraryTest.ReportsTheLoaderError: cannot hide a library from one process (unshare -m and mount --bind): <operation not permitted> & more
skipped package.piuparts: the throwaway roots are made as root
skipped distro.autopkgtest.sid: (no skip line in its output)'
actual=$(python3 "$1/scripts/skips.py" "$(dirname "${BASH_SOURCE[0]}")/skips.xml")
[[ $actual == "$expected" ]] || fail "the skip report differs: $(diff <(echo "$expected") <(echo "$actual"))"
finish skips
