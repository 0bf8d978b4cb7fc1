/*
 * Turns a stored time_t into text: Format splits it into local calendar fields, and FormatTime
 * walks the pattern, appending names from the English tables or numbers printed into a small
 * buffer. FormatTime works from the fields alone, so month and weekday must not be negative.
 */
#include "Time.h"

#include <cstdio>

namespace {
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
}

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

CString CTime::Format(const char* format) const
{
    struct tm local = {};
#ifdef _WIN32
    localtime_s(&local, &m_time);
#else
    localtime_r(&m_time, &local);
#endif
    return FormatTime(local, format);
}

CString FormatTime(const struct tm& t, const char* format)
{
    CString out;
    char field[32];
    for (const char* p = format; *p; ++p) {
        // A lone '%' at the end of the pattern is copied as it stands; stepping past it would run
        // over the terminator.
        if (*p != '%' || !p[1]) { out += *p; continue; }
        switch (*++p) {
        // Names go straight to the output, and continue skips the append of field below the
        // switch.
        case 'B': out += kMonths[t.tm_mon % 12]; continue;
        case 'b': out += CString(kMonths[t.tm_mon % 12]).Left(3); continue;
        case 'A': out += kDays[t.tm_wday % 7]; continue;
        case 'a': out += CString(kDays[t.tm_wday % 7]).Left(3); continue;
        case 'd': snprintf(field, sizeof field, "%02d", t.tm_mday); break;
        case 'm': snprintf(field, sizeof field, "%02d", t.tm_mon + 1); break;
        case 'Y': snprintf(field, sizeof field, "%d", t.tm_year + 1900); break;
        // tm_year counts from 1900: 105 gives 2005, then "05".
        case 'y': snprintf(field, sizeof field, "%02d", (t.tm_year + 1900) % 100); break;
        case 'H': snprintf(field, sizeof field, "%02d", t.tm_hour); break;
        case 'M': snprintf(field, sizeof field, "%02d", t.tm_min); break;
        case 'S': snprintf(field, sizeof field, "%02d", t.tm_sec); break;
        case 'p': snprintf(field, sizeof field, "%s", t.tm_hour < 12 ? "AM" : "PM"); break;
        case 'X': snprintf(field, sizeof field, "%d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec); break;
        case 'x': snprintf(field, sizeof field, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, (t.tm_year + 1900) % 100); break;
        case '%': snprintf(field, sizeof field, "%%"); break;
        // An unknown letter keeps its percent sign: %Q comes out as %Q.
        default: snprintf(field, sizeof field, "%%%c", *p); break;
        }
        out += field;
    }
    return out;
}
