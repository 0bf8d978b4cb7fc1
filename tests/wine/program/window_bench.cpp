// Benchmark, not a test: a backup and a restore of a folder of files (the benchmark's corpus) in
// the real window, each beside the same job through the library alone in the same process, runs
// alternating, and prints the times and what the window costs. Run by bench/window.
//
//   WINDOW_BENCH_CORPUS  the folder of files to back up, e.g. Z:\...\build\bench\corpus
//   WINDOW_BENCH_WORK    a folder for the archives and the restored files (made and emptied here)
//   WINDOW_BENCH_RUNS    runs of each job (default 3)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "program_fixture.h"

using namespace program;

namespace {
using Clock = std::chrono::steady_clock;
const char kLog[] = "C:\\cktests\\WINDOW_BENCH.LOG";   // the record the window writes of each backup

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's processor time so far (all its threads, user and kernel), in seconds.
double ProcessCpu()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto secs = [](const FILETIME& f) { return (double)((ULONGLONG)f.dwHighDateTime << 32 | f.dwLowDateTime) / 1e7; };
    return secs(kernel) + secs(user);
}
double g_lastCpu = 0;   // of the last timed job

std::string WithSlash(std::string dir)
{
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    return dir;
}

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

// The files of `dir` (with its trailing backslash), sorted, and their bytes in all.
std::vector<std::string> FilesOf(const std::string& dir, unsigned long long* bytes)
{
    std::vector<std::string> names;
    *bytes = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = ::FindFirstFileA((dir + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (fd.cFileName[0] == '.') continue;   // the corpus's own marker
        names.push_back(fd.cFileName);
        *bytes += (unsigned long long)fd.nFileSizeHigh << 32 | fd.nFileSizeLow;
    } while (::FindNextFileA(h, &fd));
    ::FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// An empty folder `dir` (with its trailing backslash): its files are deleted.
void EmptyFolder(const std::string& dir)
{
    ::CreateDirectoryA(dir.c_str(), nullptr);
    unsigned long long bytes;
    for (const std::string& name : FilesOf(dir, &bytes)) ::DeleteFileA((dir + name).c_str());
}

// What a caller of the library alone does per event: keeps the file's percentage and counts.
struct Counting {
    int percent = 0;
    unsigned long long events = 0;
} g_counting;

int32_t CRUSH_CALL CountEvent(EngineFileRecord* rec, int32_t code, uint32_t)
{
    ++g_counting.events;
    if (code == CRUSH_EV_DEFLATE_PROGRESS || code == CRUSH_EV_STORE_PROGRESS || code == CRUSH_EV_EXTRACT_PROGRESS)
        g_counting.percent = rec->size64 ? int(rec->done64 * 100 / rec->size64) : 100;
    return 0;
}

// The messages the window's runs take from the queue: repaints and timer ticks (the animation's).
struct Pumped {
    unsigned long long paints = 0, timers = 0, other = 0;
} g_pumped;

LRESULT CALLBACK CountPumped(int code, WPARAM wp, LPARAM lp)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE) {
        if (msg->message == WM_PAINT) ++g_pumped.paints;
        else if (msg->message == WM_TIMER) ++g_pumped.timers;
        else ++g_pumped.other;
    }
    return ::CallNextHookEx(nullptr, code, wp, lp);
}

// Times the press of `id`, which returns when the run has ended, counting what it pumped.
double TimedPress(HWND h, int id)
{
    HHOOK hook = ::SetWindowsHookExA(WH_GETMESSAGE, CountPumped, nullptr, ::GetCurrentThreadId());
    double cpu = ProcessCpu();
    Clock::time_point start = Clock::now();
    uidriver::click(h, id);
    double seconds = Since(start);
    g_lastCpu = ProcessCpu() - cpu;
    ::UnhookWindowsHookEx(hook);
    return seconds;
}

int32_t CRUSH_CALL ReplaceAlways(EngineFileRecord*, int32_t, uint32_t) { return 1; }

