// Backup, listing and restore through the C interface, on an in-memory filesystem.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>

namespace {

// Drives whole backup, listing and restore runs over the in-memory filesystem and checks the
// result code, the files left behind and the events raised. A test puts sources into `io`, calls
// `Backup`, `List` or `Restore`, then compares. `g_log` and `g_overwrite` are shared by the runs
// of a test, so they are cleared before a run whose events or questions are counted.
// `g_log.onEvent` runs inside the engine's callback, which lets a test write a stop or throw in
// the middle of a run.
class Engine : public FakeIoTest {
protected:
    Engine() : FakeIoTest({"/src", "/other", "/backup", "/dest"}) {}
    // Events of one kind, or all events naming `name`.
    std::vector<Event> eventsFor(const std::string& name) const {
        std::vector<Event> out;
        // The match is exact, so a backup's events are found by full source path and a restore's
        // by entry name. Idle events are dropped even when they carry the name, because callers
        // rely on the positions of the first, the last and the last but one.
        for (auto& e : g_log.events)
            if (e.name == name && e.code != CRUSH_EV_IDLE) out.push_back(e);
        return out;
    }
    bool hasTempFiles() const { return !io.temporaryFiles().empty(); }
    // The run failed the documented way: one -15 as the last event, with the result as value.
    void expectFailedRun(int32_t rc, int32_t expected) {
        ExpectFailedRun(rc, expected);
        EXPECT_STRNE(EngineLastError(), "");
        EXPECT_FALSE(hasTempFiles());
    }
};

TEST_F(Engine, RoundTripRestoresEveryFileByteForByte) {
    // The sizes cover nothing, one byte, exactly 64 KiB and several hundred thousand bytes; one
    // name holds a two-byte UTF-8 character. The map iterates in name order, so that is also the
    // order in which the paths are queued.
    std::map<std::string, std::string> files = {
        {"text.txt", TextBytes(300000)}, {"random.bin", RandomBytes(200000, 1)}, {"empty.dat", ""},
        {"one.txt", "x"}, {"exact.bin", RandomBytes(65536, 2)}, {"caf\xC3\xA9.txt", TextBytes(1000)}};
    std::vector<std::string> paths;
    for (auto& [name, data] : files) {
        io.put("/src/" + name, data);
        paths.push_back("/src/" + name);
    }
    ASSERT_EQ(Backup("/backup/a.zip", paths), CRUSH_OK) << EngineLastError();

    auto listed = List("/backup/a.zip");
    // This has to stop the test on a mismatch, since the loop below indexes `paths` by the
    // position in the listing.
    ASSERT_EQ(listed.size(), files.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < listed.size(); ++i) {
        // Dropping five characters removes "/src/": "/src/one.txt" must be listed as "one.txt",
        // without its folder.
        EXPECT_EQ(listed[i].name, paths[i].substr(5)) << "archive order is queue order";
        EXPECT_EQ(listed[i].size, files[listed[i].name].size());
        EXPECT_EQ(listed[i].dosDateTime, io.nodes[paths[i]].dosDateTime) << "stamped with the file's time";
        names.push_back(listed[i].name);
    }
    ASSERT_EQ(Restore("/backup/a.zip", names, "/dest"), CRUSH_OK) << EngineLastError();
    for (auto& [name, data] : files) EXPECT_EQ(io.get("/dest/" + name), data) << name;
    EXPECT_FALSE(hasTempFiles());
}

TEST_F(Engine, DeflatesWhatShrinksAndStoresTheRest) {
    io.put("/src/text.txt", TextBytes(200000));
    io.put("/src/random.bin", RandomBytes(200000, 3));
    io.put("/src/small.bin", RandomBytes(100, 4));
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/text.txt", "/src/random.bin", "/src/small.bin"}), CRUSH_OK);
    auto listed = List("/backup/a.zip");
    ASSERT_EQ(listed.size(), 3u);
    // For the 200000 bytes of text this asks for less than 50000 packed. For the two random files,
    // packed equal to size is what shows that they were stored.
    EXPECT_LT(listed[0].packed, listed[0].size / 4);
    EXPECT_EQ(listed[1].packed, listed[1].size);
    EXPECT_EQ(listed[2].packed, listed[2].size);
    // The very first event of a file already tells deflating from storing, so the choice has to be
    // made before any progress is raised.
    EXPECT_EQ(eventsFor("/src/text.txt").front().code, CRUSH_EV_DEFLATE_PROGRESS);
    EXPECT_EQ(eventsFor("/src/random.bin").front().code, CRUSH_EV_STORE_PROGRESS);
}

// Progress starts at 0, never advances more than 1 MiB at a time, ends at the size, and is
// followed by the file's finishing event.
void ExpectProgressThenDone(const std::vector<Event>& events, int32_t doneCode, uint64_t size,
                            std::initializer_list<int32_t> progressCodes) {
    // The shortest valid sequence is progress at 0, progress at the size and the finishing event.
    // An empty file needs all three too, with the value 0 in each.
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(std::find(progressCodes.begin(), progressCodes.end(), events.front().code), progressCodes.end());
    EXPECT_EQ(events.front().value, 0u);
    // The loop covers the progress events after the first and leaves out the finishing one. With
    // values 0, 200000, 300000 and a finish at 300000, it checks indexes 1 and 2.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].code, events.front().code);
        EXPECT_GE(events[i].value, events[i - 1].value);
        EXPECT_LE(events[i].value - events[i - 1].value, 1u << 20);
        EXPECT_EQ(events[i].done64, events[i].value);
    }
    EXPECT_EQ(events[events.size() - 2].value, size);
    EXPECT_EQ(events.back().code, doneCode);
    EXPECT_EQ(events.back().value, size);
    EXPECT_EQ(events.back().size64, size);
}

