#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Runs shellcheck on every shell script of the sources: the .sh files and whatever starts with a sh
# or bash #! line. Sourced files are followed from the scripts that source them.
# Usage: shellcheck.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# The files git tracks or would track; in a tree that is no clone, every file but the builds'.
list() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard
    else
        find . -path './build*' -prune -o -path './obj-*' -prune -o -type f -printf '%P\0'
    fi
}
scripts=()
while IFS= read -r -d '' file; do
    [[ -f $file && ! -L $file ]] || continue
    if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh( |$)'; then
        scripts+=("$file")
    fi
done < <(list)
((${#scripts[@]} > 0)) || { echo "FAIL: no shell scripts found in $1" >&2; exit 1; }
echo "shellcheck on ${#scripts[@]} scripts"
shellcheck -x -- "${scripts[@]}"
