// A backup is read back from the file it was written to before it replaces the previous archive;
// temporary files that cannot be removed are said, and those that runs which never ended left
// behind are cleaned up.
#include "mem_io.h"
#include "test_support.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

const std::string kArchive = "/backup/a.zip";

bool HasTempFile(const MemIo& io) { return !io.temporaryFiles().empty(); }

// Where entry `index` of a single-volume archive without ZIP64 records lies: its data, and the
// field of its central header that gives its local header's offset.
struct EntrySpot {
    uint64_t data = 0, packed = 0, centralOffsetField = 0;
};
EntrySpot SpotOf(const std::string& zip, size_t index) {
    size_t end = zip.size() - 22;
    while (Get32(zip, end) != 0x06054b50) --end;
    size_t central = Get32(zip, end + 16);
    for (size_t i = 0; i < index; ++i)
        central += 46 + Get16(zip, central + 28) + Get16(zip, central + 30) + Get16(zip, central + 32);
    EntrySpot spot;
    spot.packed = Get32(zip, central + 20);
    spot.centralOffsetField = central + 42;
    const size_t local = Get32(zip, central + 42);
    spot.data = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    return spot;
}

class Verify : public FakeIoTest {
protected:
    Verify() : FakeIoTest({"/src", "/backup", "/dest"}) {}
    void SetUp() override {
        // Three blocks of text (deflated), four of random data (stored), a small file.
        put("text.txt", TextBytes(2500000));
        put("random.bin", RandomBytes(3600000, 31));
        put("small.txt", "a few bytes");
    }
    void TearDown() override { io.damageAt = UINT64_MAX; }
    void put(const std::string& name, const std::string& data) {
        io.put("/src/" + name, data);
        paths.push_back("/src/" + name);
        contents[name] = data;
    }
    // An archive already there: the last good backup, of other data.
    std::string putOldArchive() {
        MemIo other;
        other.addFolder("/src");
        other.addFolder("/backup");
        other.put("/src/old.txt", TextBytes(5000));
        crush::SetIoForTesting(&other);
        EXPECT_EQ(Backup(kArchive, {"/src/old.txt"}), CRUSH_OK);
        crush::SetIoForTesting(&io);
        io.put(kArchive, other.get(kArchive));
        return other.get(kArchive);
    }

    std::vector<std::string> paths;
    std::map<std::string, std::string> contents;
};

// A fault between the writer and the file (the archive's CRC-32s are those of the data meant) is
// found by reading the archive back, before it takes its name: the run fails with -15 and the
// previous archive stays byte for byte.
TEST_F(Verify, AWriterFaultFailsTheBackupAndKeepsThePreviousArchive) {
    // The same run without a fault shows where each entry lies (the archive is the same).
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
    const std::string clean = io.get(kArchive);
    const EntrySpot text = SpotOf(clean, 0), random = SpotOf(clean, 1), small = SpotOf(clean, 2);
    ASSERT_GT(text.packed, 1024u);
    struct Case {
        const char* what;
        uint64_t damageAt;  // the byte of the archive written with a bit flipped
        int32_t result;     // 0: CRUSH_E_CRC or CRUSH_E_FORMAT
    } cases[] = {
        {"a bit flipped in the first block of a deflated file", text.data + 100, 0},
        {"a bit flipped in a later block of a deflated file", text.data + text.packed - 100, 0},
        {"a bit flipped in a block of a stored file", random.data + random.packed / 2, CRUSH_E_CRC},
        {"a wrong offset in the first central header", text.centralOffsetField, CRUSH_E_FORMAT},
        {"a wrong offset in the last central header", small.centralOffsetField, CRUSH_E_FORMAT},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = putOldArchive();
        io.damageFolder = "/backup";
        io.damageAt = c.damageAt;
        g_log.clear();
        const int32_t rc = Backup(kArchive, paths);
        io.damageAt = UINT64_MAX;
        // Damaged deflate data shows either as a damaged stream or as data that fails its CRC-32.
        if (c.result)
            EXPECT_EQ(rc, c.result) << EngineLastError();
        else
            EXPECT_TRUE(rc == CRUSH_E_CRC || rc == CRUSH_E_FORMAT) << rc << " " << EngineLastError();
        EXPECT_NE(std::string(EngineLastError()).find("does not read back"), std::string::npos) << EngineLastError();
        ASSERT_FALSE(g_log.events.empty());
        EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
        EXPECT_EQ(int32_t(g_log.events.back().value), rc);
        EXPECT_TRUE(io.get(kArchive) == old) << "the previous archive is left as it was";
        EXPECT_FALSE(HasTempFile(io));
    }
    // The same run without a fault replaces it and restores byte for byte.
    g_log.clear();
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
    ASSERT_EQ(Restore(kArchive, {"text.txt", "random.bin", "small.txt"}, "/dest"), CRUSH_OK) << EngineLastError();
    for (auto& [name, data] : contents) EXPECT_TRUE(io.get("/dest/" + name) == data) << name;
}

