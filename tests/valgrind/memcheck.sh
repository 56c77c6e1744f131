#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Runs the game under valgrind memcheck in a private Xvfb for a few seconds of play, closes
# its window as a person does, and fails on any invalid access or definite leak that the
# suppressions do not explain.
set -euo pipefail
game=$1 close_window=$2 root=$3 suppressions=$4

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
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --num-callers=40 --suppressions="$suppressions" \
    --log-file="$work/memcheck.log" "$game" >"$work/stdout" 2>"$work/stderr" &
game_pid=$!

# SDL remakes the window when it gives it an OpenGL renderer, so wait until the same mapped
# window has been there for a second. The game under valgrind on softpipe takes about 5 s to
# get there on a quiet machine; a loaded 2-core one takes many times that, so the budget is
# generous (RALLO_MEMCHECK_WINDOW_BUDGET seconds) and the report says how long it waited.
budget=${RALLO_MEMCHECK_WINDOW_BUDGET:-400}
started=$SECONDS
window='' previous=''
while ((SECONDS - started < budget)); do
    if ! kill -0 "$game_pid" 2>/dev/null; then
        echo "the game under memcheck ended after $((SECONDS - started)) s, before its window settled" >&2
        cat "$work/stderr" "$work/memcheck.log" >&2
        exit 1
    fi
    window=$(xdotool search --onlyvisible --name '^Rallo$' 2>/dev/null | tail -n 1 || true)
    [[ -n $window && $window == "$previous" ]] && break
    previous=$window
    sleep 1
done
if [[ -z $window || $window != "$previous" ]]; then
    echo "no stable Rallo window appeared: waited $((SECONDS - started)) s of a $budget s budget" \
        "(the last windows seen: ${previous:-none}, ${window:-none})" >&2
    cat "$work/stderr" >&2
    tail -n 20 "$work/memcheck.log" >&2
    exit 1
fi
echo "the window settled after $((SECONDS - started)) s"

sleep 3 # a few frames of play, a score texture made and released each one
"$close_window" "$window"

status=0
for _ in $(seq 240); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.5
done
wait "$game_pid" || status=$?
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