// One library job as a plain caller runs it: the files of `names` into `archive` (backup), or
// every entry of `archive` into `dest` (restore). Returns the seconds, EngineBegin to EngineEnd.
double LibraryJob(bool backup, const std::string& archive, const std::string& folder,
                  const std::vector<std::string>& names, int32_t* rc)
{
    g_counting = Counting();
    double cpu = ProcessCpu();
    Clock::time_point start = Clock::now();
    EngineBegin();
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (const std::string& n : names) {
        if (backup) EngineAddFile((folder + n).c_str());
        else EngineAddExtract(n.c_str(), folder.c_str());
    }
    EngineSetCallback(CRUSH_SLOT_STATUS, CountEvent);
    EngineSetCallback(CRUSH_SLOT_OVERWRITE, ReplaceAlways);
    *rc = EngineRun();
    EngineCloseArchive();
    EngineEnd();
    double seconds = Since(start);
    g_lastCpu = ProcessCpu() - cpu;
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return seconds;
}

std::vector<std::string> EntriesOf(const std::string& archive)
{
    std::vector<std::string> names;
    EngineBegin();
    int32_t handle = EngineOpenCatalog(archive.c_str(), CRUSH_MODE_STANDARD);
    if (handle >= 0) {
        EngineFileRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.handle = handle;
        for (uint16_t r = EngineFindFirst(&rec); r == 0; r = EngineFindNext(&rec)) names.push_back(rec.name);
        EngineCloseCatalog(handle);
    }
    EngineEnd();
    return names;
}

// The backup in the window: the files picked through Select Files, the archive typed, Backup
// pressed; the time is that of the press, which returns when the run has ended.
double WindowBackup(const std::string& corpus, const std::vector<std::string>& names, const std::string& archive)
{
    std::string typed;
    for (const std::string& n : names) typed += "\"" + n + "\" ";
    SetCompanionKey(corpus.substr(0, corpus.size() - 1).c_str());
    uidriver::Expect pick("Backup Files", "", IDOK);
    pick.type = typed;
    uidriver::expect(pick);
    double seconds = 0;
    RunMainDialog(kLog, [&](CBackupDlg& dlg, HWND h) {
        uidriver::click(h, IDC_BACKUP_SELECT);
        EXPECT_EQ(dlg.m_backupList.GetCount(), (int)names.size());
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        g_pumped = Pumped();
        seconds = TimedPress(h, IDC_BACKUP_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
    });
    return seconds;
}

// The restore in the window: the archive listed through Select Files (not timed), every entry
// selected, the destination typed, Restore pressed; the time is that of the press.
double WindowRestore(const std::string& archive, const std::string& dest, size_t entries)
{
    uidriver::Expect open("Restore Files", "", IDOK);
    open.type = archive;
    uidriver::expect(open);
    double seconds = 0;
    RunMainDialog(kLog, [&](CBackupDlg& dlg, HWND h) {
        ClickTab(h, 1);
        uidriver::click(h, IDC_RESTORE_SELECT);
        EXPECT_EQ(dlg.m_restoreCatalog.GetCount(), (int)entries);
        dlg.m_restoreList.SetSel(-1, TRUE);
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        g_pumped = Pumped();
        seconds = TimedPress(h, IDC_RESTORE_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
        EXPECT_EQ(dlg.m_run.m_doneBytes, dlg.m_run.m_grandTotal);
        EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 100);
    });
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const char* job, double mb, const std::vector<double>& window, const std::vector<double>& library,
            unsigned long long events, const Pumped& pumped)
{
    double w = Median(window), l = Median(library);
    printf("window %s of the corpus (%.1f MB): %.2f s in the window (%.1f MB/s, %.2f-%.2f), %.2f s through the "
           "library alone (%.1f MB/s, %.2f-%.2f), medians of %d; the window costs %+.1f%% (ratio %.3f); "
           "%llu events\n",
           job, mb, w, mb / w, *std::min_element(window.begin(), window.end()),
           *std::max_element(window.begin(), window.end()), l, mb / l,
           *std::min_element(library.begin(), library.end()), *std::max_element(library.begin(), library.end()),
           (int)window.size(), (w / l - 1) * 100, w / l, events);
    printf("  the window's last %s: %llu repaints, %llu timer ticks, %llu other messages pumped; %.2f ms of window "
           "time per event\n",
           job, pumped.paints, pumped.timers, pumped.other, (w - l) * 1000 / double(events));
    fflush(stdout);
}
}  // namespace

