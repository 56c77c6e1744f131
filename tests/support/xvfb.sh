# shellcheck shell=bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# A private X server for the shell checks, as the C++ tests start theirs (xvfb.cpp): Xvfb on a
# free display that it picks and reports through -displayfd, the screen of court.hpp at 24 bits,
# reachable only by local socket, never reset between clients.
# Sourced, not run; the caller has set -euo pipefail and calls stop_xvfb from its EXIT trap.
# Not xvfb-run: its -a picks a number by probing lock files, and parallel checks have been seen
# to land two on one display, both succeeding; and it wraps one command, where a check needs the
# display and the server's PID across several steps.

# The screen's size is court.hpp's, which the C++ tests' server takes too: screen_width and
# screen_height, read from its two lines when this file is sourced.
xvfb_court=$(dirname "${BASH_SOURCE[0]}")/court.hpp
screen_size() {
    sed -nE "s/^constexpr int Screen$1 = ([0-9]+);\$/\1/p" "$xvfb_court"
}
screen_width=$(screen_size Width)
screen_height=$(screen_size Height)
[[ $screen_width =~ ^[0-9]+$ && $screen_height =~ ^[0-9]+$ ]] ||
    { echo "FAIL: no screen size in $xvfb_court" >&2; exit 1; }

xvfb_pid=''
# start_xvfb LOG: starts the server with its output in LOG; sets xvfb_pid and display (":N").
start_xvfb() {
    local log=$1 fd line='' number='' i
    # The descriptor Xvfb writes its number to, once it takes clients: a pipe (the process
    # substitution's) opened read-write, so this shell reads the number back from the same
    # descriptor it hands over, with no file to poll. The number and its newline come in two
    # writes, and Xvfb dies if the pipe is closed between them: the read takes the whole line.
    exec {fd}<> <(:)
    # -noreset: by default the server resets when its last client leaves, and refuses a client
    # that connects meanwhile. A polling xdotool that ends as the game starts would then make
    # SDL give up on X11 and run the game with no window at all.
    Xvfb -displayfd "$fd" -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp -noreset \
        >"$log" 2>&1 &
    xvfb_pid=$!
    # This shell holds the pipe's write end too, so a server that dies silently gives no end of
    # file: short reads, each followed by a look whether it still runs. A read that times out
    # keeps what it got of the line. Up to 40 s: a server that starts compiles its keymap and
    # reads its fonts, which took more than 20 s on a machine whose disk other runs kept busy.
    for ((i = 0; i < 400; i++)); do
        if read -r -t 0.1 -u "$fd" line; then
            number+=$line
            break
        fi
        number+=$line
        kill -0 "$xvfb_pid" 2>/dev/null || { number=''; break; }
    done
    ((i < 400)) || number=''
    exec {fd}<&-
    if [[ -z $number ]]; then
        echo "Xvfb reported no display; its output:" >&2
        cat "$log" >&2
        stop_xvfb
        return 1
    fi
    # shellcheck disable=SC2034 # read by the caller
    display=:$number
}

# Ends the server by its PID, if one was started; the cleanup of every way out calls it.
stop_xvfb() {
    [[ -n $xvfb_pid ]] || return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=''
}
