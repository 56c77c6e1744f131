# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Shared by the tests here: the installed game as dpkg lists it, the tree's test programs built
# in the testbed, a private X server (the tree's tests/support/xvfb.sh), and every process
# started here ended by its PID.
# Sourced, not run; the caller has set -euo pipefail. The working directory is the source tree.

# shellcheck source=tests/support/checks.sh
source tests/support/checks.sh
# start_xvfb LOG: a private X server on a free display; sets display.
# shellcheck source=tests/support/xvfb.sh
source tests/support/xvfb.sh

tmp=${AUTOPKGTEST_TMP:?run by autopkgtest, which sets AUTOPKGTEST_TMP}
# The tests share one artifacts folder: each keeps its own under its name.
artifacts=${AUTOPKGTEST_ARTIFACTS:-$tmp/artifacts}/$(basename "$0")
mkdir -p "$artifacts"

die() {
    echo "FAIL: $*" >&2
    exit 1
}

pids=()
end_processes() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_xvfb
}
trap end_processes EXIT

# The program, its data folder and its menu entry, from what the package installed: game,
# game_dir, entry and app_id.
# shellcheck disable=SC2034 # entry and app_id are the caller's
find_installed_game() {
    local listing
    listing=$(dpkg -L rallo)
    local -a programs fonts
    mapfile -t programs < <(grep '/parvolo$' <<<"$listing")
    mapfile -t fonts < <(grep '/assets/UbuntuMono-R\.ttf$' <<<"$listing")
    ((${#programs[@]} == 1)) || die "the package holds ${#programs[@]} programs named parvolo"
    ((${#fonts[@]} == 1)) || die "the package holds ${#fonts[@]} files named UbuntuMono-R.ttf"
    game=${programs[0]}
    game_dir=$(dirname "$(dirname "${fonts[0]}")")
    # The menu entry, whose name is the application's ID (the build's RALLO_APP_ID): the
    # window's class and app_id must be that ID.
    local -a entries
    mapfile -t entries < <(grep '^/usr/share/applications/[^/]*\.desktop$' <<<"$listing")
    ((${#entries[@]} == 1)) || die "the package holds ${#entries[@]} menu entries"
    entry=${entries[0]}
    app_id=$(basename "$entry" .desktop)
    [[ -x $game ]] || die "$game is not executable"
    # The name is a link into the font package: it must lead to a real font.
    [[ -f ${fonts[0]} && -r ${fonts[0]} ]] ||
        die "${fonts[0]} leads nowhere: $(readlink "${fonts[0]}" || echo 'not a link')"
    # The package that holds the font on this release (Debian 13 moved it to fonts-dejavu-mono)
    # must be one that rallo depends on.
    local target holder
    target=$(readlink -f "${fonts[0]}")
    holder=$(dpkg -S "$target" | cut -d: -f1)
    dpkg-query -W -f='${Depends}' rallo | tr -s ',|' '\n' | awk '{ print $1 }' |
        grep -qxF "$holder" || die "rallo does not depend on $holder, which holds $target here"
    echo "font: $target from $holder"
    echo "installed: $game, data in $game_dir ($(dpkg-query -W -f='${Version}' rallo))"
}

# SDL as installed: the version and source package of what gives libSDL2-2.0.so.0.
describe_sdl() {
    sdl_version=$(dpkg-query -W -f='${Version}' libsdl2-2.0-0)
    sdl_source=$(dpkg-query -W -f='${source:Package}' libsdl2-2.0-0)
    echo "SDL: libsdl2-2.0-0 $sdl_version from source $sdl_source"
}

# Builds the named test programs of the tree into $build, apart from the tree, with the test
# groups that the autopkgtest set of CMakeLists.txt names. The output is in the artifacts; only
# the compiler's warnings are shown.
build=$tmp/build
build_test_programs() {
    local log=$artifacts/build.log start=$SECONDS
    if ! { cmake -S . -B "$build" -DRALLO_BUILD_TESTS=ON -DRALLO_TEST_SET=autopkgtest &&
        cmake --build "$build" -j"$(nproc)" --target "$@"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "building $* failed"
    fi
    grep -F 'warning:' "$log" || true
    echo "built $* in $((SECONDS - start)) s"
}

# A private 0700 runtime folder, as a login session gives one.
runtime_dir() {
    mktemp -d "$tmp/runtime-XXXXXX"
}
