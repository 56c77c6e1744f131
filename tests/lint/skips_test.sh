#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The skip report: on a JUnit report that holds every kind of skip and of test never run, each
# such test named once with its own reason, and no test that ran named; then after a real ctest
# run through the build's hook, where a fixture's set-up fails, and after plain runs, which
# write no JUnit report.
# Usage: skips_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
need python3 cmake ctest
here=$(dirname "${BASH_SOURCE[0]}")
source_dir=$(cd "$1" && pwd)
skips=$source_dir/scripts/skips.py

expected='skipped OutOfMemoryTest.ReportsAndExitsWithStatusOne: out of memory is simulated with a preloaded malloc, which ASan replaces
skipped EachLibrary/LoadFailureTest.NamesTheLibraryAndGivesAHint/Sdl2: cannot hide a library from one process (unshare and mount --bind): <operation not permitted> & more
skipped package.piuparts: the throwaway roots are made as root
skipped distro.court_check: (no skip line in its output)
not run distro.autopkgtest.sid: it needs rallo_deb, which failed
not run package.lintian: it needs rallo_deb and rallo_deb_arm64, which failed
not run lint.skip-report: Unable to find executable: /usr/bin/bash'
actual=$(python3 "$skips" "$here/skips.xml" "$here/skips.fixtures")
[[ $actual == "$expected" ]] || fail "the skip report differs: $(diff <(echo "$expected") <(echo "$actual"))"

# Without the fixtures file the failed set-up test stands for the fixture.
actual=$(python3 "$skips" "$here/skips.xml" | grep '^not run package.lintian' || true)
[[ $actual == 'not run package.lintian: it needs what package.sbuild.amd64 sets up and what package.sbuild.arm64 sets up, which failed' ]] ||
    fail "without fixtures, package.lintian is reported as: $actual"

# A project of three tests, with the hook configured from the build's own template.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-skips-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME make.it COMMAND sh -c "echo 'SKIP: not from a failed test'; exit 1")
set_tests_properties(make.it PROPERTIES FIXTURES_SETUP made)
add_test(NAME use.it COMMAND true)
set_tests_properties(use.it PROPERTIES FIXTURES_REQUIRED made)
add_test(NAME skip.it COMMAND sh -c "echo 'SKIP: nothing to do here'; exit 77")
set_tests_properties(skip.it PROPERTIES SKIP_RETURN_CODE 77)
set(RALLO_PYTHON3 python3)
set(RALLO_SKIPS "$skips")
set(rallo_junit \${CMAKE_BINARY_DIR}/Testing/junit.xml)
set(rallo_fixtures \${CMAKE_BINARY_DIR}/fixtures.txt)
set(rallo_last_log \${CMAKE_BINARY_DIR}/Testing/Temporary/LastTest.log.tmp)
file(WRITE \${rallo_fixtures} "make.it setup made\nuse.it requires made\n")
configure_file("$source_dir/tests/CTestCustom.cmake.in" CTestCustom.cmake @ONLY)
CMAKE
cmake -S "$tmp" -B "$tmp/build" >"$tmp/cmake.log" 2>&1 ||
    { cat "$tmp/cmake.log" >&2; echo "FAIL: configure" >&2; exit 1; }
status=0
ctest --test-dir "$tmp/build" --output-junit "$tmp/build/Testing/junit.xml" >"$tmp/ctest.out" 2>&1 ||
    status=$?
((status != 0)) || fail "ctest passed though a fixture's set-up failed"
report=$(grep -E '^(skipped|not run) ' "$tmp/ctest.out" || true)
[[ $report == 'not run use.it: it needs made, which failed
skipped skip.it: nothing to do here' ]] || fail "ctest's report was: $(cat "$tmp/ctest.out")"
# A plain run, which writes no JUnit report, names its skips with their reasons from ctest's
# log of it, and nothing of the previous run's; a failed test's skip line is no skip.
ctest --test-dir "$tmp/build" -R skip.it >"$tmp/ctest.out" 2>&1 || fail "ctest -R skip.it: $(cat "$tmp/ctest.out")"
report=$(grep -E '^(skipped|not run) ' "$tmp/ctest.out" || true)
[[ $report == 'skipped skip.it: nothing to do here' ]] ||
    fail "a plain ctest -R skip.it reported: $(cat "$tmp/ctest.out")"
ctest --test-dir "$tmp/build" >"$tmp/ctest.out" 2>&1 || true
report=$(grep -E '^(skipped|not run) ' "$tmp/ctest.out" || true)
[[ $report == 'skipped skip.it: nothing to do here' ]] ||
    fail "a plain ctest reported: $(cat "$tmp/ctest.out")"
finish skips
