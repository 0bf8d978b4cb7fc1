/*
 * Drives the engine through whole jobs for the native tests and records what it reports. Backup
 * and Restore each wrap one run between EngineBegin and EngineEnd, with LogEvent filling g_log as
 * the run goes; List walks a catalog the same way without a run. The logs are globals that the job
 * helpers never clear, so a test resets them itself before it counts events.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

EventLog g_log;
OverwriteLog g_overwrite;
TestClock g_clock;

namespace {
// Installed before any test runs.
struct InstallClock {
    // g_clock is defined above in this same file, so it is already constructed when this
    // constructor takes its address.
    InstallClock() { crush::SetWaitClockForTesting(&g_clock); }
} g_installClock;
}  // namespace

int32_t CRUSH_CALL LogEvent(EngineFileRecord* record, int32_t code, uint32_t value) {
    g_log.events.push_back({code, value, record->name, record->done64, record->size64});
    // The event is logged before the hook runs, so a hook sees events.size() as the position of
    // the current event: 1 for the first.
    if (g_log.onEvent) g_log.onEvent(record, g_log.events.back());
    return 0;
}

int32_t CRUSH_CALL AnswerOverwrite(EngineFileRecord* record, int32_t, uint32_t) {
    g_overwrite.asked.push_back(*record);
    return g_overwrite.answer;
}

int32_t Backup(const std::string& archive, const std::vector<std::string>& files, int32_t mode) {
    // -100 marks a job that never began, apart from the results EngineRun gives.
    if (EngineBegin() != CRUSH_OK) return -100;
    EngineSetArchive(archive.c_str(), mode);
    for (auto& f : files) EngineAddFile(f.c_str());
    EngineSetCallback(CRUSH_SLOT_STATUS, LogEvent);
    int32_t rc = EngineRun();
    EngineCloseArchive();
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return rc;
}

int32_t Restore(const std::string& archive, const std::vector<std::string>& entries, const std::string& dest) {
    if (EngineBegin() != CRUSH_OK) return -100;
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (auto& e : entries) EngineAddExtract(e.c_str(), dest.c_str());
    EngineSetCallback(CRUSH_SLOT_STATUS, LogEvent);
    EngineSetCallback(CRUSH_SLOT_OVERWRITE, AnswerOverwrite);
    int32_t rc = EngineRun();
    EngineCloseArchive();
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return rc;
}

std::vector<Listed> List(const std::string& archive, int32_t* handleOut) {
    std::vector<Listed> out;
    EngineBegin();
    int32_t handle = EngineOpenCatalog(archive.c_str(), CRUSH_MODE_STANDARD);
    if (handleOut) *handleOut = handle;
    if (handle >= 0) {
        EngineFileRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.handle = handle;
        for (uint16_t r = EngineFindFirst(&rec); r == 0; r = EngineFindNext(&rec))
            out.push_back({rec.name, rec.size64, rec.size, rec.packedSize64, rec.crc32, rec.dosDateTime});
        EngineCloseCatalog(handle);
    }
    EngineEnd();
    return out;
}

std::string RandomBytes(size_t n, uint32_t seed) {
    // The standard fixes mt19937's output, so the same seed gives the same bytes on every run.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

std::string TextBytes(size_t n) {
    static const char* const words[] = {"backup ", "archive ", "restore ", "disk ", "file ", "entry\n", "crush "};
    std::string s;
    std::mt19937 rng(7);
    while (s.size() < n) s += words[rng() % 7];
    // The last word is cut to reach exactly n bytes. With the fixed seed, a shorter text is a
    // prefix of a longer one.
    s.resize(n);
    return s;
}

void ExpectFailedRun(int32_t rc, int32_t expected) {
    EXPECT_EQ(rc, expected) << EngineLastError();
    // back() below needs at least one event, so an empty log ends the helper here.
    ASSERT_FALSE(g_log.events.empty());
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
    EXPECT_EQ(int32_t(g_log.events.back().value), expected);
    EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(), [](const Event& e) { return e.code == CRUSH_EV_ERROR; }),
              1);
}

void FailIfLongerThan(int seconds, const std::string& what, const std::function<void()>& fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate also covers fn finishing before this wait starts: done is then already
        // true and the wait returns at once.
        if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
            std::fprintf(stderr, "hang: %s did not end within %d s\n", what.c_str(), seconds);
            std::abort();
        }
    });
    fn();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
}

int Shell(const std::string& command) {
    int rc = std::system(command.c_str());
    // A shell that ended by a signal, or could not be started, gives -1, which no exit status (0
    // to 255) equals.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool HaveTool(const std::string& name) { return Shell("command -v " + name + " >/dev/null 2>&1") == 0; }

std::string SevenZip() {
    for (const char* name : {"7z", "7zz"})
        if (HaveTool(name)) return name;
    return std::string();
}
