// Spanning an archive over the disks of a removable drive: backup, listing and restore through
// the C interface, with a fake drive whose disks the status callback swaps when 39 or 40 asks.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdlib.h>

namespace {

const std::string kArchive = "/A/File Backup.bak";

uint32_t U16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }
uint32_t U32(const std::string& s, size_t at) { return U16(s, at) | U16(s, at + 2) << 16; }

// The disk events of a run, as (code, value) pairs.
using DiskEvents = std::vector<std::pair<int32_t, uint32_t>>;
DiskEvents DiskEventsOf(const std::vector<Event>& events) {
    DiskEvents out;
    for (auto& e : events)
        if (e.code == CRUSH_EV_NEW_DISK || e.code == CRUSH_EV_DISK_FULL || e.code == CRUSH_EV_NEXT_DISK)
            out.push_back({e.code, e.value});
    return out;
}

// Where a local header and the data descriptor of an entry are, read from a set's directory.
struct Layout {
    uint32_t disk;
    uint32_t offset;
    uint32_t packed;
    uint32_t method;
};

// Checks that the pieces form a spanned set by the ZIP rules and returns where its entries are:
// the spanning signature opens the first piece, every header and descriptor lies whole on one
// piece, the central directory and its end record are all on the last piece.
std::vector<Layout> ExpectWellFormedSet(const std::vector<std::string>& pieces) {
    std::vector<Layout> out;
    EXPECT_FALSE(pieces.empty());
    if (pieces.empty()) return out;
    EXPECT_EQ(U32(pieces[0], 0), 0x08074b50u) << "spanning signature";
    const std::string& last = pieces.back();
    const size_t end = last.size() - 22;
    EXPECT_EQ(U32(last, end), 0x06054b50u);
    EXPECT_EQ(U16(last, end + 4), pieces.size() - 1) << "number of this disk";
    EXPECT_EQ(U16(last, end + 6), pieces.size() - 1) << "disk of the central directory";
    const uint32_t count = U16(last, end + 10), cdSize = U32(last, end + 12), cdOffset = U32(last, end + 16);
    EXPECT_EQ(cdOffset + cdSize, end) << "central directory right before its end record";
    std::vector<uint64_t> start{0};
    for (auto& p : pieces) start.push_back(start.back() + p.size());
    auto pieceOf = [&](uint64_t global) { return size_t(std::upper_bound(start.begin(), start.end(), global) - start.begin() - 1); };
    size_t pos = cdOffset;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(U32(last, pos), 0x02014b50u);
        Layout l{U16(last, pos + 34), U32(last, pos + 42), U32(last, pos + 20), U16(last, pos + 10)};
        const uint32_t nameLen = U16(last, pos + 28), extraLen = U16(last, pos + 30);
        pos += 46 + nameLen + extraLen + U16(last, pos + 32);
        EXPECT_LT(l.disk, pieces.size());
        if (l.disk >= pieces.size()) return out;
        const std::string& p = pieces[l.disk];
        EXPECT_EQ(U32(p, l.offset), 0x04034b50u) << "local header " << i;
        const uint64_t headerEnd = l.offset + 30 + U16(p, l.offset + 26) + U16(p, l.offset + 28);
        EXPECT_LE(headerEnd, p.size()) << "local header " << i << " cut";
        const uint64_t descriptor = start[l.disk] + headerEnd + l.packed;
        const size_t d = pieceOf(descriptor);
        EXPECT_LE(descriptor - start[d] + 16, pieces[d].size()) << "data descriptor " << i << " cut";
        EXPECT_EQ(U32(pieces[d], size_t(descriptor - start[d])), 0x08074b50u) << "data descriptor " << i;
        out.push_back(l);
    }
    return out;
}

class Spanning : public FakeIoTest {
protected:
    Spanning() : FakeIoTest({"/src", "/dest", "/A"}) {}
    void SetUp() override { io.drivePath = "/A"; }

    // Takes every disk away and empties the destination.
    void resetDrive() {
        io.insert(-1);
        io.disks.clear();
        for (auto& f : io.files())
            if (f.rfind("/dest/", 0) == 0) io.remove(f);
    }

    void putFiles(const std::vector<std::pair<std::string, std::string>>& files) {
        for (auto& [name, data] : files) {
            io.put("/src/" + name, data);
            paths.push_back("/src/" + name);
            contents[name] = data;
        }
    }

    // Backs up `paths` onto a blank disk of `capacity`; each 39 gets a new blank disk of
    // `nextCapacity` (the same by default) unless `react` (given the 39's place among them)
    // says it did something else.
    int32_t backup(uint64_t capacity, uint64_t nextCapacity = 0,
                   std::function<bool(int prompt, uint32_t value)> react = nullptr, int32_t mode = CRUSH_MODE_STANDARD,
                   uint64_t overReport = 0) {
        if (!nextCapacity) nextCapacity = capacity;
        io.insert(io.addDisk(capacity));
        io.disks.back().overReport = overReport;
        g_log.clear();
        int prompts = 0;
        g_log.onEvent = [=, &prompts](EngineFileRecord*, const Event& e) mutable {
            if (e.code != CRUSH_EV_NEW_DISK) return;
            if (react && react(prompts++, e.value)) return;
            io.insert(io.addDisk(nextCapacity));
        };
        return Backup(kArchive, paths, mode);
    }

    // The disks that hold a piece of the set, in the order they were put in, and the pieces.
    std::vector<int> setDisks() const {
        std::vector<int> out;
        for (int d = 0; d < int(io.disks.size()); ++d)
            if (io.diskFiles(d).count(kArchive)) out.push_back(d);
        return out;
    }
    std::vector<std::string> pieces() const {
        std::vector<std::string> out;
        for (int d : setDisks()) out.push_back(io.diskFiles(d).at(kArchive).data);
        return out;
    }
    bool anyTempFile() const { return !io.temporaryFiles().empty(); }

    // Restores `names` with `first` in the drive; a 40 puts in the disk `answer` gives for it
    // (by default the set's disk of that number).
    int32_t restore(int first, const std::vector<std::string>& names,
                    std::function<int(int prompt, uint32_t value)> answer = nullptr) {
        const std::vector<int> set = setDisks();
        io.insert(first);
        g_log.clear();
        int prompts = 0;
        openAtPrompt = 0;
        g_log.onEvent = [=, &prompts](EngineFileRecord*, const Event& e) mutable {
            if (e.code != CRUSH_EV_NEXT_DISK) return;
            openAtPrompt += io.openOnDrive();
            io.insert(answer ? answer(prompts++, e.value) : set.at(e.value - 1));
        };
        return Restore(kArchive, names, "/dest");
    }
    int openAtPrompt = 0;  // prompts (40) of the last restore met with a file on the drive open
    void expectRestored(const std::vector<std::string>& names) {
        for (auto& n : names) EXPECT_TRUE(io.get("/dest/" + n) == contents[n]) << n;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& p : paths) out.push_back(p.substr(5));
        return out;
    }

    std::vector<std::string> paths;
    std::map<std::string, std::string> contents;
};

