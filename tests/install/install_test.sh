#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# Checks Rallo as a desktop user gets it: the installed tree, its desktop entry and metainfo and
# the names that tie them to each other and to the icon, the program's note of the libraries it
# opens, the game started through the launcher from elsewhere (its window's class and process,
# and its refusal with no display), the window or SDL's report for each display it is given,
# live, dead or unusable, the menu entry started as a desktop starts it from any prefix, the
# notification of a failed start from the menu, scripts/play on a system without dpkg and with
# no display, the upstream tarball built, tested and installed on its own, a build configured
# with another application ID, and root's and a user's installs from one build, in either order.
# Usage: install_test.sh files|launcher|displays|menu|notify|elsewhere|tarball|app-id|orders
#        BUILD_DIR [WINDOW_TOOLS]
# WINDOW_TOOLS is the folder of settled_window and close_window (tests/support).
# Exits 77 (a skip) when a tool it needs is missing.
set -euo pipefail

mode=$1
build=$2
tools=${3:-}

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# The application's ID, as the build was configured (RALLO_APP_ID, which ctest gives).
app_id=${RALLO_APP_ID:-}
[[ -n $app_id ]] || { echo "FAIL: RALLO_APP_ID is not set: ctest gives it, from the build" >&2; exit 1; }
# shellcheck source=tests/support/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-install-XXXXXX")
game_pid=
fake_pid=
extra_pids=() # X servers, which SIGTERM ends with their socket and lock removed
leftovers=()  # what a server killed on purpose left behind
# Ends what this script started, by PID, on every way out.
cleanup() {
    local pid i
    for pid in $game_pid $fake_pid; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    for pid in "${extra_pids[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${extra_pids[@]}"; do
        for ((i = 0; i < 50; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_xvfb
    rm -f "${leftovers[@]}"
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
    entry=$p/share/applications/${2:-$app_id}.desktop
    metainfo=$p/share/metainfo/${2:-$app_id}.metainfo.xml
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
        share/man/man6/rallo.6.gz share/doc/rallo/NEWS.md share/doc/rallo/LICENSE \
        share/doc/rallo/LICENSES/Bitstream-Vera.txt \
        share/applications/$app_id.desktop \
        share/icons/hicolor/scalable/apps/$app_id.svg \
        share/metainfo/$app_id.metainfo.xml; do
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
    # A copy of the font carries its licence, with the copyright and trademark notices that the
    # licence asks to go with every copy; the game's own licence beside it.
    local notice
    for notice in 'Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved.' \
        'Bitstream Vera is a trademark of Bitstream, Inc.'; do
        grep -qxF "$notice" "$p/share/doc/rallo/LICENSES/Bitstream-Vera.txt" ||
            fail "the font's licence, share/doc/rallo/LICENSES/Bitstream-Vera.txt, lacks \"$notice\""
    done
    grep -qx 'MIT License' "$p/share/doc/rallo/LICENSE" ||
        fail "share/doc/rallo/LICENSE is not the game's MIT licence"

    desktop-file-validate "$p/share/applications/$app_id.desktop" ||
        fail "desktop-file-validate"
    grep -qxF "Exec=$p/bin/rallo" "$p/share/applications/$app_id.desktop" ||
        fail "the desktop entry does not start the installed launcher $p/bin/rallo"
    local issues others status=0
    issues=$(appstreamcli validate --no-net "$p/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
        status=$?
    # No error, warning or info but these, each for its reason:
    # - AppStream 0.16 (Debian 12's) on the <developer> of AppStream 1.0, which it predates (the
    #   metainfo says why it has that form alone);
    # - AppStream 1.0 (Debian 13's), whose validation fails on it: there is no homepage URL, for
    #   Rallo has no public homepage yet (the package's lintian override says the same).
    local -a accepted=(-e "I: ${app_id//./\\.}:[0-9]+: unknown-tag developer"
        -e "W: ${app_id//./\\.}:~: url-homepage-missing")
    others=$(grep -E '^[EWI]: ' <<<"$issues" | grep -vxE "${accepted[@]}" || true)
    [[ -z $others ]] || fail "appstreamcli validate finds: $others"
    # A validation that fails with no warning or error to say why fails the check.
    ((status == 0)) || grep -qE '^[EW]: ' <<<"$issues" ||
        fail "appstreamcli validate (status $status): $issues"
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
            "$tmp/at-once-$i/share/applications/$app_id.desktop" ||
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

# Starts the installed game through its launcher from a folder with no assets in it, with the
# environment given (NAME=VALUE...) on top of the X display's, and checks its window: found
# under the title Rallo, its class the menu entry's and the ID's, the Wayland app_id that SDL
# takes from its environment the ID too, its process the launcher's own; then closes it as a
# person does. The game installed into launch_prefix with the ID launch_id, or this build's.
play_through_launcher() {
    local label=$1 prefix=${launch_prefix:-$tmp/prefix} id=${launch_id:-$app_id}
    shift
    (cd "$tmp/elsewhere" && exec env "$@" "$prefix/bin/rallo") \
        >"$tmp/game.out" 2>"$tmp/game.err" &
    game_pid=$!

    local window
    if ! window=$("$tools/settled_window" '^Rallo$' "$game_pid" 30 300); then
        echo "FAIL: $label: no window named Rallo; the game's stderr:" >&2
        cat "$tmp/game.err" >&2
        exit 1
    fi
    # Docks match a window to its menu entry by the class that the entry names.
    local entry wanted class
    entry=$prefix/share/applications/$id.desktop
    wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
    [[ $wanted == "$id" ]] || fail "the installed menu entry's StartupWMClass is \"$wanted\", not $id"
    class=$(xprop -id "$window" WM_CLASS 2>&1) || true
    [[ $class =~ ^WM_CLASS\(STRING\)\ =\ \"[^\"]*\",\ \"(.*)\"$ && ${BASH_REMATCH[1]} == "$wanted" ]] ||
        fail "$label: the window's class is not the menu entry's $wanted: $class"
    # SDL 2 names a Wayland window by SDL_VIDEO_WAYLAND_WMCLASS, SDL 3 by SDL_APP_ID; no
    # compositor here to ask (the package's Wayland test asks weston).
    local name
    for name in SDL_VIDEO_WAYLAND_WMCLASS SDL_APP_ID; do
        tr '\0' '\n' <"/proc/$game_pid/environ" | grep -qxF "$name=$id" ||
            fail "$label: the game's $name is not $id"
    done
    # The launcher hands its process to the game (exec): a desktop that ends the launcher ends
    # the game, and no shell is left waiting behind the window.
    local owner
    owner=$(xprop -id "$window" _NET_WM_PID 2>&1) || true
    [[ $owner == "_NET_WM_PID(CARDINAL) = $game_pid" ]] ||
        fail "$label: the window is not the launcher's own process $game_pid: $owner"
    closes "$label" "$window"
    [[ ! -s $tmp/game.err ]] || fail "$label: the game wrote to stderr: $(cat "$tmp/game.err")"
}

# A build configured with another application ID: everything it installs takes that one, the
# menu entry and the metainfo validate and name each other and the icon by it, the game's
# window has it for its class (and SDL for its Wayland app_id), and nothing installed names
# this build's ID, nor its developer's.
check_app_id() {
    need Xvfb xprop desktop-file-validate appstreamcli
    [[ -x $tools/settled_window && -x $tools/close_window ]] ||
        { echo "FAIL: no settled_window and close_window in ${tools:-(none given)}" >&2; exit 1; }
    local root other=net.example.Paddles p=$tmp/other-prefix
    [[ $other != "$app_id" ]] || other=net.example.OtherPaddles
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    if ! { cmake -S "$root" -B "$tmp/other" -DRALLO_BUILD_TESTS=OFF -DRALLO_APP_ID="$other" &&
        cmake --build "$tmp/other" -j4 && cmake --install "$tmp/other" --prefix "$p"; } \
        >"$tmp/other.log" 2>&1; then
        tail -n 30 "$tmp/other.log" >&2
        fail "the build with the ID $other"
        return
    fi
    local f
    for f in "share/applications/$other.desktop" "share/metainfo/$other.metainfo.xml" \
        "share/icons/hicolor/scalable/apps/$other.svg"; do
        [[ -s $p/$f ]] || fail "the build with the ID $other installs no $f"
    done
    desktop-file-validate "$p/share/applications/$other.desktop" ||
        fail "desktop-file-validate of $other.desktop"
    local issues others
    issues=$(appstreamcli validate --no-net "$p/share/metainfo/$other.metainfo.xml" 2>&1) || true
    others=$(grep -E '^[EWI]: ' <<<"$issues" |
        grep -vxE -e "I: ${other//./\\.}:[0-9]+: unknown-tag developer" \
            -e "W: ${other//./\\.}:~: url-homepage-missing" || true)
    [[ -z $others ]] || fail "appstreamcli validate of $other.metainfo.xml finds: $others"
    check_names "$p" "$other"
    local named
    named=$(cd "$p" && { find . -name "*${app_id%.*}*"; grep -rlF -e "$app_id" -e "${app_id%.*}" . || true; } |
        sort -u)
    [[ -z $named ]] || fail "the build with the ID $other installs what names $app_id: ${named//$'\n'/ }"

    mkdir "$tmp/elsewhere"
    local display
    start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
    export DISPLAY=$display
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    unset SDL_VIDEODRIVER SDL_RENDER_DRIVER WAYLAND_DISPLAY
    launch_prefix=$p launch_id=$other play_through_launcher "the ID $other"
}

# The README's two installs from one build, in either order: root's (sudo cmake --install) and a
# user's own (--prefix ~/.local), from a build of the user's. Each install is whole, and the
# build's list of installed files is the last one's. As root, with a user of no privileges.
check_orders() {
    need setpriv
    ((EUID == 0)) || skip "the installs of two users are made as root"
    local root user=65534 order
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    chmod 0755 "$tmp"
    local -a as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --)
    "${as_user[@]}" test -r "$root/CMakeLists.txt" ||
        skip "the user $user, who builds here, cannot read the sources in $root"
    for order in "root user" "user root"; do
        local dir=$tmp/${order// /-} who p
        mkdir -p "$dir/home"
        chown -R "$user:$user" "$dir"
        # shellcheck disable=SC2016 # expanded by that shell
        if ! env HOME="$dir/home" "${as_user[@]}" sh -c 'cmake -S "$1" -B "$2" -DRALLO_BUILD_TESTS=OFF &&
            cmake --build "$2" -j4' sh "$root" "$dir/build" >"$dir/build.log" 2>&1; then
            tail -n 20 "$dir/build.log" >&2
            fail "the user's build for $order"
            continue
        fi
        for who in $order; do
            p=$dir/$who-prefix
            local -a run=(env)
            [[ $who == root ]] || { run=(env HOME="$dir/home" "${as_user[@]}"); p=$dir/home/.local; }
            if ! "${run[@]}" cmake --install "$dir/build" --prefix "$p" >"$dir/$who.log" 2>&1; then
                fail "$order: the $who's install after the other's: $(tail -n 3 "$dir/$who.log")"
                continue
            fi
            [[ -x $p/bin/rallo && -f $p/share/applications/$app_id.desktop ]] ||
                fail "$order: the $who's install is not whole"
            grep -qxF "$p/bin/rallo" "$dir/build/install_manifest.txt" ||
                fail "$order: the build's list of installed files is not the $who's install's"
        done
    done
}

# Closes the game's window as a person does (closes LABEL WINDOW, on the display DISPLAY): the
# game, $game_pid, ends within 5 s with status 0 and has written nothing on stdout.
closes() {
    local label=$1
    "$tools/close_window" "$2" || fail "$label: close_window $2"
    if ! await_end "$game_pid" 5; then
        fail "$label: the game still runs 5 s after its window was closed"
    else
        game_pid=
        ((end_status == 0)) || fail "$label: the game ended with status $end_status"
    fi
    [[ ! -s $tmp/game.out ]] || fail "$label: the game wrote to stdout: $(<"$tmp/game.out")"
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

    play_through_launcher "a live X display"
    # A Wayland display named but gone, beside a live X one, as in an X session started from a
    # Wayland one that has ended: the game opens its window on X.
    mkdir -m 0700 "$tmp/runtime"
    play_through_launcher "a dead Wayland display beside a live X one" \
        XDG_RUNTIME_DIR="$tmp/runtime" WAYLAND_DISPLAY=wayland-rallo-gone
}

# The menu entry as a desktop loads and starts it, with GLib's gio launch from another folder:
# installed into a prefix whose path holds a space and the other characters that Exec must
# quote, and into a prefix given as a relative path. Each time the game's program, the
# prefix's own, opens its window under Xvfb; the window is closed and the game ends.
check_menu() {
    need Xvfb gio xprop desktop-file-validate
    [[ -x $tools/settled_window && -x $tools/close_window ]] ||
        { echo "FAIL: no settled_window and close_window in ${tools:-(none given)}" >&2; exit 1; }
    mkdir "$tmp/elsewhere" "$tmp/cwd"
    local display
    start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
    export DISPLAY=$display
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    unset SDL_VIDEODRIVER SDL_RENDER_DRIVER WAYLAND_DISPLAY

    # launch_entry LABEL PREFIX: gio launch of PREFIX's entry, and the game it starts.
    launch_entry() {
        local label=$1 p=$2 entry program pid='' i
        entry=$p/share/applications/$app_id.desktop
        program=$p/libexec/rallo/parvolo
        desktop-file-validate "$entry" || fail "$label: desktop-file-validate"
        (cd "$tmp/elsewhere" && exec gio launch "$entry") >"$tmp/gio.out" 2>"$tmp/gio.err" ||
            { fail "$label: gio launch: $(<"$tmp/gio.err")"; return; }
        # gio hands the game to no one: it is found by its program, which no other process
        # runs, and ended by its PID.
        pid=$(program_pid "$program") || { fail "$label: no process of $program within 20 s"; return; }
        game_pid=$pid
        local window owner
        window=$("$tools/settled_window" '^Rallo$' "$pid" 30 300) ||
            { fail "$label: the game that the entry started opened no window named Rallo"; return; }
        owner=$(xprop -id "$window" _NET_WM_PID 2>&1) || true
        [[ $owner == "_NET_WM_PID(CARDINAL) = $pid" ]] ||
            fail "$label: the window is not the game's process $pid: $owner"
        "$tools/close_window" "$window" || fail "close_window $window"
        for ((i = 0; i < 50; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            fail "$label: the game still runs 5 s after its window was closed"
        else
            game_pid=
        fi
    }

    # A space and the other characters that Exec must quote; each character the format treats
    # specially, % among them, alone and together, is install.prefixes' case.
    local odd="$tmp/Rallo's \"games\", \$HOME & \`date\` (#1; *?)"
    cmake --install "$build" --prefix "$odd" >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install --prefix $odd" >&2; exit 1; }
    launch_entry "a prefix with characters to quote" "$odd"

    # A prefix relative to the folder of the install; the menu starts the game from another.
    (cd "$tmp/cwd" && exec cmake --install "$build" --prefix relative/../prefix) \
        >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install --prefix relative/../prefix" >&2; exit 1; }
    launch_entry "a relative prefix" "$tmp/cwd/prefix"
}

# Whether a display can be used is SDL's to judge, and the installed game, started through its
# launcher from elsewhere, either opens its window or ends with status 1 and SDL's report,
# within seconds and with nothing left running: never runs unseen. The displays are real Xvfb
# servers (one killed, one refusing the player's authorisation, one on TCP as ssh -X forwards)
# and the remains of others (fake_displays.py). Only a start with no display named at all, and
# no driver chosen, is the launcher's to refuse.
check_displays() {
    need Xvfb python3 timeout
    [[ -x $tools/settled_window && -x $tools/close_window ]] ||
        { echo "FAIL: no settled_window and close_window in ${tools:-(none given)}" >&2; exit 1; }
    install_tree
    local runtime=$tmp/runtime launcher=$tmp/prefix/bin/rallo
    mkdir "$tmp/elsewhere"
    mkdir -m 0700 "$runtime"
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    unset SDL_VIDEODRIVER SDL_RENDER_DRIVER WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY

    python3 "$(dirname "${BASH_SOURCE[0]}")/fake_displays.py" "$runtime" \
        >"$tmp/fake.out" 2>"$tmp/fake.err" &
    fake_pid=$!
    local i closing='' dead='' spare=''
    for ((i = 0; i < 100; i++)); do
        [[ ! -s $tmp/fake.out ]] || read -r closing dead spare <"$tmp/fake.out" || true
        [[ -z $spare ]] || break
        kill -0 "$fake_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $spare ]] || { cat "$tmp/fake.err" >&2; echo "FAIL: fake_displays.py gave no displays" >&2; exit 1; }

    # An X server killed with -9 leaves its socket file behind. Its number is one of the spare
    # ones far up: a server that looks for the first free number (-displayfd) would take over a
    # socket that no server holds, and answer there.
    local display killed=$spare refusing tcp cookie=$tmp/cookie killed_pid
    leftovers+=("/tmp/.X$killed-lock" "/tmp/.X11-unix/X$killed")
    Xvfb ":$killed" -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp \
        >"$tmp/xvfb-killed.log" 2>&1 &
    killed_pid=$!
    for ((i = 0; i < 100; i++)); do
        grep -q " @/tmp/\.X11-unix/X$killed\$" /proc/net/unix && break
        kill -0 "$killed_pid" 2>/dev/null || break
        sleep 0.1
    done
    # Disowned first, so that bash does not report its death; the shell still reaps it.
    disown "$killed_pid"
    kill -KILL "$killed_pid"
    for ((i = 0; i < 100; i++)); do
        kill -0 "$killed_pid" 2>/dev/null || break
        sleep 0.05
    done
    [[ -S /tmp/.X11-unix/X$killed ]] || fail "the killed Xvfb left no socket to try"
    # A server that asks for a cookie the player does not have (-auth), and one that listens on
    # TCP as an ssh -X forwarding does: each in a process group of its own, ended by its PID.
    python3 -c 'import os, sys
entry = lambda b: len(b).to_bytes(2, "big") + b
# FamilyWild: the cookie holds for any display of this server.
sys.stdout.buffer.write((65535).to_bytes(2, "big") + entry(b"") + entry(b"") +
                        entry(b"MIT-MAGIC-COOKIE-1") + entry(os.urandom(16)))' >"$cookie"
    x_server() { # x_server LOG ARGS...: starts one, sets its number in `number`
        local log=$1 fd line=''
        shift
        exec {fd}<> <(:)
        Xvfb -displayfd "$fd" -screen 0 "${screen_width}x${screen_height}x24" -noreset "$@" \
            >"$log" 2>&1 &
        extra_pids+=("$!")
        number=''
        for ((i = 0; i < 100; i++)); do
            if read -r -t 0.1 -u "$fd" line; then number+=$line; break; fi
            number+=$line
        done
        exec {fd}<&-
        [[ -n $number ]] || { cat "$log" >&2; echo "FAIL: Xvfb $* gave no display" >&2; exit 1; }
    }
    local number
    x_server "$tmp/xvfb-auth.log" -nolisten tcp -auth "$cookie"
    refusing=$number
    x_server "$tmp/xvfb-tcp.log" -listen tcp
    tcp=$number
    start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
    local live=${display#:}

    # fails LABEL [ENV...]: the game, with only the displays ENV names (env's -u and
    # NAME=VALUE), ends within 15 s with status 1 and SDL's report of a failed SDL_Init, and
    # not the launcher's refusal.
    fails() {
        local label=$1 got=0 last
        shift
        SECONDS=0
        (cd "$tmp/elsewhere" && exec env XDG_RUNTIME_DIR="$runtime" env "$@" \
            timeout -k 5 15 "$launcher") >"$tmp/try.out" 2>"$tmp/try.err" || got=$?
        last=$(tail -n 1 "$tmp/try.err")
        if ((got != 1)) || [[ $last != "Error: unhandled exception: SDL2 initialization failed, SDL error "*" [SDLException]" ]] ||
            grep -q '^rallo: ' "$tmp/try.err"; then
            fail "$label: status $got after $SECONDS s, where 1 and SDL's report were expected; stderr:
$(<"$tmp/try.err")"
        fi
        [[ ! -s $tmp/try.out ]] || fail "$label: the game wrote to stdout: $(<"$tmp/try.out")"
        if [[ -n ${sdl_says:-} ]] && [[ $last != *"SDL error $sdl_says [SDLException]" ]]; then
            fail "$label: SDL did not say \"$sdl_says\": $last"
        fi
    }
    # SDL 2.26 and 2.32 name the drivers that the game asks for: those of the displays named.
    local sdl_says='x11 not available'
    fails "a local X display with no server" DISPLAY=":$dead"
    fails "a local X display's screen, with no server" DISPLAY=":$dead.0"
    fails "unix:N with no server" DISPLAY="unix:$dead"
    fails "the socket left by an X server killed with -9" DISPLAY=":$killed"
    fails "an X server that refuses the player's authorisation" \
        DISPLAY=":$refusing" XAUTHORITY="$tmp/no-cookie"
    fails "an ssh -X display whose connection has ended" DISPLAY="localhost:$dead.0"
    fails "a TCP port that accepts and closes" DISPLAY="localhost:$closing.0"
    fails "a DISPLAY with no display number" DISPLAY=rallo
    fails "a DISPLAY form that Xlib cannot open" DISPLAY="localhost/unix:$live"
    # A dead X display beside a live compositor that no one named, at libwayland's default
    # name, as a tmux session's stale DISPLAY has it on a machine whose desktop is Wayland.
    python3 -c 'import socket, sys, time
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1]); listener.listen(8); sys.stdout.write("ready\n"); sys.stdout.flush()
time.sleep(600)' "$runtime/wayland-0" >"$tmp/default-wayland.out" &
    extra_pids+=("$!")
    for ((i = 0; i < 100; i++)); do
        [[ -S $runtime/wayland-0 ]] && break
        sleep 0.1
    done
    fails "a dead X display beside an unnamed wayland-0" DISPLAY=":$dead"
    sdl_says='wayland not available'
    fails "a Wayland display with no socket" WAYLAND_DISPLAY=wayland-rallo-gone
    fails "the socket left by a compositor killed with -9" WAYLAND_DISPLAY=wayland-rallo-left
    fails "a Wayland socket's path that leads nowhere" WAYLAND_DISPLAY="$runtime/gone"
    fails "a Wayland socket path too long for a socket" \
        WAYLAND_DISPLAY="$runtime/$(printf 'w%.0s' {1..120})"
    fails "a Wayland display with no XDG_RUNTIME_DIR" -u XDG_RUNTIME_DIR WAYLAND_DISPLAY=wayland-rallo
    fails "a relative XDG_RUNTIME_DIR" XDG_RUNTIME_DIR=runtime WAYLAND_DISPLAY=wayland-rallo
    sdl_says='x11,wayland not available' \
        fails "both displays dead" DISPLAY=":$dead" WAYLAND_DISPLAY=wayland-rallo-gone
    if ((EUID == 0)) && command -v setpriv >/dev/null; then
        # Another user's live socket, as after su with the first user's session variables.
        chmod 0755 "$tmp" "$runtime"
        fails "a Wayland socket of another user" WAYLAND_DISPLAY=wayland-rallo \
            setpriv --reuid=65534 --regid=65534 --clear-groups --
        chmod 0700 "$tmp" "$runtime"
    else
        echo "note: a Wayland socket of another user is tried only as root, with setpriv"
    fi
    # A Wayland connection handed down as a descriptor counts as a display, and SDL judges it:
    # here a descriptor that is not open. (A live one is played under a compositor by the
    # package's Wayland test.)
    fails "a Wayland connection handed down that is not open" WAYLAND_SOCKET=97
    # A driver the player names is SDL's to try, even with no display: SDL's own report names
    # it. (With no DRM device here, the console driver has no screen to take.)
    if ! compgen -G '/dev/dri/card*' >/dev/null; then
        sdl_says='kmsdrm not available'
        fails "the console driver chosen, with no display" SDL_VIDEODRIVER=kmsdrm
    else
        echo "note: this machine has a DRM device, so the console driver is not tried"
    fi

    # opens LABEL WHERE [ENV...]: with only the displays ENV names, the game's window appears on
    # the X display WHERE, and closing it ends the game with status 0.
    opens() {
        local label=$1 where=$2 window
        shift 2
        (cd "$tmp/elsewhere" && exec env XDG_RUNTIME_DIR="$runtime" env "$@" "${via:-$launcher}") \
            >"$tmp/game.out" 2>"$tmp/game.err" &
        game_pid=$!
        if ! window=$(DISPLAY=$where "$tools/settled_window" '^Rallo$' "$game_pid" 30 300); then
            fail "$label: no window named Rallo on $where; the game's stderr: $(<"$tmp/game.err")"
            kill -KILL "$game_pid" 2>/dev/null || true
            wait "$game_pid" 2>/dev/null || true
            game_pid=
            return
        fi
        DISPLAY=$where closes "$label" "$window"
    }
    opens "a live X display" ":$live" DISPLAY=":$live"
    opens "a live X display's screen" ":$live" DISPLAY=":$live.0"
    opens "a live X display as unix/:N" ":$live" DISPLAY="unix/:$live"
    # The host name "unix" for the local socket: libxcb before 1.17 (Debian 12) takes it, 1.17
    # (Debian 13) looks for a machine of that name, and SDL reports the display unusable.
    local xcb
    if ! xcb=$(dpkg-query -W -f='${Version}' libxcb1 2>/dev/null) || [[ -z $xcb ]]; then
        echo "note: no dpkg to tell libxcb's version, so unix:N is not tried"
    elif dpkg --compare-versions "$xcb" lt 1.17~; then
        opens "a live X display as unix:N" ":$live" DISPLAY="unix:$live"
    else
        sdl_says='x11 not available' \
            fails "a live X display as unix:N, which libxcb 1.17 does not take" DISPLAY="unix:$live"
    fi
    opens "a display number with a leading zero" ":$live" DISPLAY=":0$live"
    opens "an ssh -X display over TCP" ":$tcp" DISPLAY="localhost:$tcp.0"
    opens "a dead Wayland display beside a live X one" ":$live" \
        DISPLAY=":$live" WAYLAND_DISPLAY=wayland-rallo-gone
    # Xlib reaches a local server by its abstract socket first; the file is only a fallback.
    rm -f "/tmp/.X11-unix/X$live"
    opens "an X display by its abstract socket alone" ":$live" DISPLAY=":$live"

    # No display named and no driver chosen, as over ssh or on a text console: the launcher's
    # own refusal, which tells a console player how to choose SDL's console driver.
    local got=0
    (cd "$tmp/elsewhere" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET \
        -u SDL_VIDEODRIVER timeout -k 5 15 "$launcher") >"$tmp/try.out" 2>"$tmp/try.err" || got=$?
    [[ $got == 1 && $(<"$tmp/try.err") == "rallo: no display: none of DISPLAY, WAYLAND_DISPLAY and WAYLAND_SOCKET is set; start Rallo inside a desktop session, or on a console with no desktop choose SDL's console driver: SDL_VIDEODRIVER=kmsdrm rallo" ]] ||
        fail "no display at all: status $got and stderr: $(<"$tmp/try.err")"

    # A launcher copied elsewhere, rather than linked, finds neither the program nor its data
    # beside it, and says so rather than leave the shell's cd error.
    mkdir "$tmp/copied"
    cp "$launcher" "$tmp/copied/rallo"
    got=0
    (cd "$tmp/elsewhere" && exec env DISPLAY=":$live" "$tmp/copied/rallo") \
        >"$tmp/try.out" 2>"$tmp/try.err" || got=$?
    if ((got != 1)) || [[ $(<"$tmp/try.err") != "rallo: the game's files are not where the launcher $tmp/copied/rallo expects them ("*"): run the launcher where it was installed, or link to it (ln -s) rather than copying it" ]]; then
        fail "a copied launcher: status $got and stderr: $(<"$tmp/try.err")"
    fi
    # A broken install: the data folder there and the program gone, or the other way round.
    # The launcher names what is missing, rather than leave the shell's "not found".
    local part
    for part in program data; do
        cmake --install "$build" --prefix "$tmp/broken-$part" >"$tmp/install.log" 2>&1 ||
            { cat "$tmp/install.log" >&2; fail "cmake --install --prefix $tmp/broken-$part"; continue; }
        if [[ $part == program ]]; then
            rm "$tmp/broken-$part/libexec/rallo/parvolo"
        else
            rm -r "$tmp/broken-$part/share/rallo"
        fi
        got=0
        (cd "$tmp/elsewhere" && exec env DISPLAY=":$live" "$tmp/broken-$part/bin/rallo") \
            >"$tmp/try.out" 2>"$tmp/try.err" || got=$?
        if ((got != 1)) || [[ $(<"$tmp/try.err") != "rallo: the game's $part"*" is missing"*" is there: the installation is broken; reinstall Rallo" ]]; then
            fail "an install without its $part: status $got and stderr: $(<"$tmp/try.err")"
        fi
    done
    ln -s "$launcher" "$tmp/copied/linked"
    via=$tmp/copied/linked opens "a launcher linked elsewhere" ":$live" DISPLAY=":$live"

    # A display that accepts the connection and never answers (a stopped server) holds SDL_Init
    # for ever; SDL takes SIGTERM then for a quit that it delivers only once set-up is done, but
    # Ctrl-C and a hang-up (a closed terminal, a logout) end the start at once.
    local stopped signal
    x_server "$tmp/xvfb-stopped.log" -nolisten tcp
    stopped=$number
    kill -STOP "${extra_pids[-1]}"
    for signal in INT HUP; do
        (cd "$tmp/elsewhere" && exec env DISPLAY=":$stopped" "$launcher") \
            >"$tmp/game.out" 2>"$tmp/game.err" &
        game_pid=$!
        sleep 1
        kill -0 "$game_pid" 2>/dev/null || fail "a stopped X server: the game ended before SIG$signal"
        kill "-$signal" "$game_pid" 2>/dev/null || true
        if ! await_end "$game_pid" 5; then
            fail "a stopped X server: the game still runs 5 s after SIG$signal"
        else
            game_pid=
            ((end_status == 128 + $(kill -l "$signal"))) ||
                fail "a stopped X server: SIG$signal ended the game with status $end_status"
        fi
    done
    kill -CONT "${extra_pids[-1]}"
}

# A start whose stderr no terminal shows, as the menu's is, and that fails, is shown as one
# desktop notification with the report's line that says what failed: through the session's own
# bus (a real dbus-daemon, named by DBUS_SESSION_BUS_ADDRESS or found at XDG_RUNTIME_DIR/bus as
# systemd sessions have it) and a stand-in notification service on it (notifications.py). A
# clean end, a signal that ends the game as a player or desktop sends it, and a start in a
# terminal show none; no bus, or a service that never answers, costs at most 2 s, the status kept.
check_notify() {
    need Xvfb gio dbus-daemon gdbus xprop timeout
    [[ -x $tools/settled_window && -x $tools/close_window ]] ||
        { echo "FAIL: no settled_window and close_window in ${tools:-(none given)}" >&2; exit 1; }
    local python
    for python in python3 /usr/bin/python3 ''; do
        [[ -n $python ]] && "$python" -c 'from gi.repository import Gio' 2>/dev/null && break
    done
    [[ -n $python ]] || skip "no python3 with GObject introspection (python3-gi) for the stand-in service"
    install_tree
    local good=$tmp/prefix nofont=$tmp/nofont runtime=$tmp/runtime
    cmake --install "$build" --prefix "$nofont" >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install --prefix $nofont" >&2; exit 1; }
    rm "$nofont/share/rallo/assets/UbuntuMono-R.ttf"
    mkdir "$tmp/elsewhere"
    mkdir -m 0700 "$runtime" "$tmp/no-bus"
    local display
    start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
    export DISPLAY=$display XDG_RUNTIME_DIR=$runtime
    unset SDL_VIDEODRIVER SDL_RENDER_DRIVER WAYLAND_DISPLAY WAYLAND_SOCKET DBUS_SESSION_BUS_ADDRESS

    local i address=''
    : >"$tmp/bus.address"
    dbus-daemon --session --nofork --print-address=1 --address="unix:path=$runtime/bus" \
        >"$tmp/bus.address" 2>"$tmp/bus.err" &
    extra_pids+=("$!")
    for ((i = 0; i < 100; i++)); do
        read -r address <"$tmp/bus.address" 2>/dev/null && [[ -n $address ]] && break
        sleep 0.1
    done
    [[ -n $address ]] || { cat "$tmp/bus.err" >&2; echo "FAIL: dbus-daemon gave no address" >&2; exit 1; }
    export DBUS_SESSION_BUS_ADDRESS=$address
    local record=$tmp/notifications service=''
    # service [--silent]: the stand-in, in place of the one before, answering or not.
    service() {
        if [[ -n $service ]]; then
            kill -TERM "$service" 2>/dev/null || true
            wait "$service" 2>/dev/null || true
        fi
        : >"$record"
        : >"$tmp/service.out"
        "$python" "$(dirname "${BASH_SOURCE[0]}")/notifications.py" "$record" "$@" \
            >"$tmp/service.out" 2>"$tmp/service.err" &
        service=$!
        fake_pid=$service
        for ((i = 0; i < 100; i++)); do
            [[ $(<"$tmp/service.out") == ready ]] && return
            kill -0 "$service" 2>/dev/null || break
            sleep 0.1
        done
        cat "$tmp/service.err" >&2
        echo "FAIL: the stand-in notification service did not start" >&2
        exit 1
    }
    # notified LABEL LINE: exactly one notification, within 10 s, whose title names Rallo and
    # whose body is LINE and then a line of advice.
    notified() {
        local label=$1 line=$2 count fields
        for ((i = 0; i < 100; i++)); do
            [[ -s $record ]] && break
            sleep 0.1
        done
        # A second one would come before the start's reader of the report lets its stderr go.
        released "$tmp/menu.err" 10 || fail "$label: the start's stderr is still held 10 s after its report"
        count=$(wc -l <"$record")
        if ((count != 1)); then
            fail "$label: $count notifications, expected 1: $(<"$record")"
            return
        fi
        fields=$("$python" -c 'import json, sys
call = json.loads(sys.stdin.read())
body = call["body"].split("\n")
print(call["summary"]); print(len(body)); print(body[0])' <"$record")
        local summary lines first
        { read -r summary; read -r lines; IFS= read -r first; } <<<"$fields"
        [[ $summary == *Rallo* ]] || fail "$label: the title does not name Rallo: $summary"
        [[ $first == "$line" ]] || fail "$label: the notification says \"$first\", not the report's line \"$line\""
        ((lines == 2)) || fail "$label: the body has $lines lines, not the report's and the advice: $(<"$record")"
    }
    # none LABEL: no notification, once all that held the start's stderr has let it go (a
    # start in a terminal: pty.spawn has waited for all that held the terminal).
    none() {
        released "$tmp/menu.err" 10 || { fail "$label: the start's stderr is still held 10 s after its end"; return; }
        [[ ! -s $record ]] || fail "$label: a notification where none was expected: $(<"$record")"
    }
    # menu PREFIX [ENV...]: gio launch of PREFIX's menu entry, with ENV on top, its stderr (the
    # game's) in $tmp/menu.err.
    menu() {
        local p=$1
        shift
        (cd "$tmp/elsewhere" && exec env "$@" gio launch "$p/share/applications/org.rallo.Rallo.desktop") \
            >"$tmp/menu.out" 2>"$tmp/menu.err" || fail "gio launch of $p: $(<"$tmp/menu.err")"
    }
    # The report's line that says what failed, once the game has written it and ended (gio
    # hands the game to no one: a game of these prefixes still running is found by its program
    # and ended by its PID, and fails the case).
    report_line() {
        local pattern=$1 line='' pid
        for ((i = 0; i < 100; i++)); do
            line=$(grep -m 1 -E "$pattern" "$tmp/menu.err") && break
            sleep 0.1
        done
        echo "$line"
    }
    ended() {
        local pid
        sleep 0.5
        for pid in /proc/[0-9]*; do
            case $(readlink "$pid/exe" 2>/dev/null) in
            "$good/libexec/rallo/parvolo" | "$nofont/libexec/rallo/parvolo")
                kill -KILL "${pid#/proc/}" 2>/dev/null || true
                fail "$1: the game still runs where it should have ended: $(<"$tmp/menu.err")" ;;
            esac
        done
    }
    service
    local line
    menu "$nofont"
    line=$(report_line '^Error: unhandled exception: font could not be created')
    [[ -n $line ]] || fail "the font missing: no report: $(<"$tmp/menu.err")"
    ended "the font missing"
    notified "the font missing, from the menu" "$line"

    # No OpenGL library, as on a system without libgl1 and libegl1: files by their names that the
    # loader cannot take, found first.
    service
    mkdir "$tmp/no-gl"
    for i in libGL.so.1 libEGL.so.1 libGLESv2.so.2 libOpenGL.so.0 libGLX.so.0; do : >"$tmp/no-gl/$i"; done
    menu "$good" LD_LIBRARY_PATH="$tmp/no-gl"
    line=$(report_line '^Error: unhandled exception: renderer could not be created')
    [[ -n $line ]] || fail "no render driver: no report: $(<"$tmp/menu.err")"
    ended "no render driver"
    notified "no render driver, from the menu" "$line"

    # menu_window LABEL: the window of a menu start, the game's own process (the launcher's, which it took over)
    # with the menu entry's class. Sets window and game_pid.
    menu_window() {
        local label=$1 wanted class owner
        window=''
        game_pid=$(program_pid "$good/libexec/rallo/parvolo") ||
            { fail "$label: no process of the game within 20 s"; return 1; }
        window=$("$tools/settled_window" '^Rallo$' "$game_pid" 30 300) ||
            { fail "$label: no window named Rallo: $(<"$tmp/menu.err")"; return 1; }
        wanted=$(sed -n 's/^StartupWMClass=//p' "$good/share/applications/org.rallo.Rallo.desktop")
        class=$(xprop -id "$window" WM_CLASS 2>&1) || true
        [[ $class =~ ^WM_CLASS\(STRING\)\ =\ \"[^\"]*\",\ \"(.*)\"$ && ${BASH_REMATCH[1]} == "$wanted" ]] ||
            fail "$label: the window's class is not the menu entry's $wanted: $class"
        owner=$(xprop -id "$window" _NET_WM_PID 2>&1) || true
        [[ $owner == "_NET_WM_PID(CARDINAL) = $game_pid" ]] ||
            fail "$label: the window is not the game's process $game_pid: $owner"
    }
    local window
    service
    menu "$good"
    if menu_window "a fatal signal in play, from the menu"; then
        kill -SEGV "$game_pid"
        line=$(report_line '^SIGSEGV: ')
        [[ -n $line ]] || fail "a fatal signal: no report: $(<"$tmp/menu.err")"
        ended "a fatal signal"
        notified "a fatal signal in play, from the menu" "$line"
        game_pid=
    fi

    service
    menu "$good"
    if menu_window "a clean end, from the menu"; then
        "$tools/close_window" "$window" || fail "close_window $window"
        for ((i = 0; i < 50; i++)); do
            kill -0 "$game_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$game_pid" 2>/dev/null && fail "a clean end: the game still runs 5 s after its window was closed"
        game_pid=
        label="a clean end, from the menu" none
    fi

    # What the desktop started (a launcher whose stderr is no terminal, started as gio starts
    # it) is the game: SIGTERM in play is the clean quit, status 0, and SIGHUP ends it by the
    # signal, as in a terminal; neither is a failure to show.
    local signal status
    for signal in TERM HUP; do
        service
        (cd "$tmp/elsewhere" && exec "$good/bin/rallo") >"$tmp/game.out" 2>"$tmp/menu.err" &
        game_pid=$!
        window=$("$tools/settled_window" '^Rallo$' "$game_pid" 30 300) ||
            { fail "SIG$signal: no window named Rallo: $(<"$tmp/menu.err")"; continue; }
        sleep 1
        kill "-$signal" "$game_pid"
        if ! await_end "$game_pid" 10; then
            fail "SIG$signal in play: the game still runs 10 s after it"
            continue
        fi
        game_pid=
        status=0
        [[ $signal == TERM ]] || status=$((128 + $(kill -l HUP)))
        ((end_status == status)) || fail "SIG$signal in play ended the game with status $end_status, not $status"
        label="SIG$signal in play" none
    done

    # timed LABEL PREFIX STATUS [ENV...]: a start of PREFIX's launcher whose stderr is a pipe, as
    # a desktop's may be, ends with STATUS; once all that holds the pipe has ended, `took` is the
    # time in tenths of a second.
    local took
    timed() {
        local label=$1 p=$2 want=$3 start
        shift 3
        start=$(date +%s%N)
        (
            status=0
            cd "$tmp/elsewhere" && env "$@" "$p/bin/rallo" 2>&1 >/dev/null || status=$?
            echo "$status" >"$tmp/status"
        ) | cat >"$tmp/menu.err"
        status=$(<"$tmp/status")
        took=$((($(date +%s%N) - start) / 100000000))
        ((status == want)) || fail "$label: status $status, expected $want: $(<"$tmp/menu.err")"
    }
    # The bus at XDG_RUNTIME_DIR/bus, the only one a systemd session may name.
    service
    timed "the bus found in XDG_RUNTIME_DIR" "$nofont" 1 -u DBUS_SESSION_BUS_ADDRESS
    notified "the bus found in XDG_RUNTIME_DIR" "$(grep -m 1 '^Error: unhandled exception: ' "$tmp/menu.err")"
    # No bus: none is started (no autolaunch), and the start ends as it does in a terminal.
    service
    local alone
    timed "no session bus" "$nofont" 1 -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$tmp/no-bus"
    alone=$took
    label="no session bus" none
    timed "a bus that is disabled" "$nofont" 1 DBUS_SESSION_BUS_ADDRESS=disabled:
    ((took <= alone + 20)) || fail "a disabled bus: the start took $took tenths of a second, where $alone without one"
    # A service that takes the call and never answers: at most 2 s more.
    service --silent
    timed "a notification service that never answers" "$nofont" 1
    ((took <= alone + 25)) ||
        fail "a service that never answers: the start took $took tenths of a second, $alone without a bus"
    [[ -s $record ]] || fail "a service that never answers: it was never called"
    echo "a failed start took $alone tenths of a second with no bus, $took with a service that never answers"

    # In a terminal the report is there to read: no notification, the status kept.
    service
    status=0
    (cd "$tmp/elsewhere" && exec python3 -c \
        'import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))' \
        "$nofont/bin/rallo") </dev/null >"$tmp/terminal.out" 2>&1 || status=$?
    ((status == 1)) || fail "a start in a terminal ended with status $status: $(<"$tmp/terminal.out")"
    grep -q '^Error: unhandled exception: font could not be created' "$tmp/terminal.out" ||
        fail "a start in a terminal: no report on the terminal: $(<"$tmp/terminal.out")"
    label="a start in a terminal" none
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
    # It starts the game as an installed one starts: with no display at all it is refused, and
    # with one that cannot be used SDL says so; either way status 1 at once, never a game unseen.
    local -a headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u SDL_VIDEODRIVER
        PATH="$tmp/bin" RALLO_BUILD_DIR="$tmp/build" DBUS_SESSION_BUS_ADDRESS=disabled:)
    status=0
    "${headless[@]}" timeout -k 5 120 "$root/scripts/play" >"$tmp/play.out" 2>"$tmp/play.err" </dev/null || status=$?
    if ((status != 1)) || ! grep -q '^rallo: no display: ' "$tmp/play.err"; then
        fail "scripts/play with no display ended with status $status: $(tail -n 3 "$tmp/play.err")"
    fi
    local dead=2999
    while [[ -e /tmp/.X11-unix/X$dead ]] || grep -q " @/tmp/\.X11-unix/X$dead\$" /proc/net/unix; do
        dead=$((dead + 1))
    done
    status=0
    "${headless[@]}" DISPLAY=":$dead" timeout -k 5 120 "$root/scripts/play" >"$tmp/play.out" 2>"$tmp/play.err" </dev/null || status=$?
    if ((status != 1)) || ! grep -q '^Error: unhandled exception: SDL2 initialization failed' "$tmp/play.err"; then
        fail "scripts/play with a dead display ended with status $status: $(tail -n 3 "$tmp/play.err")"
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

# The upstream tarball as a distribution gets it (scripts/deb --orig): extracted where git finds
# no repository and with no debian/, it configures and builds as a developer's build does,
# passes the groups that need no clone and cost seconds (unit, process, window, install) and
# installs, with upstream's own documentation. Tests that fail in this tree's build too are
# named in one line, a skip, and not reported again. Left out of the run inside: this check itself,
# which needs a clone (a tree that is none skips it), and install.elsewhere, whose scripts/play
# builds the same files again for half a minute and reads neither git nor debian/; lint reads a
# clone, and bench and valgrind cost minutes.
check_tarball() {
    need git xz dpkg-parsechangelog ctest
    local root top
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
    top=$(trusting_clone "$root" git -C "$root" rev-parse --show-toplevel 2>/dev/null) || true
    [[ $top == "$root" ]] || skip "the upstream tarball is made from a clone, and $root is none"
    local deb orig tree
    deb=$(RALLO_DEB_DIR=$tmp/deb trusting_clone "$root" "$root/scripts/deb" --orig \
        2>"$tmp/deb.log") || { cat "$tmp/deb.log" >&2; fail "scripts/deb --orig"; return; }
    orig=$(one_file "$deb/rallo_*.orig.tar.xz")
    mkdir "$tmp/release"
    tar -xJf "$orig" -C "$tmp/release"
    tree=$(one_file "$tmp/release/rallo-*")
    export GIT_CEILING_DIRECTORIES=$tmp/release
    [[ ! -e $tree/debian ]] || fail "the upstream tarball holds debian/"
    ! git -C "$tree" rev-parse --git-dir >/dev/null 2>&1 ||
        fail "git finds a repository around the extracted tarball"

    local start=$SECONDS
    if ! cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DRALLO_BUILD_TESTS=ON -DRALLO_APP_ID="$app_id" >"$tmp/configure.log" 2>&1; then
        cat "$tmp/configure.log" >&2
        fail "the upstream tarball does not configure"
        return
    fi
    if ! cmake --build "$tree/build" -j4 >"$tmp/build.log" 2>&1; then
        grep -E 'No rule|error|Error' "$tmp/build.log" >&2 || tail -n 30 "$tmp/build.log" >&2
        fail "the upstream tarball does not build"
        return
    fi
    echo "configured and built in $((SECONDS - start)) s"
    start=$SECONDS
    local shared=
    if ctest --test-dir "$tree/build" -L '^(unit|process|window|install)$' \
        -E '^install\.(tarball|elsewhere)$' --no-tests=error -j4 >"$tmp/ctest.log" 2>&1; then
        grep -E '^[0-9]+% tests passed' "$tmp/ctest.log" || true
    else
        tarball_failures "$tree/build"
    fi
    echo "tested in $((SECONDS - start)) s"

    # What an install holds: the game and its data, and for documentation upstream's own files.
    local p=$tmp/release-prefix listing expected f
    cmake --install "$tree/build" --prefix "$p" >"$tmp/release-install.log" 2>&1 ||
        { cat "$tmp/release-install.log" >&2; fail "cmake --install of the upstream build"; return; }
    expected=$(printf '%s\n' bin/rallo libexec/rallo/parvolo \
        "share/applications/$app_id.desktop" share/doc/rallo/LICENSE \
        share/doc/rallo/LICENSES/Bitstream-Vera.txt share/doc/rallo/LICENSES/CC0-1.0.txt \
        share/doc/rallo/LICENSES/MIT.txt share/doc/rallo/NEWS.md \
        "share/icons/hicolor/scalable/apps/$app_id.svg" share/man/man6/rallo.6.gz \
        "share/metainfo/$app_id.metainfo.xml" share/rallo/assets/UbuntuMono-R.ttf | sort)
    listing=$(find "$p" ! -type d -printf '%P\n' | sort)
    [[ $listing == "$expected" ]] ||
        fail "the upstream install differs from the list: $(diff <(echo "$expected") <(echo "$listing"))"
    for f in LICENSE LICENSES/Bitstream-Vera.txt LICENSES/CC0-1.0.txt LICENSES/MIT.txt NEWS.md; do
        cmp -s "$p/share/doc/rallo/$f" "$tree/$f" || fail "share/doc/rallo/$f is not upstream's $f"
    done
    # A release's entry is dated; a development version's is its release's, not released yet.
    local version=${tree##*/rallo-} entry
    entry="^## ${version//./\\.} \([0-9]{4}-[0-9]{2}-[0-9]{2}\)\$"
    [[ $version != *~dev ]] || entry="^## ${version%"~dev"} \(not released\)\$"
    grep -qE "$entry" "$p/share/doc/rallo/NEWS.md" ||
        fail "NEWS.md has no entry for this version, $version"
    # The tree's own failures are reported where they are, by the tree's tests: here they are a
    # line, and the check a skip, unless the tarball has faults of its own.
    [[ -z $shared || $failures -ne 0 ]] ||
        skip "the upstream tarball's build fails what this tree's build fails, and passes the rest: $shared"
}

# After the tarball's build failed tests: each is run again in this tree's build ($build). A test
# that fails in the tarball's build alone fails this check, with its log; when the tree's build
# fails every one of them too, names them in $shared, for the tree's own tests report them.
tarball_failures() {
    local tarball_build=$1
    local -a failed=() only=()
    if [[ -s $tarball_build/Testing/Temporary/LastTestsFailed.log ]]; then
        mapfile -t failed < <(cut -d: -f2- "$tarball_build/Testing/Temporary/LastTestsFailed.log")
    fi
    if ((${#failed[@]} == 0)); then
        cat "$tmp/ctest.log" >&2
        fail "the tests of the upstream tarball's build"
        return
    fi
    mapfile -t only < <(failing_here_alone "$build" "$tmp/tree-tests" "${failed[@]}")
    if ((${#only[@]} > 0)); then
        # Each such test's own output, from the tarball's run.
        printf '%s\n' "${only[@]}" >"$tmp/only"
        awk 'FNR == NR { want[$0] = 1; next }
             /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); show = name in want }
             show { print }' "$tmp/only" "$tarball_build/Testing/Temporary/LastTest.log" >&2
        fail "the upstream tarball's build fails what this tree's build passes: $(paste -sd ' ' "$tmp/only")"
        return
    fi
    shared=${failed[*]}
}

case $mode in
files) check_files ;;
launcher) check_launcher ;;
displays) check_displays ;;
menu) check_menu ;;
notify) check_notify ;;
elsewhere) check_elsewhere ;;
tarball) check_tarball ;;
app-id) check_app_id ;;
orders) check_orders ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
