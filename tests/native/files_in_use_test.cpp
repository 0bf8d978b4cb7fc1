// Files that other programs hold open or write while a run reads or replaces them (a database in
// use): a source written while it is read is never stored torn (the run starts over), the -15 of
// a failed backup names the file at fault, and a restore replaces nothing while a file it would
// replace is held.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const std::string kArchive = "/backup/a.zip";

class FilesInUse : public FakeIoTest {
protected:
    FilesInUse() : FakeIoTest({"/src", "/backup", "/dest"}) {}
    void TearDown() override { io.damageAt = UINT64_MAX; }

    // The last good archive, of other data, made before the run under test.
    std::string putPreviousArchive() {
        io.put("/src/OLD.TXT", TextBytes(4000));
        EXPECT_EQ(Backup(kArchive, {"/src/OLD.TXT"}), CRUSH_OK);
        io.remove("/src/OLD.TXT");
        g_log.clear();
        return io.get(kArchive);
    }
    // A failed run: the one -15, last, carrying `code` and naming `fault`; no temporary file left.
    void expectFailedNaming(int32_t rc, int32_t code, const std::string& fault) {
        ExpectFailedRun(rc, code);
        ASSERT_FALSE(g_log.events.empty());
        EXPECT_EQ(g_log.events.back().name, fault);
        EXPECT_EQ(io.temporaryFiles(), std::vector<std::string>{});
    }
    // Changes a file as another program writing it would, its modification time moved on.
    void write(const std::string& path, const std::function<void(std::string&)>& change) {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        MemIo::Node& node = io.nodes.at(path);
        change(node.data);
        node.size = node.data.size();
        ++node.writeTime;
    }
};

// The file is changed just before one of its reads: the one at `at`, once. The run starts over
// and stores it as it is after the write, never torn; a file held open and not written backs up
// at the first start.
TEST_F(FilesInUse, ASourceWrittenWhileItIsReadIsStoredAsItIsAfterTheWrite) {
    const std::string big = TextBytes(2 * kMiB + 300000), small = RandomBytes(3000, 5);
    const struct {
        const char* what;
        const char* path;
        uint64_t at;
        std::function<void(std::string&)> change;  // none: held open, not written
    } cases[] = {
        {"held open, not written", "/src/DB.DAT", kMiB, nullptr},
        {"grown by a byte before its last read", "/src/DB.DAT", 2 * kMiB, [](std::string& d) { d += 'x'; }},
        {"grown by a MiB", "/src/DB.DAT", kMiB, [](std::string& d) { d += TextBytes(kMiB); }},
        {"shrunk by a byte before its last read", "/src/DB.DAT", 2 * kMiB, [](std::string& d) { d.pop_back(); }},
        {"cut short before its second read", "/src/DB.DAT", kMiB, [](std::string& d) { d.resize(kMiB / 2); }},
        {"written in place, its size the same", "/src/DB.DAT", kMiB, [](std::string& d) { d[10] ^= 1; }},
        {"a small file grown as its one read begins", "/src/DB.IDX", 0, [](std::string& d) { d += "more"; }},
        {"a small file written in place as its one read begins", "/src/DB.IDX", 0, [](std::string& d) { d[0] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : io.files()) io.nodes.erase(f);
        io.held.clear();
        putPreviousArchive();
        io.put("/src/DB.DAT", big);
        io.put("/src/DB.IDX", small);
        io.held[c.path] = 1;  // by the database program
        bool changed = false;
        io.onRead = [&](const std::string& path, uint64_t offset, size_t) {
            if (path != c.path || offset != c.at || changed || !c.change) return;
            changed = true;
            write(path, c.change);
        };
        const int32_t rc = Backup(kArchive, {"/src/DB.DAT", "/src/DB.IDX"});
        io.onRead = nullptr;
        ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
        EXPECT_EQ(changed, bool(c.change));
        const auto startOvers = std::count_if(g_log.events.begin(), g_log.events.end(),
                                              [](const Event& e) { return e.code == CRUSH_EV_START_OVER; });
        EXPECT_EQ(startOvers, c.change ? 1 : 0);
        ASSERT_EQ(Restore(kArchive, {"DB.DAT", "DB.IDX"}, "/dest"), CRUSH_OK) << EngineLastError();
        EXPECT_TRUE(io.get("/dest/DB.DAT") == io.get("/src/DB.DAT"));
        EXPECT_TRUE(io.get("/dest/DB.IDX") == io.get("/src/DB.IDX"));
        EXPECT_TRUE(!c.change || io.get(c.path) != (c.path == std::string("/src/DB.DAT") ? big : small))
            << "the file changed";
    }
}

// The -15 of a failed backup names the source at fault, not the file before it, and a failure of
// the archive itself names the archive, not the last source or nothing.
TEST_F(FilesInUse, TheRecordOfAFailedBackupNamesTheFileAtFault) {
    enum Setup { Nothing, ArchiveHeld, ArchiveTakenAtTheEnd, DiskFull, WriterFault };
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::string archive;
        Setup setup;
        int32_t code;
        std::string fault;
    } cases[] = {
        {"a source gone since it was queued", {"/src/A.DAT", "/src/GONE.DAT"}, kArchive, Nothing, CRUSH_E_OPEN,
         "/src/GONE.DAT"},
        {"a source that fails half-way", {"/src/A.DAT", "/src/BAD.DAT"}, kArchive, Nothing, CRUSH_E_IO, "/src/BAD.DAT"},
        {"the archive's folder missing", {"/src/A.DAT"}, "/nowhere/a.zip", Nothing, CRUSH_E_OPEN, "/nowhere/a.zip"},
        {"the previous archive held open", {"/src/A.DAT"}, kArchive, ArchiveHeld, CRUSH_E_OPEN, kArchive},
        {"the previous archive taken as the run ends", {"/src/A.DAT"}, kArchive, ArchiveTakenAtTheEnd, CRUSH_E_IO,
         kArchive},
        {"a full disk", {"/src/A.DAT", "/src/B.BIN"}, kArchive, DiskFull, CRUSH_E_IO, kArchive},
        {"an archive that does not read back", {"/src/A.DAT", "/src/B.BIN"}, kArchive, WriterFault, CRUSH_E_CRC,
         kArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : io.files()) io.nodes.erase(f);
        io.held.clear();
        io.capacity = UINT64_MAX;
        const std::string previous = putPreviousArchive();
        io.put("/src/A.DAT", TextBytes(300000));
        io.put("/src/B.BIN", RandomBytes(2 * kMiB, 9));
        io.put("/src/BAD.DAT", TextBytes(500000));
        io.nodes.at("/src/BAD.DAT").failReadAt = 200000;
        if (c.setup == ArchiveHeld) io.held[kArchive] = 1;
        if (c.setup == DiskFull) io.capacity = io.used() + kMiB;
        // 1 MiB into the archive lies within B.BIN's stored data, after the few KiB of A.DAT deflated.
        io.damageFolder = "/backup";
        if (c.setup == WriterFault) io.damageAt = kMiB;
        io.onFlush = [&](const std::string&) {
            std::lock_guard<std::recursive_mutex> lock(io.mutex);
            if (c.setup == ArchiveTakenAtTheEnd) io.held[kArchive] = 1;
        };
        const int32_t rc = Backup(c.archive, c.files);
        io.onFlush = nullptr;
        io.damageAt = UINT64_MAX;
        expectFailedNaming(rc, c.code, c.fault);
        EXPECT_TRUE(io.get(kArchive) == previous) << "the previous archive is kept";
        if (c.setup == ArchiveHeld) {
            EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(),
                                    [](const Event& e) {
                                        return e.code == CRUSH_EV_DEFLATE_PROGRESS || e.code == CRUSH_EV_STORE_PROGRESS;
                                    }),
                      0)
                << "no source is read for an archive that could not be replaced";
        }
    }
}

