// The caller hears from a run however its steps go: events come while a read or a flush blocks
// on the medium, a MiB inflated counts as much as a MiB read, and the central directory is read
// once, in a few reads. Off a fixed disk one reader reads the archive, in order.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The offset of the central directory, from the end record at the very end of `zip`.
uint64_t DirectoryOffset(const std::string& zip) {
    const auto* p = reinterpret_cast<const uint8_t*>(zip.data() + zip.size() - 22 + 16);
    return p[0] | p[1] << 8 | p[2] << 16 | uint64_t(p[3]) << 24;
}

bool IsTemporary(const std::string& path, const std::string& folder) { return path.rfind(folder + "/~crush", 0) == 0; }

// Holds the first read or flush it is shown until the status slot has raised `events` more
// events: the run only gets past it if the caller raises events while it blocks. A gate that
// waits for its release() instead holds its step until the test lets it go.
class Gate {
public:
    explicit Gate(size_t events, bool untilReleased = false) : events_(events), untilReleased_(untilReleased) {}
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (used_) return;
        used_ = true;
        until_ = seen_ + events_;
        blocking_ = true;
        changed_.wait(lock, [&] { return untilReleased_ ? released_ : seen_ >= until_; });
        blocking_ = false;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // From the status callback; true at the event that lets the blocked step go on.
    bool event() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++seen_;
        changed_.notify_all();
        return blocking_ && seen_ == until_;
    }
    bool used() {
        std::lock_guard<std::mutex> lock(mutex_);
        return used_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t events_, seen_ = 0, until_ = 0;
    bool untilReleased_, released_ = false;
    bool used_ = false, blocking_ = false;
};

class EventSpacing : public FakeIoTest {
protected:
    EventSpacing() : FakeIoTest({"/src", "/arc", "/dest"}) {}

    // The status callback's part in a run with a gated step: with `stop`, a stop written at the
    // event that lets the step go on, its place among the events noted in `stopAt`.
    static void StopAtGate(Gate& gate, bool stop, EngineFileRecord* record, size_t* stopAt) {
        if (gate.event() && stop) {
            record->control = CRUSH_STOP;
            *stopAt = g_log.events.size();
        }
    }
    // What every run with a gated step ends with: the step was held, nothing temporary is left,
    // and a run stopped at the gate returned CRUSH_E_STOPPED, raising no event after its stop.
    // True when the run was stopped.
    bool EndedAsAsked(Gate& gate, int32_t rc, bool stop, size_t stopAt) {
        EXPECT_TRUE(gate.used());
        EXPECT_EQ(io.temporaryFiles(), std::vector<std::string>{});
        if (!stop) return false;
        EXPECT_EQ(rc, CRUSH_E_STOPPED);
        EXPECT_EQ(g_log.events.size(), stopAt) << "a stop raises no further event";
        return true;
    }
};

