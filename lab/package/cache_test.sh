#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The kept roots of lab/roots.sh are inputs that are checked, never results that are trusted: a
# tarball is made when missing, kept while its digest matches the one noted when it was made, and
# made anew when a byte of it changed (its size and time kept) or it has no digest noted. A
# stand-in mmdebstrap on PATH makes each "root", so this needs neither root nor the mirror.
#   cache_test.sh
set -euo pipefail

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"
need flock b2sum timeout

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-cache-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# Each call is noted; the root is its output argument (before the mirror), different every time.
cat >"$tmp/bin/mmdebstrap" <<'STUB'
#!/bin/bash
echo made >>"$RALLO_TEST_CALLS"
[[ -z ${RALLO_TEST_MMDEBSTRAP_FAILS:-} ]] || exit 1
head -c 65536 /dev/urandom >"${@: -2:1}"
STUB
chmod +x "$tmp/bin/mmdebstrap"
export PATH=$tmp/bin:$PATH RALLO_TEST_CALLS=$tmp/calls
file=$tmp/cache/bookworm-amd64.tar

# use WHAT EXPECTED_CALLS: one use of the tarball, which must make it that many times (0 or 1).
use() {
    local out calls
    : >"$tmp/calls"
    if ! out=$(rallo_root_tarball "$file" bookworm buildd 2>"$tmp/err"); then
        fail "$1: rallo_root_tarball failed: $(<"$tmp/err")"
        return
    fi
    [[ $out == "$file" ]] || fail "$1: it named $out, not $file"
    calls=$(wc -l <"$tmp/calls")
    ((calls == $2)) || fail "$1: mmdebstrap ran $calls times, not $2: $(<"$tmp/err")"
    [[ $(rallo_digest "$file") == "$(cat "$file.digest" 2>/dev/null)" ]] ||
        fail "$1: the tarball does not match its digest afterwards"
    echo "$1: $(grep -E '^(kept|made) ' "$tmp/err" | tr '\n' ' ')"
}

use "missing" 1
use "kept" 0
# One byte changed, with its size and time as they were: only the digest tells.
touch -r "$file" "$tmp/time"
printf X | dd of="$file" bs=1 seek=1000 conv=notrunc status=none
touch -r "$tmp/time" "$file"
use "a byte changed" 1
grep -q "no longer matches the digest" "$tmp/err" || fail "a byte changed: not said: $(<"$tmp/err")"
use "kept again" 0
rm "$file.digest"
use "no digest noted" 1
# A root that cannot be made leaves neither a tarball nor a digest behind.
rm "$file" "$file.digest"
if RALLO_TEST_MMDEBSTRAP_FAILS=1 rallo_root_tarball "$file" bookworm buildd >/dev/null 2>"$tmp/err"; then
    fail "a failed mmdebstrap: rallo_root_tarball succeeded"
fi
[[ ! -e $file && ! -e $file.digest ]] || fail "a failed mmdebstrap left $(ls "$tmp/cache")"
finish "root cache"