TEST_F(Engine, RaisesProgressFinishAndIdleEventsAsTheCallerExpects) {
    io.put("/src/text.txt", TextBytes(300000));
    io.put("/src/random.bin", RandomBytes(150000, 5));
    io.put("/src/empty.dat", "");
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/text.txt", "/src/random.bin", "/src/empty.dat"}), CRUSH_OK);
    ExpectProgressThenDone(eventsFor("/src/text.txt"), CRUSH_EV_FILE_COMPRESSED, 300000, {CRUSH_EV_DEFLATE_PROGRESS});
    ExpectProgressThenDone(eventsFor("/src/random.bin"), CRUSH_EV_FILE_COMPRESSED, 150000, {CRUSH_EV_STORE_PROGRESS});
    // An empty file may be reported as stored or as deflated, so both codes are accepted for its
    // first event; the rest must then keep to that one.
    ExpectProgressThenDone(eventsFor("/src/empty.dat"), CRUSH_EV_FILE_COMPRESSED, 0,
                           {CRUSH_EV_STORE_PROGRESS, CRUSH_EV_DEFLATE_PROGRESS});
    // Between the last file and the end the central directory is written: the caller is idle.
    auto lastDone = std::find_if(g_log.events.rbegin(), g_log.events.rend(),
                                 [](const Event& e) { return e.code == CRUSH_EV_FILE_COMPRESSED; });
    // In reverse order, the range from `rbegin()` to `lastDone` holds just the events raised after
    // the last finished file. `find_if` returns `lastDone` when no idle event is among them, so
    // inequality means that one was found.
    EXPECT_NE(std::find_if(g_log.events.rbegin(), lastDone, [](const Event& e) { return e.code == CRUSH_EV_IDLE; }),
              lastDone);
    EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(),
                            [](const Event& e) { return e.code == CRUSH_EV_ERROR; }), 0);

    g_log.clear();
    ASSERT_EQ(Restore("/backup/a.zip", {"text.txt", "random.bin", "empty.dat"}, "/dest"), CRUSH_OK);
    ExpectProgressThenDone(eventsFor("text.txt"), CRUSH_EV_FILE_EXTRACTED, 300000, {CRUSH_EV_EXTRACT_PROGRESS});
    ExpectProgressThenDone(eventsFor("random.bin"), CRUSH_EV_FILE_EXTRACTED, 150000, {CRUSH_EV_EXTRACT_PROGRESS});
    ExpectProgressThenDone(eventsFor("empty.dat"), CRUSH_EV_FILE_EXTRACTED, 0, {CRUSH_EV_EXTRACT_PROGRESS});
}

