#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The Debian package on other Debian releases: a throwaway root per release made by mmdebstrap
# from Debian's own packages, the package installed in it with apt, and the game as installed
# there checked in a real window: under Xvfb by this build's window tests, and on unstable also
# natively under a headless weston, with no X server at all.
#
#   distro_test.sh root SUITE DIR                        make or refresh SUITE's cached root
#   distro_test.sh x11 SUITE DIR WINDOW_TESTS COURT_TESTS
#   distro_test.sh wayland SUITE DIR COURT_CHECK
#
# Roots are cached in RALLO_DISTRO_CACHE (default /var/cache/rallo/distro) with the package list
# they were made from, and made anew when that list changes or they are older than
# RALLO_DISTRO_MAX_AGE days (default 21). Each check runs on a copy-on-write overlay of the
# cached root, in a mount and PID namespace of its own: its mounts and processes end with it.
# The mirror comes from the host's apt sources unless RALLO_DISTRO_MIRROR names one.
# Exits 77 (a skip) when not root or a tool is missing.
set -euo pipefail

mode=${1:?usage: distro_test.sh root|x11|wayland ...}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

cache=${RALLO_DISTRO_CACHE:-/var/cache/rallo/distro}
max_age_days=${RALLO_DISTRO_MAX_AGE:-21}

# What the checks run inside each root; the package's own Depends come on top.
x11_packages=(xvfb xdotool x11-apps x11-utils libgl1-mesa-dri libx11-6)
wayland_packages=(weston)

die() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIP: $*" >&2
    exit 77
}
need() {
    ((EUID == 0)) || skip "the distro checks make chroots and mounts: run them as root"
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
}

packages_for() {
    case $1 in
    sid) echo "${x11_packages[@]}" "${wayland_packages[@]}" ;;
    *) echo "${x11_packages[@]}" ;;
    esac
}

mirror() {
    if [[ -n ${RALLO_DISTRO_MIRROR:-} ]]; then
        echo "$RALLO_DISTRO_MIRROR"
        return
    fi
    local uri
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' \
        /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    [[ -n $uri ]] || uri=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }' \
        /etc/apt/sources.list 2>/dev/null || true)
    echo "${uri:-http://deb.debian.org/debian}"
}

# The package that package.build made, in RALLO_PACKAGE_DIR.
deb_file() {
    local debs=("${RALLO_PACKAGE_DIR:?the package.build test names its folder}"/package/rallo_*.deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] ||
        die "no package in $RALLO_PACKAGE_DIR/package: run package.build first"
    echo "${debs[0]}"
}

# What a root is made from: when any of it changes, the cached root is made anew.
stamp_for() {
    local suite=$1 deb=$2
    printf 'suite %s\nmirror %s\npackages %s\ndepends %s\n' "$suite" "$(mirror)" \
        "$(packages_for "$suite")" "$(dpkg-deb -f "$deb" Depends)"
}

root_is_fresh() {
    local suite=$1 deb=$2
    [[ -d $cache/$suite/usr && -f $cache/$suite.stamp ]] &&
        [[ "$(<"$cache/$suite.stamp")" == "$(stamp_for "$suite" "$deb")" ]] &&
        [[ -z $(find "$cache/$suite.stamp" -mtime "+$max_age_days") ]]
}

# Removes a tree only when nothing is mounted in it, and never across into another filesystem.
remove_tree() {
    local tree=$1
    [[ -e $tree ]] || return 0
    local real
    real=$(realpath "$tree")
    if findmnt -rn -o TARGET | awk -v t="$real" '$0 == t || index($0, t "/") == 1 { found = 1 } END { exit !found }'; then
        die "$tree still has mounts in it; not removing it"
    fi
    rm -rf --one-file-system -- "$tree"
}

# Takes the suite's lock: exclusive to make a root, shared to use one.
lock_suite() {
    local suite=$1 how=$2
    mkdir -p "$cache"
    exec {lock_fd}>"$cache/$suite.lock"
    flock "$how" -w 1200 "$lock_fd" || die "the $suite root stayed locked for 20 minutes"
}

