# Shared by scripts/play and scripts/test: package checks, install and build.
# Sourced, not run; the caller has set -euo pipefail.

RALLO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

RALLO_BUILD_PACKAGES=(build-essential cmake libsdl2-dev libsdl2-ttf-dev)
RALLO_TEST_PACKAGES=(
    libgtest-dev libgmock-dev googletest
    xvfb xdotool x11-apps x11-utils imagemagick libgl1-mesa-dri libx11-dev
    libbenchmark-dev valgrind util-linux mount
)

rallo_die() {
    echo "${0##*/}: $*" >&2
    exit 1
}

# Prints the given packages that are not installed, one a line.
rallo_missing_packages() {
    local pkg
    for pkg in "$@"; do
        if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]]; then
            echo "$pkg"
        fi
    done
}

# Installs whichever of the given packages are missing; asks for sudo only then, and only
# when not root. apt's chatter goes to a log that is shown only if the install fails.
rallo_ensure_packages() {
    command -v dpkg-query >/dev/null || rallo_die "dpkg-query not found: this script expects Debian 12"
    local missing
    mapfile -t missing < <(rallo_missing_packages "$@")
    ((${#missing[@]} > 0)) || return 0

    local -a as_root=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null ||
            rallo_die "missing packages: ${missing[*]}; run as root or install sudo"
        as_root=(sudo)
    fi
    echo "Installing missing packages: ${missing[*]}" >&2

    local log
    log="$(mktemp)"
    if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; } \
        </dev/null >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        rallo_die "installing ${missing[*]} failed"
    fi
    rm -f "$log"

    mapfile -t missing < <(rallo_missing_packages "$@")
    ((${#missing[@]} == 0)) || rallo_die "still missing after install: ${missing[*]}"
}

rallo_build() {
    cd "$RALLO_ROOT"
    cmake -S . -B build
    cmake --build build -j"$(nproc)"
}