TEST_F(Spanning, SpansOverDisksAndRestoresFromTheFirst) {
    putFiles({{"text.txt", TextBytes(60000)}, {"random.bin", RandomBytes(70000, 11)}, {"empty.dat", ""},
              {"small.txt", "hello"}, {"more.bin", RandomBytes(9000, 12)}});
    ASSERT_EQ(backup(20000), CRUSH_OK) << EngineLastError();

    const std::vector<std::string> set = pieces();
    ASSERT_GE(set.size(), 5u) << "random.bin alone fills more than three disks";
    DiskEvents expected;
    for (uint32_t n = 2; n <= set.size(); ++n) expected.push_back({CRUSH_EV_NEW_DISK, n});
    EXPECT_EQ(DiskEventsOf(g_log.events), expected) << "one 39 per new disk, no -31";
    for (auto& p : set) EXPECT_LE(p.size(), 20000u);
    for (int d = 0; d < int(io.disks.size()); ++d) EXPECT_EQ(io.diskFiles(d).size(), 1u) << "one file per disk";
    EXPECT_FALSE(anyTempFile());
    std::vector<Layout> layout = ExpectWellFormedSet(set);
    ASSERT_EQ(layout.size(), 5u);
    EXPECT_EQ(layout[0].method, 8u) << "text deflated";
    EXPECT_EQ(layout[1].method, 0u) << "random data stored";
    EXPECT_GT(layout[2].disk, layout[1].disk + 2) << "random.bin spans several disks";

    ASSERT_EQ(restore(setDisks().front(), names()), CRUSH_OK) << EngineLastError();
    DiskEvents asked;
    for (uint32_t n = 2; n <= set.size(); ++n) asked.push_back({CRUSH_EV_NEXT_DISK, n});
    EXPECT_EQ(DiskEventsOf(g_log.events), asked) << "each disk asked for once, in order";
    expectRestored(names());
    EXPECT_FALSE(anyTempFile());
}

TEST_F(Spanning, ListsTheWholeSetFromItsFirstAndFromItsLastDisk) {
    putFiles({{"text.txt", TextBytes(60000)}, {"random.bin", RandomBytes(50000, 13)}, {"empty.dat", ""}});
    ASSERT_EQ(backup(20000), CRUSH_OK) << EngineLastError();
    const std::vector<int> set = setDisks();
    ASSERT_GE(set.size(), 3u);

    io.insert(set.back());
    auto fromLast = List(kArchive);
    io.insert(set.front());
    auto fromFirst = List(kArchive);
    ASSERT_EQ(fromFirst.size(), 3u);
    ASSERT_EQ(fromLast.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fromFirst[i].name, names()[i]);
        EXPECT_EQ(fromLast[i].name, names()[i]);
        EXPECT_EQ(fromFirst[i].size, contents[names()[i]].size());
        EXPECT_EQ(fromLast[i].size, fromFirst[i].size);
        EXPECT_EQ(fromFirst[i].dosDateTime, io.nodes[paths[i]].dosDateTime);
        EXPECT_EQ(fromLast[i].dosDateTime, fromFirst[i].dosDateTime);
    }
    EXPECT_EQ(fromLast[1].packed, 50000u) << "the last disk knows packed sizes";
    EXPECT_EQ(fromFirst[1].packed, 0u) << "the first disk does not";

    int32_t handle = 0;
    io.insert(set[1]);
    EXPECT_TRUE(List(kArchive, &handle).empty());
    EXPECT_EQ(handle, CRUSH_E_FORMAT) << "a disk in between lists nothing";
}

// Where disk 1 ends, by the layout of the same set on one large disk: a header is never cut,
// an entry may end exactly at the end of a disk, and the central directory goes whole on the last.
TEST_F(Spanning, NoHeaderOrDescriptorIsCutAtTheEndOfADisk) {
    putFiles({{"a.txt", TextBytes(30000)}, {"b.bin", RandomBytes(5000, 14)}, {"c.dat", ""}});
    ASSERT_EQ(backup(1 << 20), CRUSH_OK);
    ASSERT_EQ(pieces().size(), 1u);
    const std::string whole = pieces()[0];
    const std::vector<Layout> ref = ExpectWellFormedSet({whole});
    ASSERT_EQ(ref.size(), 3u);
    const uint32_t b = ref[1].offset, descriptorOfA = b - 16, cd = U32(whole, whole.size() - 6);

    struct Case {
        const char* what;
        uint64_t capacity;
        uint64_t firstPiece;  // its size
        uint32_t nextStartsWith;
    } cases[] = {
        {"data cut in the middle", b - 1000, b - 1000, 0},
        {"data ends exactly at the end", descriptorOfA, descriptorOfA, 0x08074b50},
        {"descriptor would be cut", descriptorOfA + 8, descriptorOfA, 0x08074b50},
        {"entry ends exactly with its descriptor", b, b, 0x04034b50},
        {"local header would be cut", b + 10, b, 0x04034b50},
        {"central directory would be cut", cd + 5, cd, 0x02014b50},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetDrive();
        ASSERT_EQ(backup(c.capacity, 1 << 20), CRUSH_OK) << EngineLastError();
        EXPECT_EQ(DiskEventsOf(g_log.events), (DiskEvents{{CRUSH_EV_NEW_DISK, 2}})) << "ended before it ran out";
        const std::vector<std::string> set = pieces();
        ASSERT_EQ(set.size(), 2u);
        EXPECT_EQ(set[0].size(), c.firstPiece);
        if (c.nextStartsWith) {
            EXPECT_EQ(U32(set[1], 0), c.nextStartsWith);
        }
        ExpectWellFormedSet(set);
        ASSERT_EQ(restore(setDisks().front(), names()), CRUSH_OK) << EngineLastError();
        expectRestored(names());
    }
}

