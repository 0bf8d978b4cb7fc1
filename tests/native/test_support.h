// Helpers shared by the native tests: the call sequences the program uses, a log of events,
// sample data, and a builder of hand-made ZIP archives (including broken ones).
#ifndef CRUSH_TESTS_SUPPORT_H
#define CRUSH_TESTS_SUPPORT_H

#include "crush32.h"
#include "mem_io.h"
#include "wait_clock.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <string>
#include <vector>

struct Event {
    int32_t code;
    uint32_t value;
    std::string name;
    uint64_t done64;
    uint64_t size64;
};

// Every event of slot 100 since the last clear. `onEvent` may write the record (e.g. a stop).
struct EventLog {
    std::vector<Event> events;
    std::function<void(EngineFileRecord*, const Event&)> onEvent;
    void clear() { events.clear(); onEvent = nullptr; }
};
extern EventLog g_log;
int32_t CRUSH_CALL LogEvent(EngineFileRecord* record, int32_t code, uint32_t value);

// The answers slot 101 gives, and the records it was asked with.
struct OverwriteLog {
    int32_t answer = 1;
    std::vector<EngineFileRecord> asked;
};
extern OverwriteLog g_overwrite;
int32_t CRUSH_CALL AnswerOverwrite(EngineFileRecord* record, int32_t code, uint32_t value);

// The clock a run pauses by, in every native test: sleeping moves it on at once, so no test waits
// for a time. `now()` is the time slept in all since the process started.
class TestClock : public crush::WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(slept); }
    void sleepFor(std::chrono::milliseconds d) override { slept += d; }
    std::chrono::milliseconds slept{0};
};
extern TestClock g_clock;

// A backup or restore job as the program runs it; returns EngineRun's result.
int32_t Backup(const std::string& archive, const std::vector<std::string>& files, int32_t mode = CRUSH_MODE_STANDARD);
int32_t Restore(const std::string& archive, const std::vector<std::string>& entries, const std::string& dest);

struct Listed {
    std::string name;
    uint64_t size;
    uint32_t size32;
    uint64_t packed;
    uint32_t crc;
    uint32_t dosDateTime;
};
// Lists an archive; `handle` gets EngineOpenCatalog's result (negative: nothing listed).
std::vector<Listed> List(const std::string& archive, int32_t* handle = nullptr);

std::string RandomBytes(size_t n, uint32_t seed);
std::string TextBytes(size_t n);


// The fixture of a test of the library over the fake file system: the event and overwrite logs
// cleared, `io` installed for the test, and `folders` made in it.
class FakeIoTest : public ::testing::Test {
protected:
    explicit FakeIoTest(std::initializer_list<const char*> folders) {
        g_log.clear();
        g_overwrite = OverwriteLog();
        for (const char* f : folders) io.addFolder(f);
    }
    MemIo io;
    ScopedIo scoped{io};
};

// The run failed the documented way: one -15 among the logged events, the last, carrying the
// result `expected`, which EngineRun returned as `rc`.
void ExpectFailedRun(int32_t rc, int32_t expected);

// Runs `fn` on this thread; if it has not returned after `seconds`, prints `what` and aborts the
// process, so that a hang fails the test run instead of stalling it.
void FailIfLongerThan(int seconds, const std::string& what, const std::function<void()>& fn);

// Runs a shell command, returns its exit status.
int Shell(const std::string& command);
// The command for 7-Zip on this machine, or "" when it is missing.
std::string SevenZip();
bool HaveTool(const std::string& name);

#endif
