# Shared by scripts/prefix, run and test; sourced, not run. Needs bash with `set -euo pipefail`.

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The test prefix of each architecture is kept apart (detect_windows_target), so switching
# between the two paths reuses both rather than making a prefix anew each time.
TEST_PREFIX="${COBALTKEEP_TEST_PREFIX:-}"
RUN_PREFIX="${COBALTKEEP_PREFIX:-$HOME/.cache/cobaltkeep/wine}"

say() { printf '== %s\n' "$*"; }

# The two qemu-i386 that scripts/setup extracts, always run by their path (installing qemu would
# register emulators with binfmt_misc for the whole machine): the release's own for the library's
# 32-bit Linux tests, and the backports' (10 or later) for Wine's 32-bit loader.
QEMU_I386="${COBALTKEEP_QEMU_I386:-$HOME/.cache/cobaltkeep/qemu/qemu-i386-static}"
WINE_QEMU_I386="${COBALTKEEP_WINE_QEMU_I386:-$HOME/.cache/cobaltkeep/qemu/qemu-i386-10}"

# apt with a configuration of the setup's own (scripts/apt_sources.py): the machine's mirrors for
# its release and that release's backports, with source packages, in indexes kept under
# ~/.cache/cobaltkeep/apt. The machine's sources list and its package state are left alone;
# apt still checks every file against the release's signed indexes.
OWN_APT_DIR="$HOME/.cache/cobaltkeep/apt"
OWN_APT_OPTIONS=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$OWN_APT_DIR/parts"
                 -o "Dir::State::Lists=$OWN_APT_DIR/lists" -o "Dir::Cache=$OWN_APT_DIR/cache"
                 -o APT::Sandbox::User=root)
# Runs apt-get ARGS... so; the indexes are fetched the first time, and again once when a command
# fails on them (a package superseded since).
own_apt() {
    mkdir -p "$OWN_APT_DIR/lists/partial" "$OWN_APT_DIR/cache/archives/partial" "$OWN_APT_DIR/parts"
    if [ ! -s "$OWN_APT_DIR/parts/own.sources" ]; then
        python3 "$REPO/scripts/apt_sources.py" >"$OWN_APT_DIR/parts/own.sources.part" || return 1
        mv "$OWN_APT_DIR/parts/own.sources.part" "$OWN_APT_DIR/parts/own.sources"
        apt-get "${OWN_APT_OPTIONS[@]}" -qq update || return 1
    fi
    apt-get "${OWN_APT_OPTIONS[@]}" "$@" && return 0
    apt-get "${OWN_APT_OPTIONS[@]}" -qq update && apt-get "${OWN_APT_OPTIONS[@]}" "$@"
}

# A static i386 Linux program of 127 bytes that writes the machine name uname(2) gives it and
# exits 0. On an x86-64 kernel that runs i386 code itself the name is the kernel's (x86_64);
# under qemu-i386 it is the emulator's "i686", whether qemu was started by its path or by a
# binfmt_misc handler.
I386_PROBE=7f454c46010101000000000000000000020003000100000054800408340000000000000000000000340020000100000000000000010000000000000000800408008004087f000000800200000700000000100000b87a000000bb80800408cd80b804000000bb01000000b984810408ba41000000cd80b80100000031dbcd80

# Runs the probe, through RUNNER... when given; prints the machine name it saw, or fails when
# the program could not run.
i386_probe() {
    local dir out rc=0
    dir="$(mktemp -d)"
    printf "$(sed 's/../\\x&/g' <<<"$I386_PROBE")" >"$dir/probe"
    chmod +x "$dir/probe"
    out="$("$@" "$dir/probe" 2>/dev/null | tr '\0' '\n' | head -n 1)" || rc=$?
    rm -rf "$dir"
    [ "$rc" -eq 0 ] && [ -n "$out" ] || return 1
    printf '%s\n' "$out"
}

