#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Checks Rallo as a desktop user gets it: the installed tree, its desktop entry and metainfo and
# the names that tie them to each other and to the icon, the program's note of the libraries it
# opens, the game started through the launcher from elsewhere (its window's class and process,
# and its refusal with no display), and scripts/play on a system without dpkg.
# Usage: install_test.sh files|launcher|elsewhere BUILD_DIR [WINDOW_TOOLS]
# WINDOW_TOOLS is the folder of settled_window and close_window (tests/support).
# Exits 77 (a skip) when a tool it needs is missing.
set -euo pipefail

mode=$1
build=$2
tools=${3:-}

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# shellcheck source=tests/support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-install-XXXXXX")
game_pid=
# Ends what this script started, by PID, on every way out.
cleanup() {
    if [[ -n $game_pid ]] && kill -0 "$game_pid" 2>/dev/null; then
        kill -KILL "$game_pid" 2>/dev/null || true
        wait "$game_pid" 2>/dev/null || true
    fi
    stop_xvfb
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

install_tree() {
    cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
}

# The first note of the given owner and type in an ELF section, its descriptor on stdout.
note_descriptor() {
    local file=$1 owner=$2 type=$3 raw
    raw="$tmp/note.bin"
    rm -f "$raw"
    objcopy --dump-section ".note.dlopen=$raw" "$file" "$tmp/note.elf" 2>/dev/null || return 1
    [[ -f $raw ]] || return 1
    local size offset=0 namesz descsz ntype name
    size=$(stat -c %s "$raw")
    while ((offset + 12 <= size)); do
        read -r namesz descsz < <(od -An -tu4 -j "$offset" -N8 "$raw")
        ntype=$(od -An -tx4 -j $((offset + 8)) -N4 "$raw" | tr -d ' ')
        name=$(dd if="$raw" bs=1 skip=$((offset + 12)) count="$namesz" 2>/dev/null | tr -d '\0')
        local desc_at=$((offset + 12 + (namesz + 3) / 4 * 4))
        if [[ $name == "$owner" && $ntype == "$type" ]]; then
            dd if="$raw" bs=1 skip="$desc_at" count="$descsz" 2>/dev/null | tr -d '\0'
            return 0
        fi
        offset=$((desc_at + (descsz + 3) / 4 * 4))
    done
    return 1
}

# Software centres and docks tie the menu entry, its icon and the metainfo together by name
# alone, and each check above validates one file by itself: the metainfo's id and launchable
# are the entry's ID, the entry's icon is one the tree installs, and both files give one list
# of categories.
check_names() {
    local p=$1 entry metainfo id icon icons ours theirs
    entry=$p/share/applications/org.rallo.Rallo.desktop
    metainfo=$p/share/metainfo/org.rallo.Rallo.metainfo.xml
    id=$(basename "$entry" .desktop)
    [[ $(sed -n 's:^ *<id>\(.*\)</id>$:\1:p' "$metainfo") == "$id" ]] ||
        fail "the metainfo's <id> is not the menu entry's ID $id"
    grep -qxF "  <launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $id.desktop"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    icons=$(find "$p/share/icons" -path "*/apps/$icon.*" -type f)
    [[ -n $icon && -n $icons ]] || fail "the menu entry's icon '$icon' is not installed"
    ours=$(sed -n 's/^Categories=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort)
    theirs=$(sed -n 's:^ *<category>\(.*\)</category>$:\1:p' "$metainfo" | sort)
    [[ -n $ours && $ours == "$theirs" ]] ||
        fail "the menu entry's categories (${ours//$'\n'/ }) are not the metainfo's (${theirs//$'\n'/ })"
}

check_files() {
    need desktop-file-validate appstreamcli objcopy jq
    install_tree
    local p=$tmp/prefix f
    for f in bin/rallo libexec/rallo/parvolo; do
        [[ -f $p/$f && -x $p/$f ]] || fail "$f is not an installed program"
    done
    for f in share/rallo/assets/UbuntuMono-R.ttf \
        share/man/man6/rallo.6.gz share/doc/rallo/copyright \
        share/applications/org.rallo.Rallo.desktop \
        share/icons/hicolor/scalable/apps/org.rallo.Rallo.svg \
        share/metainfo/org.rallo.Rallo.metainfo.xml; do
        [[ -f $p/$f && -s $p/$f ]] || fail "$f is missing or empty"
    done
    # The tree's font name is a link; the prefix gets the bytes themselves, and only them.
    local font=$p/share/rallo/assets/UbuntuMono-R.ttf assets
    [[ ! -L $font ]] || fail "the installed font is a link to $(readlink "$font")"
    cmp -s "$font" "$(dirname "$0")/../../assets/DejaVuSansMono.ttf" ||
        fail "the installed font differs from assets/DejaVuSansMono.ttf"
    assets=$(find "$p/share/rallo/assets" -mindepth 1 -printf '%P ')
    [[ $assets == "UbuntuMono-R.ttf " ]] ||
        fail "share/rallo/assets should hold the font alone, not: $assets"
    # A copy of the font carries its licence: the copyright file beside the program.
    grep -qx 'License: Bitstream-Vera' "$p/share/doc/rallo/copyright" ||
        fail "share/doc/rallo/copyright has no Bitstream-Vera licence for the font"

    desktop-file-validate "$p/share/applications/org.rallo.Rallo.desktop" ||
        fail "desktop-file-validate"
    grep -qxF "Exec=$p/bin/rallo" "$p/share/applications/org.rallo.Rallo.desktop" ||
        fail "the desktop entry does not start the installed launcher $p/bin/rallo"
    local issues others
    issues=$(appstreamcli validate --no-net "$p/share/metainfo/org.rallo.Rallo.metainfo.xml" 2>&1) ||
        fail "appstreamcli validate: $issues"
    # Nothing else, info included, but what AppStream 0.16 (Debian 12's) says of the <developer>
    # of AppStream 1.0, which it predates (the metainfo says why it has that form alone).
    others=$(grep -E '^[EWI]: ' <<<"$issues" | grep -vE '^I: [^ ]+ unknown-tag developer$' || true)
    [[ -z $others ]] || fail "appstreamcli validate finds: $others"
    check_names "$p"

    # Installs from one build into several prefixes at once: each menu entry names its own.
    local i
    local -a pids=()
    for i in 1 2 3 4 5 6; do
        cmake --install "$build" --prefix "$tmp/at-once-$i" >"$tmp/at-once-$i.log" 2>&1 &
        pids+=($!)
    done
    for i in 1 2 3 4 5 6; do
        wait "${pids[i - 1]}" || fail "cmake --install --prefix $tmp/at-once-$i"
        grep -qxF "Exec=$tmp/at-once-$i/bin/rallo" \
            "$tmp/at-once-$i/share/applications/org.rallo.Rallo.desktop" ||
            fail "installed at once with others, prefix $i's menu entry names another launcher"
    done

    # Packaging tools read the libraries a program dlopens from this note (FDO, 0x407c0c0a).
    local json
    if ! json=$(note_descriptor "$p/libexec/rallo/parvolo" FDO 407c0c0a); then
        fail "no FDO note of type 0x407c0c0a in .note.dlopen"
    elif ! jq -e 'type == "array"' >/dev/null <<<"$json"; then
        fail "the dlopen note is not a JSON array: $json"
    else
        local soname
        for soname in libSDL2-2.0.so.0 libSDL2_ttf-2.0.so.0; do
            jq -e --arg s "$soname" 'any(.[]; (.soname // []) | index($s))' >/dev/null <<<"$json" ||
                fail "the dlopen note does not name $soname: $json"
        done
    fi
}

check_launcher() {
    need Xvfb xdotool xprop
    [[ -x $tools/settled_window && -x $tools/close_window ]] ||
        { echo "FAIL: no settled_window and close_window in ${tools:-(none given)}" >&2; exit 1; }
    install_tree
    mkdir "$tmp/elsewhere"

    # No display at all, as over ssh or on a text console: the launcher refuses, and says so,
    # rather than let SDL run the game unseen.
    local status=0
    (cd "$tmp/elsewhere" && exec env -u DISPLAY -u WAYLAND_DISPLAY timeout -k 5 10 \
        "$tmp/prefix/bin/rallo") >"$tmp/none.out" 2>"$tmp/none.err" || status=$?
    ((status == 1)) || fail "with no display the launcher ended with status $status, expected 1"
    grep -q '^rallo: no display: ' "$tmp/none.err" ||
        fail "with no display the launcher does not say so: $(<"$tmp/none.err")"
    [[ ! -s $tmp/none.out ]] || fail "with no display the launcher wrote to stdout: $(<"$tmp/none.out")"

    local display
    start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
    export DISPLAY=$display
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    unset SDL_VIDEODRIVER SDL_RENDER_DRIVER WAYLAND_DISPLAY

    # From a folder with no assets in it: the launcher must find the game's own.
    (cd "$tmp/elsewhere" && exec "$tmp/prefix/bin/rallo") >"$tmp/game.out" 2>"$tmp/game.err" &
    game_pid=$!

    local window
    if ! window=$("$tools/settled_window" '^Rallo$' "$game_pid" 30 300); then
        echo "FAIL: no window named Rallo; the game's stderr:" >&2
        cat "$tmp/game.err" >&2
        exit 1
    fi
    # Docks match a window to its menu entry by the class that the entry names.
    local entry wanted class
    entry=$tmp/prefix/share/applications/org.rallo.Rallo.desktop
    wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
    [[ -n $wanted ]] || fail "the installed menu entry names no StartupWMClass"
    class=$(xprop -id "$window" WM_CLASS 2>&1) || true
    [[ $class =~ ^WM_CLASS\(STRING\)\ =\ \"[^\"]*\",\ \"(.*)\"$ && ${BASH_REMATCH[1]} == "$wanted" ]] ||
        fail "the window's class is not the menu entry's $wanted: $class"
    # The launcher hands its process to the game (exec): a desktop that ends the launcher ends
    # the game, and no shell is left waiting behind the window.
    local owner
    owner=$(xprop -id "$window" _NET_WM_PID 2>&1) || true
    [[ $owner == "_NET_WM_PID(CARDINAL) = $game_pid" ]] ||
        fail "the window is not the launcher's own process $game_pid: $owner"
    "$tools/close_window" "$window" || fail "close_window $window"
    if ! await_end "$game_pid" 5; then
        fail "the game still runs 5 s after its window was closed"
    else
        game_pid=
        ((end_status == 0)) || fail "the game ended with status $end_status"
    fi
    [[ ! -s $tmp/game.out ]] || fail "the game wrote to stdout: $(cat "$tmp/game.out")"
    [[ ! -s $tmp/game.err ]] || fail "the game wrote to stderr: $(cat "$tmp/game.err")"
}

# scripts/play where dpkg cannot say what is installed: it names what it could not check and
# builds with what is there, and CMake names missing SDL headers. dpkg is left off PATH, and the
# headers are hidden by a mount that only the one command sees. The game starts with a video
# driver that does not exist, so it ends at once with its report.
check_elsewhere() {
    need unshare mount
    local root dir program
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    # Every program of the system's folders but dpkg's, in a folder of its own that is PATH.
    # A fresh machine's /usr/local folders are empty, so the glob must expand to nothing there.
    mkdir "$tmp/bin" "$tmp/empty"
    local -a programs
    for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin; do
        shopt -s nullglob
        programs=("$dir"/*)
        shopt -u nullglob
        for program in "${programs[@]}"; do
            [[ $(basename "$program") == dpkg* || -e $tmp/bin/$(basename "$program") ]] ||
                ln -s "$program" "$tmp/bin/"
        done
    done
    local status=0
    PATH=$tmp/bin RALLO_BUILD_DIR=$tmp/build SDL_VIDEODRIVER=bogus \
        DBUS_SESSION_BUS_ADDRESS=disabled: "$root/scripts/play" \
        >"$tmp/play.out" 2>"$tmp/play.err" </dev/null || status=$?
    grep -qF 'these Debian packages could not be checked: build-essential cmake libsdl2-dev libsdl2-ttf-dev' \
        "$tmp/play.err" || fail "scripts/play does not name the packages it could not check"
    [[ -x $tmp/build/parvolo ]] || fail "scripts/play built no game"
    if ! grep -qF 'SDL2 initialization failed, SDL error' "$tmp/play.err" || ((status != 1)); then
        fail "the game did not start and report the missing video driver (status $status)"
    fi

    # The mount is made in a namespace of its own; a user makes it inside a user namespace of
    # their own, which root needs not and a chroot refuses.
    local -a hide=(unshare --mount)
    ((EUID == 0)) || hide+=(--map-root-user)
    hide+=(sh -c
        "mount --bind $tmp/empty /usr/include/SDL2 && exec \"\$0\" \"\$@\"")
    "${hide[@]}" true 2>"$tmp/unshare.err" ||
        skip "hiding the SDL headers takes a private mount, refused here: $(cat "$tmp/unshare.err")"
    status=0
    rm -rf "$tmp/build"
    PATH=$tmp/bin RALLO_BUILD_DIR=$tmp/build "${hide[@]}" "$root/scripts/play" \
        >"$tmp/play.out" 2>"$tmp/play.err" </dev/null || status=$?
    ((status != 0)) || fail "scripts/play went on without the SDL headers"
    local text
    text=$(tr -s ' \n' '  ' <"$tmp/play.err")
    if ! grep -qF 'SDL.h was not found: Rallo needs the SDL2 development headers.' <<<"$text" ||
        ! grep -qF 'libsdl2-dev (Debian, Ubuntu), SDL2-devel (Fedora, openSUSE) or sdl2 (Arch)' <<<"$text"; then
        cat "$tmp/play.err" >&2
        fail "CMake does not name the missing headers and their packages"
    fi
}

case $mode in
files) check_files ;;
launcher) check_launcher ;;
elsewhere) check_elsewhere ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
