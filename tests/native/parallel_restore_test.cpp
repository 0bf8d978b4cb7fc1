// A restore inflates entries on worker threads ahead of the caller; the caller must still see
// every event and question on its own thread, in queue order, and a failure or a stop where it
// happened, with nothing left behind.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace {

constexpr int32_t kQuestion = 101;  // slot 101's calls, logged among the events

std::thread::id g_callerThread;
bool g_offThread = false;
int32_t g_keepAnswer = 1;

int32_t CRUSH_CALL LogOnThread(EngineFileRecord* record, int32_t code, uint32_t value) {
    if (std::this_thread::get_id() != g_callerThread) g_offThread = true;
    return LogEvent(record, code, value);
}

int32_t CRUSH_CALL AskOnThread(EngineFileRecord* record, int32_t, uint32_t) {
    if (std::this_thread::get_id() != g_callerThread) g_offThread = true;
    g_log.events.push_back({kQuestion, 0, record->name, 0, record->size64});
    return g_keepAnswer;
}

class ParallelRestore : public FakeIoTest {
protected:
    ParallelRestore() : FakeIoTest({"/src", "/dest"}) {}
    void SetUp() override {
        g_offThread = false;
        g_keepAnswer = 1;
        g_callerThread = std::this_thread::get_id();
    }

    int32_t restore(const std::vector<std::string>& names) {
        EngineBegin();
        EngineSetArchive("/a.zip", CRUSH_MODE_STANDARD);
        for (auto& n : names) EngineAddExtract(n.c_str(), "/dest");
        EngineSetCallback(CRUSH_SLOT_STATUS, LogOnThread);
        EngineSetCallback(CRUSH_SLOT_OVERWRITE, AskOnThread);
        int32_t rc = EngineRun();
        EngineEnd();
        EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
        EngineSetCallback(CRUSH_SLOT_OVERWRITE, nullptr);
        return rc;
    }

    // Backs up `files` (name, bytes) in order into /a.zip.
    void backup(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> paths;
        for (auto& [name, data] : files) {
            io.put("/src/" + name, data);
            paths.push_back("/src/" + name);
        }
        ASSERT_EQ(Backup("/a.zip", paths), CRUSH_OK) << EngineLastError();
        g_log.clear();
    }

    size_t tempFiles() const { return io.temporaryFiles().size(); }

    std::vector<std::string> destFiles() const {
        std::vector<std::string> out;
        for (auto& f : io.files())
            if (f.rfind("/dest/", 0) == 0) out.push_back(f.substr(6));
        return out;
    }

};

// Sizes that take every path: empty, one byte, below and above one chunk, above the writer's
// 1 MiB buffer, deflated and stored.
std::vector<std::pair<std::string, std::string>> MixedFiles(int count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        std::string data;
        switch (i % 6) {
            case 0: data = ""; break;
            case 1: data = "x"; break;
            case 2: data = TextBytes(70000 + i); break;
            case 3: data = RandomBytes(300000, uint32_t(i)); break;
            case 4: data = TextBytes(2600000 + i); break;
            default: data = RandomBytes(65536, uint32_t(i)); break;
        }
        files.emplace_back("f" + std::to_string(i) + ".bin", data);
    }
    return files;
}

TEST_F(ParallelRestore, EventsAndQuestionsStayOnTheCallersThreadInQueueOrder) {
    const auto files = MixedFiles(24);
    backup(files);
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        names.push_back(files[i].first);
        if (i % 3 == 1) io.put("/dest/" + files[i].first, "older");
    }

    ASSERT_EQ(restore(names), CRUSH_OK) << EngineLastError();
    EXPECT_FALSE(g_offThread) << "a callback was called from another thread";

    // Per entry: 50 (more of them while the archive is read); the question when its file exists; 3 with 0; 3 at most 1 MiB apart,
    // rising, ending at the size; 7 with the size. Then only 50, while the files are put in place.
    size_t k = 0;
    const auto& ev = g_log.events;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].first;
        const uint64_t size = files[i].second.size();
        SCOPED_TRACE(name);
        ASSERT_LT(k, ev.size());
        EXPECT_EQ(ev[k++].code, CRUSH_EV_IDLE);
        while (k < ev.size() && ev[k].code == CRUSH_EV_IDLE) ++k;  // reading the archive raises 50 too
        if (i % 3 == 1) {
            ASSERT_LT(k, ev.size());
            EXPECT_EQ(ev[k].code, kQuestion);
            EXPECT_EQ(ev[k].name, "/dest/" + name);
            EXPECT_EQ(ev[k++].size64, 5u) << "asked with the existing file's size";
        }
        ASSERT_LT(k, ev.size());
        EXPECT_EQ(ev[k].code, CRUSH_EV_EXTRACT_PROGRESS);
        EXPECT_EQ(ev[k].value, 0u);
        uint64_t last = 0;
        while (k < ev.size() && ev[k].code == CRUSH_EV_EXTRACT_PROGRESS) {
            EXPECT_EQ(ev[k].name, name);
            EXPECT_GE(ev[k].done64, last);
            EXPECT_LE(ev[k].done64 - last, 1u << 20);
            last = ev[k++].done64;
        }
        EXPECT_EQ(last, size);
        ASSERT_LT(k, ev.size());
        EXPECT_EQ(ev[k].code, CRUSH_EV_FILE_EXTRACTED);
        EXPECT_EQ(ev[k].name, name);
        EXPECT_EQ(ev[k++].value, size);
        EXPECT_EQ(io.get("/dest/" + name), files[i].second);
    }
    while (k < ev.size() && ev[k].code == CRUSH_EV_IDLE) ++k;  // while the files are put in place
    EXPECT_EQ(k, ev.size()) << "events after the last entry";
    EXPECT_EQ(tempFiles(), 0u);
}

