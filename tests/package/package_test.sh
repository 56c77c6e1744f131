#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The Debian packages, built and checked with Debian's own tools, each in a throwaway root:
#   source      the source package from these sources (scripts/deb -S)
#   sbuild ARCH [SUITE]
#               the binary packages, built by sbuild in a clean Debian 12 root (riscv64:
#               Debian 13), or one of SUITE: amd64 and i386 natively, the others crossed
#   lintian BUILD...
#               the .changes of those builds (ARCH or ARCH-SUITE): the source and every
#               binary package
#   hardening   hardening-check on the packaged program, and its control-flow marking
#   man         the manual page, as man formats it
#   piuparts    install, remove and purge in a clean Debian 12 root leave nothing behind
#   reprotest   every variation reprotest makes gives the same bytes
#   old-libc    on a system whose C library is older, apt refuses the package
# Usage: package_test.sh MODE SOURCE_DIR WORK_DIR [ARCH [SUITE]]
# Exits 77 (a skip) when a tool it needs is missing or, for the roots, when not root.
set -euo pipefail

mode=$1
source_dir=$2
work=$3
arch=${4:-amd64}
# A build in another suite than the architecture's own has its packages apart.
suite=${5:-}
own_suite=bookworm
# Debian 13 is the first release with riscv64.
[[ $arch != riscv64 ]] || own_suite=trixie

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"
# shellcheck source=tests/support/roots.sh
source "$here/../support/roots.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

the_dsc() { one_file "$work/source/rallo_*.dsc" package.source; }
the_deb() { one_file "$work/$1/rallo_*_$1.deb" "package.sbuild.$1"; }
# Where a build's packages go: WORK_DIR/ARCH, or WORK_DIR/ARCH-SUITE when a suite is named.
build_name() {
    echo "$arch${suite:+-$suite}"
}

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
    local tarball dsc out root_suite=${suite:-$own_suite}
    out=$work/$(build_name)
    dsc=$(the_dsc)
    rm -rf "$out"
    mkdir -p "$out"
    # A Debian 12 root gives the shlibs Depends what Debian 12 has, an unstable root what an
    # upload gets on the buildds; the changelog names unstable either way. i386 builds natively
    # in a root of its own, running the build-time tests; the other architectures are crossed
    # in the amd64 root and get the cross and nocheck profiles.
    local -a options=(--chroot-mode=unshare --dist=unstable --no-run-lintian --no-run-piuparts
        --no-run-autopkgtest --build-dir="$out" --nolog)
    case $arch in
    amd64)
        tarball=$(rallo_sbuild_tarball "$root_suite")
        options+=(--source)
        ;;
    i386)
        tarball=$(rallo_sbuild_tarball "$root_suite" i386)
        options+=(--arch=i386)
        ;;
    *)
        tarball=$(rallo_sbuild_tarball "$root_suite")
        options+=(--host="$arch")
        # A cross build resolves its Build-Depends with apt's external solver, which Debian 12's
        # sbuild copies from this machine into a root without one; in a later release's root,
        # whose apt is newer, that copy cannot run: such a root gets its own.
        [[ $root_suite == bookworm ]] ||
            options+=(--chroot-setup-commands='apt-get -q update && apt-get -q -y install apt-utils')
        ;;
    esac
    options+=(--chroot="$tarball")
    # No network in the build: sbuild's unshare mode gives the build no interface but lo.
    if ! (cd "$out" && sbuild "${options[@]}" "$dsc") >"$tmp/sbuild.log" 2>&1; then
        # The build-time tests that failed, if that was it, then how the build ended.
        sed -n '/tests passed, .* tests failed/,/^Errors while running CTest/p' "$tmp/sbuild.log" >&2
        tail -n 60 "$tmp/sbuild.log" >&2
        fail "sbuild $arch in $root_suite"
        return
    fi
    grep -E '^(Status|Build-Time|Build Architecture|Host Architecture):' "$tmp/sbuild.log" || true
    # The build-time tests' summary, where the build ran them, and whether SDL's config header
    # needed a folder of its own.
    grep -E 'tests passed|tests failed|^-- SDL: ' "$tmp/sbuild.log" || true
    ls "$out"
}