TEST_F(Engine, StoresAFileQueuedTwiceOnce) {
    io.put("/src/Data.dat", "data");
    // The calls are made one by one because the result of each add is checked: a repeated path is
    // accepted with CRUSH_OK, not refused, and simply adds no entry.
    ASSERT_EQ(EngineBegin(), CRUSH_OK);
    EXPECT_EQ(EngineSetArchive("/backup/a.zip", CRUSH_MODE_STANDARD), CRUSH_OK);
    EXPECT_EQ(EngineAddFile("/src/Data.dat"), CRUSH_OK);
    // The same path in other letter case counts as the same file. The entry keeps the spelling
    // queued first, "Data.dat".
    EXPECT_EQ(EngineAddFile("/SRC/data.DAT"), CRUSH_OK);
    EXPECT_EQ(EngineRun(), CRUSH_OK);
    EngineEnd();
    auto listed = List("/backup/a.zip");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Data.dat");
}

TEST_F(Engine, KeepsBothFilesOfOneNameFromTwoFoldersAndRestoresThemInTurn) {
    io.put("/src/X.DAT", "first");
    io.put("/other/X.DAT", "second");
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/X.DAT", "/other/X.DAT"}), CRUSH_OK);
    auto listed = List("/backup/a.zip");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "X.DAT");
    EXPECT_EQ(listed[1].name, "X.DAT");

    ASSERT_EQ(Restore("/backup/a.zip", {"X.DAT"}, "/dest"), CRUSH_OK);
    EXPECT_EQ(io.get("/dest/X.DAT"), "first");
    // Names are matched without regard to case, and the second mention of a name takes the second
    // entry of that name. Both go to /dest/X.DAT in turn, so the later contents remain. This also
    // needs the default overwrite answer to allow replacing.
    ASSERT_EQ(Restore("/backup/a.zip", {"X.DAT", "x.dat"}, "/dest"), CRUSH_OK);
    EXPECT_EQ(io.get("/dest/X.DAT"), "second");
}

TEST_F(Engine, AsksBeforeReplacingAnExistingFile) {
    io.put("/src/a.txt", "new contents");
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/a.txt"}), CRUSH_OK);
    // Answer 0 keeps the file and 1 replaces it. The destinations with a trailing slash or
    // backslash must give the same path as the plain one, which the check of the asked name below
    // confirms.
    struct { int32_t answer; const char* dest; const char* expected; } cases[] = {
        {0, "/dest", "old"}, {1, "/dest", "new contents"}, {0, "/dest\\", "old"}, {1, "/dest/", "new contents"}};
    for (auto& c : cases) {
        io.put("/dest/a.txt", "old");
        g_log.clear();
        // A fresh log drops the question of the round before; otherwise the count of one would
        // fail from the second case on.
        g_overwrite = OverwriteLog();
        g_overwrite.answer = c.answer;
        ASSERT_EQ(Restore("/backup/a.zip", {"a.txt"}, c.dest), CRUSH_OK) << c.dest;
        EXPECT_EQ(io.get("/dest/a.txt"), c.expected) << c.answer;
        ASSERT_EQ(g_overwrite.asked.size(), 1u);
        EXPECT_STREQ(g_overwrite.asked[0].name, "/dest/a.txt");
        // The question carries the size of the file already there, 3 bytes for "old", not the 12
        // bytes of the entry that would replace it.
        EXPECT_EQ(g_overwrite.asked[0].size64, 3u);
        // Its 7 is the last event but the idle ones raised while the file is put in place.
        auto last = std::find_if(g_log.events.rbegin(), g_log.events.rend(),
                                 [](const Event& e) { return e.code != CRUSH_EV_IDLE; });
        ASSERT_NE(last, g_log.events.rend());
        // The finishing event is raised for a No as well, so a caller counting finished entries
        // still reaches the total.
        EXPECT_EQ(last->code, CRUSH_EV_FILE_EXTRACTED);
        EXPECT_EQ(last->name, "a.txt");
    }
    EXPECT_FALSE(hasTempFiles());
}