TEST(WindowBench, BackupAndRestoreOfTheCorpusInTheWindowBesideTheLibraryAlone)
{
    const std::string corpus = WithSlash(Env("WINDOW_BENCH_CORPUS")), work = WithSlash(Env("WINDOW_BENCH_WORK"));
    if (corpus.size() < 2 || work.size() < 2) GTEST_SKIP() << "WINDOW_BENCH_CORPUS and WINDOW_BENCH_WORK name no folders";
    const int asked = atoi(Env("WINDOW_BENCH_RUNS").c_str());
    const int runs = asked > 0 ? asked : 3;
    unsigned long long bytes = 0;
    const std::vector<std::string> names = FilesOf(corpus, &bytes);
    ASSERT_FALSE(names.empty()) << corpus;
    const double mb = bytes / 1e6;
    ::CreateDirectoryA(work.c_str(), nullptr);
    const std::string libArchive = work + "library.bak", winArchive = work + "window.bak";
    const std::string dest = work + "restore\\";
    uidriver::setWatchdog(1800000);

    std::vector<double> winBackup, libBackup, winRestore, libRestore;
    unsigned long long backupEvents = 0, restoreEvents = 0;
    Pumped backupPumped, restorePumped;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (run % 2 == 0)) {
                ::DeleteFileA(libArchive.c_str());
                int32_t rc;
                libBackup.push_back(LibraryJob(true, libArchive, corpus, names, &rc));
                ASSERT_EQ(rc, CRUSH_OK);
                backupEvents = g_counting.events;
            } else {
                ::DeleteFileA(winArchive.c_str());
                winBackup.push_back(WindowBackup(corpus, names, winArchive));
                backupPumped = g_pumped;
            }
            printf("  run %d backup, %-8s %6.2f s, %6.2f s of processor\n", run + 1,
                   (turn == 0) == (run % 2 == 0) ? "library" : "window",
                   (turn == 0) == (run % 2 == 0) ? libBackup.back() : winBackup.back(), g_lastCpu);
            fflush(stdout);
        }
    }
    const std::vector<std::string> entries = EntriesOf(libArchive);
    ASSERT_EQ(entries.size(), names.size());
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool library = (turn == 0) == (run % 2 == 0);
            EmptyFolder(dest);
            if (library) {
                int32_t rc;
                libRestore.push_back(LibraryJob(false, libArchive, dest, entries, &rc));
                ASSERT_EQ(rc, CRUSH_OK);
                restoreEvents = g_counting.events;
            } else {
                winRestore.push_back(WindowRestore(libArchive, dest, entries.size()));
                restorePumped = g_pumped;
            }
            unsigned long long restored = 0;
            EXPECT_EQ(FilesOf(dest, &restored), names);
            EXPECT_EQ(restored, bytes);
            printf("  run %d restore, %-8s %6.2f s, %6.2f s of processor\n", run + 1, library ? "library" : "window",
                   library ? libRestore.back() : winRestore.back(), g_lastCpu);
            fflush(stdout);
        }
    }
    EmptyFolder(dest);
    ::RemoveDirectoryA(dest.c_str());
    ::DeleteFileA(libArchive.c_str());
    ::DeleteFileA(winArchive.c_str());
    Report("backup", mb, winBackup, libBackup, backupEvents, backupPumped);
    Report("restore", mb, winRestore, libRestore, restoreEvents, restorePumped);
}
