#!/usr/bin/env bash
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
#
# Checks the Debian packages that package.sbuild.ARCH made: what they hold and for which
# machine, the Depends, the program stripped with its debug symbols in rallo-dbgsym.
# Usage: deb_test.sh contents DEB_DIR ARCH READELF OBJDUMP      (binutils that read ARCH)
set -euo pipefail

mode=$1
debs=$2
arch=$3
shift 3

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/checks.sh"
# The package's application ID: the build's default (debian/rules gives no other).
app_id=$(rallo_default_app_id)

# readelf's names for each architecture's machine; s390x alone is big-endian.
declare -A machines=([amd64]='Advanced Micro Devices X86-64' [i386]='Intel 80386' [arm64]=AArch64
    [armhf]=ARM [armel]=ARM [s390x]='IBM S/390' [ppc64el]=PowerPC64 [riscv64]=RISC-V)
font=/usr/share/games/rallo/assets/UbuntuMono-R.ttf
font_target=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rallo-deb-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT HUP

package() {
    one_file "$debs/$1" "package.sbuild.$arch"
}

# binutils 2.40's readelf reads the game's dlopen note as malformed and exits 1 after printing
# everything else: its output is judged, not its status. A debug file's empty .interp also
# makes it complain.
elf() {
    "$readelf" "$@" 2>/dev/null || true
}
build_id() {
    elf -n "$1" | awk '/Build ID:/ { print $3 }'
}

