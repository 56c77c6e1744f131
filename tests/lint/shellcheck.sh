#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Runs shellcheck on every shell script of the sources: the .sh files and whatever starts with a sh
# or bash #! line. Sourced files are followed from the scripts that source them.
# Usage: shellcheck.sh SOURCE_DIR [untrusted]
#   untrusted: in a copy of the sources, a repository of its own, that git is kept from
#   reading, as when the clone is another user's
set -euo pipefail
# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
cd "$1"
if [[ ${2:-} == untrusted ]]; then
    trusting_clone . git rev-parse --is-inside-work-tree >/dev/null 2>&1 || skip "$1 is no git clone"
    clone=$(mktemp -d "${TMPDIR:-/tmp}/rallo-shellcheck-XXXXXX")
    trap 'rm -rf "$clone"' EXIT
    sources_repository . "$clone/src"
    cd "$clone/src"
    # What git says of a clone it does not trust: it is no work tree.
    export GIT_DIR=/nonexistent
fi

scripts=()
while IFS= read -r -d '' file; do
    [[ -f $file && ! -L $file ]] || continue
    if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh( |$)'; then
        scripts+=("$file")
    fi
done < <(rallo_source_files .)
((${#scripts[@]} > 0)) || { echo "FAIL: no shell scripts found in $1" >&2; exit 1; }
echo "shellcheck on ${#scripts[@]} scripts"
shellcheck -x -- "${scripts[@]}"