TEST_F(ParallelRestore, AStopWhileWorkersAreAheadLeavesNothing) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 30; ++i) files.emplace_back("r" + std::to_string(i), RandomBytes(200000, uint32_t(i)));
    backup(files);
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.first);

    size_t stoppedAt = 0;
    g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
        if (e.name == "r1" && e.code == CRUSH_EV_EXTRACT_PROGRESS && e.value > 0) {
            record->control = CRUSH_STOP;
            stoppedAt = g_log.events.size();
        }
    };
    EXPECT_EQ(restore(names), CRUSH_E_STOPPED);
    EXPECT_EQ(g_log.events.size(), stoppedAt) << "an event after the stop";
    EXPECT_TRUE(destFiles().empty()) << "r0, done before the stop, was only staged";
    EXPECT_EQ(tempFiles(), 0u);
}

// An entry that fails its checks fails the run when the caller reaches it: nothing of the entries
// before it (staged) nor of the later ones (inflated ahead or not) is left.
TEST_F(ParallelRestore, AFailingEntryAfterGoodOnesEndsTheRunThereRestoringNothing) {
    const std::string text = TextBytes(150000);
    struct Case {
        const char* what;
        RawEntry bad;
        int32_t expected;
    };
    RawEntry badCrc = DeflatedEntry("c.txt", text);
    badCrc.crc = 0x12345678;
    badCrc.overrideCrc = true;
    RawEntry truncated = DeflatedEntry("c.txt", text);
    truncated.data.resize(truncated.data.size() / 2);
    RawEntry unsafe = StoredEntry("../c.txt", text);
    std::vector<Case> cases = {{"bad CRC-32", badCrc, CRUSH_E_CRC},
                               {"deflate data cut short", truncated, CRUSH_E_FORMAT},
                               {"name leaving the folder", unsafe, CRUSH_E_UNSAFE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RawEntry> entries;
        for (const char* n : {"a.txt", "b.txt"}) entries.push_back(DeflatedEntry(n, text + n));
        entries.push_back(c.bad);
        for (const char* n : {"d.txt", "e.txt"}) entries.push_back(StoredEntry(n, text + n));
        io.put("/a.zip", BuildZip(entries));
        g_log.clear();

        ExpectFailedRun(restore({"a.txt", "b.txt", c.bad.name, "d.txt", "e.txt"}), c.expected);
        EXPECT_EQ(io.files(), std::vector<std::string>({"/a.zip"}));
        for (const Event& e : g_log.events) EXPECT_TRUE(e.name != "d.txt" && e.name != "e.txt") << "event for a later entry";
        EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(),
                                [](const Event& e) { return e.code == CRUSH_EV_FILE_EXTRACTED; }),
                  2)
            << "a.txt and b.txt were checked and staged";
    }
}

TEST_F(ParallelRestore, AMissingEntryEndsTheRunWhenReached) {
    backup({{"a", TextBytes(5000)}, {"b", TextBytes(6000)}});
    ExpectFailedRun(restore({"a", "nothere", "b"}), CRUSH_E_ARG);
    EXPECT_TRUE(destFiles().empty());
    EXPECT_EQ(tempFiles(), 0u);
}

