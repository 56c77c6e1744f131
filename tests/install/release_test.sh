#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT

# The release and the versions between releases:
#   release   scripts/release in a repository of these sources: its refusals, each in its own
#             words, the release it records and its tarball, the move to the next version, and
#             scripts/deb --orig of that release from a later tree and from other clones: the
#             same bytes, or a refusal that says why
#   versions  a development version N~dev, as CMake, Debian and AppStream order it: after the
#             release before it, before its own
# Usage: release_test.sh release|versions SOURCE_DIR
# Exits 77 (a skip) when a tool it needs is missing.
set -euo pipefail

mode=$1
source_dir=$2

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-release-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The release of a made-up version, 7.1.0, dated 2031-05-06, from a tree at 7.1.0~dev.
version=7.1.0
date=2031-05-06

check_release() {
    need git xz dpkg-parsechangelog cmp
    local repo=$tmp/repo
    sources_repository "$source_dir" "$repo"
    # Git as any user has it, whatever this one's configuration; the commits dated as given.
    export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
    export GIT_AUTHOR_NAME=Rallo GIT_AUTHOR_EMAIL=rallo@example.invalid
    export GIT_COMMITTER_NAME=Rallo GIT_COMMITTER_EMAIL=rallo@example.invalid
    export RALLO_DEB_DIR=$tmp/out
    commit_at() {
        git -C "$repo" add -A
        GIT_AUTHOR_DATE="@$1 +0000" GIT_COMMITTER_DATE="@$1 +0000" git -C "$repo" commit -q -m "$2"
    }
    commit_at 1900000000 "the sources"
    # The tree as it stands before the release: its version, NEWS.md's entry, the Debian
    # changelog's and the metainfo's, and the manual page's date.
    (cd "$repo" &&
        sed -i "s/^set(RALLO_VERSION .*)\$/set(RALLO_VERSION $version~dev)/" CMakeLists.txt &&
        awk -v heading="## $version (not released)" \
            '!done && /^## / { print heading; print ""; print "- A change."; print ""; done = 1 } { print }' \
            NEWS.md >NEWS.new && mv NEWS.new NEWS.md &&
        { printf 'rallo (%s~dev-1) UNRELEASED; urgency=medium\n\n  * A new version.\n\n' "$version"
          printf ' -- Rallo <rallo@example.invalid>  %s\n\n' "$(date -u -R -d @1900000000)"
          cat debian/changelog; } >changelog.new && mv changelog.new debian/changelog &&
        sed -i "s|^  <releases>\$|&\n    <release version=\"$version\" date=\"$date\"/>|" \
            data/org.rallo.Rallo.metainfo.xml &&
        sed -i "s/^\(\.TH [^ ]* [^ ]* \)[^ ]*/\1$date/" data/rallo.6)
    commit_at 1900086400 "$version on its way"
    local ready
    ready=$(git -C "$repo" rev-parse HEAD)

    # refuses LABEL EXPECTED COMMAND...: after COMMAND (run in the repository, and committed
    # unless uncommitted=1), scripts/release refuses with EXPECTED in its words, and leaves the
    # commits and the files as they were.
    refuses() {
        local label=$1 expected=$2 status=0
        shift 2
        (cd "$repo" && "$@")
        if [[ -z ${uncommitted:-} && -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
            commit_at 1900090000 "$label"
        fi
        local before
        before=$(git -C "$repo" rev-parse HEAD)
        (cd "$repo" && scripts/release --date "${release_date:-$date}") >"$tmp/release.out" \
            2>"$tmp/release.err" ||
            status=$?
        if ((status == 0)); then
            fail "$label: scripts/release made the release"
        elif ! grep -qF -- "$expected" "$tmp/release.err"; then
            fail "$label: scripts/release refused without saying \"$expected\": $(<"$tmp/release.err")"
        fi
        [[ $(git -C "$repo" rev-parse HEAD) == "$before" ]] || fail "$label: scripts/release committed"
        [[ -n ${uncommitted:-} ]] || git -C "$repo" diff --quiet ||
            fail "$label: scripts/release left changes: $(git -C "$repo" diff --stat)"
        [[ -z $(git -C "$repo" tag) ]] || fail "$label: scripts/release tagged $(git -C "$repo" tag)"
        git -C "$repo" reset -q --hard "$ready"
        git -C "$repo" clean -q -f
    }
    uncommitted=1 refuses "a file changed and not committed" "the tree has changes that are not committed" \
        sh -c 'echo "A line." >>README.md'
    uncommitted=1 refuses "a new file not committed" "the tree has changes that are not committed" \
        sh -c 'echo "A line." >notes.txt'
    refuses "NEWS.md without the version's entry" \
        "NEWS.md has no entry \"## $version (not released)\"" \
        sed -i "/^## $version (not released)\$/d" NEWS.md
    refuses "NEWS.md dating the version already" \
        "NEWS.md has no entry \"## $version (not released)\"" \
        sed -i "s/^## $version (not released)\$/## $version ($date)/" NEWS.md
    refuses "the Debian changelog at another version" \
        "debian/changelog's latest entry is 7.0.9~dev-1, not a revision of $version~dev" \
        sed -i "1s/$version~dev-1/7.0.9~dev-1/" debian/changelog
    refuses "the metainfo dating the release otherwise" \
        "the metainfo's <release version=\"$version\"> is dated 2031-05-05, not $date" \
        sed -i "s/<release version=\"$version\" date=\"$date\"/<release version=\"$version\" date=\"2031-05-05\"/" \
        data/org.rallo.Rallo.metainfo.xml
    refuses "the metainfo without the release" \
        "the metainfo (data/org.rallo.Rallo.metainfo.xml) has no <release version=\"$version\" date=...>" \
        sed -i "/<release version=\"$version\"/d" data/org.rallo.Rallo.metainfo.xml
    refuses "the manual page dated otherwise" \
        "the manual page (data/rallo.6) is dated 2031-05-05 on its .TH line, not $date" \
        sed -i "s/^\(\.TH [^ ]* [^ ]* \)[^ ]*/\12031-05-05/" data/rallo.6
    release_date=2031-13-40 refuses "a date that is none" "2031-13-40 is no date YYYY-MM-DD" true

    # The release: one commit, dated as the person who cuts it commits it.
    local stamp=1900172800
    GIT_AUTHOR_DATE="@$stamp +0000" GIT_COMMITTER_DATE="@$stamp +0000" \
        "$repo/scripts/release" --date "$date" >"$tmp/release.out" 2>"$tmp/release.err" ||
        { cat "$tmp/release.err" >&2; fail "scripts/release --date $date"; return; }
    [[ -z $(git -C "$repo" status --porcelain) ]] || fail "the release left changes: $(git -C "$repo" status --short)"
    [[ $(git -C "$repo" log -1 --format=%s) == "Release $version" ]] ||
        fail "the release's commit is \"$(git -C "$repo" log -1 --format=%s)\""
    [[ $(git -C "$repo" rev-list --count "$ready..HEAD") == 1 ]] || fail "the release is not one commit"
    local release
    release=$(git -C "$repo" rev-parse HEAD)
    grep -qx "set(RALLO_VERSION $version)" "$repo/CMakeLists.txt" || fail "CMakeLists.txt is not at $version"
    grep -qx "## $version ($date)" "$repo/NEWS.md" || fail "NEWS.md does not date $version $date"
    [[ $(cd "$repo" && dpkg-parsechangelog -SVersion) == "$version-1" &&
        $(cd "$repo" && dpkg-parsechangelog -SDistribution) == unstable ]] ||
        fail "debian/changelog's latest entry is not $version-1 for unstable: $(head -n 1 "$repo/debian/changelog")"
    [[ $(date -u -d "$(cd "$repo" && dpkg-parsechangelog -SDate)" +%F) == "$date" ]] ||
        fail "debian/changelog's latest entry is not dated $date: $(cd "$repo" && dpkg-parsechangelog -SDate)"
    [[ $(git -C "$repo" rev-parse "v$version^{commit}" 2>/dev/null) == "$release" ]] ||
        fail "the release is not tagged v$version"
    local orig=rallo_$version.orig.tar.xz
    [[ -s $tmp/out/$orig ]] || { fail "the release made no $orig"; return; }
    mv "$tmp/out/$orig" "$tmp/released.tar.xz"
    local dates
    dates=$(TZ=UTC tar -tvJf "$tmp/released.tar.xz" --full-time | awk '{ print $4 " " $5 }' | sort -u)
    [[ $dates == "$(TZ=UTC date -d "@$stamp" '+%Y-%m-%d %H:%M:%S')" ]] ||
        fail "the release's tarball is not dated by its commit: $(tr '\n' ' ' <<<"$dates")"
    tar -tJf "$tmp/released.tar.xz" >"$tmp/released.list"
    ! grep -q "^rallo-$version/debian/" "$tmp/released.list" || fail "the release's tarball holds debian/"
    if (cd "$repo" && scripts/release --date "$date") >/dev/null 2>"$tmp/release.err"; then
        fail "a version released already: scripts/release released it again"
    elif ! grep -qF "$version is released already" "$tmp/release.err"; then
        fail "a version released already: scripts/release refused without saying so: $(<"$tmp/release.err")"
    fi
    [[ $(git -C "$repo" rev-parse HEAD) == "$release" ]] || fail "a version released already: scripts/release committed"

    # Then the next version, and later work on it, in the upstream files and in NEWS.md.
    "$repo/scripts/release" --next 7.1.1 >/dev/null 2>"$tmp/next.err" ||
        { cat "$tmp/next.err" >&2; fail "scripts/release --next 7.1.1"; return; }
    grep -qx 'set(RALLO_VERSION 7.1.1~dev)' "$repo/CMakeLists.txt" || fail "CMakeLists.txt is not at 7.1.1~dev"
    grep -qx '## 7.1.1 (not released)' "$repo/NEWS.md" || fail "NEWS.md has no entry for 7.1.1"
    [[ $(cd "$repo" && dpkg-parsechangelog -SVersion) == 7.1.1~dev-1 &&
        $(cd "$repo" && dpkg-parsechangelog -SDistribution) == UNRELEASED ]] ||
        fail "debian/changelog's latest entry is not 7.1.1~dev-1, UNRELEASED: $(head -n 1 "$repo/debian/changelog")"
    echo "Later work." >>"$repo/README.md"
    sed -i 's/^- A change\.$/- A change, told better./' "$repo/NEWS.md"
    commit_at 1900259200 "later work"

    # orig_of LABEL DIR [ENV...]: scripts/deb --orig of the release, in the clone DIR, gives the
    # released bytes.
    orig_of() {
        local label=$1 dir=$2 out=$tmp/orig-$RANDOM
        shift 2
        if ! env "$@" RALLO_DEB_DIR="$out" "$dir/scripts/deb" --orig "$version" >/dev/null 2>"$tmp/deb.err"; then
            fail "$label: scripts/deb --orig $version: $(<"$tmp/deb.err")"
        elif ! cmp -s "$out/$orig" "$tmp/released.tar.xz"; then
            fail "$label: scripts/deb --orig $version made other bytes than the release's"
        fi
    }
    orig_of "a later tree" "$repo"
    git -C "$repo" tag -d "v$version" >/dev/null
    git clone -q --no-local "$repo" "$tmp/clone"
    local mask
    mask=$(umask)
    umask 077
    orig_of "a clone without tags, another umask, time zone and locale" "$tmp/clone" \
        TZ=Pacific/Kiritimati LC_ALL=C
    umask "$mask"

    # refuses_orig LABEL EXPECTED DIR VERSION: scripts/deb --orig VERSION refuses, in its words.
    refuses_orig() {
        local out=$tmp/refused
        if RALLO_DEB_DIR=$out "$3/scripts/deb" --orig "$4" >/dev/null 2>"$tmp/deb.err"; then
            fail "$1: scripts/deb --orig $4 made a tarball"
        elif ! grep -qF -- "$2" "$tmp/deb.err"; then
            fail "$1: scripts/deb --orig $4 refused without saying \"$2\": $(<"$tmp/deb.err")"
        fi
        [[ ! -e $out/rallo_$4.orig.tar.xz ]] || fail "$1: scripts/deb --orig $4 left a tarball"
    }
    git clone -q --depth 1 "file://$repo" "$tmp/shallow"
    refuses_orig "a shallow clone" "git fetch --unshallow" "$tmp/shallow" "$version"
    refuses_orig "a version never released" "NEWS.md gives 7.0.5 no release date" "$repo" 7.0.5
    refuses_orig "another development version" \
        "7.2.0~dev is not this tree's version, 7.1.1~dev, and no release" "$repo" 7.2.0~dev
    sed -i "s/^## $version ($date)\$/## $version (2031-05-07)/" "$repo/NEWS.md"
    commit_at 1900345600 "the release's date changed"
    refuses_orig "NEWS.md dating the release otherwise later" \
        "is not that release: CMakeLists.txt's version is 7.1.1~dev, not $version" "$repo" "$version"
}

# Each row: the release before, the development version, its release. The tree's own version
# is a row too.
check_versions() {
    need cmake dpkg appstreamcli
    local -a rows=("0.9.4 1.0.0~dev 1.0.0" "1.0.0 1.0.1~dev 1.0.1" "1.0.9 1.1.0~dev 1.1.0"
        "1.9.9 2.0.0~dev 2.0.0" "2.3.4 2.4.0~dev 2.4.0")
    local own
    own=$(sed -n 's/^set(RALLO_VERSION \([^ )]*\))$/\1/p' "$source_dir/CMakeLists.txt")
    [[ -n $own ]] || fail "CMakeLists.txt names no version"
    [[ $own != *~dev ]] || rows+=("0.0.0 $own ${own%"~dev"}")
    local row before dev release order
    cat >"$tmp/order.cmake" <<'EOF'
include("${source}/cmake/Version.cmake")
rallo_cmake_version(number "${dev}")
if(NOT number VERSION_LESS release OR NOT number VERSION_GREATER before)
  message("${number}")
endif()
EOF
    for row in "${rows[@]}"; do
        read -r before dev release <<<"$row"
        order=$(cmake -Dsource="$source_dir" -Ddev="$dev" -Drelease="$release" -Dbefore="$before" \
            -P "$tmp/order.cmake" 2>&1) || fail "CMake cannot read $dev: $order"
        [[ -z $order ]] || fail "CMake does not order $dev (as $order) between $before and $release"
        if ! dpkg --compare-versions "$dev" lt "$release" || ! dpkg --compare-versions "$dev" gt "$before"; then
            fail "Debian does not order $dev between $before and $release"
        fi
        dpkg --compare-versions "$dev-1" lt "$release-1" ||
            fail "Debian does not order the package $dev-1 before $release-1"
        [[ $(appstreamcli vercmp "$dev" "$release") == "$dev << $release" &&
            $(appstreamcli vercmp "$before" "$dev") == "$before << $dev" ]] ||
            fail "AppStream does not order $dev between $before and $release:" \
                "$(appstreamcli vercmp "$before" "$dev"); $(appstreamcli vercmp "$dev" "$release")"
    done
    echo "the tree is at $own; ${#rows[@]} development versions checked"
}

case $mode in
release) check_release ;;
versions) check_versions ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
