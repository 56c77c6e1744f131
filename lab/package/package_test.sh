#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# The Debian packages, built and checked with Debian's own tools, each in a throwaway root:
#   source      the source package from these sources (scripts/deb -S)
#   roots       the checkers' roots, for lintian, buildflags and appstream
#   orig        Debian revisions of one upstream version share its upstream tarball
#   sbuild ARCH [SUITE]
#               the binary packages, built by sbuild in a clean Debian 12 root (riscv64:
#               Debian 13), or one of SUITE: amd64 and i386 natively, the others crossed
#   lintian BUILD...
#               the .changes of those builds (ARCH or ARCH-SUITE): the source and every
#               binary package, by Debian 12's lintian and unstable's
#   hardening   hardening-check on the packaged program, and its control-flow marking
#   buildflags BUILD...
#               blhc, Debian 12's and unstable's, on those builds' logs: every flag of
#               dpkg-buildflags in every compile and link; arm64's program marked for BTI and PAC
#   appstream   the packaged metainfo, by the appstreamcli of Debian 12, 13 and unstable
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

here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/support/checks.sh
source "$here/../../tests/support/checks.sh"
# The package's application ID: the build's default (debian/rules gives no other).
app_id=$(rallo_default_app_id)
# shellcheck source=lab/roots.sh
source "$here/../roots.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

the_dsc() { one_file "$work/source/rallo_*.dsc" package.source; }
the_deb() { one_file "$work/$1/rallo_*_$1.deb" "package.sbuild.$1"; }
# The one file that GLOB matches in the folder of the build NAME (ARCH, or ARCH-SUITE): build_file
# NAME GLOB. A missing one names the test that makes it.
build_file() { one_file "$work/$1/$2" "package.sbuild.${1/-/.}"; }
# Of the builds named, those whose folder has the file GLOB (ARCH in it standing for the build's
# architecture), in found_builds, with the files in found_files; each one missing is a failure.
builds_having() {
    local glob=$1 name file
    shift
    found_builds=() found_files=()
    for name in "$@"; do
        if file=$(build_file "$name" "${glob//ARCH/${name%%-*}}"); then
            found_builds+=("$name")
            found_files+=("$file")
        else
            failures=$((failures + 1))
        fi
    done
}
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
    RALLO_DEB_DIR=$work/source trusting_clone "$source_dir" "$source_dir/scripts/deb" -S -d \
        >/dev/null 2>"$tmp/log" ||
        { cat "$tmp/log" >&2; fail "scripts/deb -S"; return; }
    echo "made $(the_dsc)"
    check_first_upload "$source_dir/debian"
}

# What a sponsor reads first: the oldest changelog entry is the initial release of the first
# revision, and the project's copyright years run from its first commit to its latest.
check_first_upload() {
    local debian=$1 oldest version
    oldest=$(awk '/^rallo \(/ { entry = "" } { entry = entry $0 "\n" } END { printf "%s", entry }' \
        "$debian/changelog")
    version=$(sed -n '1s/^rallo (\([^)]*\)).*/\1/p' <<<"$oldest")
    [[ $version == *-1 ]] || fail "the oldest changelog entry is $version, not a first revision"
    grep -qx '  \* Initial release\.' <<<"$oldest" ||
        fail "the oldest changelog entry does not say \"Initial release.\": $oldest"
    local first last years
    if first=$(trusting_clone "$source_dir" git -C "$source_dir" log --reverse --format=%ad \
        --date=format:%Y 2>/dev/null | sed -n 1p) && [[ -n $first ]]; then
        last=$(trusting_clone "$source_dir" git -C "$source_dir" log -1 --format=%ad --date=format:%Y)
        years=$first
        [[ $last == "$first" ]] || years=$first-$last
        awk '/^Files: \*$/ { getline; print; exit }' "$debian/copyright" |
            grep -qx "Copyright: $years The Rallo developers" ||
            fail "debian/copyright does not give the project's years $years (its commits'): $(grep -m1 '^Copyright:' "$debian/copyright")"
    else
        echo "no git history in $source_dir: the copyright years are not checked"
    fi
}

