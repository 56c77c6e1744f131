#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Runs the game under valgrind memcheck in a private Xvfb for a few seconds of play, closes
# its window as a person does, and fails on any invalid access or definite leak that the
# suppressions do not explain.
# Usage: memcheck.sh GAME WINDOW_TOOLS SOURCE_DIR SUPPRESSIONS, WINDOW_TOOLS the folder of
# settled_window and close_window (tests/support).
set -euo pipefail
game=$1 tools=$2 root=$3 suppressions=$4

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# shellcheck source=tests/support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

work=$(mktemp -d)
game_pid=''
# A killed process's wait fails, and set -e would end the cleanup there, leaving Xvfb behind.
cleanup() {
    if [[ -n $game_pid ]]; then
        kill -KILL "$game_pid" 2>/dev/null || true
        wait "$game_pid" 2>/dev/null || true
    fi
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work/xvfb.log" || exit 1
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=disabled
# llvmpipe under valgrind draws about one frame in 15 s; softpipe is usable.
export GALLIUM_DRIVER=softpipe

cd "$root"
# No gdbserver: its FIFOs in /tmp outlive a valgrind that is killed.
valgrind --tool=memcheck --vgdb=no --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --num-callers=40 --suppressions="$suppressions" \
    --log-file="$work/memcheck.log" "$game" >"$work/stdout" 2>"$work/stderr" &
game_pid=$!

# The game under valgrind on softpipe takes about 5 s to settle on its window on a quiet
# machine; a loaded 2-core one takes many times that, so the budget is generous
# (RALLO_MEMCHECK_WINDOW_BUDGET seconds), and a second without a change makes it settled.
if ! window=$("$tools/settled_window" '^Rallo$' "$game_pid" \
    "${RALLO_MEMCHECK_WINDOW_BUDGET:-400}" 1000); then
    cat "$work/stderr" >&2
    tail -n 20 "$work/memcheck.log" >&2
    exit 1
fi

sleep 3 # a few frames of play, a score texture made and released each one
"$tools/close_window" "$window"

if ! await_end "$game_pid" 120; then
    echo "the game under memcheck still runs 120 s after its window was closed" >&2
    exit 1
fi
status=$end_status
game_pid=''

if ((status != 0)) || [[ -s $work/stderr || -s $work/stdout ]]; then
    echo "the game under memcheck ended with status $status" >&2
    echo "--- stderr" >&2
    cat "$work/stderr" >&2
    echo "--- memcheck" >&2
    cat "$work/memcheck.log" >&2
    exit 1
fi
grep -E 'ERROR SUMMARY|definitely lost|suppressed:' "$work/memcheck.log"