TEST_F(Spanning, ADiskNotChangedOrFullIsRefusedWithDiskFullThenAskedForAgain) {
    putFiles({{"random.bin", RandomBytes(45000, 15)}});
    enum Action { NewDisk, Leave, PutBackFirst, FullDisk, NoDisk };
    struct Case {
        const char* what;
        uint64_t firstCapacity;
        std::vector<Action> actions;  // at the first 39s; a new disk after them
        DiskEvents expected;          // the first disk events
    } cases[] = {
        {"disk left in", 20000, {Leave}, {{39, 2}, {-31, 0}, {39, 2}, {39, 3}}},
        {"first disk put back for the third", 20000, {NewDisk, PutBackFirst}, {{39, 2}, {39, 3}, {-31, 0}, {39, 3}}},
        {"a full disk put in", 20000, {FullDisk}, {{39, 2}, {-31, 0}, {39, 2}, {39, 3}}},
        {"no disk in the drive", 20000, {NoDisk}, {{39, 2}, {-31, 0}, {39, 2}, {39, 3}}},
        {"a first disk without room", 100, {}, {{-31, 0}, {39, 1}, {39, 2}, {39, 3}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetDrive();
        const int firstDisk = 0;
        ASSERT_EQ(backup(c.firstCapacity, 20000,
                         [&](int prompt, uint32_t) {
                             if (prompt >= int(c.actions.size())) return false;
                             switch (c.actions[size_t(prompt)]) {
                             case NewDisk: return false;
                             case Leave: return true;
                             case PutBackFirst: io.insert(firstDisk); return true;
                             case FullDisk: io.insert(io.addDisk(50)); return true;
                             case NoDisk: io.insert(-1); return true;
                             }
                             return false;
                         }),
                  CRUSH_OK)
            << EngineLastError();
        DiskEvents events = DiskEventsOf(g_log.events);
        events.resize(std::min(events.size(), c.expected.size()));
        EXPECT_EQ(events, c.expected);
        ExpectWellFormedSet(pieces());
        EXPECT_FALSE(anyTempFile());
        ASSERT_EQ(restore(setDisks().front(), names()), CRUSH_OK) << EngineLastError();
        expectRestored(names());
    }
}

// The disk reports more free space than it holds: a write fails part way, as WriteFile does on
// a full floppy. What it left of entry data stays; a header or descriptor it cut is taken back.
// The disk is finished like any other: 39 alone asks for the next, so a caller that counts the
// 39s no -31 went before still counts disks.
TEST_F(Spanning, AWriteThatFailsOnAFullDiskGoesOnOnTheNextFromASoundPoint) {
    putFiles({{"a.txt", TextBytes(30000)}, {"b.bin", RandomBytes(5000, 16)}});
    ASSERT_EQ(backup(1 << 20), CRUSH_OK);
    const std::string whole = pieces()[0];
    const uint32_t b = ExpectWellFormedSet({whole}).at(1).offset;
    struct Case {
        const char* what;
        uint64_t holds;
        uint64_t firstPiece;
    } cases[] = {{"in entry data", b - 1000, b - 1000}, {"in a local header", b + 10, b}, {"in a descriptor", b - 8, b - 16}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetDrive();
        ASSERT_EQ(backup(c.holds, 1 << 20, nullptr, CRUSH_MODE_STANDARD, 2000), CRUSH_OK) << EngineLastError();
        EXPECT_EQ(DiskEventsOf(g_log.events), (DiskEvents{{CRUSH_EV_NEW_DISK, 2}}));
        const std::vector<std::string> set = pieces();
        ASSERT_EQ(set.size(), 2u);
        EXPECT_EQ(set[0].size(), c.firstPiece);
        // The last disk's directory lists the first piece in 12 bytes more.
        EXPECT_EQ(set[0].size() + set[1].size(), whole.size() + 12) << "nothing lost or doubled at the cut";
        ExpectWellFormedSet(set);
        EXPECT_FALSE(anyTempFile());
        ASSERT_EQ(restore(setDisks().front(), names()), CRUSH_OK) << EngineLastError();
        expectRestored(names());
    }
}

// A backup that ends early leaves no piece in progress; the pieces finished before it are a set
// without a last disk, which lists from its first disk but restores to a clean -15.
TEST_F(Spanning, AnUnfinishedSetLeavesNoPartialPieceAndFailsToRestoreCleanly) {
    putFiles({{"random.bin", RandomBytes(45000, 17)}});
    struct Case {
        const char* what;
        bool stop;
        int32_t result;
    } cases[] = {{"no new disk is ever put in", false, CRUSH_E_IO}, {"stopped at the prompt", true, CRUSH_E_STOPPED}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetDrive();
        io.insert(io.addDisk(20000));
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord* rec, const Event& e) {
            if (e.code == CRUSH_EV_NEW_DISK && e.value == 2 && c.stop) rec->control = CRUSH_STOP;
            if (e.code == CRUSH_EV_NEW_DISK && e.value == 3) io.insert(-1);
            if (e.code == CRUSH_EV_NEW_DISK && e.value == 2 && !c.stop && io.inserted == 0) io.insert(io.addDisk(20000));
        };
        // The second disk is filled too; the third never comes (or the run stops at the second).
        EXPECT_EQ(Backup(kArchive, paths), c.result) << EngineLastError();
        if (c.result != CRUSH_E_STOPPED) {
            EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
            EXPECT_EQ(g_log.events.back().name, kArchive) << "a failure of the archive names it";
            EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(),
                                    [](const Event& e) { return e.code == CRUSH_EV_ERROR; }),
                      1);
        }
        EXPECT_FALSE(anyTempFile());
        const std::vector<int> set = setDisks();
        ASSERT_FALSE(set.empty());
        EXPECT_EQ(set.back(), c.stop ? 0 : 1) << "finished pieces only";

        io.insert(set.front());
        auto listed = List(kArchive);
        ASSERT_EQ(listed.size(), 1u) << "the first disk lists what the set was to hold";
        EXPECT_EQ(restore(set.front(), {"random.bin"}, [&](int, uint32_t v) { return v <= set.size() ? set[v - 1] : -1; }),
                  CRUSH_E_OPEN);
        EXPECT_FALSE(io.exists("/dest/random.bin"));
        EXPECT_FALSE(anyTempFile());
    }
}

// The first disk lists every file's size as the run starts: a file that has another size when its
// turn comes fails the run, and the -15 names that file, not the archive.
TEST_F(Spanning, AFileThatChangedSizeBeforeItsTurnFailsTheRunNamingIt) {
    putFiles({{"first.txt", TextBytes(2500000)}, {"second.txt", TextBytes(5000)}});
    bool changed = false;
    io.onRead = [&](const std::string& path, uint64_t offset, size_t) {
        if (path != "/src/first.txt" || offset != 1u << 20 || changed) return;
        changed = true;  // the second file is opened only once the first is read to its end
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        io.nodes.at("/src/second.txt").data += "grown";
        io.nodes.at("/src/second.txt").size += 5;
    };
    ExpectFailedRun(backup(4u << 20), CRUSH_E_IO);
    io.onRead = nullptr;
    EXPECT_TRUE(changed);
    EXPECT_EQ(g_log.events.back().name, "/src/second.txt");
    EXPECT_FALSE(anyTempFile());
    EXPECT_TRUE(setDisks().empty());
}

