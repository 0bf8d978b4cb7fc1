// One whole engine job through the C interface, as the program runs it, for the benchmark:
//
//   crush_bench backup  ARCHIVE FOLDER          every file of FOLDER, in name order
//   crush_bench backup-unchecked ARCHIVE FOLDER the same without reading the archive back before
//                                               it takes its name (native build only)
//   crush_bench restore ARCHIVE FOLDER          every entry of ARCHIVE into FOLDER (replacing)
//   crush_bench stop backup|restore ARCHIVE FOLDER MIB
//                                               the same, with the status callback writing the
//                                               stop into the control word once MIB MiB are done
//   crush_bench plain backup|backup-unchecked ARCHIVE FOLDER
//                                               a backup that leaves no restart points in its
//                                               entries, to time a restore without them
//   crush_bench baseline backup|backup-unchecked ARCHIVE FOLDER
//                                               a backup with the compressor built for the
//                                               baseline processor, where the build also
//                                               carries one built for SSE2 (32-bit x86)
//   crush_bench recheck-cost ARCHIVE FOLDER PAIRS
//                                               PAIRS pairs of backups in this one process,
//                                               alternating: with the second read of the sources
//                                               and without it (native build only); prints
//                                               "with_s=MEDIAN:MIN:MAX without_s=... cost_pct=P
//                                               cpu_with_s=... cpu_without_s=...", P from the
//                                               medians of the wall times
//
// Prints one line of figures: "seconds=S bytes=B peak_kib=K rc=R events=E [stop_ms=M]", where
// bytes are the files' bytes, peak_kib the process's peak resident memory, events the callbacks
// of the status slot, and stop_ms the time from the callback writing the stop to EngineRun
// returning.
#include "crush32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tuning.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
const char kSep = '\\';
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}
long PeakKib() {
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return long(pmc.PeakWorkingSetSize / 1024);
}
#else
const char kSep = '/';
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}
long PeakKib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}
#endif

// What the program's status callback does, cheaply: keeps the file's percentage for its progress
// bar and counts finished files; on request, writes the stop once enough bytes are done.
struct Status {
    uint64_t bytesDone = 0;       // of finished files
    uint64_t stopAfter = UINT64_MAX;
    bool stopWritten = false;
    Clock::time_point stopAt;
    int percent = 0;
    int files = 0;
    uint64_t events = 0;
} g_status;

int32_t CRUSH_CALL OnStatus(EngineFileRecord* rec, int32_t code, uint32_t) {
    ++g_status.events;
    switch (code) {
    case CRUSH_EV_DEFLATE_PROGRESS:
    case CRUSH_EV_STORE_PROGRESS:
    case CRUSH_EV_EXTRACT_PROGRESS:
        g_status.percent = rec->size64 ? int(rec->done64 * 100 / rec->size64) : 100;
        if (!g_status.stopWritten && g_status.bytesDone + rec->done64 >= g_status.stopAfter) {
            g_status.stopWritten = true;
            rec->control = CRUSH_STOP;
            g_status.stopAt = Clock::now();
        }
        break;
    case CRUSH_EV_FILE_COMPRESSED:
    case CRUSH_EV_FILE_EXTRACTED:
        g_status.bytesDone += rec->size64;
        ++g_status.files;
        break;
    default:
        break;
    }
    return 0;
}

int32_t CRUSH_CALL ReplaceAlways(EngineFileRecord*, int32_t, uint32_t) { return 1; }

// One job as the program runs it; its result.
int32_t RunJob(const std::string& what, const std::string& archive, const std::string& folder,
               const std::vector<std::string>& names) {
    EngineBegin();
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (const std::string& n : names) {
        if (what == "backup") EngineAddFile((folder + kSep + n).c_str());
        else EngineAddExtract(n.c_str(), folder.c_str());
    }
    EngineSetCallback(CRUSH_SLOT_STATUS, OnStatus);
    EngineSetCallback(CRUSH_SLOT_OVERWRITE, ReplaceAlways);
    const int32_t rc = EngineRun();
    EngineCloseArchive();
    if (rc != CRUSH_OK && rc != CRUSH_E_STOPPED) std::fprintf(stderr, "EngineRun: %d %s\n", int(rc), EngineLastError());
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return rc;
}

// "MEDIAN:MIN:MAX" of `seconds`.
std::string Spread(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    char text[96];
    std::snprintf(text, sizeof text, "%.3f:%.3f:%.3f", median, seconds.front(), seconds.back());
    return text;
}