// Blocked steps: the restore's directory read, a worker's read of entry data, and the flush of a
// restored file that replaces another; the backup's check reading the directory and a helper
// reading entry data; the backup's flush. With a stop written at the event that lets the step go
// on, the run stops there, leaving nothing behind.
TEST_F(EventSpacing, EventsComeWhileAReadOrAFlushBlocks) {
    enum class Step { RestoreDirectory, RestoreEntry, RestoreFlush, CheckDirectory, CheckEntry, Flush };
    const struct {
        const char* what;
        Step step;
        bool stop;
    } cases[] = {
        {"restore: directory read", Step::RestoreDirectory, false},
        {"restore: a worker's read", Step::RestoreEntry, false},
        {"restore: a worker's read, stopped", Step::RestoreEntry, true},
        {"restore: the flush of a file that replaces another", Step::RestoreFlush, false},
        {"restore: the flush of a file that replaces another, stopped", Step::RestoreFlush, true},
        {"check: directory read", Step::CheckDirectory, false},
        {"check: directory read, stopped", Step::CheckDirectory, true},
        {"check: a helper's read", Step::CheckEntry, false},
        {"backup: flush", Step::Flush, false},
        {"backup: flush, stopped", Step::Flush, true},
    };
    // Larger than the end record's search area, so that only entry data is read at offset 0.
    const std::string big = RandomBytes(200 * 1024, 7), small = TextBytes(3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : io.files()) io.nodes.erase(f);
        io.put("/src/big.bin", big);
        io.put("/src/a.txt", small);
        const bool restore =
            c.step == Step::RestoreDirectory || c.step == Step::RestoreEntry || c.step == Step::RestoreFlush;
        if (restore) io.put("/arc/a.zip", BuildZip({StoredEntry("big.bin", big), DeflatedEntry("a.txt", small)}));
        if (c.step == Step::RestoreFlush) io.put("/dest/big.bin", "an older copy");
        Gate gate(3);
        io.onRead = [&](const std::string& path, uint64_t offset, size_t) {
            const bool archive = restore ? path == "/arc/a.zip" : IsTemporary(path, "/arc");
            const bool entryStep = c.step == Step::RestoreEntry || c.step == Step::CheckEntry;
            if (archive && (!entryStep || offset == 0) && c.step != Step::Flush && c.step != Step::RestoreFlush)
                gate.hold();
        };
        io.onFlush = [&](const std::string& path) {
            if ((c.step == Step::Flush && IsTemporary(path, "/arc")) ||
                (c.step == Step::RestoreFlush && IsTemporary(path, "/dest")))
                gate.hold();
        };
        g_log.clear();
        size_t stopAt = SIZE_MAX;
        g_log.onEvent = [&](EngineFileRecord* record, const Event&) {
            StopAtGate(gate, c.stop, record, &stopAt);
        };
        int32_t rc = 0;
        FailIfLongerThan(60, std::string("no events while a step blocks: ") + c.what, [&] {
            rc = restore ? Restore("/arc/a.zip", {"big.bin", "a.txt"}, "/dest")
                         : Backup("/arc/a.zip", {"/src/big.bin", "/src/a.txt"});
        });
        io.onRead = nullptr;
        io.onFlush = nullptr;
        if (EndedAsAsked(gate, rc, c.stop, stopAt)) continue;
        ASSERT_EQ(rc, CRUSH_OK);
        if (restore) {
            EXPECT_EQ(io.get("/dest/big.bin"), big);
            EXPECT_EQ(io.get("/dest/a.txt"), small);
        } else {
            EXPECT_TRUE(io.exists("/arc/a.zip"));
        }
    }
}

// A source on a network drive, an archive whose directory is read from a slow medium, a diskette
// of a spanned set: a read of theirs that blocks holds no event up, and a stop written meanwhile
// returns at once, leaving the read to end by itself (the gate holds it until the run returned).
TEST_F(EventSpacing, ASlowReadOfASourceOrADiskHoldsNoEventUpNorAStop) {
    enum class Read { Source, Directory, Disk };
    const struct {
        const char* what;
        Read read;
        bool stop;
    } cases[] = {
        {"backup: a source's read", Read::Source, false},
        {"backup: a source's read, stopped", Read::Source, true},
        {"restore: directory read, stopped", Read::Directory, true},
        {"spanned restore: a read of the second disk", Read::Disk, false},
        {"spanned restore: a read of the second disk, stopped", Read::Disk, true},
    };
    const std::string big = RandomBytes(200 * 1024, 8), small = TextBytes(3000);
    const std::string archive = "/A/a.bak";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : io.files()) io.nodes.erase(f);
        io.insert(-1);
        io.disks.clear();
        io.drivePath = c.read == Read::Disk ? "/A" : "";
        io.addFolder("/A");
        io.put("/src/big.bin", big);
        io.put("/src/a.txt", small);
        // The set's disks in order: each 39 of the backup gets a new one, each 40 of the restore
        // the one it asks for.
        std::vector<int> set;
        if (c.read != Read::Source) {
            if (c.read == Read::Disk) io.insert(io.addDisk(100 * 1024));
            set.push_back(io.inserted);
            g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
                if (e.code != CRUSH_EV_NEW_DISK) return;
                io.insert(io.addDisk(100 * 1024));
                set.push_back(io.inserted);
            };
            ASSERT_EQ(Backup(archive, {"/src/big.bin", "/src/a.txt"}), CRUSH_OK) << EngineLastError();
            if (c.read == Read::Disk) {
                ASSERT_GE(set.size(), 3u);
                io.insert(set[0]);
            }
        }
        const std::string slow = c.read == Read::Source ? "/src/big.bin" : archive;
        Gate gate(3, c.stop);
        bool asked = false;  // for a disk after the first
        io.onRead = [&](const std::string& path, uint64_t, size_t) {
            if (path == slow && (c.read != Read::Disk || asked)) gate.hold();
        };
        g_log.clear();
        size_t stopAt = SIZE_MAX;
        g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
            if (e.code == CRUSH_EV_NEXT_DISK) {
                asked = true;
                io.insert(set.at(e.value - 1));
            }
            StopAtGate(gate, c.stop, record, &stopAt);
        };
        int32_t rc = 0;
        FailIfLongerThan(60, std::string("a slow read holds the run up: ") + c.what, [&] {
            rc = c.read == Read::Source ? Backup("/arc/a.zip", {"/src/big.bin", "/src/a.txt"})
                                        : Restore(archive, {"big.bin", "a.txt"}, "/dest");
        });
        gate.release();
        io.waitUntilClosed(slow);
        io.onRead = nullptr;
        g_log.onEvent = nullptr;
        if (EndedAsAsked(gate, rc, c.stop, stopAt)) {
            EXPECT_FALSE(io.exists("/arc/a.zip"));
            EXPECT_FALSE(io.exists("/dest/big.bin"));
            continue;
        }
        ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
        if (c.read == Read::Source) {
            ASSERT_EQ(Restore("/arc/a.zip", {"big.bin"}, "/dest"), CRUSH_OK);
        }
        EXPECT_TRUE(io.get("/dest/big.bin") == big);
    }
}