// A restore from a set replaces nothing while another program holds a file it would replace: it
// fails naming that file before it asks for a disk or asks a question.
TEST_F(Spanning, ARestoreOverAHeldFileChangesNothingAndAsksForNoDisk) {
    putFiles({{"DB.DAT", RandomBytes(30000, 30)}, {"DB.IDX", TextBytes(20000)}});
    ASSERT_EQ(backup(20000), CRUSH_OK);
    ASSERT_GE(setDisks().size(), 2u);
    io.put("/dest/DB.DAT", "last week's data");
    io.put("/dest/DB.IDX", "last week's index");
    io.held["/dest/DB.IDX"] = 1;
    g_overwrite = OverwriteLog();
    ExpectFailedRun(restore(setDisks().front(), names()), CRUSH_E_OPEN);
    EXPECT_EQ(g_log.events.back().name, "/dest/DB.IDX");
    EXPECT_EQ(DiskEventsOf(g_log.events), DiskEvents{}) << "no disk asked for";
    EXPECT_TRUE(g_overwrite.asked.empty());
    EXPECT_EQ(io.get("/dest/DB.DAT"), "last week's data");
    EXPECT_EQ(io.get("/dest/DB.IDX"), "last week's index");
    EXPECT_FALSE(anyTempFile());
}

TEST_F(Spanning, NothingSpansInModeZeroOrOnAFixedDisk) {
    putFiles({{"random.bin", RandomBytes(45000, 18)}});
    io.insert(io.addDisk(20000));
    EXPECT_EQ(Backup(kArchive, paths, CRUSH_MODE_NO_SPAN), CRUSH_E_IO);
    EXPECT_TRUE(DiskEventsOf(g_log.events).empty());
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
    EXPECT_TRUE(io.diskFiles(0).empty()) << "nothing partial left on the disk";

    io.drivePath.clear();
    io.addFolder("/fixed");
    io.capacity = io.used() + 20000;
    g_log.clear();
    EXPECT_EQ(Backup("/fixed/a.bak", paths), CRUSH_E_IO);
    EXPECT_TRUE(DiskEventsOf(g_log.events).empty());
    EXPECT_FALSE(io.exists("/fixed/a.bak"));
    EXPECT_FALSE(anyTempFile());
}

TEST_F(Spanning, RestoreAsksAgainForAWrongDiskAndGivesUpCleanly) {
    putFiles({{"text.txt", TextBytes(30000)}, {"random.bin", RandomBytes(60000, 19)}, {"last.txt", "the end"}});
    ASSERT_EQ(backup(20000), CRUSH_OK);
    const std::vector<int> set = setDisks();
    ASSERT_EQ(set.size(), 4u);
    // Another set of the same name, on disks of its own.
    const std::vector<std::string> mine = paths;
    paths = {"/src/random.bin"};
    io.insert(-1);
    ASSERT_EQ(backup(20000), CRUSH_OK);
    std::vector<int> other = setDisks();
    other.erase(std::remove_if(other.begin(), other.end(), [&](int d) { return std::count(set.begin(), set.end(), d); }),
                other.end());
    ASSERT_GE(other.size(), 2u);
    paths = mine;
    const int blank = io.addDisk(20000);

    // A disk that holds only entry data is known for sure once the last disk, which lists every
    // piece, has been read; from the first disk alone only its place in the stream is checked,
    // and a wrong one of those ends in a clean -15 at the entry's CRC-32.
    struct Case {
        const char* what;
        int wrong;  // put in once at the prompt for disk 2, or at every prompt for the last
        bool always;
        bool knownFromFirst;
    } cases[] = {{"the first disk left in", set[0], false, true},
                 {"the third disk", set[2], false, false},
                 {"the last disk", set[3], false, true},
                 {"a blank disk", blank, false, true},
                 {"the second disk of another set", other[1], false, false},
                 {"the first disk of another set", other[0], false, true},
                 {"no disk", -1, false, true},
                 {"the last disk never comes", blank, true, true}};
    for (int start : {set.back(), set.front()}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (start == set.front() ? ", from the first disk" : ", from the last disk"));
            for (auto& f : io.files())
                if (f.rfind("/dest/", 0) == 0) io.remove(f);
            bool wrongGiven = false;
            int32_t rc = restore(start, names(), [&](int, uint32_t v) {
                if (c.always ? v == 4 : (v == 2 && !wrongGiven)) {
                    wrongGiven = true;
                    return c.wrong;
                }
                return set[v - 1];
            });
            DiskEvents asked = DiskEventsOf(g_log.events);
            if (start == set.back()) asked.erase(asked.begin());  // the first disk, asked for first
            EXPECT_FALSE(anyTempFile());
            if (c.always) {
                EXPECT_EQ(rc, CRUSH_E_OPEN);
                EXPECT_EQ(std::count(asked.begin(), asked.end(), std::make_pair(CRUSH_EV_NEXT_DISK, 4u)), 5);
                EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
                EXPECT_FALSE(io.exists("/dest/text.txt")) << "read before the missing disk, and not restored";
                EXPECT_FALSE(io.exists("/dest/random.bin"));
                EXPECT_FALSE(io.exists("/dest/last.txt"));
            } else if (start == set.back() || c.knownFromFirst) {
                EXPECT_EQ(rc, CRUSH_OK) << EngineLastError();
                EXPECT_EQ(asked, (DiskEvents{{40, 2}, {40, 2}, {40, 3}, {40, 4}}));
                expectRestored(names());
            } else {
                EXPECT_LT(rc, 0);
                EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
                EXPECT_FALSE(io.exists("/dest/random.bin")) << "nothing half-written";
            }
        }
    }
}

// A disk taken out while the library holds its file open leaves a handle to a medium that is
// gone: every 40 comes with nothing on the drive open, the wrong disks put in included.
TEST_F(Spanning, NoFileOnTheDriveIsOpenWhenTheNextDiskIsAskedFor) {
    putFiles({{"text.txt", TextBytes(30000)}, {"random.bin", RandomBytes(60000, 21)}, {"last.txt", "the end"}});
    ASSERT_EQ(backup(20000), CRUSH_OK);
    const std::vector<int> set = setDisks();
    ASSERT_EQ(set.size(), 4u);
    for (int start : {set.front(), set.back()}) {
        SCOPED_TRACE(start == set.front() ? "from the first disk" : "from the last disk");
        for (bool wrongFirst : {false, true}) {
            for (auto& f : io.files())
                if (f.rfind("/dest/", 0) == 0) io.remove(f);
            // With `wrongFirst` the last disk is put in once where disk 3 is asked for.
            bool given = false;
            ASSERT_EQ(restore(start, names(),
                              [&](int, uint32_t v) {
                                  if (wrongFirst && v == 3 && !given) {
                                      given = true;
                                      return set[3];
                                  }
                                  return set[v - 1];
                              }),
                      CRUSH_OK)
                << EngineLastError();
            EXPECT_GE(DiskEventsOf(g_log.events).size(), 3u);
            EXPECT_EQ(openAtPrompt, 0) << "a file on the drive was open at a prompt";
            expectRestored(names());
        }
    }
}

