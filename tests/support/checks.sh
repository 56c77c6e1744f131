# shellcheck shell=bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Shared by the shell checks: a failure is counted and the check goes on, so one run names every
# fault; a skip ends the check with ctest's skip status 77 and says why on stderr.
# Sourced, not run; the caller has set -euo pipefail.

# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() {
    echo "SKIP: $*" >&2
    exit 77
}
# Skips unless every tool named is on PATH.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
}
# The one file that matches a glob, on stdout: one_file PATTERN [WHAT MAKES IT]. None or more
# than one is a failure, naming what to run first: called as VAR=$(one_file ...), it ends a
# check under set -e, and in a condition it lets the check count it and go on.
one_file() {
    local found
    mapfile -t found < <(compgen -G "$1")
    ((${#found[@]} == 1)) || { echo "FAIL: no single $1${2:+: run $2 first}" >&2; exit 1; }
    echo "${found[0]}"
}
# The process that runs PROGRAM (a path), found within 20 s: program_pid PROGRAM prints its PID,
# or returns 1. For a game that something else started and handed to no one (gio launch).
program_pid() {
    local exe i
    for ((i = 0; i < 200; i++)); do
        for exe in /proc/[0-9]*/exe; do
            if [[ $(readlink "$exe" 2>/dev/null) == "$1" ]]; then
                exe=${exe#/proc/}
                echo "${exe%/exe}"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}
# Waits up to SECONDS until no process holds FILE open: released FILE SECONDS, or returns 1.
# FILE is the stderr a launcher was started with: its reader of the game's report writes there
# too, and so does the notification's gdbus call, so once all have let it go, any notification
# of that start has been made.
released() {
    local file i
    # As a pattern of find's -lname, its own characters escaped.
    file=$(readlink -f "$1" | sed 's/[][*?\\]/\\&/g')
    for ((i = 0; i < $2 * 10; i++)); do
        [[ -n $(find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "$file" -print -quit 2>/dev/null) ]] ||
            return 0
        sleep 0.1
    done
    return 1
}
# Waits up to SECONDS for the background job PID to end: await_end PID SECONDS. Sets end_status
# to its exit status; returns 1, leaving it running, when it outlives them.
# shellcheck disable=SC2034 # end_status is the caller's
await_end() {
    local pid=$1 i
    for ((i = 0; i < $2 * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    ! kill -0 "$pid" 2>/dev/null || return 1
    end_status=0
    wait "$pid" || end_status=$?
}
# Runs a command with git trusting the clone DIR even when another user owns it, where git
# would refuse to read it ("dubious ownership"): trusting_clone DIR COMMAND... A check reads the
# sources it was configured from, whoever owns them.
trusting_clone() {
    local dir
    dir=$(cd "$1" && pwd -P)
    shift
    GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$dir" "$@"
}
# Of the tests NAME..., those that fail in the build BUILD_DIR, one a line: run again there with
# a Testing folder of their own, in SCRATCH, so that a run of that build's own is left alone:
# failing_in_build BUILD_DIR SCRATCH NAME... A build that has no test of a name passes none.
# For a copy of the tree's tests (a tarball's, a package's) that failed: the tree's own failures
# are reported by the tree's own tests, and the copy's check names them once.
failing_in_build() {
    local build=$1 scratch=$2 pattern
    shift 2
    mkdir -p "$scratch"
    printf 'subdirs("%s")\n' "$build" >"$scratch/CTestTestfile.cmake"
    pattern=$(printf '%s\n' "$@" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|')
    ctest --test-dir "$scratch" -R "^($pattern)\$" -j4 >"$scratch/ctest.log" 2>&1 || true
    if [[ -s $scratch/Testing/Temporary/LastTestsFailed.log ]]; then
        cut -d: -f2- "$scratch/Testing/Temporary/LastTestsFailed.log"
    fi
}
# Of the tests NAME..., those that pass in BUILD_DIR or that it lacks, one a line:
# failing_here_alone BUILD_DIR SCRATCH NAME...
failing_here_alone() {
    local build=$1 scratch=$2 name
    shift 2
    local -a there=()
    mapfile -t there < <(failing_in_build "$build" "$scratch" "$@")
    for name in "$@"; do
        printf '%s\n' "${there[@]}" | grep -qxF -- "$name" || echo "$name"
    done
}
# The tests that a ctest log lists as failed, each once, one a line: failed_in_log LOG
failed_in_log() {
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" |
        sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*$/\1/p' | awk '!seen[$0]++'
}
# The last word of a check: its status and one line saying how it went.
finish() {
    ((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
    echo "all $1 checks passed"
}

# The sources of a tree as they stand, as git sees them (scripts/lib.sh), as a tar stream on
# stdout: build folders stay out.
source_tar() {
    trusting_clone "$1" rallo_source_files "$1" | tar -c -C "$1" --null -T -
}

# A new clone-like tree of the sources as they stand, uncommitted changes included: a fresh
# repository at DEST (with git's own hook samples) holding the files: sources_repository SRC DEST
sources_repository() {
    git init -q "$2"
    source_tar "$1" | tar -x -C "$2"
}