check_lintian() {
    need lintian
    local changes=() name found out status=0
    # Each argument names a build's folder: ARCH, or ARCH-SUITE.
    for name in "$@"; do
        if found=$(one_file "$work/$name/rallo_*_${name%%-*}.changes" "package.sbuild.$name"); then
            changes+=("$found")
        else
            failures=$((failures + 1))
        fi
    done
    ((${#changes[@]} > 0)) || return 0
    out=$(lintian --pedantic --display-info --display-experimental "${changes[@]}" 2>&1 |
        grep -v '^running with root privileges' || true)
    [[ -z $out ]] || printf '%s\n' "$out"
    grep -qE '^(E|W): ' <<<"$out" && status=1
    ((status == 0)) || fail "lintian reports errors or warnings"
}

check_hardening() {
    need hardening-check dpkg-deb readelf objdump file cc
    local deb program report
    deb=$(the_deb amd64)
    dpkg-deb -x "$deb" "$tmp/root"
    program=$tmp/root/usr/lib/games/rallo/parvolo
    [[ -f $program ]] || { echo "FAIL: the package has no /usr/lib/games/rallo/parvolo" >&2; exit 1; }
    # The program is not marked for control-flow enforcement (below), so hardening-check cannot
    # see -fcf-protection; Debian 12's readelf also exits 1 on the game's dlopen note, after
    # which hardening-check reads no notes at all (debian/README.source).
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
    grep -q 'FDO.*0x407c0c0a' <<<"$notes" || fail "readelf shows no dlopen note"
    file "$program" | grep -q ', stripped' || fail "the packaged program is not stripped"
    # Its symbols are in the automatic dbgsym package, under the program's build ID.
    local id ddeb debug
    id=$(awk '/Build ID:/ { print $3 }' <<<"$notes")
    ddeb=$(one_file "$work/amd64/rallo-dbgsym_*_amd64.deb" package.sbuild.amd64)
    dpkg-deb -x "$ddeb" "$tmp/dbgsym"
    debug=$tmp/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -f $debug ]] || { fail "rallo-dbgsym holds no symbols for build ID $id"; return; }
    check_branch_targets "$program" "$debug"
    check_cet_mark "$program"
}

# -fcf-protection: every function of the game that code elsewhere may call, by its address
# too, starts with endbr64. Functions local to a file and only called directly need none, and
# the C start files' (_start, _init, _fini) are not the game's.
check_branch_targets() {
    local program=$1 debug=$2 unmarked count
    count=$(readelf -sW "$debug" 2>/dev/null |
        awk '$4 == "FUNC" && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" && $3 > 0' | wc -l)
    unmarked=$( (readelf -sW "$debug" 2>/dev/null; echo '--- code'; objdump -d --no-show-raw-insn "$program") |
        awk -F'\t' '
            /^--- code$/ { code = 1; next }
            !code {
                split($0, f, " +")
                if (f[5] == "FUNC" && (f[6] == "GLOBAL" || f[6] == "WEAK") && f[8] != "UND" &&
                    f[4] > 0 && f[9] !~ /^(_start|_init|_fini)$/)
                    { address = f[3]; sub(/^0+/, "", address); wanted[address] = f[9] }
                next
            }
            /^ *[0-9a-f]+:\t/ { address = $1; sub(/^ */, "", address); sub(/:$/, "", address)
                if (address in wanted) { first[address] = $2 } }
            END { for (a in wanted) if (first[a] !~ /^endbr64/) print wanted[a] " (" first[a] ")" }')
    ((count >= 20)) || fail "the debug symbols name only $count global functions"
    if [[ -n $unmarked ]]; then
        fail "functions that do not start with endbr64: $(c++filt <<<"$unmarked" | tr '\n' ';')"
    else
        echo "all $count global functions of the game start with endbr64"
    fi
}

# Whether the program is marked IBT or SHSTK is the linker's choice, from every object it links:
# the mark must be the one this toolchain gives a program compiled alike with no -z option to
# force it (none on Debian 12 and 13, whose C start files carry no such note).
check_cet_mark() {
    local program=$1 mark reference
    mark=$(readelf -n "$program" 2>/dev/null | grep -o 'x86 feature:.*' || true)
    printf 'int main(void) { return 0; }\n' >"$tmp/reference.c"
    cc -fcf-protection -O2 "$tmp/reference.c" -o "$tmp/reference" ||
        { fail "cc cannot build a reference program"; return; }
    reference=$(readelf -n "$tmp/reference" 2>/dev/null | grep -o 'x86 feature:.*' || true)
    if [[ $mark != "$reference" ]]; then
        fail "the program is marked \"${mark:-nothing}\", the linker alone gives \"${reference:-nothing}\""
    else
        echo "control-flow marking: ${mark:-none}, as the linker chooses"
    fi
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
lintian) check_lintian "${@:4}" ;;
hardening) check_hardening ;;
man) check_man ;;
piuparts) check_piuparts ;;
reprotest) check_reprotest ;;
old-libc) check_old_libc ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