TEST_F(Spanning, RestoresFromTheLastDiskAndRefusesADamagedPiece) {
    putFiles({{"text.txt", TextBytes(30000)}, {"random.bin", RandomBytes(40000, 20)}, {"empty.dat", ""}});
    ASSERT_EQ(backup(20000), CRUSH_OK);
    const std::vector<int> set = setDisks();
    ASSERT_EQ(restore(set.back(), {"random.bin", "empty.dat"}), CRUSH_OK) << EngineLastError();
    DiskEvents expected;
    for (uint32_t n = 1; n <= set.size(); ++n) expected.push_back({CRUSH_EV_NEXT_DISK, n});
    EXPECT_EQ(DiskEventsOf(g_log.events), expected) << "from the last disk: the first is asked for first";
    expectRestored({"random.bin", "empty.dat"});
    EXPECT_FALSE(io.exists("/dest/text.txt"));

    // One byte of random.bin's data on the second disk flipped: text.txt, read whole before it,
    // is not restored either.
    for (auto& f : io.files())
        if (f.rfind("/dest/", 0) == 0) io.remove(f);
    io.insert(-1);
    io.disks[size_t(set[1])].files[kArchive].data[5000] ^= 0x20;
    EXPECT_EQ(restore(set[0], names()), CRUSH_E_CRC) << EngineLastError();
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
    EXPECT_FALSE(io.exists("/dest/text.txt"));
    EXPECT_FALSE(io.exists("/dest/random.bin"));
    EXPECT_FALSE(anyTempFile());
}

// A restore from a set over the set in place keeps the new bytes until the last disk has been
// read: a last disk that cannot be read, or one damaged, leaves every file as it was. Where the
// destination has room only for the largest entry and 64 KiB more, every entry is checked first
// and then written in turn: each disk is asked for twice.
TEST_F(Spanning, ARestoreOverTheSetInPlaceReplacesNothingBeforeItsLastDiskIsRead) {
    putFiles({{"DB.DAT", RandomBytes(30000, 22)}, {"DB.HYP", RandomBytes(20000, 23)}, {"DB.IDX", RandomBytes(15000, 24)}});
    ASSERT_EQ(backup(20000), CRUSH_OK);
    const std::vector<int> set = setDisks();
    ASSERT_EQ(set.size(), 4u);  // the last holds the end of DB.IDX
    std::map<std::string, std::string> older;
    for (auto& [name, data] : contents) older[name] = "older " + RandomBytes(data.size() - 6, 24);
    auto dest = [&] {
        std::map<std::string, std::string> out;
        for (auto& f : io.files())
            if (f.rfind("/dest/", 0) == 0) out[f.substr(6)] = io.get(f);
        return out;
    };
    const std::string lastPiece = io.diskFiles(set.back()).at(kArchive).data;
    struct Case {
        const char* what;
        bool nearlyFull;
        std::function<void(MemIo::Node&)> spoil;  // the last disk's piece
        int32_t result;
    } cases[] = {
        {"the last disk cannot be read", false, [](MemIo::Node& n) { n.failReadAt = 100; }, CRUSH_E_IO},
        {"the last disk damaged", false, [](MemIo::Node& n) { n.data[200] ^= 0x08; }, CRUSH_E_CRC},
        {"the last disk damaged, nearly full", true, [](MemIo::Node& n) { n.data[200] ^= 0x08; }, CRUSH_E_CRC},
        {"nearly full", true, nullptr, CRUSH_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        io.insert(-1);
        io.disks[size_t(set.back())].files[kArchive] = MemIo::Node();
        MemIo::Node& piece = io.disks[size_t(set.back())].files[kArchive];
        piece.data = lastPiece;
        piece.size = lastPiece.size();
        if (c.spoil) c.spoil(piece);
        io.capacity = UINT64_MAX;
        for (auto& [name, data] : older) io.put("/dest/" + name, data);
        if (c.nearlyFull) io.capacity = io.used() + 30000 + 65536;

        const int32_t rc = restore(set.front(), names());
        EXPECT_EQ(rc, c.result) << EngineLastError();
        if (c.result == CRUSH_OK) {
            expectRestored(names());
            DiskEvents twice;
            for (uint32_t n = 2; n <= 4; ++n) twice.push_back({CRUSH_EV_NEXT_DISK, n});
            for (uint32_t n = 1; n <= 4; ++n) twice.push_back({CRUSH_EV_NEXT_DISK, n});
            EXPECT_EQ(DiskEventsOf(g_log.events), twice);
        } else {
            EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
            EXPECT_TRUE(dest() == older) << "a file in place changed";
        }
        EXPECT_FALSE(anyTempFile());
    }
}

// A list of names too long for one header's extra field: the first disk says so, the last lists.
TEST_F(Spanning, ASetTooLargeToListFromItsFirstDiskListsFromItsLast) {
    for (int i = 0; i < 300; ++i) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%03d", i);
        putFiles({{prefix + std::string(200, 'n') + ".txt", std::string(size_t(i), 'x')}});
    }
    putFiles({{"big.bin", RandomBytes(150000, 22)}});
    ASSERT_EQ(backup(100000), CRUSH_OK) << EngineLastError();
    const std::vector<int> set = setDisks();
    ASSERT_GE(set.size(), 2u);
    int32_t handle = 0;
    io.insert(set.front());
    EXPECT_TRUE(List(kArchive, &handle).empty());
    EXPECT_EQ(handle, CRUSH_E_FORMAT);
    io.insert(set.back());
    EXPECT_EQ(List(kArchive).size(), 301u);
    ASSERT_EQ(restore(set.back(), {names()[299], "big.bin"}), CRUSH_OK) << EngineLastError();
    expectRestored({names()[299], "big.bin"});
}

// The pieces copied to X.z01, X.z02, ..., X.zip, as 7-Zip reads a split archive.
TEST_F(Spanning, PiecesPass7zAsASplitArchive) {
    const std::string seven = SevenZip();
    if (seven.empty()) GTEST_SKIP() << "7z missing";
    putFiles({{"text.txt", TextBytes(60000)}, {"random.bin", RandomBytes(70000, 21)}, {"empty.dat", ""},
              {"caf\xC3\xA9.txt", "accent"}});
    ASSERT_EQ(backup(20000), CRUSH_OK) << EngineLastError();
    const std::vector<std::string> set = pieces();
    ASSERT_GE(set.size(), 4u);
    char tmpl[] = "/tmp/crush-span-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (size_t i = 0; i < set.size(); ++i) {
        char ext[16];
        std::snprintf(ext, sizeof ext, "z%02u", unsigned(i + 1));
        std::ofstream(dir + "/X." + (i + 1 == set.size() ? std::string("zip") : std::string(ext)), std::ios::binary)
            << set[i];
    }
    EXPECT_EQ(Shell(seven + " t '" + dir + "/X.zip' >/dev/null"), 0);
    EXPECT_EQ(Shell(seven + " x -y -o'" + dir + "/out' '" + dir + "/X.zip' >/dev/null"), 0);
    for (auto& [name, data] : contents) {
        std::ifstream f(dir + "/out/" + name, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(f.good() || data.empty()) << name;
        EXPECT_TRUE(got == data) << name;
    }
    Shell("rm -rf '" + dir + "'");
}