// Before it replaces anything, a restore checks every file it would replace: one that another
// program holds fails the run naming it, before any question, with the destination as it was.
// Once let go, the same restore replaces them all.
TEST_F(FilesInUse, ARestoreOverAHeldFileChangesNothingInTheDestination) {
    const std::vector<std::string> names = {"CLIENTS.DAT", "CLIENTS.HYP", "CLIENTS.IDX"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i) {
        paths.push_back("/src/" + names[i]);
        io.put(paths.back(), TextBytes(200000 + 1000 * i) + names[i]);
    }
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK);
    const struct {
        const char* what;
        std::string held;
        int32_t answer;  // to the overwrite question
    } cases[] = {
        {"the data file, first in the queue", "CLIENTS.DAT", 1},
        {"a companion, last in the queue", "CLIENTS.IDX", 1},
        {"a file the user would keep", "CLIENTS.HYP", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> before;
        for (const std::string& name : names) {
            io.put("/dest/" + name, "last week's " + name);
            before["/dest/" + name] = io.get("/dest/" + name);
        }
        io.held.clear();
        io.held["/dest/" + c.held] = 1;
        g_log.clear();
        g_overwrite = OverwriteLog();
        g_overwrite.answer = c.answer;
        expectFailedNaming(Restore(kArchive, names, "/dest"), CRUSH_E_OPEN, "/dest/" + c.held);
        EXPECT_NE(std::string(EngineLastError()).find("/dest/" + c.held), std::string::npos) << EngineLastError();
        EXPECT_TRUE(g_overwrite.asked.empty()) << "nothing was asked";
        for (const auto& [path, bytes] : before) EXPECT_TRUE(io.get(path) == bytes) << path;

        io.held.clear();
        g_log.clear();
        g_overwrite.answer = 1;
        ASSERT_EQ(Restore(kArchive, names, "/dest"), CRUSH_OK) << EngineLastError();
        for (size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(io.get("/dest/" + names[i]) == io.get(paths[i])) << names[i];
    }
}

}  // namespace