// A read-only file (one copied from a CD) is replaced when the answer is Yes, and the restored
// file is writable; with No it stays as it was. The run goes on to the entries after it.
TEST_F(Engine, ReplacesAReadOnlyFileWhenTheAnswerIsYes) {
    io.put("/src/DATA.DAT", TextBytes(90000));
    io.put("/src/DATA.IDX", "index");
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/DATA.DAT", "/src/DATA.IDX"}), CRUSH_OK);
    for (int32_t answer : {1, 0}) {
        SCOPED_TRACE(answer);
        for (const char* name : {"/dest/DATA.DAT", "/dest/DATA.IDX"}) {
            io.put(name, "old copy");
            // Both files are put back and marked again in each round, since the Yes round leaves
            // them replaced and writable.
            io.nodes[name].readOnly = true;
        }
        g_log.clear();
        g_overwrite = OverwriteLog();
        g_overwrite.answer = answer;
        ASSERT_EQ(Restore("/backup/a.zip", {"DATA.DAT", "DATA.IDX"}, "/dest"), CRUSH_OK) << EngineLastError();
        EXPECT_EQ(g_overwrite.asked.size(), 2u);
        for (const char* name : {"DATA.DAT", "DATA.IDX"}) {
            const std::string dest = std::string("/dest/") + name;
            EXPECT_EQ(io.get(dest), answer ? io.get(std::string("/src/") + name) : "old copy") << name;
            // With answer 1 the flag must be gone, with answer 0 it must still be set.
            EXPECT_EQ(io.nodes[dest].readOnly, !answer) << name;
        }
        EXPECT_FALSE(hasTempFiles());
    }
}

TEST_F(Engine, NewArchiveReplacesAnOldOneOnlyWhenComplete) {
    io.put("/src/a.txt", "a");
    io.put("/backup/a.zip", "previous archive");
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/a.txt"}), CRUSH_OK);
    EXPECT_EQ(List("/backup/a.zip").size(), 1u);
    // Comparing the complete list of files also rules out a leftover temporary file beside the
    // archive.
    EXPECT_EQ(io.files(), (std::vector<std::string>{"/backup/a.zip", "/src/a.txt"}));
}

TEST_F(Engine, StopsBackupWithinOneMebibyteAndLeavesThePreviousArchive) {
    io.putGenerated("/src/big.bin", 20u << 20);
    io.put("/backup/a.zip", "previous archive");
    uint64_t readAtStop = 0, writtenAtStop = 0;
    size_t eventsAtStop = 0;
    g_log.onEvent = [&](EngineFileRecord* rec, const Event& e) {
        // `eventsAtStop` doubles as a latch: the first event at or past 2 MiB of the 20 MiB writes
        // the stop and takes the counters, and later ones would leave them alone.
        if (e.code == CRUSH_EV_DEFLATE_PROGRESS && e.value >= (2u << 20) && !eventsAtStop) {
            rec->control = CRUSH_STOP;
            readAtStop = io.bytesRead;
            writtenAtStop = io.bytesWritten;
            // The event at hand has to be in the log before the hook runs; otherwise the equality
            // checked after the run would be off by one.
            eventsAtStop = g_log.events.size();
        }
    };
    EXPECT_EQ(Backup("/backup/a.zip", {"/src/big.bin"}), CRUSH_E_STOPPED);
    // Without this a run that never reached the stop would be measured against counters still at
    // 0.
    ASSERT_GT(eventsAtStop, 0u);
    EXPECT_EQ(g_log.events.size(), eventsAtStop) << "no events after the stop";
    // Work already under way may finish after the stop, but no more than 1 MiB may be read, and
    // likewise written.
    EXPECT_LE(io.bytesRead - readAtStop, 1u << 20);
    EXPECT_LE(io.bytesWritten - writtenAtStop, 1u << 20);
    EXPECT_EQ(io.get("/backup/a.zip"), "previous archive");
    EXPECT_FALSE(hasTempFiles());
}