// The prompt numbers a caller shows when it counts the 39s that no -31 went before, as the
// program does: each must be the number the 39 carries, and together they must number every disk
// of the set after the first, once each, whatever was refused or found full on the way.
std::vector<uint32_t> CountedPrompts(const std::vector<Event>& events) {
    std::vector<uint32_t> shown;
    bool refused = false;
    for (auto& e : events) {
        if (e.code == CRUSH_EV_DISK_FULL) refused = true;
        if (e.code != CRUSH_EV_NEW_DISK) continue;
        if (!refused) {
            EXPECT_EQ(e.value, shown.size() + 2) << "a counted 39 carries the caller's own count";
            shown.push_back(uint32_t(shown.size() + 2));
        }
        refused = false;
    }
    return shown;
}

// A disk that does not hold what was written to it, read back from the medium past the cache, is
// refused like a bad disk: -31, then 39 for the same number; its piece is written again, whole, on
// the disk put in then, and nothing of it stays on the bad disk.
TEST_F(Spanning, ADiskThatDoesNotReadBackWhatWasWrittenIsRefusedAndItsPieceGoesOnTheNext) {
    putFiles({{"text.txt", TextBytes(60000)}, {"random.bin", RandomBytes(50000, 23)}, {"last.txt", "the end"}});
    struct Case {
        const char* what;
        uint32_t lyingNumber;  // the disk of the set that is first given a lying disk
        uint64_t lieAt;
        DiskEvents expected;
    } cases[] = {
        {"the first disk lies about its signature", 1, 0, {{-31, 0}, {39, 1}, {39, 2}, {39, 3}}},
        {"a disk in between lies about entry data", 2, 15000, {{39, 2}, {-31, 0}, {39, 2}, {39, 3}}},
        {"the last disk lies about the central directory", 0, 0, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetDrive();
        uint32_t lying = c.lyingNumber;
        uint64_t lieAt = c.lieAt;
        if (lying == 0) {
            // The set's size, from a run on honest disks, tells which disk is last and where its
            // directory lies.
            ASSERT_EQ(backup(20000), CRUSH_OK);
            const std::vector<std::string> set = pieces();
            lying = uint32_t(set.size());
            lieAt = set.back().size() - 30;
            c.expected.clear();
            for (uint32_t n = 2; n <= lying; ++n) c.expected.push_back({39, n});
            c.expected.push_back({-31, 0});
            c.expected.push_back({39, lying});
            resetDrive();
        }
        int liar = -1;
        io.insert(io.addDisk(20000));
        if (lying == 1) {
            liar = io.inserted;
            io.disks[size_t(liar)].lieAt = lieAt;
        }
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
            if (e.code != CRUSH_EV_NEW_DISK) return;
            io.insert(io.addDisk(20000));
            if (e.value == lying && liar < 0) {
                liar = io.inserted;
                io.disks[size_t(liar)].lieAt = lieAt;
            }
        };
        const uint64_t readBefore = io.mediumReads;
        ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
        DiskEvents events = DiskEventsOf(g_log.events);
        events.resize(std::min(events.size(), c.expected.size()));
        EXPECT_EQ(events, c.expected);
        ASSERT_GE(liar, 0);
        EXPECT_TRUE(io.diskFiles(liar).empty()) << "nothing left on the disk that lied";
        const std::vector<std::string> set = pieces();
        uint64_t total = 0;
        for (auto& p : set) total += p.size();
        EXPECT_GE(io.mediumReads - readBefore, total) << "every piece read back from the medium";
        EXPECT_EQ(CountedPrompts(g_log.events).size(), set.size() - 1);
        ExpectWellFormedSet(set);
        EXPECT_FALSE(anyTempFile());
        ASSERT_EQ(restore(setDisks().front(), names()), CRUSH_OK) << EngineLastError();
        expectRestored(names());
    }
}

constexpr uint64_t kMiB = 1u << 20;

// A piece too large to keep a copy of in memory (a stick's, not a diskette's) that does not read
// back ends the run: it is not written again from a copy kept anywhere else, nothing of it stays,
// and last week's archive, which it fitted beside, is kept.
TEST_F(Spanning, ALargePieceThatDoesNotReadBackEndsTheRunAndLeavesNothingBehind) {
    putFiles({{"big.bin", RandomBytes(64 * kMiB, 24)}});
    const int stick = io.addDisk(96 * kMiB);
    io.insert(stick);
    const std::string previous = RandomBytes(8 * kMiB, 26);
    io.put(kArchive, previous);
    io.disks[size_t(stick)].lieAt = 40 * kMiB;
    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_NEW_DISK) io.insert(io.addDisk(96 * kMiB));
    };
    const uint64_t writtenBefore = io.bytesWritten;
    ExpectFailedRun(Backup(kArchive, paths), CRUSH_E_IO);
    EXPECT_TRUE(DiskEventsOf(g_log.events).empty()) << "no disk asked for to write the piece again";
    EXPECT_EQ(io.disks.size(), 1u);
    const auto files = io.diskFiles(stick);
    ASSERT_EQ(files.size(), 1u) << "nothing of the new archive left";
    EXPECT_TRUE(files.begin()->first == kArchive && files.begin()->second.data == previous) << "last week's archive kept";
    EXPECT_LE(io.bytesWritten - writtenBefore, 64 * kMiB + 4096) << "nothing written but the piece, once";
    for (auto& f : io.files()) EXPECT_TRUE(io.onDrive(f) || f.rfind("/src/", 0) == 0) << "written elsewhere: " << f;
}