// The check reads the whole archive back from the file, after every file was compressed and
// before it takes its name, raising 50 before each MiB it reads.
TEST_F(Verify, TheCheckReadsTheArchiveBackAndRaisesIdleAtLeastEveryMebibyte) {
    struct Point {
        int32_t code;
        uint64_t read;
        bool named;  // the archive has its real name yet
    };
    std::vector<Point> points;
    // The second read of the sources runs beside the check, paced by time: only the archive's
    // bytes count here. They are counted as each read is asked for, on whichever thread, so the
    // figure an event sees only grows.
    std::atomic<uint64_t> archiveBytes{0};
    io.onRead = [&](const std::string& path, uint64_t offset, size_t n) {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        const uint64_t size = io.nodes.at(path).size;
        if (path.rfind("/src/", 0) != 0) archiveBytes += std::min<uint64_t>(n, size - std::min(offset, size));
    };
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        points.push_back({e.code, archiveBytes.load(), io.exists(kArchive)});
    };
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
    const uint64_t archiveSize = io.nodes[kArchive].size;
    ASSERT_GT(archiveSize, 3u << 20);
    const auto lastFile = std::find_if(points.rbegin(), points.rend(),
                                       [](const Point& p) { return p.code == CRUSH_EV_FILE_COMPRESSED; });
    ASSERT_NE(lastFile, points.rend());
    const std::vector<Point> check(lastFile.base(), points.end());
    ASSERT_FALSE(check.empty());
    uint64_t previous = lastFile->read;
    for (const Point& p : check) {
        EXPECT_EQ(p.code, CRUSH_EV_IDLE);
        EXPECT_FALSE(p.named) << "raised before the archive takes its name";
        EXPECT_LE(p.read - previous, 1u << 20) << "read between two events";
        previous = p.read;
    }
    io.onRead = nullptr;
    const uint64_t archiveRead = archiveBytes.load();
    EXPECT_LE(archiveRead - previous, 1u << 20) << "read after the last event";
    EXPECT_GE(archiveRead - lastFile->read, archiveSize) << "the whole archive read back";
}

// A stop asked for while the archive is read back ends the run: nothing renamed, the previous
// archive kept, no temporary file left, no event after the stop.
TEST_F(Verify, AStopDuringTheCheckKeepsThePreviousArchive) {
    const std::string old = putOldArchive();
    bool compressed = false;
    int idleAfter = 0;  // the first comes before the central directory, the next from the check
    size_t stoppedAt = 0;
    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
        if (e.code == CRUSH_EV_FILE_COMPRESSED && e.name == "/src/small.txt") compressed = true;
        if (compressed && e.code == CRUSH_EV_IDLE && ++idleAfter == 2) {
            record->control = CRUSH_STOP;
            stoppedAt = g_log.events.size();
        }
    };
    EXPECT_EQ(Backup(kArchive, paths), CRUSH_E_STOPPED);
    ASSERT_GT(stoppedAt, 0u) << "the check raised events to stop at";
    EXPECT_EQ(g_log.events.size(), stoppedAt) << "no event after the stop";
    EXPECT_TRUE(io.get(kArchive) == old);
    EXPECT_FALSE(HasTempFile(io));
}

// A temporary file that cannot be removed is said through EngineLastError; a failed run stays
// failed, and the run's own error is still told.
TEST_F(Verify, ATemporaryFileThatCannotBeRemovedIsReported) {
    io.failRemove = [](const std::string& path) { return path.find("/~crush") != std::string::npos; };
    io.nodes["/src/random.bin"].failReadAt = 1000000;
    EXPECT_EQ(Backup(kArchive, paths), CRUSH_E_IO);
    const std::string said = EngineLastError();
    EXPECT_NE(said.find("cannot read /src/random.bin"), std::string::npos) << said;
    std::string left;
    for (auto& f : io.files())
        if (f.find("/backup/~crush") == 0) left = f;
    ASSERT_FALSE(left.empty()) << "the temporary file stayed";
    EXPECT_NE(said.find("cannot remove the temporary file " + left), std::string::npos) << said;
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);

    // The next run in that folder removes it (nothing holds it), and says nothing more.
    io.failRemove = nullptr;
    io.nodes["/src/random.bin"].failReadAt = UINT64_MAX;
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
    EXPECT_STREQ(EngineLastError(), "");
    EXPECT_FALSE(io.exists(left));
}