// The looks at the medium that read no file, and the read-back of a diskette just written: while
// one blocks, the events go on; a stop written during the read-back returns at once, leaving the
// read to end by itself (the gate holds it until the run returned).
TEST_F(EventSpacing, ALookAtTheMediumOrTheReadBackOfADisketteHoldsNoEventUp) {
    enum class Step { SourceStat, FreeSpace, Listing, ReadBack };
    const struct {
        const char* what;
        Step step;
        bool stop;
    } cases[] = {
        {"spanned backup: the stat of a source for the first disk's list", Step::SourceStat, false},
        {"restore: the free space of the destination", Step::FreeSpace, false},
        {"restore: the listing of the destination", Step::Listing, false},
        {"spanned backup: the read-back of the first disk", Step::ReadBack, false},
        {"spanned backup: the read-back of the first disk, stopped", Step::ReadBack, true},
    };
    const std::string big = RandomBytes(200 * 1024, 9), small = TextBytes(3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : io.files()) io.nodes.erase(f);
        io.insert(-1);
        io.disks.clear();
        io.drivePath = "/A";
        io.addFolder("/A");
        io.put("/src/big.bin", big);
        io.put("/src/a.txt", small);
        const bool restore = c.step == Step::FreeSpace || c.step == Step::Listing;
        if (restore) {
            ASSERT_EQ(Backup("/arc/a.zip", {"/src/big.bin", "/src/a.txt"}), CRUSH_OK) << EngineLastError();
        } else {
            io.insert(io.addDisk(100 * 1024));
        }
        Gate gate(3, c.stop);
        std::string readBack;  // the piece read back from the disk
        io.onLook = [&](const char* call, const std::string& path) {
            const bool held = (c.step == Step::SourceStat && std::string(call) == "stat" && path == "/src/big.bin") ||
                              (c.step == Step::FreeSpace && std::string(call) == "freeSpace" && path == "/dest") ||
                              (c.step == Step::Listing && std::string(call) == "listFolder" && path == "/dest");
            if (held) gate.hold();
        };
        io.onRead = [&](const std::string& path, uint64_t, size_t) {
            if (c.step != Step::ReadBack || !IsTemporary(path, "/A")) return;
            readBack = path;
            gate.hold();
        };
        g_log.clear();
        size_t stopAt = SIZE_MAX;
        g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
            if (e.code == CRUSH_EV_NEW_DISK) io.insert(io.addDisk(100 * 1024));
            StopAtGate(gate, c.stop, record, &stopAt);
        };
        int32_t rc = 0;
        FailIfLongerThan(60, std::string("no events while a step blocks: ") + c.what, [&] {
            rc = restore ? Restore("/arc/a.zip", {"big.bin", "a.txt"}, "/dest")
                         : Backup("/A/a.bak", {"/src/big.bin", "/src/a.txt"});
        });
        gate.release();
        if (!readBack.empty()) io.waitUntilClosed(readBack);
        io.onLook = nullptr;
        io.onRead = nullptr;
        g_log.onEvent = nullptr;
        if (EndedAsAsked(gate, rc, c.stop, stopAt)) continue;
        ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
        if (restore) {
            EXPECT_TRUE(io.get("/dest/big.bin") == big);
        }
    }
}