// Whatever happens to the disks (left in, full, none, found full by a write, lying), the prompts a
// caller numbers by the 39s that no -31 went before are the disks of the set, in order.
TEST_F(Spanning, CountedPromptsNumberTheDisksOfTheSetOnEveryPath) {
    putFiles({{"text.txt", TextBytes(60000)}, {"random.bin", RandomBytes(90000, 25)}, {"small.txt", "hello"}});
    enum Action { Leave, FullDisk, NoDisk, OverReporting, Lying };
    struct Case {
        const char* what;
        std::vector<Action> actions;  // at the first 39s; honest blank disks after them
    } cases[] = {
        {"left in, then a disk found full by a write", {Leave, OverReporting}},
        {"a disk found full by a write, then none, then a lying one", {OverReporting, NoDisk, Lying}},
        {"a full disk, a lying one, a disk found full by a write", {FullDisk, Lying, OverReporting}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetDrive();
        ASSERT_EQ(backup(20000, 20000,
                         [&](int prompt, uint32_t) {
                             if (prompt >= int(c.actions.size())) return false;
                             switch (c.actions[size_t(prompt)]) {
                             case Leave: return true;
                             case FullDisk: io.insert(io.addDisk(50)); return true;
                             case NoDisk: io.insert(-1); return true;
                             case OverReporting:
                                 io.insert(io.addDisk(8000));
                                 io.disks.back().overReport = 12000;
                                 return true;
                             case Lying:
                                 io.insert(io.addDisk(20000));
                                 io.disks.back().lieAt = 100;
                                 return true;
                             }
                             return false;
                         }),
                  CRUSH_OK)
            << EngineLastError();
        const std::vector<std::string> set = pieces();
        std::vector<uint32_t> expected;
        for (uint32_t n = 2; n <= set.size(); ++n) expected.push_back(n);
        EXPECT_EQ(CountedPrompts(g_log.events), expected);
        ExpectWellFormedSet(set);
        EXPECT_FALSE(anyTempFile());
        ASSERT_EQ(restore(setDisks().front(), names()), CRUSH_OK) << EngineLastError();
        expectRestored(names());
    }
}

// Diskettes that held last week's set, put in again in the same order: the old piece on each is
// room for the new one, so no disk is refused as full, and each ends up holding the new piece only.
TEST_F(Spanning, ReusedFullDiskettesTakeTheNewSetWithoutBeingRefused) {
    const uint64_t diskette = 1457664;
    putFiles({{"old.bin", RandomBytes(3500000, 41)}});
    ASSERT_EQ(backup(diskette), CRUSH_OK) << EngineLastError();
    const std::vector<int> old = setDisks();
    ASSERT_EQ(old.size(), 3u);
    io.insert(old[0]);
    uint64_t free = 0;
    ASSERT_EQ(io.freeSpace("/A", &free), crush::IoStatus::Ok);
    ASSERT_LT(free, 1024u) << "the first diskette is full";

    paths.clear();
    contents.clear();
    putFiles({{"new.bin", RandomBytes(3400000, 42)}, {"notes.txt", TextBytes(200000)}});

    // The full diskette's old piece is room the very first header needs; still it stays when the
    // run ends before it has read its first file.
    const std::string oldFirst = io.get(kArchive);
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped at the first event" : "the first file unreadable");
        io.nodes[paths[0]].failReadAt = stop ? UINT64_MAX : 0;
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord* record, const Event&) {
            if (stop) record->control = CRUSH_STOP;
        };
        const int32_t rc = Backup(kArchive, paths);
        if (stop)
            EXPECT_EQ(rc, CRUSH_E_STOPPED);
        else
            ExpectFailedRun(rc, CRUSH_E_IO);
        EXPECT_EQ(io.inserted, old[0]);
        EXPECT_EQ(io.diskFiles(old[0]).size(), 1u);
        EXPECT_TRUE(io.get(kArchive) == oldFirst) << "the old piece kept";
    }
    io.nodes[paths[0]].failReadAt = UINT64_MAX;

    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_NEW_DISK) io.insert(e.value <= old.size() ? old[e.value - 1] : io.addDisk(diskette));
    };
    ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
    EXPECT_EQ(DiskEventsOf(g_log.events), (DiskEvents{{CRUSH_EV_NEW_DISK, 2}, {CRUSH_EV_NEW_DISK, 3}})) << "no -31";
    EXPECT_EQ(CountedPrompts(g_log.events), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(setDisks(), old);
    for (int d : old) EXPECT_EQ(io.diskFiles(d).size(), 1u) << "only the new piece on diskette " << d;
    ExpectWellFormedSet(pieces());
    EXPECT_FALSE(anyTempFile());
    ASSERT_EQ(restore(old[0], names()), CRUSH_OK) << EngineLastError();
    expectRestored(names());
}

// A stick or memory card reused every week: 10 MiB, of which last week's archive of the same name
// takes 7 MiB. The program asked the user before the run whether to replace it; the library
// meets it in place.
class ReusedMedium : public Spanning {
protected:
    void SetUp() override {
        Spanning::SetUp();
        putFiles({{"last week.bin", RandomBytes(7 * kMiB - 512, 30)}});
        ASSERT_EQ(backup(10 * kMiB), CRUSH_OK) << EngineLastError();
        ASSERT_EQ(pieces().size(), 1u);
        previous = pieces()[0];
        io.remove(paths[0]);
        paths.clear();
        contents.clear();
    }

    // The stick, holding last week's archive alone, in the drive, and a new file of `size`
    // random bytes (stored: the new archive is a little larger) queued.
    void reuse(uint64_t size, uint32_t seed) {
        resetDrive();
        for (auto& p : paths) io.remove(p);
        paths.clear();
        contents.clear();
        stick = io.addDisk(10 * kMiB);
        io.insert(stick);
        io.put(kArchive, previous);
        putFiles({{"new.bin", RandomBytes(size_t(size), seed)}});
    }

    bool previousWhole() const {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        const auto& files = io.inserted == stick ? io.nodes : io.disks[size_t(stick)].files;
        auto it = files.find(kArchive);
        return it != files.end() && it->second.data == previous;
    }

    std::string previous;
    int stick = -1;
};

TEST_F(ReusedMedium, TheNewArchiveKeepsLastWeeksUntilCheckedWhenItFitsBesideItAndElseTakesItsRoom) {
    struct Case {
        const char* what;
        uint64_t size;
        size_t disks;
        bool besideIt;  // the new archive fits beside last week's
    } cases[] = {
        {"2 MiB: beside last week's", 2 * kMiB, 1, true},
        {"6 MiB: on the one medium, in last week's room", 6 * kMiB, 1, false},
        {"12 MiB: on to a second medium", 12 * kMiB, 2, false},
    };
    uint32_t seed = 50;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        reuse(c.size, ++seed);
        // How much of the new file had been written when last week's archive was first seen gone.
        uint64_t written = 0, goneAt = UINT64_MAX;
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
            if (e.code == CRUSH_EV_STORE_PROGRESS) written = e.done64;
            if (goneAt == UINT64_MAX && io.inserted == stick && !previousWhole()) goneAt = written;
            if (e.code == CRUSH_EV_NEW_DISK) io.insert(io.addDisk(10 * kMiB));
        };
        const uint64_t readBefore = io.mediumReads;
        ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();

        const std::vector<std::string> set = pieces();
        ASSERT_EQ(set.size(), c.disks);
        EXPECT_EQ(setDisks().front(), stick);
        DiskEvents expected;
        std::vector<uint32_t> counted;
        for (uint32_t n = 2; n <= c.disks; ++n) {
            expected.push_back({CRUSH_EV_NEW_DISK, n});
            counted.push_back(n);
        }
        EXPECT_EQ(DiskEventsOf(g_log.events), expected);
        EXPECT_EQ(CountedPrompts(g_log.events), counted);
        if (c.besideIt) {
            EXPECT_EQ(goneAt, UINT64_MAX) << "last week's archive whole at every event, the check included";
        } else {
            EXPECT_GT(goneAt, 2 * kMiB) << "kept while the new archive had room beside it";
            EXPECT_LE(goneAt, 4 * kMiB) << "gone once the first piece needed its room";
        }
        EXPECT_EQ(io.diskFiles(stick).size(), 1u) << "the new first piece alone";
        EXPECT_FALSE(previousWhole());
        uint64_t total = 0;
        for (auto& p : set) total += p.size();
        EXPECT_GE(io.mediumReads - readBefore, total) << "every piece read back from the medium";
        ExpectWellFormedSet(set);
        EXPECT_FALSE(anyTempFile());
        ASSERT_EQ(restore(stick, names()), CRUSH_OK) << EngineLastError();
        expectRestored(names());
    }
}