// Before it writes, a job removes from each folder it writes to the temporary files named the
// library's way that nothing holds; files held, and any other name, stay.
TEST_F(Verify, AJobRemovesLeftoverTemporariesFromTheFoldersItWritesTo) {
    const std::vector<std::pair<std::string, bool>> names = {
        {"~crush0123abcd.tmp", true},  {"~CRUSH89ABCDEF.TMP", true}, {"~crushdeadbeef.tmp", false},
        {"~crush0000000g.tmp", false}, {"~crush1234.tmp", false},    {"notes.tmp", false},
        {"~crush0123abcd.tmp.bak", false}};
    auto putLeftovers = [&](const std::string& folder) {
        for (auto& [name, removed] : names) io.put(folder + "/" + name, "left");
        io.held[folder + "/~crushdeadbeef.tmp"] = 1;  // a job of another process writes it
    };
    auto expectCleaned = [&](const std::string& folder) {
        for (auto& [name, removed] : names) EXPECT_EQ(io.exists(folder + "/" + name), !removed) << folder << "/" << name;
    };
    putLeftovers("/backup");
    putLeftovers("/dest");
    putLeftovers("/src");
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
    expectCleaned("/backup");
    ASSERT_EQ(Restore(kArchive, {"small.txt"}, "/dest"), CRUSH_OK) << EngineLastError();
    expectCleaned("/dest");
    for (auto& [name, removed] : names) EXPECT_TRUE(io.exists("/src/" + name)) << "a folder only read from";
}

// On a diskette, a leftover takes the room the set needs: it goes before the disk's room is
// measured, so the disk is taken, not refused as full.
TEST_F(Verify, ALeftoverOnANewDiskIsRemovedBeforeItsRoomIsMeasured) {
    io.addFolder("/A");
    io.drivePath = "/A";
    io.insert(io.addDisk(20000));
    const int second = io.addDisk(20000);
    io.insert(second);
    io.put("/A/~crush00c0ffee.tmp", std::string(15000, 'x'));
    io.insert(0);
    std::vector<std::string> random = {"/src/r.bin"};
    io.put("/src/r.bin", RandomBytes(30000, 32));
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_NEW_DISK) io.insert(e.value == 2 ? second : io.addDisk(20000));
    };
    ASSERT_EQ(Backup("/A/set.bak", random), CRUSH_OK) << EngineLastError();
    std::vector<std::pair<int32_t, uint32_t>> disk;
    for (auto& e : g_log.events)
        if (e.code == CRUSH_EV_NEW_DISK || e.code == CRUSH_EV_DISK_FULL) disk.push_back({e.code, e.value});
    EXPECT_EQ(disk, (std::vector<std::pair<int32_t, uint32_t>>{{CRUSH_EV_NEW_DISK, 2}}));
    auto files = io.diskFiles(second);
    EXPECT_EQ(files.count("/A/~crush00c0ffee.tmp"), 0u);
    EXPECT_EQ(files.count("/A/set.bak"), 1u);
}

// The platform's rule, with real files: a temporary file that a job of another process holds
// (it has it open and locked, as a job keeps its temporaries) stays; one nobody holds goes.
TEST(VerifyPlatform, ALeftoverHeldByAnotherProcessStays) {
    char tmpl[] = "/tmp/crush-leftover-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string held = dir + "/~crush11111111.tmp", free = dir + "/~crush22222222.tmp";
    std::ofstream(held) << "held";
    std::ofstream(free) << "free";
    std::ofstream(dir + "/data.txt") << std::string(1000, 'd');

    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: holds the file as a running job does, until told to end.
        int fd = open(held.c_str(), O_RDWR);
        char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        close(ready[0]);
        close(done[1]);
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(done[0], &c, 1) < 0) _exit(3);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y') << "the other process holds the file";

    g_log.clear();
    const int32_t rc = Backup(dir + "/a.zip", {dir + "/data.txt"});
    const bool heldStays = access(held.c_str(), F_OK) == 0, freeGone = access(free.c_str(), F_OK) != 0;
    close(done[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(rc, CRUSH_OK) << EngineLastError();
    EXPECT_TRUE(heldStays) << "held by another process";
    EXPECT_TRUE(freeGone) << "held by nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Shell("rm -rf '" + dir + "'");
}

}  // namespace