// The creation of a temporary file on a medium that answers slowly: the events go on, and a stop
// written meanwhile is answered once the file exists, which the run then removes like any other
// temporary file it leaves.
TEST_F(EventSpacing, AStopWhileATemporaryFileIsCreatedLeavesNoneBehind) {
    const struct {
        const char* what;
        const char* archive;
        const char* folder;  // where the temporary file is created
    } cases[] = {
        {"backup: the archive's temporary file", "/arc/a.zip", "/arc"},
        {"spanned backup: the first disk's piece", "/A/a.bak", "/A"},
    };
    io.drivePath = "/A";
    io.addFolder("/A");
    io.put("/src/a.txt", TextBytes(3000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        io.insert(io.addDisk(100 * 1024));
        Gate gate(3);
        io.onCreate = [&](const std::string& path) {
            if (IsTemporary(path, c.folder)) gate.hold();
        };
        g_log.clear();
        size_t stopAt = SIZE_MAX;
        g_log.onEvent = [&](EngineFileRecord* record, const Event&) { StopAtGate(gate, true, record, &stopAt); };
        const int32_t rc = Backup(c.archive, {"/src/a.txt"});
        io.onCreate = nullptr;
        g_log.onEvent = nullptr;
        EndedAsAsked(gate, rc, true, stopAt);
        EXPECT_FALSE(io.exists(c.archive));
    }
}

// Calls on the medium that each end just within the caller's tick, one after another (the stats
// of many sources for a spanned set's first disk, on a drive that answers in 15 ms): the tick
// counts from the last event, so events keep coming every tick or so, not only when a single
// call outlasts one. The stats take 450 ms at least; an event every 90 ms is asked for, whatever
// else the machine is doing.
TEST_F(EventSpacing, CallsThatEachEndWithinATickStillLeaveAnEventEveryTick) {
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        paths.push_back("/src/F" + std::to_string(i) + ".DAT");
        io.put(paths.back(), TextBytes(100));
    }
    io.drivePath = "/A";
    io.addFolder("/A");
    io.insert(io.addDisk(1024 * 1024));
    std::atomic<int> stats{0};
    io.onLook = [&](const char* call, const std::string& path) {
        if (std::string(call) != "stat" || path.rfind("/src/", 0) != 0) return;
        ++stats;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    size_t duringStats = 0;
    bool filesBegun = false;
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        filesBegun = filesBegun || e.code == CRUSH_EV_DEFLATE_PROGRESS || e.code == CRUSH_EV_STORE_PROGRESS;
        if (!filesBegun) ++duringStats;
    };
    ASSERT_EQ(Backup("/A/a.bak", paths), CRUSH_OK) << EngineLastError();
    io.onLook = nullptr;
    g_log.onEvent = nullptr;
    ASSERT_GE(stats.load(), 30);
    EXPECT_GE(duringStats, 5u);
}

// A MiB of zeros deflates to about a KiB: counted by bytes read alone, the check of such an entry
// would inflate a GiB between two events. Each event comes within about 1 MiB inflated.
TEST_F(EventSpacing, TheCheckCountsBytesInflated) {
    const uint64_t size = 64 * kMiB;
    io.putGenerated("/src/zero.bin", size);
    ASSERT_EQ(Backup("/arc/a.zip", {"/src/zero.bin"}), CRUSH_OK);
    ASSERT_LT(io.get("/arc/a.zip").size(), kMiB);
    const auto stored = std::find_if(g_log.events.begin(), g_log.events.end(),
                                     [](const Event& e) { return e.code == CRUSH_EV_FILE_COMPRESSED; });
    ASSERT_NE(stored, g_log.events.end());
    const size_t checkEvents = size_t(std::count_if(stored, g_log.events.end(),
                                                    [](const Event& e) { return e.code == CRUSH_EV_IDLE; }));
    // Each helper may inflate one piece of 64 KiB beyond the MiB before it waits.
    EXPECT_GE(checkEvents, size / (kMiB + 4 * 64 * 1024));
}

