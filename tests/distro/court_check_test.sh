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

# The court's sizes, the game's own: size[court_width] and so on.
sizes=$("$court_check" --sizes)
declare -A size
for word in $sizes; do
    size[${word%%=*}]=${word#*=}
done

# rectangle X Y LEFT TOP WIDTH HEIGHT: ImageMagick's rectangle for a box of the court at X,Y,
# its place and size given in the court's own coordinates (arithmetic on size[...]).
rectangle() {
    local x=$1 y=$2 left=$(($3)) top=$(($4)) width=$(($5)) height=$(($6))
    echo "rectangle $((x + left)),$((y + top)) $((x + left + width - 1)),$((y + top + height - 1))"
}

# A desktop of the screen's size with the court at X,Y: left paddle at its start, right paddle,
# ball, and a stand-in for the score; then each box of DRAWING, "COLOUR LEFT TOP WIDTH HEIGHT"
# with boxes apart by commas, on top.
desktop() {
    local x=$1 y=$2 drawing=$3 box colour left top width height
    local -a extra=()
    IFS=',' read -ra boxes <<<"$drawing"
    for box in "${boxes[@]}"; do
        read -r colour left top width height <<<"$box"
        extra+=(-fill "$colour" -draw "$(rectangle "$x" "$y" "$left" "$top" "$width" "$height")")
    done
    "$convert" -size "${size[screen_width]}x${size[screen_height]}" xc:'#777777' \
        -fill black -draw "$(rectangle "$x" "$y" 0 0 'size[court_width]' 'size[court_height]')" \
        -fill white \
        -draw "$(rectangle "$x" "$y" 'size[player_left]' 'size[player_top]' 'size[paddle_width]' \
            'size[paddle_height]')" \
        -draw "$(rectangle "$x" "$y" 'size[opponent_left]' 100 'size[paddle_width]' \
            'size[paddle_height]')" \
        -draw "$(rectangle "$x" "$y" 300 200 'size[ball_size]' 'size[ball_size]')" \
        -draw "$(rectangle "$x" "$y" 'size[score_x]+44' 'size[score_y]+10' 10 31)" \
        "${extra[@]}" -depth 8 ppm:"$tmp/shot.ppm"
}

failures=0
# name | expected status | court at | boxes drawn on top, in the court's coordinates
cases=(
    "good court|0|103,230|"
    "good court in a corner|0|0,0|"
    "window a row taller|1|103,230|black 0 size[court_height] size[court_width] 1"
    "a grey pixel in the court|1|103,230|#010101 397 270 1 1"
    "left paddle moved up|1|103,230|black size[player_left] size[player_top] size[paddle_width] 1"
    "no right paddle|1|103,230|black size[opponent_left] 100 size[paddle_width] size[paddle_height]"
    "a second ball|1|103,230|white 400 300 size[ball_size] size[ball_size]"
    "no score|1|103,230|black size[score_x]+44 size[score_y]+10 10 31"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name expected at drawing <<<"$entry"
    desktop "${at%,*}" "${at#*,}" "$drawing"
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