TEST_F(Engine, StopsRestoreAndLeavesNothingBehind) {
    io.put("/src/big.txt", TextBytes(3 << 20));
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/big.txt"}), CRUSH_OK);
    io.put("/dest/big.txt", "old");
    uint64_t writtenAtStop = 0;
    g_log.onEvent = [&](EngineFileRecord* rec, const Event& e) {
        // The backup has already written bytes, so `writtenAtStop` becomes nonzero here and serves
        // as the latch. Progress moves by at most 1 MiB, so the stop comes below 2 MiB and over 1
        // MiB of the 3 MiB entry is still to come.
        if (e.code == CRUSH_EV_EXTRACT_PROGRESS && e.value >= (1u << 20) && !writtenAtStop) {
            rec->control = CRUSH_STOP;
            writtenAtStop = io.bytesWritten;
        }
    };
    EXPECT_EQ(Restore("/backup/a.zip", {"big.txt"}, "/dest"), CRUSH_E_STOPPED);
    EXPECT_LE(io.bytesWritten - writtenAtStop, 1u << 20);
    EXPECT_EQ(io.get("/dest/big.txt"), "old");
    EXPECT_FALSE(hasTempFiles());
}

TEST_F(Engine, MissingOrUnreadableSourceFailsWithoutAnArchive) {
    io.put("/src/ok.txt", TextBytes(1000));
    io.put("/src/bad.txt", TextBytes(500000));
    // Reads fail 200000 bytes into a file of 500000, so the source opens normally and breaks part
    // way. That separates CRUSH_E_IO from the CRUSH_E_OPEN of a missing file.
    io.nodes["/src/bad.txt"].failReadAt = 200000;
    struct { const char* path; int32_t code; } cases[] = {{"/src/missing.txt", CRUSH_E_OPEN}, {"/src/bad.txt", CRUSH_E_IO}};
    for (auto& c : cases) {
        g_log.clear();
        // A good file is queued first, so the run must give up the whole archive and not keep one
        // holding just that file.
        int32_t rc = Backup("/backup/a.zip", {"/src/ok.txt", c.path});
        expectFailedRun(rc, c.code);
        EXPECT_NE(std::string(EngineLastError()).find(c.path), std::string::npos) << EngineLastError();
        EXPECT_FALSE(io.exists("/backup/a.zip"));
    }
}

TEST_F(Engine, FullDiskEndsBackupCleanlyAndKeepsThePreviousArchive) {
    io.put("/src/random.bin", RandomBytes(600000, 6));
    io.put("/backup/a.zip", "previous archive");
    // Random data is stored unshrunk, so the new archive needs over 600000 bytes and finds room
    // for 300000. The limit is set after the old archive is in place, because that counts as used
    // space.
    io.capacity = io.used() + 300000;
    expectFailedRun(Backup("/backup/a.zip", {"/src/random.bin"}), CRUSH_E_IO);
    EXPECT_EQ(io.get("/backup/a.zip"), "previous archive");
}

TEST_F(Engine, FullDiskEndsRestoreCleanlyAndKeepsTheExistingFile) {
    io.put("/src/random.bin", RandomBytes(600000, 7));
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/random.bin"}), CRUSH_OK);
    io.put("/dest/random.bin", "old");
    // The limit comes after the backup, which would otherwise run out of space itself.
    io.capacity = io.used() + 300000;
    expectFailedRun(Restore("/backup/a.zip", {"random.bin"}, "/dest"), CRUSH_E_IO);
    EXPECT_EQ(io.get("/dest/random.bin"), "old");
}

