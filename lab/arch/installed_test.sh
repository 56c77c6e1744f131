#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Installs the game from the packages that package.sbuild.ARCH made with apt and plays it in a
# window, through the emulator if any. Only in the throwaway root of root_test.sh, which leaves
# a mark in it: apt would change any other machine.
# Usage: installed_test.sh DEB_DIR ARCH WINDOW_TESTS [EMULATOR...]
set -euo pipefail

debs=$1
arch=$2
window_tests=$3
shift 3
emulator=("$@")

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/checks.sh"

throwaway_mark=/etc/rallo-throwaway-root
font=/usr/share/games/rallo/assets/UbuntuMono-R.ttf
font_target=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf

[[ -f $throwaway_mark ]] ||
    skip "installs the package with apt only in the throwaway root of arch.root.$arch ($throwaway_mark)"
((EUID == 0)) || skip "installing with apt needs root"
need apt-get dpkg-query realpath

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-installed-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT HUP

deb=$(one_file "$debs/rallo_*_$arch.deb" "package.sbuild.$arch")
if ! DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends \
    "$(realpath "$deb")" >"$tmp/apt.log" 2>&1; then
    cat "$tmp/apt.log" >&2
    echo "FAIL: apt could not install $deb" >&2
    exit 1
fi
[[ $(dpkg-query -W -f='${db:Status-Status}' "rallo:$arch") == installed ]] ||
    fail "apt did not leave rallo:$arch installed"
dpkg -L "rallo:$arch" | grep -qx /usr/lib/games/rallo/parvolo ||
    fail "the installed package has no /usr/lib/games/rallo/parvolo"
# On i386 the Depends brought sse2-support, whose preinst found this processor's SSE2.
if [[ $arch == i386 ]]; then
    [[ $(dpkg-query -W -f='${db:Status-Status}' sse2-support 2>/dev/null) == installed ]] ||
        fail "apt did not install sse2-support with rallo:i386"
fi
# The font's link leads to the file that the Depends brought.
[[ $(realpath -e "$font" 2>/dev/null) == "$font_target" ]] ||
    fail "$font does not lead to an installed $font_target"

# The installed program, started through the emulator in its data folder; the title, the place
# and a clean end when the window is closed as a person does.
status=0
out=$(RALLO_GAME=/usr/lib/games/rallo/parvolo RALLO_GAME_DIR=/usr/share/games/rallo \
    "${emulator[@]}" "$window_tests" --gtest_filter=Window.OpensTitledAndCentredAndClosesLikeAPerson 2>&1) ||
    status=$?
printf '%s\n' "$out"
((status == 0)) || fail "the window test of the installed game failed (status $status)"
grep -qF '[  PASSED  ] 1 test.' <<<"$out" || fail "the window test did not run exactly once"
finish installed
