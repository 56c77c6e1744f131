#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Fails on any fused multiply-add in 64-bit Arm code: the scalar fmadd, fmsub, fnmadd, fnmsub
# and the vector fmla, fmls that a vectorised contraction becomes. The rules round after every
# multiply, so one of these would change where the ball goes.
# Usage: fused_ops.sh OBJDUMP FILE...
set -euo pipefail

objdump=$1
shift
fused='^(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)$'

status=0
for file in "$@"; do
    listing=$("$objdump" -d --no-show-raw-insn -C "$file")
    # Function headers are "ADDRESS <name>:", instructions "ADDRESS:<tab>MNEMONIC<tab>OPERANDS".
    report=$(awk -F'\t' -v fused="$fused" '
        /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
        NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {
            count++
            if ($2 ~ /^f(mul|add)$/) arithmetic++
            if ($2 ~ fused) { arithmetic++; print $2 " " $3 " in " name }
        }
        END {
            if (count == 0) print "no instructions: not a disassembly"
            else if (arithmetic == 0) print "no fmul or fadd either: nothing to check"
        }' <<<"$listing")
    if [[ -n $report ]]; then
        echo "FAIL: $file:" >&2
        mapfile -t found <<<"$report"
        printf '  %s\n' "${found[@]}" >&2
        status=1
    else
        echo "no fused multiply-adds in $file"
    fi
done
exit "$status"