make_root() {
    local suite=$1 deb=$2 log
    local new=$cache/$suite.new
    local -a opts=(--variant=apt --include="$(packages_for "$suite" | tr ' ' ,)"
        --aptopt='Acquire::http::Timeout "30"' --aptopt='Acquire::Retries "2"')
    # Unstable's Release file on a frozen mirror is past its Valid-Until date.
    [[ $suite == sid ]] && opts+=(--aptopt='Acquire::Check-Valid-Until "false"')
    # The package's dependencies come with whatever they recommend, as a player's apt installs
    # them; the package itself is installed afresh by every check. "$1" is the root, expanded
    # by mmdebstrap's hook shell.
    local name
    name=$(basename "$deb")
    opts+=(--customize-hook="copy-in $deb /tmp"
        --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
-o APT::Install-Recommends=true /tmp/$name"
        --customize-hook="chroot \"\$1\" dpkg --purge rallo"
        --customize-hook="rm -f \"\$1/tmp/$name\"")

    remove_tree "$new"
    log=$(mktemp)
    echo "making the $suite root from $(mirror) (packages: $(packages_for "$suite"))" >&2
    local status=0
    timeout -k 10 900 mmdebstrap "${opts[@]}" "$suite" "$new" "$(mirror)" >"$log" 2>&1 || status=$?
    if ((status != 0)); then
        tail -n 40 "$log" >&2
        rm -f "$log"
        remove_tree "$new"
        ((status == 124)) && die "mmdebstrap $suite did not finish within 15 minutes"
        die "mmdebstrap $suite failed (status $status): is $(mirror) reachable?"
    fi
    rm -f "$log"
    remove_tree "$cache/$suite"
    mv "$new" "$cache/$suite"
    stamp_for "$suite" "$deb" >"$cache/$suite.stamp"
}

# Runs the rest of this script as "inside MODE ..." in a mount and PID namespace of its own, on
# an overlay of the suite's cached root; the scratch folder goes once the namespace has ended.
run_in_root() {
    local suite=$1
    shift
    local deb
    deb=$(deb_file)
    lock_suite "$suite" -s
    root_is_fresh "$suite" "$deb" || die "the $suite root is missing or stale: run distro.root.$suite first"
    scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/rallo-distro-XXXXXX")
    # Killing unshare kills the namespace's first process, and with it every process in it.
    namespace_pid=
    trap '[[ -z $namespace_pid ]] || { kill -KILL "$namespace_pid"; wait "$namespace_pid"; }
        remove_tree "$scratch"' EXIT
    trap 'exit 143' TERM INT HUP
    # In the background, so that a signal is acted on at once rather than when it ends.
    unshare --mount --propagation private --pid --fork --kill-child \
        bash "${BASH_SOURCE[0]}" inside "$scratch" "$cache/$suite" "$deb" "$@" &
    namespace_pid=$!
    local status=0
    wait "$namespace_pid" || status=$?
    namespace_pid=
    return "$status"
}

# --- inside the namespace ---------------------------------------------------------------------

root=
pids=()
mounts=()
mount_in() {
    mount "$@"
    mounts+=("${!#}")
}
# Ends what was started here by PID and undoes the mounts, newest first; the namespace would
# drop them anyway when it ends.
inside_cleanup() {
    local pid i
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[i]}" 2>/dev/null || true
    done
}

# A command in the root with a clean environment. An array, not a function: started in the
# background it must be the very process whose PID $! gives (chroot and env exec).
in_root=()
set_in_root() {
    in_root=(chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/games
        HOME=/root LANG=C.UTF-8 TMPDIR=/tmp DBUS_SESSION_BUS_ADDRESS=disabled:)
}