// A stop or a failure at every stage of the run: last week's archive is whole, or was given up
// because the new archive did not fit beside it; nothing unfinished of the new one stays, and the
// prompts the program counts are the disks the new set finished.
TEST_F(ReusedMedium, AStopOrAFailureAtAnyStageKeepsLastWeeksArchiveUnlessItsRoomWasNeeded) {
    enum Stage {
        StopAtStart,      // at the first event
        Unreadable,       // the new file's first read fails
        StopBeside,       // 1 MiB written, beside last week's archive
        FailBeside,       // the read after 1 MiB fails
        StopPastTheRoom,  // 4 MiB written, past the room beside it
        FailPastTheRoom,  // the read after 4 MiB fails
        StopAtPrompt,     // at the 39 for the second medium
        NoSecondMedium,   // none put in
        StopInTheCheck,   // while the last piece is read back
        MediumLies,       // the stick does not read back what was written; no other is put in
    };
    struct Case {
        uint64_t size;
        Stage stage;
        const char* what;
        int32_t rc;
        bool previousKept;
        bool firstPieceStays;  // a finished first piece of the new set is on the stick
        size_t counted;        // prompts the program counts
    } cases[] = {
        {2 * kMiB, StopAtStart, "2 MiB, stopped at the first event", CRUSH_E_STOPPED, true, false, 0},
        {2 * kMiB, Unreadable, "2 MiB, the file unreadable", CRUSH_E_IO, true, false, 0},
        {2 * kMiB, StopBeside, "2 MiB, stopped half-way", CRUSH_E_STOPPED, true, false, 0},
        {2 * kMiB, FailBeside, "2 MiB, a read failing half-way", CRUSH_E_IO, true, false, 0},
        {2 * kMiB, StopInTheCheck, "2 MiB, stopped in the check", CRUSH_E_STOPPED, true, false, 0},
        {2 * kMiB, MediumLies, "2 MiB, the stick lies", CRUSH_E_IO, true, false, 0},
        {6 * kMiB, StopAtStart, "6 MiB, stopped at the first event", CRUSH_E_STOPPED, true, false, 0},
        {6 * kMiB, StopBeside, "6 MiB, stopped beside", CRUSH_E_STOPPED, true, false, 0},
        {6 * kMiB, FailBeside, "6 MiB, a read failing beside", CRUSH_E_IO, true, false, 0},
        {6 * kMiB, StopPastTheRoom, "6 MiB, stopped past the room", CRUSH_E_STOPPED, false, false, 0},
        {6 * kMiB, FailPastTheRoom, "6 MiB, a read failing past the room", CRUSH_E_IO, false, false, 0},
        {6 * kMiB, StopInTheCheck, "6 MiB, stopped in the check", CRUSH_E_STOPPED, false, false, 0},
        {6 * kMiB, MediumLies, "6 MiB, the stick lies", CRUSH_E_IO, false, false, 0},
        {12 * kMiB, Unreadable, "12 MiB, the file unreadable", CRUSH_E_IO, true, false, 0},
        {12 * kMiB, FailBeside, "12 MiB, a read failing beside", CRUSH_E_IO, true, false, 0},
        {12 * kMiB, StopPastTheRoom, "12 MiB, stopped past the room", CRUSH_E_STOPPED, false, false, 0},
        {12 * kMiB, StopAtPrompt, "12 MiB, stopped at the prompt", CRUSH_E_STOPPED, false, true, 1},
        {12 * kMiB, NoSecondMedium, "12 MiB, no second medium", CRUSH_E_IO, false, true, 1},
        {12 * kMiB, StopInTheCheck, "12 MiB, stopped in the check of the second", CRUSH_E_STOPPED, false, true, 1},
        {12 * kMiB, MediumLies, "12 MiB, the stick lies", CRUSH_E_IO, false, false, 0},
    };
    uint32_t seed = 60;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        reuse(c.size, ++seed);
        const uint64_t failAt[] = {UINT64_MAX, 0, UINT64_MAX, kMiB, UINT64_MAX, 4 * kMiB};
        if (size_t(c.stage) < 6) io.nodes[paths[0]].failReadAt = failAt[c.stage];
        if (c.stage == MediumLies) io.disks[size_t(stick)].lieAt = 100;
        bool stopped = false, compressed = false;
        uint64_t readsWhenCompressed = 0;
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
            auto stop = [&] {
                record->control = CRUSH_STOP;
                stopped = true;
            };
            if (e.code == CRUSH_EV_FILE_COMPRESSED) {
                compressed = true;
                readsWhenCompressed = io.mediumReads;
            }
            const bool progress = e.code == CRUSH_EV_STORE_PROGRESS;
            switch (c.stage) {
            case StopAtStart: stop(); break;
            case StopBeside: if (progress && e.done64 >= kMiB) stop(); break;
            case StopPastTheRoom: if (progress && e.done64 >= 4 * kMiB) stop(); break;
            case StopInTheCheck: if (e.code == CRUSH_EV_IDLE && compressed && io.mediumReads > readsWhenCompressed) stop(); break;
            case StopAtPrompt: if (e.code == CRUSH_EV_NEW_DISK) stop(); return;
            default: break;
            }
            if (e.code == CRUSH_EV_NEW_DISK)
                io.insert(c.stage == NoSecondMedium || c.stage == MediumLies ? -1 : io.addDisk(10 * kMiB));
        };
        const int32_t rc = Backup(kArchive, paths);
        if (c.rc == CRUSH_E_STOPPED) {
            EXPECT_EQ(rc, CRUSH_E_STOPPED) << EngineLastError();
            EXPECT_TRUE(stopped);
        } else {
            ExpectFailedRun(rc, c.rc);
        }
        EXPECT_EQ(previousWhole(), c.previousKept);
        const auto onStick = io.diskFiles(stick);
        if (c.previousKept) {
            EXPECT_EQ(onStick.size(), 1u) << "last week's archive alone";
        } else if (c.firstPieceStays) {
            ASSERT_EQ(onStick.size(), 1u);
            ASSERT_TRUE(onStick.count(kArchive));
            EXPECT_EQ(U32(onStick.at(kArchive).data, 0), 0x08074b50u) << "the new set's finished first piece";
        } else {
            EXPECT_TRUE(onStick.empty()) << "nothing unfinished of the new archive";
        }
        for (int d = 0; d < int(io.disks.size()); ++d) {
            if (d == stick) continue;
            EXPECT_TRUE(io.diskFiles(d).empty()) << "nothing on medium " << d;
        }
        EXPECT_FALSE(anyTempFile());
        EXPECT_EQ(CountedPrompts(g_log.events).size(), c.counted);
    }
}

}  // namespace