// The same for a restore: the bytes inflated (written to the temporary file) between two events.
// Each event renews the helpers' share of 1 MiB just before its callback runs, so what the
// callbacks see between two of them is the share the second one closes and what the helpers
// wrote of the next share before that callback began (much of it when the caller's thread is
// held up there): two shares at most. Counted over the run, every MiB takes an event of its own.
TEST_F(EventSpacing, TheRestoreCountsBytesInflated) {
    const uint64_t size = 64 * kMiB;
    io.putGenerated("/src/zero.bin", size);
    ASSERT_EQ(Backup("/arc/a.zip", {"/src/zero.bin"}), CRUSH_OK);
    g_log.clear();
    uint64_t atEvent = io.bytesWritten, widest = 0;
    size_t events = 0;
    g_log.onEvent = [&](EngineFileRecord*, const Event&) {
        widest = std::max<uint64_t>(widest, io.bytesWritten - atEvent);
        atEvent = io.bytesWritten;
        ++events;
    };
    ASSERT_EQ(Restore("/arc/a.zip", {"zero.bin"}, "/dest"), CRUSH_OK);
    EXPECT_EQ(io.nodes.at("/dest/zero.bin").size, size);
    EXPECT_LE(widest, 2 * kMiB);
    EXPECT_GE(events, size / kMiB - 1);
}

// 200 entries: their directory is read once, in a few reads, not in two reads per entry twice.
TEST_F(EventSpacing, TheDirectoryIsReadOnceInAFewReads) {
    std::vector<RawEntry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        names.push_back(name);
        entries.push_back(StoredEntry(name, TextBytes(100 + size_t(i))));
    }
    const std::string zip = BuildZip(entries);
    io.put("/arc/a.zip", zip);
    const uint64_t directory = DirectoryOffset(zip);
    size_t directoryReads = 0;
    io.onRead = [&](const std::string& path, uint64_t offset, size_t) {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        if (path == "/arc/a.zip" && offset >= directory) ++directoryReads;
    };
    ASSERT_EQ(Restore("/arc/a.zip", names, "/dest"), CRUSH_OK);
    io.onRead = nullptr;
    EXPECT_EQ(io.get("/dest/F199.DAT"), TextBytes(299));
    // The end records' locator, then the directory whole.
    EXPECT_LE(directoryReads, 2u);
}

// Off a fixed disk every switch between readers at two places is a seek: the entries are read by
// one reader, from the start of the archive to its end.
TEST_F(EventSpacing, OneReaderInOrderOffAFixedDisk) {
    for (crush::DriveType drive : {crush::DriveType::Removable, crush::DriveType::Optical}) {
        SCOPED_TRACE(int(drive));
        for (const std::string& f : io.files()) io.nodes.erase(f);
        std::vector<RawEntry> entries;
        std::vector<std::string> names;
        for (int i = 0; i < 8; ++i) {
            names.push_back("E" + std::to_string(i) + ".BIN");
            entries.push_back(StoredEntry(names.back(), RandomBytes(150 * 1024, uint32_t(i))));
        }
        const std::string zip = BuildZip(entries);
        io.put("/arc/a.zip", zip);
        const uint64_t directory = DirectoryOffset(zip);
        io.drive = drive;
        std::set<std::thread::id> readers;
        std::vector<uint64_t> offsets;
        bool first = true;
        io.onRead = [&](const std::string& path, uint64_t offset, size_t) {
            std::lock_guard<std::recursive_mutex> lock(io.mutex);
            if (path != "/arc/a.zip") return;
            // The first read is the end record's search area, read for the directory.
            if (std::exchange(first, false) || offset >= directory) return;
            readers.insert(std::this_thread::get_id());
            offsets.push_back(offset);
        };
        ASSERT_EQ(Restore("/arc/a.zip", names, "/dest"), CRUSH_OK);
        io.onRead = nullptr;
        io.drive = crush::DriveType::Fixed;
        EXPECT_EQ(io.get("/dest/E7.BIN"), RandomBytes(150 * 1024, 7));
        EXPECT_EQ(readers.size(), 1u);
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
        EXPECT_FALSE(offsets.empty());
    }
}

}  // namespace