# Debian revisions of one upstream version share its upstream tarball, byte for byte: one with a
# new changelog entry only, and one that changes an upstream file through debian/patches. Once
# the tarball exists, a change outside debian/patches is refused. In a clone of these sources
# whose commits are dated apart.
check_orig() {
    need dpkg-buildpackage dpkg-source dpkg-parsechangelog git xz patch cmp
    local repo=$tmp/repo upstream maintainer
    sources_repository "$source_dir" "$repo"
    local -a git=(git -C "$repo" -c user.name=Rallo -c user.email=rallo@example.invalid
        -c commit.gpgsign=false)
    commit_at() {
        "${git[@]}" add -A
        GIT_AUTHOR_DATE="@$1 +0000" GIT_COMMITTER_DATE="@$1 +0000" "${git[@]}" commit -q -m "$2"
    }
    source_package() {
        RALLO_DEB_DIR=$1 "$repo/scripts/deb" -S -d >/dev/null 2>"$tmp/deb.log"
    }
    upstream=$(cd "$repo" && dpkg-parsechangelog -SVersion)
    upstream=${upstream%-*}
    maintainer=$(cd "$repo" && dpkg-parsechangelog -SMaintainer)
    local orig=rallo_$upstream.orig.tar.xz first=1700000000

    commit_at "$first" "the upstream release"
    source_package "$tmp/rev1" || { cat "$tmp/deb.log" >&2; fail "scripts/deb -S"; return; }
    local dates
    dates=$(TZ=UTC tar -tvJf "$tmp/rev1/$orig" --full-time | awk '{ print $4 " " $5 }' | sort -u)
    [[ $dates == "$(TZ=UTC date -d "@$first" '+%Y-%m-%d %H:%M:%S')" ]] ||
        fail "the upstream tarball is not dated by the version's commit: $(tr '\n' ' ' <<<"$dates")"

    # A new revision with nothing but its changelog entry, committed a day later.
    { printf 'rallo (%s-2) unstable; urgency=medium\n\n  * A new Debian revision.\n\n' "$upstream"
      printf ' -- %s  %s\n\n' "$maintainer" "$(date -R -u -d "@$((first + 86400))")"
      cat "$repo/debian/changelog"; } >"$tmp/changelog"
    mv "$tmp/changelog" "$repo/debian/changelog"
    commit_at $((first + 86400)) "a new Debian revision"
    # A later revision is made beside the tarball of the first, as an uploader keeps it; the one
    # it makes anew must have the same bytes, or scripts/deb refuses it.
    later_revision() {
        mkdir -p "$1"
        cp "$tmp/rev1/$orig" "$1/"
        source_package "$1"
    }
    later_revision "$tmp/rev2" || { cat "$tmp/deb.log" >&2; fail "scripts/deb -S of -2"; return; }
    cmp -s "$tmp/rev1/$orig" "$tmp/rev2/$orig" ||
        fail "a changelog entry alone changes the upstream tarball"

    # An upstream change through debian/patches, applied in the tree as a patches-applied branch
    # keeps it.
    echo "A line that the Debian revision adds." >>"$repo/README.md"
    mkdir -p "$repo/debian/patches"
    "${git[@]}" diff -- README.md >"$repo/debian/patches/readme.patch"
    echo readme.patch >"$repo/debian/patches/series"
    commit_at $((first + 2 * 86400)) "README.md through debian/patches"
    later_revision "$tmp/rev2p" || { cat "$tmp/deb.log" >&2; fail "scripts/deb -S with a patch"; return; }
    cmp -s "$tmp/rev1/$orig" "$tmp/rev2p/$orig" ||
        fail "a change through debian/patches changes the upstream tarball"
    dpkg-source --no-check -x "$tmp/rev2p/rallo_$upstream-2.dsc" "$tmp/unpacked" >/dev/null 2>&1 ||
        fail "dpkg-source -x of the patched revision"
    cmp -s "$tmp/unpacked/README.md" "$repo/README.md" ||
        fail "the unpacked source does not have the patched README.md"

    # A change outside debian/patches, where the tarball already exists.
    echo "A line that no patch holds." >>"$repo/CONTRIBUTING.md"
    if later_revision "$tmp/rev2u"; then
        fail "scripts/deb took an upstream change outside debian/patches"
    else
        grep -q 'debian/patches' "$tmp/deb.log" ||
            fail "scripts/deb refused without naming debian/patches: $(<"$tmp/deb.log")"
    fi
    cmp -s "$tmp/rev1/$orig" "$tmp/rev2u/$orig" || fail "scripts/deb replaced the upstream tarball"

    # The same change in a fresh folder: with no tarball of an earlier revision to compare with,
    # a later revision cannot tell an upstream change from none, and must not make the tarball
    # anew. It names the file it needs.
    mkdir -p "$tmp/rev2f"
    if source_package "$tmp/rev2f"; then
        fail "scripts/deb made revision 2 without the upstream tarball of revision 1"
    else
        grep -qF "$tmp/rev2f/$orig" "$tmp/deb.log" ||
            fail "scripts/deb refused without naming where the upstream tarball goes: $(<"$tmp/deb.log")"
    fi
    [[ -z $(find "$tmp/rev2f" -name 'rallo_*') ]] ||
        fail "scripts/deb left packages in the fresh folder: $(find "$tmp/rev2f" -name 'rallo_*' -printf '%f ')"
    echo "three revisions of $upstream share one upstream tarball of $(stat -c %s "$tmp/rev1/$orig") bytes"
}

