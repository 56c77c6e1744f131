#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The package's own tests (debian/tests) on one Debian release, run as Debian's CI runs them:
# by autopkgtest, against the package under test, in a throwaway testbed of its unshare backend.
#   autopkgtest.sh RELEASE DEB_DIR SOURCE_DIR OUTPUT_DIR
# DEB_DIR holds the one rallo_*.deb to test. The testbed gets a copy of SOURCE_DIR made of the
# files git tracks or would track (as scripts/deb takes them), so build folders stay out of it.
# OUTPUT_DIR keeps that copy and autopkgtest's logs, test output and artifacts.
# The testbed is unpacked from a tarball that mmdebstrap makes when it is missing or older than
# 21 days (rallo_testbed_tarball, lab/roots.sh): Debian 12's is sbuild's own build root
# (buildd, ~/.cache/sbuild/bookworm-ARCH.tar), the others a plain apt root
# (~/.cache/rallo/testbed-RELEASE-ARCH.tar). Exits 77 when not root, a tool is missing or root has no
# subordinate ids for the testbed's user namespace.
set -euo pipefail

release=$1
deb_dir=$2
source_dir=$3
out=$4

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"

need_roots "the testbeds are made and unpacked" autopkgtest git dpkg-deb

deb=$(one_file "$deb_dir/rallo_*.deb" package.sbuild.amd64)
arch=$(dpkg-deb -f "$deb" Architecture)

tarball=$(rallo_testbed_tarball "$release" "$arch")

rm -rf "$out"
tree=$out/source/rallo
mkdir -p "$tree"
source_tar "$source_dir" | tar -x -C "$tree"

echo "autopkgtest of $(basename "$deb") on $release ($arch), testbed from $tarball"
start=$SECONDS
# In the background, so that a signal reaches autopkgtest at once and it removes its testbed.
autopkgtest --apt-upgrade --output-dir="$out/results" --timeout-test=600 "$deb" "$tree/" \
    -- unshare --release "$release" --arch "$arch" --tarball "$tarball" \
    >"$out/autopkgtest.log" 2>&1 &
runner=$!
trap 'kill -TERM "$runner" 2>/dev/null; wait "$runner" || true; exit 143' TERM INT HUP
status=0
wait "$runner" || status=$?
trap - TERM INT HUP
echo "autopkgtest took $((SECONDS - start)) s and exited with status $status"

results=$out/results
if [[ ! -s $results/summary ]]; then
    tail -n 40 "$out/autopkgtest.log" >&2
    echo "FAIL: autopkgtest gave no summary" >&2
    exit 1
fi
cat "$results/summary"
# A skipped test says why on its stderr; a failed one gets its output shown.
while read -r name result reason; do
    case $result in
    PASS) ;;
    SKIP) grep -h '^SKIP: ' "$results/$name-stderr" 2>/dev/null | sed "s/^/$name: /" || true ;;
    *)
        for stream in stdout stderr; do
            [[ -s $results/$name-$stream ]] || continue
            echo "--- $name, $stream:" >&2
            tail -n 60 "$results/$name-$stream" >&2
        done
        fail "$name: $result${reason:+ ($reason)}"
        ;;
    esac
done <"$results/summary"
# 2: some test was skipped and none failed; anything else but 0 is a failure of its own.
((status == 0 || status == 2)) || fail "autopkgtest exited with status $status (see $out/autopkgtest.log)"
finish "autopkgtest $release"
