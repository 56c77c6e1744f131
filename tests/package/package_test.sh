#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The Debian packages, built and checked with Debian's own tools, each in a throwaway root:
#   source      the source package from these sources (scripts/deb -S)
#   sbuild ARCH the binary packages, built by sbuild in a clean Debian 12 root (arm64: crossed)
#   lintian     the .changes of both builds: the source and every binary package
#   hardening   hardening-check on the packaged program, and its control-flow marking
#   man         the manual page, as man formats it
#   piuparts    install, remove and purge in a clean Debian 12 root leave nothing behind
#   reprotest   every variation reprotest makes gives the same bytes
#   old-libc    on a system whose C library is older, apt refuses the package
# Usage: package_test.sh MODE SOURCE_DIR WORK_DIR [ARCH]
# Exits 77 (a skip) when a tool it needs is missing or, for the roots, when not root.
set -euo pipefail

mode=$1
source_dir=$2
work=$3
arch=${4:-amd64}

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"
# shellcheck source=tests/support/roots.sh
source "$here/../support/roots.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

the_dsc() { one_file "$work/source/rallo_*.dsc" package.source; }
the_deb() { one_file "$work/$1/rallo_*_$1.deb" "package.sbuild.$1"; }

# sbuild and the root checks make their roots in user namespaces.
need_throwaway_roots() {
    need_roots "the throwaway roots are made" "$@"
}

check_source() {
    need dpkg-buildpackage dpkg-source git xz
    rm -rf "$work/source"
    RALLO_DEB_DIR=$work/source "$source_dir/scripts/deb" -S -d >/dev/null 2>"$tmp/log" ||
        { cat "$tmp/log" >&2; fail "scripts/deb -S"; return; }
    echo "made $(the_dsc)"
}

check_sbuild() {
    need_throwaway_roots sbuild
    local tarball dsc out=$work/$arch
    tarball=$(rallo_sbuild_tarball bookworm)
    dsc=$(the_dsc)
    rm -rf "$out"
    mkdir -p "$out"
    # The build root is Debian 12, so the shlibs Depends name what Debian 12 has; the changelog
    # names unstable, as an upload would. A cross build gets the cross and nocheck profiles.
    local -a options=(--chroot-mode=unshare --chroot="$tarball" --dist=unstable
        --no-run-lintian --no-run-piuparts --no-run-autopkgtest --build-dir="$out" --nolog)
    if [[ $arch == amd64 ]]; then
        options+=(--source)
    else
        options+=(--host="$arch")
    fi
    # No network in the build: sbuild's unshare mode gives the build no interface but lo.
    if ! (cd "$out" && sbuild "${options[@]}" "$dsc") >"$tmp/sbuild.log" 2>&1; then
        tail -n 60 "$tmp/sbuild.log" >&2
        fail "sbuild $arch"
        return
    fi
    grep -E '^(Status|Build-Time|Build Architecture|Host Architecture):' "$tmp/sbuild.log" || true
    ls "$out"
}