check_sbuild() {
    need_throwaway_roots sbuild
    local tarball dsc out root_suite=${suite:-$(rallo_arch_suite "$arch")}
    out=$work/$(build_name)
    dsc=$(the_dsc)
    rm -rf "$out"
    mkdir -p "$out"
    # A Debian 12 root gives the shlibs Depends what Debian 12 has, an unstable root what an
    # upload gets on the buildds; the changelog names unstable either way. i386 builds natively
    # in a root of its own; the other architectures are crossed in the amd64 root and get the
    # cross and nocheck profiles.
    local -a options=(--chroot-mode=unshare --dist=unstable --no-run-lintian --no-run-piuparts
        --no-run-autopkgtest --build-dir="$out" --nolog)
    local -a environment=()
    # The build-time tests run in the unstable build alone, with the compiler and flags that an
    # upload gets. The Debian 12 builds leave them out (nocheck), for compiling them was most of
    # their cost, and others run the same tests with the same compiler: on amd64 the lab's own
    # build, on i386 arch.root.i386 in an i386 root, which also plays this very package. They
    # change no byte of the packages.
    if [[ -z $suite && ($arch == amd64 || $arch == i386) ]]; then
        options+=(--profiles=nocheck)
        environment=(DEB_BUILD_OPTIONS=nocheck)
    fi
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
    local shared=
    if ! (cd "$out" && env "${environment[@]}" sbuild "${options[@]}" "$dsc") >"$tmp/sbuild.log" 2>&1; then
        # Build-time tests that this tree's build fails too are the tree's tests' to report: they
        # are named, and the packages built again without them for the checks that read them.
        # A test that fails in this build alone, or any other end, fails the build's check.
        local -a failed=() only=()
        mapfile -t failed < <(failed_in_log "$tmp/sbuild.log")
        if ((${#failed[@]} > 0)) && [[ -n ${RALLO_TREE_BUILD:-} ]]; then
            mapfile -t only < <(failing_here_alone "$RALLO_TREE_BUILD" "$tmp/tree-tests" "${failed[@]}")
        fi
        if ((${#failed[@]} == 0 || ${#only[@]} > 0)) || [[ -z ${RALLO_TREE_BUILD:-} ]]; then
            # The build-time tests that failed, if that was it, then how the build ended.
            sed -n '/tests passed, .* tests failed/,/^Errors while running CTest/p' "$tmp/sbuild.log" >&2
            tail -n 60 "$tmp/sbuild.log" >&2
            ((${#only[@]} == 0)) || echo "failed in this build and not in $RALLO_TREE_BUILD: ${only[*]}" >&2
            fail "sbuild $arch in $root_suite"
            return
        fi
        shared=${failed[*]}
        echo "the build-time tests fail what this tree's build fails: $shared; building again without them"
        rm -rf "$out"
        mkdir -p "$out"
        if ! (cd "$out" && env "${environment[@]}" DEB_BUILD_OPTIONS=nocheck sbuild "${options[@]}" \
            --profiles=nocheck "$dsc") >"$tmp/sbuild.log" 2>&1; then
            tail -n 60 "$tmp/sbuild.log" >&2
            fail "sbuild $arch in $root_suite, without its build-time tests (nocheck)"
            return
        fi
    fi
    # The build's status and its two costs: installing the Build-Depends, and the build itself.
    grep -E '^(Status|Install-Time|Build-Time|Build Architecture|Host Architecture):' "$tmp/sbuild.log" || true
    # The build-time tests' summary, where the build ran them.
    grep -E 'tests passed|tests failed' "$tmp/sbuild.log" || true
    # The log stays with the packages: blhc reads the flags that each compile and link got.
    cp "$tmp/sbuild.log" "$out/sbuild.log"
    ls "$out"
    # The i386 program computes in SSE2: apt must refuse it on a processor without.
    if [[ $arch == i386 ]]; then
        local depends
        depends=$(dpkg-deb -f "$(the_deb i386)" Depends)
        tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep -qx sse2-support ||
            fail "the i386 package does not depend on sse2-support: $depends"
    fi
    [[ -z $shared || $failures -ne 0 ]] ||
        skip "the build-time tests fail what this tree's build fails, and pass the rest: $shared (the packages are built without them)"
}

# Every build's .changes, by Debian 12's lintian and by unstable's (where the upload goes), each in
# a root of its own: no error and no warning from either but those named below with their reason. Every tag shown, overridden ones too, is there
# for the reader, and each override says why in debian/*lintian-overrides.
check_lintian() {
    need_throwaway_roots dcmd
    local name
    local -a found_builds found_files
    # Each argument names a build's folder: ARCH, or ARCH-SUITE.
    builds_having 'rallo_*_ARCH.changes' "$@"
    local -a builds=("${found_builds[@]}") changes=("${found_files[@]}")
    ((${#changes[@]} > 0)) || return 0
    # Its tags never set its exit status (--fail-on none): they are judged below, and a status
    # is a run-time error.
    local -a options=(--pedantic --display-info --display-experimental --show-overrides
        --fail-on none)
    # Policy 4.7.3 leaves out a source Priority that is the default, optional. dpkg from 1.22 on
    # (Debian 13, unstable's build machines) then gives the binary packages that default; Debian
    # 12's gives them none, and lintian warns. That warning is taken only from such a build.
    local -a built=()
    local dpkg_version deb buildinfo
    for name in "${builds[@]}"; do
        buildinfo=$(build_file "$name" "rallo_*_${name%%-*}.buildinfo") ||
            { failures=$((failures + 1)); continue; }
        dpkg_version=$(sed -n 's/^ dpkg (= \(.*\)),\?$/\1/p' "$buildinfo")
        [[ -n $dpkg_version ]] || { fail "the .buildinfo of $name names no dpkg"; continue; }
        if dpkg --compare-versions "$dpkg_version" ge 1.22~; then
            # Its .deb has the name of the Debian 12 build's of its architecture, whose warning
            # is taken below: this one must not need it.
            deb=$(build_file "$name" "rallo_*_${name%%-*}.deb") ||
                { failures=$((failures + 1)); continue; }
            [[ $(dpkg-deb -f "$deb" Priority) == optional ]] ||
                fail "the $name build (dpkg $dpkg_version) gives its package no Priority: optional"
        else
            built+=("^W: rallo: recommended-field rallo_[^ ]+_${name%%-*}\\.deb Priority\$")
        fi
    done
    # A development version's packages (N~dev, between releases) are UNRELEASED, as Debian
    # marks what is not to be uploaded: lintian's error says so of each .changes. A release's are
    # for unstable, and must not need it.
    # sbuild's .changes names the root's suite, unstable, which lintian compares with the
    # changelog's latest entry once there is an earlier one (a release) below it.
    if [[ $(cd "$source_dir" && dpkg-parsechangelog -SDistribution) == UNRELEASED ]]; then
        built+=('^E: rallo( changes)?: unreleased-changes( |$)'
            '^W: rallo: changelog-distribution-does-not-match-changes-file unreleased != unstable ')
    fi
    # Debian 12's lintian predates the Policy that the package follows for unstable: it calls
    # Standards-Version 4.7.4 newer than its 4.6.2, still wants the source's Priority, which
    # Policy 4.7.3 made redundant, and does not know the tag of the appstream override. Those
    # three lines alone are taken from it; unstable's lintian below judges them.
    local -a old=('^W: rallo source: newer-standards-version 4\.7\.4 \(current is 4\.6\.2\)$'
        '^W: rallo source: recommended-field \(in section for source\) Priority \[debian/control:[0-9]+\]$'
        '^E: rallo: alien-tag appstream-metadata-validation-failed \[usr/share/lintian/overrides/rallo:[0-9]+\]$')
    # Each in its release's root, whatever this machine's own release. Debian 12's lintian
    # leaves files of its ELF cache (mldbm-elf-*) behind in its temporary folder: the root's.
    local suite root i
    local -a inside
    for suite in bookworm sid; do
        root=$tmp/$suite
        unpack_tools_root "$suite" "$root"
        # Each build in a folder of its own: two builds of one architecture share file names.
        inside=()
        for i in "${!changes[@]}"; do
            mkdir -p "$root/tmp/changes/${builds[i]}"
            dcmd cp "${changes[i]}" "$root/tmp/changes/${builds[i]}/"
            inside+=("/tmp/changes/${builds[i]}/$(basename "${changes[i]}")")
        done
        name="$(release_name "$suite")'s lintian $(chroot "$root" lintian --version | awk '{ print $2 }')"
        if [[ $suite == bookworm ]]; then
            judge_lintian "$name" "${old[@]}" "${built[@]}" -- \
                chroot "$root" env TMPDIR=/tmp lintian "${options[@]}" "${inside[@]}"
        else
            judge_lintian "$name" "${built[@]}" -- \
                chroot "$root" env TMPDIR=/tmp lintian "${options[@]}" "${inside[@]}"
        fi
    done

    # The override of appstream-metadata-validation-failed stands for the missing homepage alone
    # (package.appstream judges the metainfo in each release).
    local issues others
    root=$tmp/sid
    dpkg-deb -x "$(one_file "$work/${builds[0]}/rallo_*_${builds[0]%%-*}.deb")" "$root/tmp/deb"
    issues=$(chroot "$root" appstreamcli validate --no-net \
        "/tmp/deb/usr/share/metainfo/$app_id.metainfo.xml" 2>&1 | grep -E '^[EWIP]: ' || true)
    echo "unstable's appstreamcli: ${issues:-no issues}"
    others=$(grep -E '^[EW]: ' <<<"$issues" | grep -v ': url-homepage-missing$' || true)
    [[ -z $others ]] || fail "unstable's appstreamcli finds more than the missing homepage: $others"
    grep -q ': url-homepage-missing' <<<"$issues" ||
        fail "the metainfo no longer lacks a homepage: its lintian override must go"
}

# The checkers of a release that judge the packages, lintian, appstream and blhc, unpacked from
# a root of their own, so that Debian 12's are Debian 12's on any machine: unpack_tools_root SUITE
# DIR.
unpack_tools_root() {
    local tarball
    tarball=$(tools_tarball "$1")
    mkdir -p "$2"
    tar -x -C "$2" -f "$tarball"
}
# That root's tarball, made if need be: tools_tarball SUITE.
tools_tarball() {
    rallo_root_tarball "$(rallo_cache_dir)/rallo/tools-$1-amd64.tar" "$1" apt "" \
        lintian,appstream,blhc
}
# Debian 13's appstreamcli, in a root of its own (Debian 13 judges only the metainfo): its
# tarball, made if need be.
appstream_tarball() {
    rallo_root_tarball "$(rallo_cache_dir)/rallo/appstream-trixie-amd64.tar" trixie apt "" \
        appstream
}

# The checkers' roots, made by a test of their own that runs beside the builds: lintian,
# buildflags and appstream, which wait for the builds, then find them made and wait for no
# other check's mmdebstrap.
check_roots() {
    need_throwaway_roots
    tools_tarball bookworm
    tools_tarball sid
    appstream_tarball
}

# What the checks call a release: release_name SUITE.
release_name() {
    case $1 in
    bookworm) echo "Debian 12" ;;
    sid) echo unstable ;;
    *) echo "$1" ;;
    esac
}

# Every compile and link of each build, as its log shows them, by blhc --all: Debian 12's and
# unstable's (which knows -fcf-protection and -mbranch-protection=standard), each in its root. The
# program of an arm64 build in unstable, whose C start files carry the mark too, is marked for
# branch-target identification and pointer authentication.
check_buildflags() {
    need_throwaway_roots readelf dpkg-deb
    local name out root12=$tmp/bookworm root=$tmp/sid
    local -a found_builds found_files
    builds_having sbuild.log "$@"
    local -a names=("${found_builds[@]}") logs=("${found_files[@]}")
    ((${#logs[@]} > 0)) || return 0
    unpack_tools_root bookworm "$root12"
    unpack_tools_root sid "$root"
    mkdir -p "$root12/tmp/logs" "$root/tmp/logs"
    local i old_version version
    old_version=$(chroot "$root12" blhc --version | awk '{ print $2; exit }')
    version=$(chroot "$root" blhc --version | awk '{ print $2; exit }')
    local jobs before
    for i in "${!names[@]}"; do
        name=${names[i]}
        before=$failures
        # blhc looks for a compile's command among the lines after cmake's "Building CXX object"
        # line, as many as twice the build's parallel jobs, which it reads from a line that
        # starts DEB_BUILD_OPTIONS=; sbuild writes that variable indented and quoted, so blhc
        # would look 10 lines ahead and take a busy -j15 build for a silent one. It is told the
        # jobs that the build itself ran with.
        jobs=$(grep -m1 -oE '^[[:space:]]*DEB_BUILD_OPTIONS=.*parallel=[0-9]+' "${logs[i]}" |
            grep -oE '[0-9]+$' || true)
        { [[ -z $jobs ]] || echo "DEB_BUILD_OPTIONS=parallel=$jobs"; cat "${logs[i]}"; } \
            >"$root/tmp/logs/$name.log"
        cp "$root/tmp/logs/$name.log" "$root12/tmp/logs/"
        out=$(chroot "$root12" blhc --all --arch="${name%%-*}" "/tmp/logs/$name.log" 2>&1) ||
            fail "Debian 12's blhc $old_version finds flags missing in the $name build: $out"
        out=$(chroot "$root" blhc --all --arch="${name%%-*}" "/tmp/logs/$name.log" 2>&1) ||
            fail "unstable's blhc $version finds flags missing in the $name build: $out"
        # blhc passes a log in which it finds no compile at all.
        grep -q -- '-D_FORTIFY_SOURCE=3 ' "${logs[i]}" ||
            fail "the $name build's log shows no compile with -D_FORTIFY_SOURCE=3"
        # Said only of a build whose checks above all passed.
        ((failures > before)) ||
            echo "$name: blhc (Debian 12's $old_version, unstable's $version) finds every flag"
        if [[ $name == arm64-unstable ]]; then
            local deb marks
            deb=$(build_file "$name" "rallo_*_arm64.deb") ||
                { failures=$((failures + 1)); continue; }
            dpkg-deb -x "$deb" "$tmp/$name"
            marks=$(readelf -n "$tmp/$name/usr/lib/games/rallo/parvolo" 2>/dev/null |
                grep -o 'AArch64 feature:.*' || true)
            [[ $marks == *BTI* && $marks == *PAC* ]] ||
                fail "the arm64 program in unstable is not marked for BTI and PAC: ${marks:-no mark}"
            echo "$name: $marks"
        fi
    done
}

# The packaged metainfo, as appstreamcli validates it in each release the package is for. It
# lacks a homepage (which the lintian override stands for); Debian 12's AppStream 0.16 reads the
# <developer> of AppStream 1.0 as an unknown tag (the metainfo says why it has that form alone).
# Anything else, info included, fails.
check_appstream() {
    need_throwaway_roots dpkg-deb
    local deb file=usr/share/metainfo/$app_id.metainfo.xml
    deb=$(the_deb amd64)
    dpkg-deb -x "$deb" "$tmp/deb"
    local suite tarball root name expected
    for suite in bookworm trixie sid; do
        root=$tmp/$suite
        if [[ $suite == trixie ]]; then
            tarball=$(appstream_tarball)
            mkdir -p "$root"
            tar -x -C "$root" -f "$tarball"
        else
            unpack_tools_root "$suite" "$root"
        fi
        cp "$tmp/deb/$file" "$root/tmp/"
        name="$suite's" expected='W: [^ ]+ url-homepage-missing'
        [[ $suite != bookworm ]] || name="Debian 12's" expected='I: [^ ]+ unknown-tag developer'
        judge_appstream "$name" "$expected" -- \
            chroot "$root" appstreamcli validate --no-net "/tmp/$(basename "$file")"
    done
}

# judge_appstream NAME PATTERN -- COMMAND...: the one issue that the release gives, and nothing
# else: no error, warning or info.
judge_appstream() {
    local name=$1 expected=$2 out version issues others
    shift 3
    out=$("$@" 2>&1) || true
    # The command less its last three words (validate --no-net FILE) is appstreamcli's own.
    version=$("${@:1:$(($# - 3))}" --version 2>/dev/null | awk '{ print $NF; exit }')
    issues=$(grep -E '^[EWIP]: ' <<<"$out" || true)
    echo "$name appstreamcli $version: $(tr '\n' ';' <<<"$issues")"
    others=$(grep -E '^[EWI]: ' <<<"$issues" | grep -vE "^$expected\$" || true)
    [[ -z $others ]] || fail "$name appstreamcli finds more than \"$expected\": $others"
    grep -qE "^$expected\$" <<<"$issues" ||
        fail "$name appstreamcli no longer says \"$expected\": the reason for it goes too"
}

# The tags below E: and W: that lintian may give this package, each for its reason; any other
# fails the check until it is fixed or its reason is written here.
declare -A lintian_reasons=(
    # No public home, releases or bug tracker exist yet (debian/README.source: what an
    # uploader adds).
    [debian-watch-file-is-missing]="no releases are published to watch"
    [upstream-metadata-file-is-missing]="there is no public repository or bug tracker yet for DEP-12 to name"
    [no-homepage-field]="there is no public homepage yet"
    # The package builds on Debian 12 too, whose debhelper has no stable compat 14 and whose
    # dpkg still defaults Rules-Requires-Root to binary-targets.
    [package-uses-old-debhelper-compat-version]="Debian 12's debhelper stops at compat 13"
    [redundant-rules-requires-root-no-field]="Debian 12's dpkg needs it said"
    # Debian's games layout: the program is private to its launcher, /usr/games/rallo.
    [executable-in-usr-lib]="the program in /usr/lib/games/rallo is started by the launcher"
    # Between releases the changelog's latest entry is the development version's, UNRELEASED.
    [unreleased-changes]="a development version, between releases, is not for upload"
    [unreleased-changelog-distribution]="a development version, between releases, is not for upload"
    # Overridden, with its reason in debian/rallo.lintian-overrides.
    [appstream-metadata-validation-failed]="overridden: no homepage for the metainfo yet"
)

# judge_lintian NAME [PATTERN...] -- COMMAND...: shows what lintian says; fails on any E: or W:
# line but those that match one of the patterns, and on any other tag without its reason above.
judge_lintian() {
    local name=$1 out faults pattern tag
    local -a accepted=()
    shift
    while [[ $1 != -- ]]; do
        accepted+=("$1")
        shift
    done
    shift
    local status=0
    out=$("$@" 2>&1) || status=$?
    out=$(grep -v '^running with root privileges' <<<"$out" || true)
    echo "$name:"
    [[ -z $out ]] || printf '%s\n' "$out" | sed 's/^/  /'
    faults=$(grep -E '^(E|W): ' <<<"$out" || true)
    for pattern in "${accepted[@]}"; do
        faults=$(grep -vE "$pattern" <<<"$faults" || true)
    done
    ((status == 0)) || fail "$name could not check the packages (status $status)"
    [[ -z $faults ]] || fail "$name reports errors or warnings: $faults"
    # An override's reason is the comment right above it: a file's header must stay apart.
    ! grep -qE '^N: .*SPDX-' <<<"$out" ||
        fail "$name reads a file's SPDX header as the reason of an override"
    while read -r tag; do
        [[ -n ${lintian_reasons[$tag]:-} ]] || fail "$name gives $tag, which has no reason here"
    done < <(sed -nE 's/^[IPXO]: rallo( source)?: ([^ ]+).*/\2/p' <<<"$out" | sort -u)
}

check_hardening() {
    need hardening-check dpkg-deb readelf objdump file cc
    local deb program report help
    deb=$(the_deb amd64)
    dpkg-deb -x "$deb" "$tmp/root"
    program=$tmp/root/usr/lib/games/rallo/parvolo
    [[ -f $program ]] || { echo "FAIL: the package has no /usr/lib/games/rallo/parvolo" >&2; exit 1; }
    # The program is not marked for control-flow enforcement (below), so hardening-check cannot
    # see -fcf-protection; Debian 12's readelf also exits 1 on the game's dlopen note, after
    # which hardening-check reads no notes at all (debian/README.source).
    local -a skips=(--nocfprotection)
    # Debian 13's hardening-check also looks for arm64's branch protection in a program of any
    # architecture: this one is amd64's (package.buildflags checks the arm64 program's marks).
    help=$(hardening-check --help 2>&1 || true)
    [[ $help != *--nobranchprotection* ]] || skips+=(--nobranchprotection)
    report=$(hardening-check "${skips[@]}" "$program" 2>&1) || true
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
    # Debian 12's readelf gives the note's type by number, Debian 13's by name.
    grep -qE 'FDO.*(0x407c0c0a|FDO_DLOPEN_METADATA)' <<<"$notes" || fail "readelf shows no dlopen note"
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
    local program=$1 debug=$2 report unmarked count
    report=$( (readelf -sW "$debug" 2>/dev/null; echo '--- code'; objdump -d --no-show-raw-insn "$program") |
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
            END {
                for (a in wanted) {
                    count++
                    if (first[a] !~ /^endbr64/) print wanted[a] " (" first[a] ")"
                }
                print "=count " count + 0
            }')
    count=$(sed -n 's/^=count //p' <<<"$report")
    unmarked=$(grep -v '^=count ' <<<"$report" || true)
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
        "Traceback (most recent call last)" "No stack traceback available" "rallo: no display" \
        "rallo: cannot tell where the launcher" \
        "Bus error" "XIO: fatal IO error"; do
        grep -qF -- "$report" <<<"$text" || fail "the manual page does not explain \"$report\""
    done
    # What else a report can mean: a font that is there but unreadable or corrupt, a SIGSEGV of
    # SDL's own, Mesa's shader cache on a full disk.
    local cause
    for cause in "unreadable, or not a font" "SIGSEGV can also come from SDL itself" \
        "shader cache under ~/.cache" "because that disk is full"; do
        grep -qF -- "$cause" <<<"$text" || fail "the manual page does not say \"$cause\""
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
    # num_cpus pins a build with taskset to CPUs that reprotest numbers from 0 to nproc-1: this
    # run's own only when it was given every CPU. The taskset it finds first takes those numbers
    # as places in the run's own CPU list, and the build, once pinned, notes the CPUs it has.
    local -a own=()
    mapfile -t own < <(cpu_members "$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)")
    mkdir -p "$tmp/bin"
    cat >"$tmp/bin/taskset" <<SHIM
#!/bin/bash
set -euo pipefail
[[ \$# -gt 3 && \$1 == -a && \$2 == -c ]] || exec /usr/bin/taskset "\$@"
own=(${own[*]})
cpus=()
for place in \${3//,/ }; do
    ((place < \${#own[@]})) || { echo "taskset: CPU \$place of \${#own[@]}" >&2; exit 1; }
    cpus+=("\${own[place]}")
done
list=\$(IFS=,; echo "\${cpus[*]}")
exec /usr/bin/taskset -a -c "\$list" /bin/sh -c \\
    'sed -n "s/^Cpus_allowed_list:[[:space:]]*//p" /proc/self/status >>"\$0"; exec "\$@"' \\
    "$tmp/pinned" "\${@:4}"
SHIM
    chmod +x "$tmp/bin/taskset"
    # Every variation but user_group, which needs a spare user account for the second build:
    # making one would change this machine. Both builds leave out the build-time tests
    # (nocheck), which package.sbuild.amd64.unstable runs on this source:
    # they change no byte of the packages, whose building is what varies here, and compiling
    # them was most of the cost.
    if ! (cd "$tmp" && PATH=$tmp/bin:$PATH reprotest --vary=-user_group --store-dir="$tmp/store" \
        --auto-preset-expr='_.str_replace.build_command("dpkg-buildpackage", "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -Pnocheck")' \
        "$(basename "$dsc")" -- null) >"$tmp/reprotest.log" 2>&1; then
        grep -vE '^(/usr/bin/|cd |\[ *[0-9]+%\]|[0-9]+: |[0-9]+/[0-9]+ Test|      Start)' \
            "$tmp/reprotest.log" | tail -n 80 >&2
        fail "reprotest: the two builds differ"
        return
    fi
    grep -E '^INFO:reprotest.build:|^INFO:reprotest:build "|^No differences|Reproduction' \
        "$tmp/reprotest.log" | cut -c1-160 | sort -u
    [[ -s $tmp/pinned ]] || { fail "no build was pinned to CPUs of this run's own (${own[*]})"; return; }
    local list cpu
    while read -r list; do
        for cpu in $(cpu_members "$list"); do
            [[ " ${own[*]} " == *" $cpu "* ]] ||
                fail "a build ran on CPUs $list, outside this run's own (${own[*]})"
        done
        echo "a build ran on CPUs $list, of this run's ${own[*]}"
    done <"$tmp/pinned"
}

# The CPUs of a list as the kernel writes it (0-3,8), one a line.
cpu_members() {
    local range
    for range in ${1//,/ }; do
        if [[ $range == *-* ]]; then
            seq "${range%-*}" "${range#*-}"
        else
            echo "$range"
        fi
    done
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
roots) check_roots ;;
orig) check_orig ;;
sbuild) check_sbuild ;;
lintian) check_lintian "${@:4}" ;;
hardening) check_hardening ;;
buildflags) check_buildflags "${@:4}" ;;
appstream) check_appstream ;;
man) check_man ;;
piuparts) check_piuparts ;;
reprotest) check_reprotest ;;
old-libc) check_old_libc ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
