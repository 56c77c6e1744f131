#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# autopkgtest keeps the testbed from one test to the next only while the next test's Depends
# hold every one of the last test's; otherwise it makes the testbed anew (unpacked, upgraded and
# installed again: about two minutes a release). So each test in debian/tests/control depends on
# all that the tests before it do.
#   testbed_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
control=$1/debian/tests/control

lacking=$(grep -v '^#' "$control" | awk -v RS= '{
    gsub(/\n[ \t]+/, " ")
    name = $0; sub(/^(.*\n)?Tests: */, "", name); sub(/\n.*/, "", name)
    list = $0
    if (!sub(/^(.*\n)?Depends: */, "", list)) list = ""
    sub(/\n.*/, "", list)
    n = split(list, items, /[ \t]*,[ \t]*/)
    delete now
    for (i = 1; i <= n; i++) if (items[i] != "") now[items[i]] = 1
    for (d in last) if (!(d in now)) printf "%s lacks %s of %s; ", name, d, last_name
    delete last
    for (d in now) last[d] = 1
    last_name = name
}')
[[ -z $lacking ]] || fail "debian/tests/control: $lacking autopkgtest would make a new testbed for each"
finish "testbed"
