#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Fails on any fused multiply-add in an architecture's code, scalar or vector: the rules round
# after every multiply, so one of these would change where the ball goes. A file without the
# architecture's plain multiply or add is no evidence either way, and fails too.
# Usage: fused_ops.sh ARCH OBJDUMP FILE...
set -euo pipefail

arch=$1
objdump=$2
shift 2
# Each architecture's fused forms and its plain multiply and add, as objdump names them.
case $arch in
arm64)
    fused='^(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)$'
    plain='^f(mul|add)$'
    ;;
armhf)
    # VFPv4 and NEON; the older vmla and vmls round the product first, as the rules do.
    fused='^vf(n?m[as])[.]f(16|32|64)$'
    plain='^v(mul|add)[.]f(32|64)$'
    ;;
ppc64el)
    fused='^(fn?m(add|sub)s?|x[sv]n?m(add|sub)[am][sd]p|vmaddfp|vnmsubfp)$'
    plain='^(f(mul|add)s?|x[sv](mul|add)[sd]p)$'
    ;;
s390x)
    # Binary floating point's multiply-and-add, and the vector facility's fused forms.
    fused='^(m[as][de]br?|[vw]fn?m[as]([sdx]b)?)$'
    plain='^(mdbr?|meebr?|adbr?|aebr?|[vw]f[am]([sdx]b)?)$'
    ;;
riscv64)
    fused='^(fn?m(add|sub)[.][hsdq]|vfn?m(acc|sac|add|sub)[.]v[vf])$'
    plain='^f(mul|add)[.][sd]$'
    ;;
*)
    echo "fused_ops.sh: no fused multiply-adds are known for $arch" >&2
    exit 2
    ;;
esac

status=0
for file in "$@"; do
    listing=$("$objdump" -d --no-show-raw-insn -C "$file")
    # Function headers are "ADDRESS <name>:", instructions "ADDRESS:<tab>MNEMONIC OPERANDS",
    # with a tab or (POWER) a space before the operands.
    report=$(awk -F'\t' -v fused="$fused" -v plain="$plain" '
        # A local label (.L5, RISC-V) inside a function is not a function of its own.
        /^[0-9a-f]+ <.*>:$/ {
            label = substr($0, index($0, "<") + 1); sub(/>:$/, "", label)
            if (label !~ /^[.]L/) name = label
            next
        }
        NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {
            count++
            instruction = $2
            for (i = 3; i <= NF; i++) instruction = instruction " " $i
            split(instruction, words, " ")
            if (words[1] ~ plain) arithmetic++
            if (words[1] ~ fused) { arithmetic++; print instruction " in " name }
        }
        END {
            if (count == 0) print "no instructions: not a disassembly"
            else if (arithmetic == 0) print "no plain multiply or add either: nothing to check"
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
