#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# The install into every prefix a user can give, and the same bytes every time:
#   menu          the menu entry, loaded and started by GLib's gio launch from another folder,
#                 starts the prefix's own game, from its data folder, for a prefix that holds
#                 each character the desktop entry format treats specially, alone and all
#                 together, and for each way of writing a prefix (relative, with .., ./, a
#                 trailing slash, doubled slashes). Where a prefix cannot work the install says
#                 so: a backslash stops it before anything is installed, and a path that is not
#                 UTF-8 or that holds a control character gets no menu entry and a warning. The
#                 real game is started from the prefix that holds every character.
#   folders       a build whose folders a packager gave as absolute paths installs a launcher
#                 and an entry that find them from any prefix; an install under umask 077 makes
#                 the same modes as one under 022
#   reproducible  scripts/deb --orig run twice (another umask, time zone and locale) gives the
#                 same tarball, and two builds of it in different folders, one of them outside
#                 the sources, at different times, install the same bytes
# Usage: prefix_test.sh menu|folders|reproducible BUILD_DIR [WINDOW_TOOLS]
# WINDOW_TOOLS is the folder of settled_window and close_window (tests/support).
# Exits 77 (a skip) when a tool it needs is missing.
set -euo pipefail

mode=$1
build=$2
tools=${3:-}

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"
# The application's ID, as the build was configured (RALLO_APP_ID, which ctest gives).
app_id=${RALLO_APP_ID:-}
[[ -n $app_id ]] || { echo "FAIL: RALLO_APP_ID is not set: ctest gives it, from the build" >&2; exit 1; }
# shellcheck source=tests/support/xvfb.sh
source "$here/../support/xvfb.sh"
source_dir=$(cd "$here/../.." && pwd -P)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-prefix-XXXXXX")
game_pid=
shm=
cleanup() {
    if [[ -n $game_pid ]] && kill -0 "$game_pid" 2>/dev/null; then
        kill -KILL "$game_pid" 2>/dev/null || true
        wait "$game_pid" 2>/dev/null || true
    fi
    stop_xvfb
    rm -rf "$tmp"
    [[ -z $shm ]] || rm -rf "$shm"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
mkdir "$tmp/elsewhere"

# A display for the launcher, which refuses to start without one; no session bus.
with_display() {
    local display
    start_xvfb "$tmp/xvfb.log" || { echo "FAIL: Xvfb gave no display" >&2; exit 1; }
    export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=disabled:
    unset SDL_VIDEODRIVER SDL_RENDER_DRIVER WAYLAND_DISPLAY
}

# install_into LOG PREFIX [FOLDER] [BUILD]: cmake --install, run from FOLDER (default: elsewhere).
install_into() {
    (cd "${3:-$tmp/elsewhere}" && exec cmake --install "${4:-$build}" --prefix "$2") >"$1" 2>&1
}

# Puts a stand-in in place of the program at PATH that writes where it was started and in which
# folder, NUL-separated, to $tmp/started.
stand_in() {
    # shellcheck disable=SC2016 # the stand-in's own $0 and $PWD
    printf '#!/bin/sh\nprintf "%%s\\0%%s\\0" "$0" "$PWD" >"%s/started"\n' "$tmp" >"$1"
}
# started LABEL PROGRAM DATA: the stand-in that ran was PROGRAM, in the folder DATA.
started() {
    local label=$1 i
    local -a seen=()
    for ((i = 0; i < 100; i++)); do
        [[ ! -s $tmp/started ]] || break
        sleep 0.1
    done
    [[ -s $tmp/started ]] || { fail "$label: no program started within 10 s"; return; }
    mapfile -d '' seen <"$tmp/started"
    [[ ${#seen[@]} == 2 && $(realpath -e -- "${seen[0]}") == "$(realpath -e -- "$2")" &&
        $(realpath -e -- "${seen[1]}") == "$(realpath -e -- "$3")" ]] ||
        fail "$label: the program started was $(printf %q "${seen[0]:-}") in $(printf %q "${seen[1]:-}"), not $(printf %q "$2") in $(printf %q "$3")"
}
# launch LABEL ENTRY PROGRAM DATA LAUNCHER: the menu entry, read strictly by the format's rules,
# names LAUNCHER by its absolute path, and gio launch of it, from elsewhere, starts PROGRAM in
# DATA.
launch() {
    local label=$1 entry=$2 launcher=$5
    [[ -f $entry ]] || { fail "$label: no menu entry at $(printf %q "$entry")"; return; }
    desktop-file-validate "$entry" >"$tmp/validate.log" 2>&1 ||
        fail "$label: desktop-file-validate: $(<"$tmp/validate.log")"
    local -a argv=()
    if python3 "$here/exec_key.py" "$entry" >"$tmp/argv" 2>"$tmp/exec.log"; then
        mapfile -d '' argv <"$tmp/argv"
        # A launcher whose path holds a % is started by sh (DesktopEntry.cmake).
        # shellcheck disable=SC2016 # sh's own $0
        [[ ${#argv[@]} == 4 && ${argv[0]} == sh && ${argv[1]} == -c && ${argv[2]} == 'exec "$0"' ]] &&
            argv=("${argv[3]}")
        # By its absolute path, with no . or .. to resolve: a folder named on the way need not
        # exist.
        [[ ${#argv[@]} == 1 && ${argv[0]} == /* && ${argv[0]} != *//* && ${argv[0]} != */./* &&
            ${argv[0]} != */../* && $(realpath -e -- "${argv[0]}") == "$(realpath -e -- "$launcher")" ]] ||
            fail "$label: the menu entry runs $(printf '%q ' "${argv[@]}"), not the launcher $(printf %q "$launcher") by its absolute path"
    else
        fail "$label: $(<"$tmp/exec.log")"
    fi
    rm -f "$tmp/started"
    (cd "$tmp/elsewhere" && exec gio launch "$entry") >"$tmp/gio.log" 2>&1 ||
        { fail "$label: gio launch: $(<"$tmp/gio.log")"; return; }
    started "$label" "$3" "$4"
    launched=$((launched + 1))
}
launched=0

# The characters that the desktop entry format treats specially: those that Exec must quote, the
# field codes' %, the escapes' tab, newline and carriage return, the separators of keys, groups
# and lists, and a letter beyond ASCII.
specials=(' ' $'\t' $'\n' $'\r' '"' "'" '>' '<' '~' '|' '&' ';' '$' '*' '?' '#' '(' ')' '`'
    '%' '=' '[' ']' 'é')
# shellcheck disable=SC2016 # words that a shell would expand, which the path keeps as they are
every=$(printf '%s' "${specials[@]}")' %f %U %% $HOME `date` $(id)'

check_menu() {
    need Xvfb gio desktop-file-validate realpath xprop python3
    [[ -x $tools/settled_window && -x $tools/close_window ]] ||
        { echo "FAIL: no settled_window and close_window in ${tools:-(none given)}" >&2; exit 1; }
    with_display
    # case LABEL PREFIX [FOLDER]: installed from FOLDER, the entry starts the prefix's stand-in.
    case_of() {
        local label=$1 p=$2 folder=${3:-$tmp/elsewhere} full
        install_into "$tmp/install.log" "$p" "$folder" ||
            { fail "$label: cmake --install: $(tail -n 5 "$tmp/install.log")"; return; }
        full=$(cd "$folder" && realpath -m -- "$p")
        stand_in "$full/libexec/rallo/parvolo"
        launch "$label" "$full/share/applications/$app_id.desktop" \
            "$full/libexec/rallo/parvolo" "$full/share/rallo" "$full/bin/rallo"
    }
    local c
    mkdir "$tmp/alone"
    for c in "${specials[@]}"; do
        case_of "a prefix with $(printf %q "$c")" "$tmp/alone/a${c}b"
    done
    case_of "a prefix with a field code" "$tmp/alone/a%fb"
    case_of "a prefix with every one" "$tmp/every/a${every}b"

    # Every way of writing a prefix, from a folder of the user's.
    mkdir -p "$tmp/cwd/sub"
    case_of "a relative prefix" prefix "$tmp/cwd"
    case_of "a relative prefix with .." rel/../up "$tmp/cwd"
    case_of "a prefix in ./" ./dot "$tmp/cwd"
    case_of "a prefix above the folder" ../above "$tmp/cwd/sub"
    case_of "a relative prefix with a trailing slash" trailing/ "$tmp/cwd"
    case_of "a relative prefix with every character" "rel/a${every}b/../c${every}d" "$tmp/cwd"
    case_of "a prefix with a trailing slash" "$tmp/trailing/"
    case_of "a prefix with doubled slashes" "$tmp//doubled//slashes"
    case_of "a prefix with .." "$tmp/x/../dotdot"
    case_of "a prefix ending in /." "$tmp/dotend/."

    # Where no entry can work: CMake takes a backslash for a folder separator, GLib loads no
    # file that is not UTF-8, and the format allows no control characters.
    local p status
    for p in "$tmp/backslash/a\\b" "$tmp/backslash-every/a\\${every}b"; do
        status=0
        install_into "$tmp/install.log" "$p" || status=$?
        if ((status == 0)); then
            fail "a prefix with a backslash was installed into"
        elif [[ $(tr -s ' \n' '  ' <"$tmp/install.log") != *'CMake reads a backslash in a path as a folder separator.'* ]]; then
            fail "the install into a prefix with a backslash does not say why it stops: $(<"$tmp/install.log")"
        fi
    done
    [[ ! -e $tmp/backslash && ! -e $tmp/backslash-every ]] ||
        fail "an install that stops on a backslash left files: $(find "$tmp"/backslash* | head -n 5)"
    # Each byte sequence, and what the install must say of it.
    local -a bytes=($'\xff' $'\x80' $'\xc3' $'\xc0\xaf' $'\xed\xa0\x80' $'\xf4\x90\x80\x80' $'\x01'
        $'\x1b' $'\x7f')
    local -a faults=("is not UTF-8" "is not UTF-8" "is not UTF-8" "is not UTF-8" "is not UTF-8"
        "is not UTF-8" "holds the control character 0x01" "holds the control character 0x1B"
        "holds the control character 0x7F")
    local text i
    for i in "${!bytes[@]}"; do
        c=${bytes[i]}
        p=$tmp/faults/a${c}b
        if ! install_into "$tmp/install.log" "$p"; then
            fail "the install into a prefix with $(printf %q "$c") failed: $(tail -n 5 "$tmp/install.log")"
            continue
        fi
        text=$(tr -s ' \n' '  ' <"$tmp/install.log")
        [[ $text == *"No menu entry is installed: the launcher's path, $p/bin/rallo, ${faults[i]}, which a desktop entry cannot hold."* ]] ||
            fail "the install into a prefix with $(printf %q "$c") does not say that it ${faults[i]}: $text"
        [[ ! -e $p/share/applications/$app_id.desktop ]] ||
            fail "a prefix with $(printf %q "$c") got a menu entry that cannot load"
        [[ -x $p/bin/rallo ]] || fail "a prefix with $(printf %q "$c") got no launcher"
    done

    echo "$launched menu entries started their own prefix's program; ${#bytes[@]} prefixes got none, as they must"

    # The real game, from the prefix with every character: its window opens and closes.
    p=$tmp/game/a${every}b
    install_into "$tmp/install.log" "$p" ||
        { fail "cmake --install of the game: $(tail -n 5 "$tmp/install.log")"; return; }
    (cd "$tmp/elsewhere" && exec gio launch "$p/share/applications/$app_id.desktop") \
        >"$tmp/gio.log" 2>&1 || { fail "gio launch of the game: $(<"$tmp/gio.log")"; return; }
    local program=$p/libexec/rallo/parvolo pid window
    pid=$(program_pid "$program") ||
        { fail "the entry of the prefix with every character started no game"; return; }
    game_pid=$pid
    window=$("$tools/settled_window" '^Rallo$' "$pid" 30 300) ||
        { fail "the game that the entry started opened no window named Rallo"; return; }
    "$tools/close_window" "$window" || fail "close_window $window"
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the game still runs 5 s after its window was closed"
    else
        game_pid=
        echo "the game of the prefix with every character opened its window and closed"
    fi
}

# The modes and types of a tree, one a line: the permissions, the type, the path.
modes() {
    (cd "$1" && find . -printf '%M %y %p\n' | LC_ALL=C sort -k3)
}

check_folders() {
    need Xvfb gio desktop-file-validate realpath python3
    with_display
    # The install's folders, and its files, whatever the umask of the one who installs.
    (umask 022 && install_into "$tmp/022.log" "$tmp/umask-022") ||
        { cat "$tmp/022.log" >&2; fail "cmake --install under umask 022"; return; }
    (umask 077 && install_into "$tmp/077.log" "$tmp/umask-077") ||
        { cat "$tmp/077.log" >&2; fail "cmake --install under umask 077"; return; }
    local differ
    differ=$(diff <(modes "$tmp/umask-022") <(modes "$tmp/umask-077")) ||
        fail "under umask 077 the install gets other modes than under 022: $differ"
    # Folders and programs 0755, every other file 0644: open to all, writable by the owner.
    local wrong
    wrong=$(modes "$tmp/umask-077" | grep -vE '^(drwxr-xr-x d|-rwxr-xr-x f \./(bin/rallo|libexec/rallo/parvolo)$|-rw-r--r-- f|lrwxrwxrwx l)' || true)
    [[ -z $wrong ]] || fail "the install's modes are not 0755 for folders and programs and 0644 for the rest: $wrong"

    # A packager's folders as absolute paths, which no prefix moves; the launcher stays in the
    # prefix. Built apart, without the tests.
    local abs=$tmp/abs binary=$tmp/abs-build
    if ! { cmake -S "$source_dir" -B "$binary" -DRALLO_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_LIBEXECDIR="$abs/libexec" -DCMAKE_INSTALL_DATADIR="$abs/share" &&
        cmake --build "$binary" -j4; } >"$tmp/abs.log" 2>&1; then
        tail -n 30 "$tmp/abs.log" >&2
        fail "the build with absolute folders"
        return
    fi
    local p
    for p in "$tmp/first" "$tmp/second"; do
        install_into "$tmp/install.log" "$p" "" "$binary" ||
            { fail "cmake --install --prefix $p with absolute folders: $(<"$tmp/install.log")"; continue; }
        [[ -x $abs/libexec/rallo/parvolo && -x $p/bin/rallo ]] ||
            { fail "with absolute folders, the program and the launcher are not where they belong"; continue; }
        stand_in "$abs/libexec/rallo/parvolo"
        rm -f "$tmp/started"
        (cd "$tmp/elsewhere" && exec "$p/bin/rallo") >"$tmp/launcher.log" 2>&1 ||
            fail "the launcher of prefix $p with absolute folders: $(<"$tmp/launcher.log")"
        started "the launcher of prefix $p with absolute folders" "$abs/libexec/rallo/parvolo" \
            "$abs/share/rallo"
        # The entry is in the absolute data folder: the last install's, naming its launcher.
        launch "the menu entry of prefix $p with absolute folders" \
            "$abs/share/applications/$app_id.desktop" "$abs/libexec/rallo/parvolo" \
            "$abs/share/rallo" "$p/bin/rallo"
    done
}

# Every difference between two installed trees, by name, type, mode and bytes; diffoscope shows
# the first file that differs, where it is installed.
same_trees() {
    local a=$1 b=$2 differ path before=$failures
    differ=$(diff <(modes "$a") <(modes "$b")) ||
        fail "the two installs hold other files or modes: $differ"
    while read -r path; do
        [[ -f $a/$path && ! -L $a/$path && -f $b/$path ]] || continue
        cmp -s "$a/$path" "$b/$path" && continue
        fail "the two installs' $path differ"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - "$a/$path" "$b/$path" 2>&1 | head -n 40 >&2 || true
        fi
    done < <(cd "$a" && find . -type f | LC_ALL=C sort)
    ((failures > before)) ||
        echo "two builds install $(find "$a" -type f | wc -l) files, the same bytes and modes"
}

check_reproducible() {
    need git xz dpkg-parsechangelog cmp
    local top
    top=$(trusting_clone "$source_dir" git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) || true
    [[ $top == "$source_dir" ]] || skip "the upstream tarball is made from a clone, and $source_dir is none"
    # The second time: another umask, time zone and locale than C (when the machine has one: it
    # may order names otherwise), as another user (in a user namespace, when one can be made),
    # and its files on another file system (tmpfs, which lists a folder in another order).
    local locale second_dir=$tmp/orig-2
    locale=$(locale -a 2>/dev/null | grep -m1 -viE '^(c|posix|c\.utf-?8)$' || true)
    if [[ -d /dev/shm && -w /dev/shm ]] && shm=$(mktemp -d /dev/shm/rallo-orig-XXXXXX); then
        second_dir=$shm
    fi
    local -a first=(env TZ=UTC LC_ALL=C.UTF-8 RALLO_DEB_DIR="$tmp/orig-1")
    local -a second=(env TZ=Pacific/Kiritimati LC_ALL="${locale:-C}" RALLO_DEB_DIR="$second_dir")
    ! unshare --user --map-user=4242 --map-group=4242 true 2>/dev/null ||
        second=(unshare --user --map-user=4242 --map-group=4242 "${second[@]}")
    (umask 022 && trusting_clone "$source_dir" "${first[@]}" "$source_dir/scripts/deb" --orig) \
        >/dev/null 2>"$tmp/deb.log" || { cat "$tmp/deb.log" >&2; fail "scripts/deb --orig"; return; }
    sleep 1
    local status=0
    (umask 077 && trusting_clone "$source_dir" "${second[@]}" "$source_dir/scripts/deb" --orig) \
        >/dev/null 2>"$tmp/deb.log" || status=$?
    local orig
    orig=$(one_file "$tmp/orig-1/rallo_*.orig.tar.xz")
    if ((status != 0)); then
        cat "$tmp/deb.log" >&2
        fail "scripts/deb --orig, again (${second[*]})"
    else
        cmp -s "$orig" "$second_dir/$(basename "$orig")" ||
            fail "scripts/deb --orig gave another tarball the second time (${second[*]}, umask 077): $(diff <(tar -tvJf "$orig") <(tar -tvJf "$second_dir/$(basename "$orig")") | head -n 10)"
    fi

    # Two builds of it: one in its sources, one in a folder beside them, further down; the
    # second later, its files dated when they were unpacked, under another umask and time zone. Their installs into one prefix, each
    # staged in a DESTDIR of its own. Without the tests, which are not installed.
    mkdir -p "$tmp/one" "$tmp/two/further/down"
    tar -xJf "$orig" -C "$tmp/one"
    # The second as a tool that does not keep the files' times unpacks it.
    tar -xmJf "$orig" -C "$tmp/two/further/down"
    local one two
    one=$(one_file "$tmp/one/rallo-*")
    two=$(one_file "$tmp/two/further/down/rallo-*")
    if ! { cmake -S "$one" -B "$one/build" -DRALLO_BUILD_TESTS=OFF &&
        cmake --build "$one/build" -j4 &&
        DESTDIR=$tmp/tree-1 cmake --install "$one/build" --prefix /usr/local; } >"$tmp/one.log" 2>&1; then
        tail -n 30 "$tmp/one.log" >&2
        fail "the first build of the upstream tarball"
        return
    fi
    sleep 1
    if ! (umask 077 && export TZ=Pacific/Kiritimati &&
        cmake -S "$two" -B "$tmp/two/further/down/build" -DRALLO_BUILD_TESTS=OFF &&
        cmake --build "$tmp/two/further/down/build" -j4 &&
        DESTDIR=$tmp/tree-2 cmake --install "$tmp/two/further/down/build" --prefix /usr/local) \
        >"$tmp/two.log" 2>&1; then
        tail -n 30 "$tmp/two.log" >&2
        fail "the second build of the upstream tarball"
        return
    fi
    same_trees "$tmp/tree-1" "$tmp/tree-2"
}

case $mode in
menu) check_menu ;;
folders) check_folders ;;
reproducible) check_reproducible ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
