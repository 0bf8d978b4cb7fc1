// Helpers shared by the native tests: the call sequences the program uses, a log of events,
// sample data, and a builder of hand-made ZIP archives (including broken ones).
#ifndef CRUSH_TESTS_SUPPORT_H
#define CRUSH_TESTS_SUPPORT_H

#include "crush32.h"

#include <cstdint>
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

// A raw deflate stream of `data`.
std::string Deflate(const std::string& data);

// Writes ZIP archives field by field; every field can be made to lie.
struct RawEntry {
    std::string name;
    std::string data;        // stored as given (already compressed when method is 8)
    uint16_t method = 0;
    uint16_t flags = 0x0800;
    uint32_t crc = 0;        // filled in from `plain` by Build unless overridden
    uint64_t size = 0;       // uncompressed size written to the headers
    std::string plain;       // the uncompressed bytes, for the CRC
    bool overrideCrc = false;
    std::string localName;   // when not empty, the local header's name differs
    int localMethod = -1;    // when >= 0, the local header's method differs
    int64_t centralOffset = -1;  // when >= 0, the central header points here
    std::string localExtra;      // the extra fields of each header, as given
    std::string centralExtra;
    bool omitDescriptor = false;  // flag bit 3 set, but no data descriptor written
};
// With flag bit 3 (streamed) the local header's CRC and sizes are 0 and a data descriptor with
// its signature follows the data.
RawEntry StoredEntry(const std::string& name, const std::string& data);
RawEntry DeflatedEntry(const std::string& name, const std::string& data);
std::string BuildZip(const std::vector<RawEntry>& entries);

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
