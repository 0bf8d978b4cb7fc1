// The library by ordinal on Windows with files that other programs hold open, in every role and
// with every share mode, and with sources written while they are read: what is backed up or
// restored, what fails, and the file the record of each -15 names.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "held_elsewhere.h"
#include "program_fixture.h"

using namespace program;

namespace {

struct Seen {
    int32_t code;
    std::string name;
};
std::vector<Seen> g_events;
std::function<void(int32_t code)> g_onEvent;

int32_t CRUSH_CALL Record(EngineFileRecord* record, int32_t code, uint32_t)
{
    g_events.push_back({code, record->name});
    if (g_onEvent) g_onEvent(code);
    return 0;
}

// What EngineRun returned, and the events it raised.
struct Outcome {
    int32_t rc;
    std::vector<Seen> events;
};

// One library job, as the program runs it: a backup of `files`, or a restore of `entries` into
// `dest`.
Outcome RunJob(const std::string& archive, const std::vector<std::string>& files,
               const std::vector<std::string>& entries = {}, const std::string& dest = "")
{
    g_events.clear();
    EngineBegin();
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (auto& f : files) EngineAddFile(f.c_str());
    for (auto& e : entries) EngineAddExtract(e.c_str(), dest.c_str());
    EngineSetCallback(CRUSH_SLOT_STATUS, &Record);
    int32_t rc = EngineRun();
    EngineCloseArchive();
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return {rc, g_events};
}

// The run failed the documented way, its -15 the last event, naming `fault`.
void ExpectFailureNaming(const Outcome& run, int32_t code, const std::string& fault)
{
    EXPECT_EQ(run.rc, code) << EngineLastError();
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().code, CRUSH_EV_ERROR);
    EXPECT_EQ(run.events.back().name, fault);
}

bool ReadAnySource(const Outcome& run)
{
    for (auto& e : run.events)
        if (e.code == CRUSH_EV_DEFLATE_PROGRESS || e.code == CRUSH_EV_STORE_PROGRESS) return true;
    return false;
}

// How other programs hold a file open.
struct Holding {
    const char* what;
    DWORD access, share;
};
const Holding kHoldings[] = {
    {"a database program: reading and writing, sharing both", kDatabaseAccess, kDatabaseShare},
    {"a reader that shares reading only", GENERIC_READ, FILE_SHARE_READ},
    {"a program that may rename it: delete access, sharing everything", GENERIC_READ | DELETE,
     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    {"a writer that shares writing only", GENERIC_WRITE, FILE_SHARE_WRITE},
    {"a program that shares nothing", GENERIC_READ, 0},
};

bool SharesReading(const Holding& h) { return (h.share & FILE_SHARE_READ) != 0; }
}

// A source (here a companion) that another program holds is read whenever that program lets
// others read it, delete access included; otherwise the run fails naming it, the previous
// archive kept.
TEST(FilesInUse, ASourceHeldByAnotherProgramIsReadWheneverItSharesReading)
{
    for (const Holding& h : kHoldings) {
        SCOPED_TRACE(h.what);
        const std::string dir = ScratchDir("held-source"), archive = dir + "week.bak";
        const std::string data = SampleBytes(200000, 1), index = RandomBytes(70000, 2);
        WriteFile(dir + "DB.DAT", data);
        WriteFile(dir + "DB.IDX", index);
        WriteFile(archive, "an archive made earlier");
        Outcome run;
        {
            HeldElsewhere holder(dir + "DB.IDX", h.access, h.share);
            ASSERT_TRUE(holder.holding());
            run = RunJob(archive, {dir + "DB.DAT", dir + "DB.IDX"});
        }
        if (!SharesReading(h)) {
            ExpectFailureNaming(run, CRUSH_E_OPEN, dir + "DB.IDX");
            EXPECT_EQ(ReadFile(archive), "an archive made earlier");
            EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"DB.DAT", "DB.IDX", "week.bak"}));
            continue;
        }
        ASSERT_EQ(run.rc, CRUSH_OK) << EngineLastError();
        const std::string out = ScratchDir("held-source-out");
        ASSERT_EQ(RunJob(archive, {}, {"DB.DAT", "DB.IDX"}, out).rc, CRUSH_OK) << EngineLastError();
        EXPECT_TRUE(ReadFile(out + "DB.DAT") == data);
        EXPECT_TRUE(ReadFile(out + "DB.IDX") == index);
    }
}

