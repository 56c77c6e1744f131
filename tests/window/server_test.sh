#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# The shell checks' private X server (tests/support/xvfb.sh) keeps its state when its last
# client leaves, as the C++ tests' server does: one that reset then would refuse a game that
# connects at that moment, and SDL would run the game with no window at all.
set -euo pipefail

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# shellcheck source=tests/support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
need Xvfb xprop

log=$(mktemp)
cleanup() {
    stop_xvfb
    rm -f "$log"
}
trap cleanup EXIT

start_xvfb "$log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
DISPLAY=$display xprop -root -f RALLO_KEPT 8s -set RALLO_KEPT yes ||
    fail "xprop could not set a property on the root window"
kept=$(DISPLAY=$display xprop -root RALLO_KEPT 2>&1) || true
[[ $kept == 'RALLO_KEPT(STRING) = "yes"' ]] ||
    fail "the server did not keep the root window's property once xprop left: $kept"
finish "server"
