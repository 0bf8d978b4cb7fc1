// How much a test or the tour stretches its own time limits: COBALTKEEP_TIME_SCALE (1 to 100,
// default 1), which scripts/common.sh sets where Wine's 32-bit side runs under an emulator, some
// 3 to 6 times slower. A limit only ends what hangs; nothing waits for a time.
#ifndef COBALTKEEP_TIME_SCALE_H
#define COBALTKEEP_TIME_SCALE_H

#include <windows.h>

#include <cstdlib>

inline DWORD TimeScale() {
    static const DWORD scale = [] {
        char text[16] = "";
        DWORD n = GetEnvironmentVariableA("COBALTKEEP_TIME_SCALE", text, sizeof text);
        unsigned long value = n > 0 && n < sizeof text ? strtoul(text, nullptr, 10) : 0;
        return value >= 1 && value <= 100 ? DWORD(value) : DWORD(1);
    }();
    return scale;
}

inline DWORD ScaledMs(DWORD ms) { return ms == INFINITE ? ms : ms * TimeScale(); }

#endif