// The archive held by another program: however it shares, Windows would refuse the rename over it
// at the end, so a backup fails at once naming it, before it reads a source, and keeps it. A
// restore reads it whenever the program lets others read it, and else fails naming it.
TEST(FilesInUse, AnArchiveHeldByAnotherProgramIsNamedWhenItCannotBeUsed)
{
    for (const Holding& h : kHoldings) {
        SCOPED_TRACE(h.what);
        const std::string dir = ScratchDir("held-archive"), archive = dir + "week.bak";
        const std::string data = SampleBytes(100000, 3);
        WriteFile(dir + "DB.DAT", data);
        ASSERT_EQ(RunJob(archive, {dir + "DB.DAT"}).rc, CRUSH_OK) << EngineLastError();
        const std::string previous = ReadFile(archive);
        const std::string out = ScratchDir("held-archive-out");
        Outcome backup, restore;
        {
            HeldElsewhere holder(archive, h.access, h.share);
            ASSERT_TRUE(holder.holding());
            backup = RunJob(archive, {dir + "DB.DAT"});
            restore = RunJob(archive, {}, {"DB.DAT"}, out);
        }
        ExpectFailureNaming(backup, CRUSH_E_OPEN, archive);
        EXPECT_FALSE(ReadAnySource(backup));
        EXPECT_TRUE(ReadFile(archive) == previous);
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"DB.DAT", "week.bak"}));
        if (SharesReading(h)) {
            EXPECT_EQ(restore.rc, CRUSH_OK) << EngineLastError();
            EXPECT_TRUE(ReadFile(out + "DB.DAT") == data);
        } else {
            ExpectFailureNaming(restore, CRUSH_E_OPEN, archive);
            EXPECT_EQ(FilesIn(out), std::vector<std::string>{});
        }
    }
}

// A file the restore would replace, held by another program however it shares, cannot be
// replaced: the run fails naming it before anything in the destination changes. Once let go, the
// same restore replaces every file.
TEST(FilesInUse, ARestoreReplacesNothingWhileAFileItWouldReplaceIsHeld)
{
    const std::string dir = ScratchDir("held-target"), archive = dir + "week.bak";
    const std::vector<std::string> names = {"DB.DAT", "DB.HYP", "DB.IDX"};
    std::vector<std::string> paths;
    for (auto& name : names) {
        paths.push_back(dir + name);
        WriteFile(paths.back(), SampleBytes(50000 + name.size(), (unsigned)name[3]) + name);
    }
    ASSERT_EQ(RunJob(archive, paths).rc, CRUSH_OK) << EngineLastError();
    for (const Holding& h : kHoldings) {
        SCOPED_TRACE(h.what);
        const std::string dest = ScratchDir("held-target-dest");
        for (auto& name : names) WriteFile(dest + name, "last week's " + name);
        Outcome run;
        {
            HeldElsewhere holder(dest + "DB.IDX", h.access, h.share);
            ASSERT_TRUE(holder.holding());
            run = RunJob(archive, {}, names, dest);
        }
        ExpectFailureNaming(run, CRUSH_E_OPEN, dest + "DB.IDX");
        EXPECT_EQ(FilesIn(dest), names);
        for (auto& name : names) EXPECT_EQ(ReadFile(dest + name), "last week's " + name);
    }
    const std::string dest = ScratchDir("held-target-dest");
    for (auto& name : names) WriteFile(dest + name, "last week's " + name);
    ASSERT_EQ(RunJob(archive, {}, names, dest).rc, CRUSH_OK) << EngineLastError();
    for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(ReadFile(dest + names[i]) == ReadFile(paths[i])) << names[i];
}