TEST_F(ParallelRestore, AKeptEntryIsNotReplacedAndItsInflatedCopyIsDiscarded) {
    const auto files = MixedFiles(6);  // f4.bin is the 2.6 MB one
    backup(files);
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.first);
    io.put("/dest/f4.bin", "keep me");
    io.put("/dest/f2.bin", "keep me too");
    g_keepAnswer = 0;

    ASSERT_EQ(restore(names), CRUSH_OK) << EngineLastError();
    EXPECT_EQ(io.get("/dest/f4.bin"), "keep me");
    EXPECT_EQ(io.get("/dest/f2.bin"), "keep me too");
    for (auto& [name, data] : files) {
        if (name == "f4.bin" || name == "f2.bin") continue;
        EXPECT_EQ(io.get("/dest/" + name), data) << name;
    }
    EXPECT_EQ(tempFiles(), 0u);
    // A kept entry: the question, then 7 with the entry's size; no progress.
    for (const char* kept : {"f2.bin", "f4.bin"}) {
        std::vector<int32_t> codes;
        for (const Event& e : g_log.events)
            if (e.code != CRUSH_EV_IDLE && (e.name == kept || e.name == std::string("/dest/") + kept))
                codes.push_back(e.code);
        EXPECT_EQ(codes, (std::vector<int32_t>{kQuestion, CRUSH_EV_FILE_EXTRACTED})) << kept;
    }
}

// The new files need room beside the old ones; a disk with room for one entry at a time still
// restores all of them (each checked first, then each written and put in place in turn), and a
// disk too small for one of the replacements fails the run before any file is replaced.
TEST_F(ParallelRestore, ANearlyFullDiskRestoresWhateverOneEntryAtATimeWould) {
    const std::vector<size_t> sizes = {1000000, 1500000, 2500000, 2000000};
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < sizes.size(); ++i)
        files.emplace_back("E" + std::to_string(i) + ".DAT", RandomBytes(sizes[i], uint32_t(40 + i)));
    backup(files);
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.first);
    struct Case {
        const char* what;
        uint64_t free;
        size_t restored;  // entries replaced; the rest keep their old copies
    } cases[] = {{"room for the largest entry", 2500000 + 65536, 4},
                 {"room for the first two only", 1500000 + 65536, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        io.capacity = UINT64_MAX;
        for (size_t i = 0; i < files.size(); ++i) io.put("/dest/" + files[i].first, RandomBytes(sizes[i], uint32_t(i)));
        io.capacity = io.used() + c.free;
        g_log.clear();

        const int32_t rc = restore(names);
        if (c.restored == files.size()) EXPECT_EQ(rc, CRUSH_OK) << EngineLastError();
        else ExpectFailedRun(rc, CRUSH_E_IO);
        EXPECT_FALSE(g_offThread);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(io.get("/dest/" + files[i].first) ==
                        (i < c.restored ? files[i].second : RandomBytes(sizes[i], uint32_t(i))))
                << files[i].first;
        EXPECT_EQ(tempFiles(), 0u);
        // Each entry done raised its progress rising to its size and one 7, also when done again.
        for (size_t i = 0; i < c.restored; ++i) {
            uint64_t last = 0;
            int finished = 0;
            for (const Event& e : g_log.events) {
                if (e.name != files[i].first) continue;
                if (e.code == CRUSH_EV_EXTRACT_PROGRESS) {
                    EXPECT_GE(e.done64, last);
                    last = e.done64;
                }
                finished += e.code == CRUSH_EV_FILE_EXTRACTED;
            }
            EXPECT_EQ(last, sizes[i]) << files[i].first;
            EXPECT_EQ(finished, 1) << files[i].first;
        }
    }
}

// Without a status callback no event is raised, so none can be waited for: the workers run free.
TEST_F(ParallelRestore, RestoresWithoutAStatusCallback) {
    const auto files = MixedFiles(12);
    backup(files);
    int32_t rc = 0;
    FailIfLongerThan(60, "a restore without a status callback hangs", [&] {
        EngineBegin();
        EngineSetArchive("/a.zip", CRUSH_MODE_STANDARD);
        for (auto& f : files) EngineAddExtract(f.first.c_str(), "/dest");
        rc = EngineRun();
        EngineEnd();
    });
    ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
    for (auto& [name, data] : files) {
        EXPECT_EQ(io.get("/dest/" + name), data) << name;
    }
    EXPECT_EQ(tempFiles(), 0u);
}

// Workers run ahead of the caller only so far: the temporary files open at any moment stay within
// a bound that does not grow with the queue (those staged are closed).
TEST_F(ParallelRestore, WorkersRunAheadOnlyWithinABound) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 400; ++i) files.emplace_back("s" + std::to_string(i), TextBytes(2000 + size_t(i)));
    backup(files);
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.first);
    size_t most = 0;
    g_log.onEvent = [&](EngineFileRecord*, const Event&) {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        size_t open = 0;
        for (auto& [path, n] : io.open) open += path.find("~crush") != std::string::npos && path.find(".tmp") != std::string::npos;
        most = std::max(most, open);
    };
    ASSERT_EQ(restore(names), CRUSH_OK) << EngineLastError();
    EXPECT_LE(most, 64u + 4u) << "entries ahead, and one per worker";
    EXPECT_EQ(tempFiles(), 0u);
    for (auto& [name, data] : files) {
        ASSERT_EQ(io.get("/dest/" + name), data) << name;
    }
}

}  // namespace