# Every file and link a package holds, one a line; a link as "PATH -> TARGET", the target
# resolved to an absolute path.
entries() {
    local tree=$1 path target
    (cd "$tree" && find . ! -type d -printf '%P\n' | sort) | while read -r path; do
        if [[ -L $tree/$path ]]; then
            target=$(readlink "$tree/$path")
            [[ $target == /* ]] || target=$(realpath -m "/$(dirname "$path")/$target")
            echo "$path -> $target"
        else
            echo "$path"
        fi
    done
}

check_contents() {
    readelf=$1
    objdump=$2
    need dpkg-deb realpath "$readelf" "$objdump"
    local deb dbgsym version
    deb=$(package "rallo_*_$arch.deb")
    dbgsym=$(package "rallo-dbgsym_*_$arch.deb")
    [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$deb is not for $arch"
    [[ $(dpkg-deb -f "$dbgsym" Architecture) == "$arch" ]] || fail "$dbgsym is not for $arch"
    [[ $(dpkg-deb -f "$dbgsym" Package) == rallo-dbgsym ]] || fail "$dbgsym is not rallo-dbgsym"
    version=$(dpkg-deb -f "$deb" Version)
    [[ $(dpkg-deb -f "$dbgsym" Depends) == "rallo (= $version)" ]] ||
        fail "rallo-dbgsym does not depend on this very rallo: $(dpkg-deb -f "$dbgsym" Depends)"

    # The game opens SDL2, SDL2_ttf, the OpenGL libraries of SDL's renderer and its font at run
    # time: the package must bring them. Then the C and C++ libraries at the versions it was
    # built against, as dpkg-shlibdeps finds them.
    # libgcc-s1's symbols date from when GCC first had them on each architecture; riscv64 is
    # built in Debian 13, whose libstdc++6 is newer.
    # The i386 program computes in SSE2, which sse2-support makes apt require of the processor.
    local -A libgcc_versions=([i386]=4.2 [armhf]=3.5 [armel]=3.5) libstdcxx_versions=([riscv64]=13)
    local depends dependency
    local -a own=()
    [[ $arch != i386 ]] || own=(sse2-support)
    depends=$(dpkg-deb -f "$deb" Depends)
    for dependency in 'fonts-dejavu-mono | fonts-dejavu-core' libegl1 libgl1 libsdl2-2.0-0 \
        libsdl2-ttf-2.0-0 'libc6 (>= 2.34)' "libstdc++6 (>= ${libstdcxx_versions[$arch]:-11})" \
        "libgcc-s1 (>= ${libgcc_versions[$arch]:-3.0})" "${own[@]}"; do
        tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep -qxF "$dependency" ||
            fail "rallo does not depend on $dependency: $depends"
    done

    # Every file, nothing else; the font is Debian's. Upstream's changelog, NEWS.md, is
    # changelog.gz, and the packaging's changelog.Debian.gz.
    local expected listing
    expected=$(printf '%s\n' usr/games/rallo usr/lib/games/rallo/parvolo \
        "usr/share/applications/$app_id.desktop" usr/share/doc/rallo/changelog.gz \
        usr/share/doc/rallo/changelog.Debian.gz \
        usr/share/doc/rallo/copyright "${font#/} -> $font_target" \
        "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
        usr/share/lintian/overrides/rallo usr/share/man/man6/rallo.6.gz \
        "usr/share/metainfo/$app_id.metainfo.xml" | sort)
    dpkg-deb -x "$deb" "$tmp/deb"
    dpkg-deb -x "$dbgsym" "$tmp/dbgsym"
    listing=$(entries "$tmp/deb")
    [[ $listing == "$expected" ]] ||
        fail "the files of the package differ from the list: $(diff <(echo "$expected") <(echo "$listing"))"
    local news
    news=$(dirname "${BASH_SOURCE[0]}")/../../NEWS.md
    gzip -dc "$tmp/deb/usr/share/doc/rallo/changelog.gz" | cmp -s - "$news" ||
        fail "the package's upstream changelog, usr/share/doc/rallo/changelog.gz, is not NEWS.md"

    # The font's licence asks for its copyright and trademark notices; the DejaVu changes'
    # public-domain note belongs with them.
    local notices notice
    notices=$(awk '/^Files: assets\/DejaVuSansMono\.ttf$/ { font = 1; next }
        font && /^Copyright:/ { held = 1; sub(/^Copyright: */, ""); print; next }
        font && held && /^ / { print; next }
        font && held { exit }' "$tmp/deb/usr/share/doc/rallo/copyright" | tr -s ' \n' '  ')
    for notice in 'Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved.' \
        'Bitstream Vera is a trademark of Bitstream, Inc.' 'DejaVu changes are in public domain.'; do
        grep -qF "$notice" <<<"$notices" || fail "the font's Copyright: in the copyright file lacks \"$notice\""
    done

    # The menu starts the launcher by its path: a session's PATH may lack /usr/games.
    grep -qx 'Exec=/usr/games/rallo' "$tmp/deb/usr/share/applications/$app_id.desktop" ||
        fail "the menu entry does not start /usr/games/rallo"

    local program=$tmp/deb/usr/lib/games/rallo/parvolo sections id
    local machine=${machines[$arch]:-}
    [[ -n $machine ]] || fail "no machine is known for $arch"
    local header endian=little
    header=$(elf -h "$program")
    [[ $arch != s390x ]] || endian=big
    grep -qE "Machine: +$machine\$" <<<"$header" || fail "parvolo is not an $machine program"
    grep -qE "Data: +2's complement, $endian endian" <<<"$header" || fail "parvolo is not $endian-endian"
    sections=$(elf -SW "$program")
    grep -qF '.text' <<<"$sections" || fail "$readelf lists no sections of parvolo"
    if grep -qE '\.(symtab|debug_[a-z]+) ' <<<"$sections"; then
        fail "parvolo is not stripped: $(grep -oE '\.(symtab|debug_[a-z]+) ' <<<"$sections" | tr -d '\n')"
    fi
    # -mbranch-protection=standard: return addresses signed, indirect branch targets marked.
    # (amd64's control-flow protection is package.hardening's.)
    if [[ $arch == arm64 ]]; then
        local code
        code=$("$objdump" -d --no-show-raw-insn "$program") || fail "$objdump cannot read parvolo"
        grep -qE $'\t(paciasp|hint\t#0x19)' <<<"$code" || fail "parvolo signs no return address"
        grep -qE $'\t(bti|hint\t#0x(22|24|26))' <<<"$code" || fail "parvolo marks no branch target"
    fi

    # Its symbols, under the build ID, in the dbgsym package only.
    id=$(build_id "$program")
    [[ -n $id ]] || { fail "parvolo has no build ID"; return; }
    [[ $(dpkg-deb -f "$dbgsym" Build-Ids) == "$id" ]] ||
        fail "rallo-dbgsym names build IDs $(dpkg-deb -f "$dbgsym" Build-Ids), not parvolo's $id"
    local debug_files
    debug_files=$(cd "$tmp/dbgsym" && find . -type f | sort)
    [[ $debug_files == "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]] ||
        fail "rallo-dbgsym holds $debug_files, not the symbols of build ID $id"
    local debug=$tmp/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    if [[ -f $debug ]]; then
        grep -q '\.debug_info ' <<<"$(elf -SW "$debug")" || fail "the debug file has no .debug_info"
        [[ $(build_id "$debug") == "$id" ]] || fail "the debug file's build ID is not parvolo's"
    fi
}

case $mode in
contents) check_contents "$@" ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