// The database program writes its file while the backup reads it, once: grown, shrunk or written
// in place, the run starts over and backs the file up as it is after the write. Held open for
// writing and not written, it backs up at the first start. Replaced by a new file of its name, the
// new file is backed up; renamed away, the run cannot find it again and fails naming it, the
// previous archive kept (the backup's handle lets others delete and rename the file while it reads
// it, so the first read goes on to its end). The changes come at the file's first progress event,
// with most of its 24 MiB still to read (what is read ahead of the writing is a few MiB).
TEST(FilesInUse, ASourceWrittenWhileItIsReadIsBackedUpAsAfterTheWriteOneRenamedAwayFails)
{
    enum Change { None, Rename, Replace, Grow, Shrink, Rewrite };
    const struct {
        const char* what;
        Change change;
    } cases[] = {{"held for writing, not written", None},
                 {"renamed away", Rename},
                 {"replaced by a new file of its name", Replace},
                 {"grown by a byte", Grow},
                 {"shrunk by a byte", Shrink},
                 {"a byte written in place", Rewrite}};
    const std::string data = RandomBytes(24 << 20, 4);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = ScratchDir("written-source"), archive = dir + "week.bak", source = dir + "DB.DAT";
        WriteFile(source, data);
        WriteFile(archive, "an archive made earlier");
        HANDLE db = ::CreateFileA(source.c_str(), kDatabaseAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(db, INVALID_HANDLE_VALUE);
        // Written long ago: whatever is written now moves its time on, however coarse the clock.
        FILETIME old = {0x12345678u, 0x01D00000u};
        ASSERT_TRUE(::SetFileTime(db, nullptr, nullptr, &old));
        bool written = false;
        g_onEvent = [&](int32_t code) {
            if (written || (code != CRUSH_EV_DEFLATE_PROGRESS && code != CRUSH_EV_STORE_PROGRESS) || c.change == None)
                return;
            written = true;
            if (c.change == Rename || c.change == Replace) {
                ASSERT_TRUE(::MoveFileExA(source.c_str(), (dir + "DB.OLD").c_str(), 0)) << ::GetLastError();
                if (c.change == Replace) WriteFile(source, "a new file of that name");
                return;
            }
            DWORD done = 0;
            LARGE_INTEGER at;
            at.QuadPart = c.change == Grow ? (LONGLONG)data.size() : c.change == Shrink ? (LONGLONG)data.size() - 1 : 100;
            ASSERT_TRUE(::SetFilePointerEx(db, at, nullptr, FILE_BEGIN));
            if (c.change == Shrink) ASSERT_TRUE(::SetEndOfFile(db));
            else ASSERT_TRUE(::WriteFile(db, "x", 1, &done, nullptr));
        };
        const Outcome run = RunJob(archive, {source});
        g_onEvent = nullptr;
        ::CloseHandle(db);
        EXPECT_EQ(written, c.change != None);
        int startOvers = 0;
        for (auto& e : run.events) startOvers += e.code == CRUSH_EV_START_OVER;
        EXPECT_EQ(startOvers, c.change == None ? 0 : 1);
        if (c.change == Rename) {
            ExpectFailureNaming(run, CRUSH_E_OPEN, source);
            EXPECT_EQ(ReadFile(archive), "an archive made earlier");
            EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"DB.OLD", "week.bak"}));
            continue;
        }
        ASSERT_EQ(run.rc, CRUSH_OK) << EngineLastError();
        const std::string now = ReadFile(source);
        EXPECT_TRUE(c.change != None || now == data);
        const std::string out = ScratchDir("written-source-out");
        ASSERT_EQ(RunJob(archive, {}, {"DB.DAT"}, out).rc, CRUSH_OK) << EngineLastError();
        EXPECT_TRUE(ReadFile(out + "DB.DAT") == now) << "the file as it is after the write";
    }
}