// The CPU time of the whole process so far, every thread's, in seconds.
double CpuSeconds() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto s = [](const FILETIME& t) { return (double(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7; };
    return s(kernel) + s(user);
#else
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
#endif
}

// Backups with and without the second read of the sources, alternating, in this process.
int RecheckCost(const std::string& archive, const std::string& folder, const std::vector<std::string>& names,
                int pairs) {
    std::vector<double> with, without, cpuWith, cpuWithout;
    for (int i = 0; i < 2 * pairs; ++i) {
        const bool recheck = (i % 2 == 0) == (i / 2 % 2 == 0);  // ABBA: neither always goes first
        crush::g_skipSourceRecheckForBenchmark = !recheck;
        const Clock::time_point start = Clock::now();
        const double cpu = CpuSeconds();
        if (RunJob("backup", archive, folder, names) != CRUSH_OK) return 1;
        (recheck ? with : without).push_back(std::chrono::duration<double>(Clock::now() - start).count());
        (recheck ? cpuWith : cpuWithout).push_back(CpuSeconds() - cpu);
    }
    crush::g_skipSourceRecheckForBenchmark = false;
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    const double a = with[with.size() / 2], b = without[without.size() / 2];
    std::printf("with_s=%s without_s=%s cost_pct=%.1f cpu_with_s=%s cpu_without_s=%s\n", Spread(with).c_str(),
                Spread(without).c_str(), (a / b - 1) * 100, Spread(cpuWith).c_str(), Spread(cpuWithout).c_str());
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: crush_bench backup|backup-unchecked|restore ARCHIVE FOLDER\n"
                 "       crush_bench stop backup|restore ARCHIVE FOLDER MIB\n"
                 "       crush_bench plain backup|backup-unchecked ARCHIVE FOLDER\n"
                 "       crush_bench baseline backup|backup-unchecked ARCHIVE FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool stop = false, plain = false, baseline = false;
    if (argc == 5 && std::strcmp(argv[1], "recheck-cost") == 0) {
        std::vector<std::string> names = ListFolder(argv[3]);
        std::sort(names.begin(), names.end());
        return RecheckCost(argv[2], argv[3], names, std::atoi(argv[4]));
    }
    if (argc > 1 && std::strcmp(argv[1], "stop") == 0) {
        stop = true;
        ++arg;
    } else if (argc > 1 && std::strcmp(argv[1], "plain") == 0) {
        plain = true;
        crush::g_restartDistance = 0;
        ++arg;
    } else if (argc > 1 && std::strcmp(argv[1], "baseline") == 0) {
        baseline = true;
        crush::g_baselineCompressorForBenchmark = true;
        ++arg;
    }
    if (argc != arg + 3 + (stop ? 1 : 0)) return Usage();
    std::string what = argv[arg];
    const std::string archive = argv[arg + 1], folder = argv[arg + 2];
    if (what == "backup-unchecked") {
        crush::g_skipBackupCheckForBenchmark = true;
        what = "backup";
    }
    if (what != "backup" && (what != "restore" || plain || baseline)) return Usage();
    if (stop) g_status.stopAfter = uint64_t(std::atof(argv[arg + 3]) * 1048576.0);

    std::vector<std::string> names;
    if (what == "backup") {
        names = ListFolder(folder);
        std::sort(names.begin(), names.end());
    } else {
        // The entries, listed as the program's catalogue lists them.
        EngineBegin();
        int32_t handle = EngineOpenCatalog(archive.c_str(), CRUSH_MODE_STANDARD);
        if (handle < 0) {
            std::fprintf(stderr, "cannot list %s: %s\n", archive.c_str(), EngineLastError());
            return 1;
        }
        EngineFileRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.handle = handle;
        for (uint16_t r = EngineFindFirst(&rec); r == 0; r = EngineFindNext(&rec)) names.push_back(rec.name);
        EngineCloseCatalog(handle);
        EngineEnd();
    }
    if (names.empty()) {
        std::fprintf(stderr, "nothing to do in %s\n", folder.c_str());
        return 1;
    }

    const Clock::time_point start = Clock::now();
    const int32_t rc = RunJob(what, archive, folder, names);
    const Clock::time_point ran = Clock::now();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("seconds=%.3f bytes=%llu peak_kib=%ld rc=%d events=%llu", seconds, (unsigned long long)g_status.bytesDone,
                PeakKib(), int(rc), (unsigned long long)g_status.events);
    if (g_status.stopWritten)
        std::printf(" stop_ms=%.1f", std::chrono::duration<double, std::milli>(ran - g_status.stopAt).count());
    std::printf("\n");
    return rc == CRUSH_OK || (stop && rc == CRUSH_E_STOPPED) ? 0 : 1;
}