# The enabled binfmt_misc handlers that would take an i386 ELF program, "name (interpreter)".
i386_binfmt_handlers() {
    local entry
    for entry in /proc/sys/fs/binfmt_misc/*; do
        [ -f "$entry" ] && grep -qx enabled "$entry" 2>/dev/null || continue
        python3 - "$entry" "$I386_PROBE" 2>/dev/null <<'PY' || true
import sys
fields = dict(l.split(" ", 1) for l in open(sys.argv[1]).read().splitlines() if " " in l)
probe = bytes.fromhex(sys.argv[2])
magic = bytes.fromhex(fields.get("magic", ""))
mask = bytes.fromhex(fields.get("mask", "")) or b"\xff" * len(magic)
at = int(fields.get("offset", "0"))
if magic and all(probe[at + i] & mask[i] == magic[i] & mask[i] for i in range(len(magic))):
    print(f"{sys.argv[1].rsplit('/', 1)[1]} ({fields.get('interpreter', '?')})")
PY
    done
}

# Decides how this machine runs the Windows build. The shipped build is 32-bit and runs under
# Wine's 32-bit side: natively where the kernel executes i386 code itself, elsewhere with Wine's
# i386 loader under qemu-i386 (wine_under_qemu). COBALTKEEP_WINE_ARCH=win64 takes the 64-bit
# stand-in instead (the same sources built for x86-64, under wine64); COBALTKEEP_WINE_EMULATE=1
# takes the emulated path even where the kernel runs i386 code, to check that path there.
# Sets WIN_ARCH (win32 | win64), WIN_EMULATED ("" | 1) and WIN_ARCH_REASON.
# With arguments, runs the probe through them (a check that an emulator is recognised).
choose_wine_arch() {
    local host machine handlers
    host="$(uname -m)"
    WIN_EMULATED=""
    case "${COBALTKEEP_WINE_ARCH:-}" in
        win64)
            WIN_ARCH=win64 WIN_ARCH_REASON="COBALTKEEP_WINE_ARCH=win64: the 64-bit stand-in, under wine64"
            return 0 ;;
        win32|"") ;;
        *)
            echo "COBALTKEEP_WINE_ARCH must be win32 or win64, not '$COBALTKEEP_WINE_ARCH'" >&2
            return 1 ;;
    esac
    WIN_ARCH=win32 WIN_EMULATED=1
    if [ -n "${COBALTKEEP_WINE_EMULATE:-}" ]; then
        WIN_ARCH_REASON="COBALTKEEP_WINE_EMULATE is set: Wine's 32-bit loader runs under qemu-i386"
    elif ! machine="$(i386_probe "$@")"; then
        WIN_ARCH_REASON="the kernel refuses i386 programs (Exec format error): Wine's 32-bit loader runs under qemu-i386"
    elif [ "$machine" != "$host" ]; then
        handlers="$(i386_binfmt_handlers | paste -sd, -)"
        WIN_ARCH_REASON="i386 programs run under an emulator (they see the machine '$machine', the kernel is '$host'${handlers:+; binfmt_misc: $handlers}): Wine's 32-bit loader runs under our own qemu-i386"
    elif ! env -u WINELOADERNOEXEC /usr/lib/wine/wine --version >/dev/null 2>&1; then
        WIN_ARCH_REASON="the kernel runs i386 programs, but Wine's 32-bit loader does not start natively: it runs under qemu-i386"
    else
        WIN_EMULATED="" WIN_ARCH_REASON="the kernel runs i386 programs natively"
    fi
}

# Wine's i386 loader under qemu-i386 (10 or later), for a kernel that refuses i386 programs.
# Debian's Wine ships no preloader, and WINELOADERNOEXEC=1 keeps its loader from executing the
# i386 loader directly. Wine starts every new process by executing the file named by the folder
# of /proc/self/exe and the name in argv[0]: so the loader is copied into a folder of its own
# (with the links to its libraries and data that it finds relative to itself), beside a wrapper
# "wine" that runs qemu on it, and qemu's -0 hands Wine the wrapper's name. Every child process
# then goes through qemu too. Nothing is registered with binfmt_misc. The native wineserver64
# serves the 32-bit clients. Prints the folder, which holds `wine`.
wine_under_qemu() {
    local root="$HOME/.cache/cobaltkeep/wine-i386-qemu" dir
    dir="$root/lib/wine"
    if ! cmp -s /usr/lib/wine/wine "$dir/wine-i386" || ! grep -qF "$WINE_QEMU_I386" "$dir/wine" 2>/dev/null; then
        [ -x "$WINE_QEMU_I386" ] || { echo "no qemu-i386 at $WINE_QEMU_I386: run scripts/setup" >&2; return 1; }
        mkdir -p "$dir" "$root/share"
        ln -sfn /usr/lib/i386-linux-gnu "$root/lib/i386-linux-gnu"
        ln -sfn /usr/share/wine "$root/share/wine"
        cp /usr/lib/wine/wine "$dir/wine-i386.part" && mv "$dir/wine-i386.part" "$dir/wine-i386"
        printf '#!/bin/sh\n# Wine%ss i386 loader under qemu-i386; every process Wine starts comes back here.\nexec %q -L / -0 "$0" "$(dirname "$0")/wine-i386" "$@"\n' \
            "'" "$WINE_QEMU_I386" >"$dir/wine.part"
        chmod +x "$dir/wine.part"
        mv "$dir/wine.part" "$dir/wine"
    fi
    printf '%s\n' "$dir"
}

# Which Windows build this machine runs under Wine (choose_wine_arch), and how.
#   WIN_ARCH, WIN_EMULATED, WIN_ARCH_REASON  win32 | win64, emulated or not, and why
#   WIN_TOOLCHAIN  the CMake toolchain file of that build ("" when the repo has none)
#   WIN_BUILD      its build folder
#   WINE, WINESERVER
#   TEST_PREFIX    its test prefix: $COBALTKEEP_TEST_PREFIX (default ~/.cache/cobaltkeep/wine-test)
#                  followed by "-win32" or "-win64"
# Under emulation it also puts the wrapper folder first on PATH, so that `wine` (the Windows
# build's test emulator) is the wrapper, and exports COBALTKEEP_TIME_SCALE, by which the tests
# stretch their own time limits (an emulated process runs some 3 to 6 times slower).
detect_windows_target() {
    local dir
    choose_wine_arch
    if [ "$WIN_ARCH" = win32 ]; then
        WIN_TOOLCHAIN="$REPO/cmake/mingw-i686.cmake" WIN_BUILD="$REPO/build/win32"
        if [ -n "$WIN_EMULATED" ]; then
            dir="$(wine_under_qemu)" || return 1
            WINE="$dir/wine" WINESERVER=/usr/lib/wine/wineserver64
            export PATH="$dir:$PATH" WINELOADERNOEXEC=1 WINESERVER COBALTKEEP_TIME_SCALE=6
        else
            WINE=wine WINESERVER=wineserver
        fi
    else
        WINE=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
        WIN_TOOLCHAIN="$REPO/cmake/mingw-x86_64.cmake" WIN_BUILD="$REPO/build/win64"
        [ -f "$WIN_TOOLCHAIN" ] || WIN_TOOLCHAIN=""
    fi
    TEST_PREFIX="${COBALTKEEP_TEST_PREFIX:-$HOME/.cache/cobaltkeep/wine-test}-$WIN_ARCH"
    export WINEARCH="$WIN_ARCH" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
}

# The same for a benchmark: an emulated process's timings say nothing of the program, so where
# the shipped 32-bit build would run under emulation, the 64-bit stand-in is timed instead.
detect_timed_windows_target() {
    choose_wine_arch
    if [ -n "$WIN_EMULATED" ]; then
        echo "timing the 64-bit stand-in: the 32-bit build would run under emulation here" >&2
        COBALTKEEP_WINE_ARCH=win64 detect_windows_target
    else
        detect_windows_target
    fi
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
    wait_for_desktop
}

# The first window of a session starts Wine's desktop process, and a process that waits too
# long for it (some 10 s, which an emulated start on a busy machine can take) gets no display
# driver and shows nothing. So a throwaway process that creates a window goes first, again
# until one finds the desktop ready (Wine then reports no missing driver).
wait_for_desktop() {
    local try
    for try in 1 2 3 4 5; do
        WINEDEBUG=err+winediag "$WINE" rundll32.exe user32.dll,GetDesktopWindow </dev/null 2>&1 >/dev/null |
            grep -q 'no driver could be loaded' || return 0
    done
    echo "Wine's desktop did not start" >&2
    return 1
}

stop_wineserver() {
    if [ -n "$WINESERVER_STARTED" ]; then
        "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
        WINESERVER_STARTED=""
    fi
}
