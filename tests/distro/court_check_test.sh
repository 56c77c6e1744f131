#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The court finder against drawn desktops: a good court anywhere on a grey desktop is found,
# and each fault the Wayland check must catch is refused.
# Usage: court_check_test.sh COURT_CHECK; exits 77 when ImageMagick is missing.
set -euo pipefail

court_check=$1
convert=/usr/bin/convert
[[ -x $convert ]] || { echo "SKIP: ImageMagick's $convert is not installed" >&2; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-court-check-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A 1024x768 desktop with the court at X,Y: left paddle at its start, right paddle, ball, and a
# stand-in for the score; EXTRA are more ImageMagick drawing options on top.
desktop() {
    local x=$1 y=$2
    shift 2
    "$convert" -size 1024x768 xc:'#777777' -fill black \
        -draw "rectangle $x,$y $((x + 639)),$((y + 479))" -fill white \
        -draw "rectangle $((x + 16)),$((y + 272)) $((x + 31)),$((y + 335))" \
        -draw "rectangle $((x + 608)),$((y + 100)) $((x + 623)),$((y + 163))" \
        -draw "rectangle $((x + 300)),$((y + 200)) $((x + 315)),$((y + 215))" \
        -draw "rectangle $((x + 300)),$((y + 10)) $((x + 309)),$((y + 40))" \
        "$@" -depth 8 ppm:"$tmp/shot.ppm"
}

failures=0
# name | expected status | court at | drawing on top
cases=(
    "good court|0|103,230|"
    "good court in a corner|0|0,0|"
    "window a row taller|1|103,230|-fill black -draw rectangle_103,710_742,710"
    "a grey pixel in the court|1|103,230|-fill #010101 -draw point_500,500"
    "left paddle moved up|1|103,230|-fill black -draw rectangle_119,502_134,502"
    "no right paddle|1|103,230|-fill black -draw rectangle_711,330_726,393"
    "a second ball|1|103,230|-fill white -draw rectangle_503,530_518,545"
    "no score|1|103,230|-fill black -draw rectangle_403,240_412,270"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name expected at extra <<<"$entry"
    # Drawing options are written with _ for blanks so one case stays one line.
    read -ra options <<<"$extra"
    options=("${options[@]//_/ }")
    desktop "${at%,*}" "${at#*,}" "${options[@]}"
    status=0
    out=$("$court_check" "$tmp/shot.ppm" 2>&1) || status=$?
    if ((status != expected)); then
        echo "FAIL: $name: status $status, expected $expected: $out" >&2
        failures=$((failures + 1))
    elif ((expected == 0)) && [[ $out != "court at $at" ]]; then
        echo "FAIL: $name: $out, expected the court at $at" >&2
        failures=$((failures + 1))
    else
        echo "ok: $name: $out"
    fi
done
((failures == 0)) || { echo "$failures case(s) failed" >&2; exit 1; }