TEST_F(Engine, MissingDestinationOrArchiveFolderFails) {
    io.put("/src/a.txt", "a");
    // The fixture creates no /nowhere folder, so neither the archive here nor the restored file
    // further down has a place to go.
    expectFailedRun(Backup("/nowhere/a.zip", {"/src/a.txt"}), CRUSH_E_OPEN);
    g_log.clear();
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/a.txt"}), CRUSH_OK);
    g_log.clear();
    expectFailedRun(Restore("/backup/a.zip", {"a.txt"}, "/nowhere"), CRUSH_E_OPEN);
    g_log.clear();
    // A name the archive does not hold is a bad argument, not a failure to open.
    expectFailedRun(Restore("/backup/a.zip", {"b.txt"}, "/dest"), CRUSH_E_ARG);
}

// What a callback throws ends the run with the one result the library gives anything thrown: a
// C++ exception of the caller's is no error of the library's (CRUSH_E_STATE, "internal error"),
// want of memory is CRUSH_E_MEMORY. The run raises one -15 and leaves nothing behind.
TEST_F(Engine, WhatACallbackThrowsEndsTheRunWithItsResult) {
    io.put("/src/a.txt", TextBytes(300000));
    ASSERT_EQ(Backup("/backup/a.zip", {"/src/a.txt"}), CRUSH_OK);
    // The archive's bytes are kept so that each round can show that neither a failed restore nor a
    // failed backup changed it.
    const std::string archive = io.get("/backup/a.zip");
    struct {
        const char* what;
        std::function<void()> raise;
        int32_t code;
        const char* text;
    } cases[] = {{"a runtime error", [] { throw std::runtime_error("the window is gone"); }, CRUSH_E_STATE,
                  "internal error: the window is gone"},
                 {"no exception class", [] { throw 7; }, CRUSH_E_STATE, "internal error"},
                 {"want of memory", [] { throw std::bad_alloc(); }, CRUSH_E_MEMORY, "out of memory"}};
    for (auto& c : cases) {
        for (bool restore : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (restore ? ", restore" : ", backup"));
            g_log.clear();
            bool thrown = false;
            g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
                // The hook throws once, at the first progress event, when work is under way. The
                // error event raised afterwards reaches this hook too and must pass through
                // without a second throw.
                if (thrown || (e.code != CRUSH_EV_DEFLATE_PROGRESS && e.code != CRUSH_EV_EXTRACT_PROGRESS)) return;
                // Set before raising, because `c.raise()` does not return.
                thrown = true;
                c.raise();
            };
            // The backup writes to b.zip so that a.zip stays intact as the input of the restore
            // rounds.
            const int32_t rc = restore ? Restore("/backup/a.zip", {"a.txt"}, "/dest") : Backup("/backup/b.zip", {"/src/a.txt"});
            EXPECT_TRUE(thrown);
            expectFailedRun(rc, c.code);
            EXPECT_STREQ(EngineLastError(), c.text);
            EXPECT_FALSE(io.exists("/dest/a.txt"));
            EXPECT_FALSE(io.exists("/backup/b.zip"));
            EXPECT_EQ(io.get("/backup/a.zip"), archive);
        }
    }
}

TEST_F(Engine, ListingRefusesWhatIsNoZipArchive) {
    io.put("/backup/text.zip", TextBytes(5000));
    io.put("/backup/empty.zip", "");
    struct { const char* path; int32_t code; } cases[] = {
        {"/backup/text.zip", CRUSH_E_FORMAT}, {"/backup/empty.zip", CRUSH_E_FORMAT}, {"/backup/none.zip", CRUSH_E_OPEN}};
    for (auto& c : cases) {
        int32_t handle = 0;
        // When the catalogue cannot be opened, `handle` receives the error code in place of a
        // handle, and the listing is empty.
        EXPECT_TRUE(List(c.path, &handle).empty());
        EXPECT_EQ(handle, c.code) << c.path;
    }
}

