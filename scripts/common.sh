# Shared by scripts/prefix, run and test; sourced, not run. Needs bash with `set -euo pipefail`.

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TEST_PREFIX="${COBALTKEEP_TEST_PREFIX:-$HOME/.cache/cobaltkeep/wine-test}"
RUN_PREFIX="${COBALTKEEP_PREFIX:-$HOME/.cache/cobaltkeep/wine}"

say() { printf '== %s\n' "$*"; }

# Which Windows build this machine can run under Wine. The product is 32-bit; a kernel
# that refuses i386 programs (Exec format error) cannot run Wine's 32-bit loader, and then
# only a 64-bit build can be tested here, with a 64-bit prefix and Wine's 64-bit loader.
#   WIN_ARCH       win32 | win64
#   WIN_TOOLCHAIN  the CMake toolchain file of that build ("" when the repo has none)
#   WIN_BUILD      its build folder
#   WINE, WINESERVER
detect_windows_target() {
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then
        WIN_ARCH=win32 WINE=wine WINESERVER=wineserver
        WIN_TOOLCHAIN="$REPO/cmake/mingw-i686.cmake" WIN_BUILD="$REPO/build/win32"
    else
        WIN_ARCH=win64 WINE=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
        WIN_TOOLCHAIN="$REPO/cmake/mingw-x86_64.cmake" WIN_BUILD="$REPO/build/win64"
        [ -f "$WIN_TOOLCHAIN" ] || WIN_TOOLCHAIN=""
    fi
    export WINEARCH="$WIN_ARCH" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
}

# Starts Xvfb on a display it finds free itself; Xvfb writes the number to -displayfd once
# it accepts connections, so reading it is the wait. Sets DISPLAY and XVFB_PID.
XVFB_PID=""
start_xvfb() {
    local dir fifo n=""
    dir="$(mktemp -d)"
    fifo="$dir/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    read -r -t 30 n <"$fifo" || true
    rm -rf "$dir"
    if [ -z "$n" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$n"
}

stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=""
    fi
}

# One persistent wineserver for the prefix in WINEPREFIX: every Wine process then starts in
# well under a second. It and the first Wine process (which starts the prefix's services)
# get /dev/null for their standard streams, or they would hold open a pipe of the caller.
WINESERVER_STARTED=""
start_wineserver() {
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    WINESERVER_STARTED=1
    "$WINE" wineboot </dev/null >/dev/null 2>&1
}

stop_wineserver() {
    if [ -n "$WINESERVER_STARTED" ]; then
        "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
        WINESERVER_STARTED=""
    fi
}
