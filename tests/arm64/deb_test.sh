#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Checks the arm64 Debian package that package.build made: what it holds and for which machine,
# the program stripped with its debug symbols in rallo-dbgsym; then installs it with apt on this
# machine's arm64 multiarch and plays it in a window, through the emulator.
# Usage: deb_test.sh contents WORK_DIR READELF OBJDUMP       (READELF: the build's tools/readelf)
#        deb_test.sh installed WORK_DIR WINDOW_TESTS [EMULATOR...]
# Exits 77 (a skip) when the package cannot be installed here.
set -euo pipefail

mode=$1
work=$2
shift 2

# shellcheck source=tests/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-arm64-deb-XXXXXX")
as_root=()
installed=
# Removes what this script installed, also when it fails half way.
cleanup() {
    local status=$?
    if [[ -n $installed ]]; then
        if ! DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -q -o DPkg::Lock::Timeout=300 \
            purge -y rallo:arm64 >"$tmp/purge.log" 2>&1 || [[ -e /usr/lib/games/rallo/parvolo ]]; then
            cat "$tmp/purge.log" >&2
            echo "FAIL: could not remove rallo:arm64 again" >&2
            status=1
        fi
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

package() {
    local found
    mapfile -t found < <(compgen -G "$work/package/$1")
    [[ ${#found[@]} == 1 ]] ||
        { echo "FAIL: no single $1 in $work/package: run package.build first" >&2; exit 1; }
    echo "${found[0]}"
}

# readelf complains of the missing interpreter in a debug file, whose .interp is empty.
build_id() {
    "$readelf" -n "$1" 2>/dev/null | awk '/Build ID:/ { print $3 }'
}

check_contents() {
    readelf=$1
    objdump=$2
    local deb ddeb
    deb=$(package 'rallo_*_arm64.deb')
    ddeb=$(package 'rallo-dbgsym_*_arm64.ddeb')
    [[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || fail "$deb is not for arm64"
    [[ $(dpkg-deb -f "$ddeb" Architecture) == arm64 ]] || fail "$ddeb is not for arm64"
    [[ $(dpkg-deb -f "$ddeb" Package) == rallo-dbgsym ]] || fail "$ddeb is not rallo-dbgsym"

    # Every file, nothing else.
    local expected listing
    expected=$(printf './%s\n' usr/games/rallo usr/lib/games/rallo/parvolo \
        usr/share/applications/org.rallo.Rallo.desktop usr/share/doc/rallo/changelog.gz \
        usr/share/doc/rallo/copyright usr/share/games/rallo/assets/UbuntuMono-R.ttf \
        usr/share/icons/hicolor/scalable/apps/org.rallo.Rallo.svg usr/share/man/man6/rallo.6.gz \
        usr/share/metainfo/org.rallo.Rallo.metainfo.xml)
    listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
    [[ $listing == "$expected" ]] ||
        fail "the files of the package differ from the list: $(diff <(echo "$expected") <(echo "$listing"))"

    dpkg-deb -x "$deb" "$tmp/deb"
    dpkg-deb -x "$ddeb" "$tmp/ddeb"
    local program=$tmp/deb/usr/lib/games/rallo/parvolo sections id
    grep -qE 'Machine: +AArch64' <<<"$("$readelf" -h "$program")" || fail "parvolo is not an AArch64 program"
    sections=$("$readelf" -SW "$program")
    if grep -qE '\.(symtab|debug_[a-z]+) ' <<<"$sections"; then
        fail "parvolo is not stripped: $(grep -oE '\.(symtab|debug_[a-z]+) ' <<<"$sections" | tr -d '\n')"
    fi
    # -mbranch-protection=standard: return addresses signed, indirect branch targets marked.
    local code
    code=$("$objdump" -d --no-show-raw-insn "$program") || fail "$objdump cannot read parvolo"
    grep -qE $'\t(paciasp|hint\t#0x19)' <<<"$code" || fail "parvolo signs no return address"
    grep -qE $'\t(bti|hint\t#0x(22|24|26))' <<<"$code" || fail "parvolo marks no branch target"

    # Its symbols, under the build ID, in the dbgsym package only.
    id=$(build_id "$program")
    [[ -n $id ]] || fail "parvolo has no build ID"
    local debug_files
    debug_files=$(cd "$tmp/ddeb" && find . -type f | sort)
    [[ $debug_files == "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]] ||
        fail "rallo-dbgsym holds $debug_files, not the symbols of build ID $id"
    local debug=$tmp/ddeb/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    if [[ -f $debug ]]; then
        grep -q '\.debug_info ' <<<"$("$readelf" -SW "$debug" 2>/dev/null)" || fail "the debug file has no .debug_info"
        [[ $(build_id "$debug") == "$id" ]] || fail "the debug file's build ID is not parvolo's"
    fi
}

check_installed() {
    local window_tests=$1
    shift
    local emulator=("$@")
    if ((EUID != 0)); then
        sudo -n true 2>/dev/null || skip "installing with apt needs root or password-less sudo"
        as_root=(sudo -n)
    fi
    # One package name for every architecture: installing rallo:arm64 would replace another.
    local present
    present=$(dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' 'rallo:*' 2>/dev/null |
        awk '$2 == "installed" { print $1 }' || true)
    [[ -z $present ]] ||
        skip "$present is installed, and installing the arm64 package would replace it"
    local deb
    deb=$(package 'rallo_*_arm64.deb')

    # --no-remove: should another rallo arrive meanwhile, apt stops instead of replacing it.
    installed=1
    if ! DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -q -o DPkg::Lock::Timeout=300 \
        install -y --no-remove --no-install-recommends "$(realpath "$deb")" >"$tmp/apt.log" 2>&1; then
        cat "$tmp/apt.log" >&2
        echo "FAIL: apt could not install $deb" >&2
        exit 1
    fi
    [[ $(dpkg-query -W -f='${db:Status-Status}' rallo:arm64) == installed ]] ||
        fail "apt did not leave rallo:arm64 installed"
    dpkg -L rallo:arm64 | grep -qx /usr/lib/games/rallo/parvolo ||
        fail "the installed package has no /usr/lib/games/rallo/parvolo"

    # The installed program, started through the emulator in its data folder; the title,
    # the place and a clean end when the window is closed as a person does.
    local out status=0
    out=$(RALLO_GAME=/usr/lib/games/rallo/parvolo RALLO_GAME_DIR=/usr/share/games/rallo \
        "${emulator[@]}" "$window_tests" --gtest_filter=Window.OpensTitledAndCentredAndClosesLikeAPerson 2>&1) ||
        status=$?
    printf '%s\n' "$out"
    ((status == 0)) || fail "the window test of the installed game failed (status $status)"
    grep -qF '[  PASSED  ] 1 test.' <<<"$out" || fail "the window test did not run exactly once"
}

case $mode in
contents) check_contents "$@" ;;
installed) check_installed "$@" ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