TEST_F(Engine, RefusesCallsOutOfOrder) {
    EXPECT_EQ(EngineRun(), CRUSH_E_STATE);
    EXPECT_EQ(EngineAddFile("/src/a.txt"), CRUSH_E_STATE);
    EXPECT_EQ(EngineEnd(), CRUSH_E_STATE);
    ASSERT_EQ(EngineBegin(), CRUSH_OK);
    // A second begin is refused but leaves the first job open, as the calls after it show.
    EXPECT_EQ(EngineBegin(), CRUSH_E_STATE);
    EXPECT_EQ(EngineRun(), CRUSH_E_STATE) << "no archive, nothing queued";
    EXPECT_EQ(EngineAddFile(""), CRUSH_E_ARG);
    EXPECT_EQ(EngineAddFile(std::string(600, 'a').c_str()), CRUSH_E_ARG);
    EXPECT_EQ(EngineSetArchive("/backup/a.zip", 7), CRUSH_E_ARG);
    // The refused calls above leave the job usable: a valid file is still accepted. From here on
    // the job is a backup, which is why the extract that follows is refused.
    EXPECT_EQ(EngineAddFile("/src/a.txt"), CRUSH_OK);
    EXPECT_EQ(EngineAddExtract("a.txt", "/dest"), CRUSH_E_STATE) << "one job backs up or restores";
    EXPECT_EQ(EngineSetCallback(5, LogEvent), CRUSH_E_ARG);
    EXPECT_EQ(EngineCloseCatalog(3), CRUSH_E_ARG);
    // Ending a job that never ran is allowed and writes no archive.
    EXPECT_EQ(EngineEnd(), CRUSH_OK);
    EXPECT_FALSE(io.exists("/backup/a.zip"));
}

TEST_F(Engine, CatalogueHandlesAreIndependent) {
    io.put("/src/a.txt", "a");
    io.put("/src/b.txt", "bb");
    ASSERT_EQ(Backup("/backup/one.zip", {"/src/a.txt"}), CRUSH_OK);
    ASSERT_EQ(Backup("/backup/two.zip", {"/src/a.txt", "/src/b.txt"}), CRUSH_OK);
    // Catalogues belong to a job, so both are opened within one and stay open together until
    // closed or until the job ends.
    ASSERT_EQ(EngineBegin(), CRUSH_OK);
    int32_t h1 = EngineOpenCatalog("/backup/one.zip", CRUSH_MODE_STANDARD);
    int32_t h2 = EngineOpenCatalog("/backup/two.zip", CRUSH_MODE_STANDARD);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    EXPECT_NE(h1, h2);
    EngineFileRecord r1{}, r2{};
    r1.handle = h1;
    r2.handle = h2;
    // A result of 0 means that an entry was found. The record's handle selects the catalogue, and
    // each catalogue keeps its own position: the first has one entry, the second two, so their
    // next calls run out at different points.
    EXPECT_EQ(EngineFindFirst(&r1), 0);
    EXPECT_EQ(EngineFindFirst(&r2), 0);
    EXPECT_EQ(EngineFindNext(&r2), 0);
    EXPECT_STREQ(r2.name, "b.txt");
    EXPECT_EQ(r2.size, 2u);
    EXPECT_NE(EngineFindNext(&r1), 0);
    EXPECT_NE(EngineFindNext(&r2), 0);
    EXPECT_EQ(EngineCloseCatalog(h1), CRUSH_OK);
    EXPECT_NE(EngineFindFirst(&r1), 0) << "a closed catalogue lists nothing";
    EXPECT_EQ(EngineEnd(), CRUSH_OK);
    EXPECT_NE(EngineFindFirst(&r2), 0) << "EngineEnd closes the job's catalogues";
}

}  // namespace
