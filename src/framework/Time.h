#pragma once
// CTime: a point in time, formatted in local time as strftime does in the "C" locale.
#include <ctime>

#ifdef GetCurrentTime
#undef GetCurrentTime   // windows.h maps the old name to GetTickCount
#endif

#include "String.h"

class CTime {
public:
    CTime() = default;
    explicit CTime(time_t t) : m_time(t) {}
    static CTime GetCurrentTime();
    time_t GetTime() const { return m_time; }
    // Converts to local time and formats it; see FormatTime.
    CString Format(const char* format) const;

private:
    time_t m_time = 0;
};

// strftime of the "C" locale for %B %b %d %m %Y %y %H %M %S %X %x %p %A %a %%, built from the
// fields so that every run-time library gives the same bytes (%X is H:MM:SS with no leading zero
// on the hour, as the "C" locale's time form).
CString FormatTime(const struct tm& t, const char* format);