# The overlay, the kernel's file systems, and the given host paths at the same place inside.
setup_root() {
    local scratch=$1 lower=$2
    shift 2
    trap inside_cleanup EXIT
    trap 'exit 143' TERM INT HUP
    mount_in -t tmpfs -o mode=0755 rallo-distro "$scratch"
    mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
    root=$scratch/root
    set_in_root
    mount_in -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
    mount_in -t proc proc "$root/proc"
    mount_in -t sysfs sysfs "$root/sys"
    mount_in --bind /dev "$root/dev"
    mount_in --bind /dev/pts "$root/dev/pts"
    mount_in -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount_in -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    local path
    for path in "$@"; do
        mkdir -p "$root$path"
        mount_in --bind "$path" "$root$path"
        mount -o remount,bind,ro "$root$path"
    done
}

# Installs the package with apt, as a player would, and finds the game in what it installed.
install_game() {
    local deb=$1 listing
    timeout 300 chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        "$deb" >"$logs/apt.log" 2>&1 || {
        cat "$logs/apt.log" >&2
        die "apt-get install $(basename "$deb") failed"
    }
    listing=$("${in_root[@]}" dpkg -L rallo)
    local -a programs fonts
    mapfile -t programs < <(grep '/parvolo$' <<<"$listing")
    mapfile -t fonts < <(grep '/assets/UbuntuMono-R\.ttf$' <<<"$listing")
    ((${#programs[@]} == 1)) || die "the package holds ${#programs[@]} programs named parvolo"
    ((${#fonts[@]} == 1)) || die "the package holds ${#fonts[@]} copies of the font"
    [[ -x $root${programs[0]} ]] || die "${programs[0]} is not executable"
    game=${programs[0]}
    game_dir=$(dirname "$(dirname "${fonts[0]}")")
    echo "installed: $game, data in $game_dir"
}

inside_x11() {
    local deb=$1 window_tests=$2 court_tests=$3
    setup_root "$scratch" "$lower" "$(dirname "$deb")" "$(dirname "$window_tests")" \
        "$(dirname "$court_tests")"
    install_game "$deb"
    # A desktop session has a private runtime folder; without one, unstable's SDL (which looks
    # for a Wayland compositor first) lets libwayland-client complain on stderr.
    mkdir -m 0700 "$root/tmp/xdg-runtime"
    local tests failures=0
    for tests in "$window_tests" "$court_tests"; do
        echo "== $(basename "$tests") in $suite_name" >&2
        # The screenshot reader is checked against ImageMagick on the host; the root has none.
        timeout -k 5 240 chroot "$root" /usr/bin/env -i \
            PATH=/usr/local/bin:/usr/bin:/bin:/usr/games HOME=/root LANG=C.UTF-8 TMPDIR=/tmp \
            XDG_RUNTIME_DIR=/tmp/xdg-runtime RALLO_GAME="$game" RALLO_GAME_DIR="$game_dir" \
            "$tests" --gtest_filter=-*ScreenshotPixelsMatchImageMagick* || failures=$((failures + 1))
    done
    ((failures == 0)) || die "$failures window test program(s) failed against the installed game"
}

inside_wayland() {
    local deb=$1 court_check=$2
    setup_root "$scratch" "$lower" "$(dirname "$deb")"
    install_game "$deb"
    local socket=rallo-wayland runtime=/tmp/xdg-runtime
    mkdir -m 0700 "$root$runtime" "$root/tmp/shots"
    local -a session=(XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket")

    "${in_root[@]}" XDG_RUNTIME_DIR="$runtime" weston --backend=headless --renderer=pixman \
        --socket="$socket" --width=1024 --height=768 --debug \
        >"$logs/weston.out" 2>"$logs/weston.err" &
    local weston=$!
    pids+=("$weston")
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -S $root$runtime/$socket ]] && break
        kill -0 "$weston" 2>/dev/null || break
        sleep 0.1
    done
    [[ -S $root$runtime/$socket ]] || {
        cat "$logs/weston.err" >&2
        die "weston gave no socket"
    }

    # No DISPLAY: SDL must find the compositor by itself.
    "${in_root[@]}" "${session[@]}" /usr/bin/env -C "$game_dir" "$game" \
        >"$logs/game.out" 2>"$logs/game.err" &
    local game_pid=$!
    pids+=("$game_pid")

    # The court is judged in whole-desktop screenshots until one shows it right: one taken while
    # the ball crosses a paddle or the score box cannot.
    local verdict="" shot deadline=$((SECONDS + 20)) ok=0
    while ((SECONDS < deadline)); do
        kill -0 "$game_pid" 2>/dev/null || break
        rm -f "$root"/tmp/shots/*.png
        "${in_root[@]}" "${session[@]}" /usr/bin/env -C /tmp/shots timeout 10 weston-screenshooter \
            >"$logs/shooter.log" 2>&1 || true
        shot=$(find "$root/tmp/shots" -name '*.png' | head -n 1)
        if [[ -n $shot ]]; then
            /usr/bin/convert "$shot" -alpha off ppm:"$logs/shot.ppm"
            if verdict=$("$court_check" "$logs/shot.ppm" 2>&1); then
                ok=1
                cp "$shot" "$logs/court.png"
                break
            fi
        else
            verdict="weston-screenshooter gave no screenshot: $(cat "$logs/shooter.log")"
        fi
        sleep 0.3
    done
    local failures=0
    if ((ok)); then
        echo "wayland: $verdict"
    else
        echo "FAIL: no screenshot in 20 s showed the court: $verdict" >&2
        [[ -n ${shot:-} ]] && cp "$shot" "$logs/last.png"
        failures=$((failures + 1))
    fi

    if kill -0 "$game_pid" 2>/dev/null; then
        kill -TERM "$game_pid"
        for ((i = 0; i < 50; i++)); do
            kill -0 "$game_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    local status=0
    if kill -0 "$game_pid" 2>/dev/null; then
        echo "FAIL: the game still runs 5 s after SIGTERM" >&2
        failures=$((failures + 1))
    else
        wait "$game_pid" || status=$?
        ((status == 0)) || {
            echo "FAIL: the game ended with status $status" >&2
            failures=$((failures + 1))
        }
    fi
    [[ ! -s $logs/game.out ]] || {
        echo "FAIL: the game wrote to stdout: $(cat "$logs/game.out")" >&2
        failures=$((failures + 1))
    }
    # SDL, GTK (through libdecor) and Mesa speak on stderr in a seat-less, GPU-less session.
    if [[ -s $logs/game.err ]]; then
        echo "the game's stderr (SDL and the libraries under it):" >&2
        sed 's/^/  /' "$logs/game.err" >&2
    fi
    kill -TERM "$weston" 2>/dev/null || true
    wait "$weston" 2>/dev/null || true
    ((failures == 0)) || {
        sed 's/^/  weston: /' "$logs/weston.err" | tail -n 20 >&2
        die "$failures Wayland check(s) failed"
    }
}

# --- entry ------------------------------------------------------------------------------------

case $mode in
root)
    need mmdebstrap dpkg-deb flock timeout findmnt
    suite=$2 dir=$3
    deb=$(deb_file)
    lock_suite "$suite" -x
    if root_is_fresh "$suite" "$deb"; then
        echo "the cached $suite root is fresh: $cache/$suite"
    else
        start=$SECONDS
        make_root "$suite" "$deb"
        echo "made the $suite root in $((SECONDS - start)) s: $cache/$suite"
    fi
    ;;
x11)
    need unshare chroot flock timeout findmnt mount dpkg-deb
    suite=$2 dir=$3
    run_in_root "$suite" x11 "$suite" "$dir" "$4" "$5"
    ;;
wayland)
    need unshare chroot flock timeout findmnt mount dpkg-deb
    [[ -x /usr/bin/convert ]] || skip "ImageMagick's /usr/bin/convert is not installed"
    suite=$2 dir=$3
    run_in_root "$suite" wayland "$suite" "$dir" "$4"
    ;;
inside)
    scratch=$2 lower=$3 deb=$4 what=$5 suite_name=$6 dir=$7
    shift 7
    logs=$dir/$what-$suite_name
    rm -rf "$logs"
    mkdir -p "$logs"
    "inside_$what" "$deb" "$@"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