check_lintian() {
    need lintian
    local changes out status=0
    mapfile -t changes < <(compgen -G "$work/amd64/rallo_*_amd64.changes"
        compgen -G "$work/arm64/rallo_*_arm64.changes")
    ((${#changes[@]} == 2)) ||
        { fail "no .changes of both package.sbuild.amd64 and package.sbuild.arm64 in $work"; return; }
    out=$(lintian --pedantic --display-info --display-experimental "${changes[@]}" 2>&1 |
        grep -v '^running with root privileges' || true)
    [[ -z $out ]] || printf '%s\n' "$out"
    grep -qE '^(E|W): ' <<<"$out" && status=1
    ((status == 0)) || fail "lintian reports errors or warnings"
}

check_hardening() {
    need hardening-check dpkg-deb readelf file
    local deb program report
    deb=$(the_deb amd64)
    dpkg-deb -x "$deb" "$tmp/root"
    program=$tmp/root/usr/lib/games/rallo/parvolo
    [[ -f $program ]] || { echo "FAIL: the package has no /usr/lib/games/rallo/parvolo" >&2; exit 1; }
    # Debian 12's readelf exits 1 on the game's dlopen note, and hardening-check then reads no
    # notes at all: the control-flow marking is read below instead (debian/README.source).
    report=$(hardening-check --nocfprotection "$program" 2>&1) || true
    printf '%s\n' "$report"
    if grep -E ': no\b' <<<"$report" | grep -qv '(ignored)$'; then
        fail "hardening-check finds protection missing"
    fi
    local line
    for line in "Position Independent Executable: yes" "Stack protected: yes" \
        "Fortify Source functions: yes" "Read-only relocations: yes" "Immediate binding: yes"; do
        grep -qF "$line" <<<"$report" || fail "hardening-check does not report \"$line\""
    done
    local notes
    notes=$(readelf -n "$program" 2>/dev/null || true)
    grep -qE 'x86 feature: IBT, SHSTK' <<<"$notes" ||
        fail "the program is not marked for indirect-branch tracking and shadow stacks"
    grep -q 'FDO.*0x407c0c0a' <<<"$notes" || fail "readelf shows no dlopen note"
    file "$program" | grep -q ', stripped' || fail "the packaged program is not stripped"
    # Its symbols are in the automatic dbgsym package, under the program's build ID.
    local id ddeb
    id=$(awk '/Build ID:/ { print $3 }' <<<"$notes")
    ddeb=$(one_file "$work/amd64/rallo-dbgsym_*_amd64.deb" package.sbuild.amd64)
    grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" <<<"$(dpkg-deb -c "$ddeb")" ||
        fail "rallo-dbgsym holds no symbols for build ID $id"
}

check_man() {
    need man dpkg-deb
    local deb page
    deb=$(the_deb amd64)
    dpkg-deb -x "$deb" "$tmp/root"
    page=$tmp/root/usr/share/man/man6/rallo.6.gz
    [[ -f $page ]] || { echo "FAIL: the package has no usr/share/man/man6/rallo.6.gz" >&2; exit 1; }
    gzip -t "$page" || fail "rallo.6.gz is not gzip data"
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$tmp/page.txt") || fail "man failed"
    [[ -z $warnings ]] || fail "man --warnings: $warnings"
    local section
    for section in NAME SYNOPSIS DESCRIPTION CONTROLS FILES ENVIRONMENT "EXIT STATUS" DIAGNOSTICS; do
        grep -qx "$section" "$tmp/page.txt" || fail "the manual page has no $section section"
    done
    # Every report's first words, as the game prints them, wherever the lines break.
    local text report
    text=$(tr -s ' \n' '  ' <"$tmp/page.txt")
    for report in "could not load: libSDL2(|-2.0).so(|.0)" "could not import:" \
        "SDL2 initialization failed, SDL error" "window could not be created, SDL error" \
        "renderer could not be created, SDL error" "SDL_TTF initialization failed, SDL error" \
        "font could not be created, SDL error" "out of memory" \
        "Traceback (most recent call last)" "No stack traceback available"; do
        grep -qF -- "$report" <<<"$text" || fail "the manual page does not explain \"$report\""
    done
}

check_piuparts() {
    need_throwaway_roots piuparts
    local tarball deb
    tarball=$(rallo_root_tarball "$(rallo_cache_dir)/piuparts/bookworm-amd64.tar.gz" \
        bookworm minbase)
    deb=$(the_deb amd64)
    if ! piuparts --no-upgrade-test --distribution=bookworm --mirror="$rallo_mirror" \
        --basetgz="$tarball" --tmpdir="$tmp" "$deb" >"$tmp/piuparts.log" 2>&1; then
        grep -E 'FAIL|ERROR' "$tmp/piuparts.log" | head -n 40 >&2
        fail "piuparts"
        return
    fi
    grep -E 'PASS:' "$tmp/piuparts.log"
}

check_reprotest() {
    need reprotest dpkg-buildpackage disorderfs faketime
    local dsc
    dsc=$(the_dsc)
    cp "$(dirname "$dsc")"/rallo_* "$tmp/"
    # Every variation but user_group, which needs a spare user account for the second build:
    # making one would change this machine.
    if ! (cd "$tmp" && reprotest --vary=-user_group --store-dir="$tmp/store" \
        "$(basename "$dsc")" -- null) >"$tmp/reprotest.log" 2>&1; then
        grep -vE '^(/usr/bin/|cd |\[ *[0-9]+%\]|[0-9]+: |[0-9]+/[0-9]+ Test|      Start)' \
            "$tmp/reprotest.log" | tail -n 80 >&2
        fail "reprotest: the two builds differ"
        return
    fi
    grep -E '^INFO:reprotest.build:|^INFO:reprotest:build "|^No differences|Reproduction' \
        "$tmp/reprotest.log" | cut -c1-160 | sort -u
}

check_old_libc() {
    need_throwaway_roots
    local deb
    deb=$(the_deb amd64)
    # Debian 11's C library is 2.31, older than the 2.34 the package was built against. The
    # root lives only as long as mmdebstrap runs: its output is /dev/null.
    cat >"$tmp/try.sh" <<TRY
apt-get install -y /tmp/$(basename "$deb") >/tmp/apt.log 2>&1; echo \$? >/tmp/apt.status
dpkg-query -W -f='\${db:Status-Abbrev}' rallo >/tmp/rallo.status 2>/dev/null || true
TRY
    # shellcheck disable=SC2016 # "$1" is the root, for mmdebstrap's hook shell to expand
    local -a options=(--variant=apt --aptopt='Acquire::Check-Valid-Until "false"'
        --customize-hook="copy-in $deb $tmp/try.sh /tmp"
        --customize-hook='chroot "$1" sh /tmp/try.sh'
        --customize-hook="copy-out /tmp/apt.log /tmp/apt.status /tmp/rallo.status $tmp")
    timeout -k 10 900 mmdebstrap "${options[@]}" bullseye /dev/null "$rallo_mirror" \
        >"$tmp/mmdebstrap.log" 2>&1 ||
        { tail -n 30 "$tmp/mmdebstrap.log" >&2; fail "mmdebstrap bullseye"; return; }
    cat "$tmp/apt.log"
    [[ $(<"$tmp/apt.status") != 0 ]] || fail "apt installed the package on Debian 11"
    grep -qE 'Depends: libc6 \(>= 2\.3[4-9]\) but 2\.31' "$tmp/apt.log" ||
        fail "apt does not name the unmet libc6 dependency"
    [[ ! -s $tmp/rallo.status ]] || fail "dpkg knows rallo afterwards: $(<"$tmp/rallo.status")"
}

case $mode in
source) check_source ;;
sbuild) check_sbuild ;;
lintian) check_lintian ;;
hardening) check_hardening ;;
man) check_man ;;
piuparts) check_piuparts ;;
reprotest) check_reprotest ;;
old-libc) check_old_libc ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
