// A backup of a data set that a database writes while the backup runs: the archive holds the set
// as it was at one moment, or the run fails naming a file of the set and keeps the previous
// archive. Never a data file from before a write beside its index from after it.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const std::string kDat = "/src/SET.DAT", kHyp = "/src/SET.HYP", kIdx = "/src/SET.IDX";
const std::vector<std::string> kSet = {kDat, kHyp, kIdx};

// How the database writes its transaction to the .DAT and the .IDX.
enum class Write {
    InPlace,          // records rewritten, the last-write time moved on
    InPlaceTimeKept,  // the same, the size and the last-write time as they were (a mapped view)
    Longer,           // a record and a key appended to each
};

// When it writes it.
enum class Moment {
    BetweenDatAndIdx,       // the .DAT was read, the .IDX not yet (first start)
    DuringSecondRead,       // as the second read of the .DAT begins (first start)
    AfterLastFileStored,    // the .IDX, last in the queue, is in the archive (first start)
    EveryStart,             // as each start's .DAT begins
    EveryStartBeforeIdx,    // as each start's .IDX read begins
};

class DataSetInUse : public FakeIoTest {
protected:
    DataSetInUse() : FakeIoTest({"/src", "/backup", "/dest"}) {}

    void putSet() {
        io.put(kDat, TextBytes(3 * kMiB + 12345));
        io.put(kHyp, TextBytes(70000));
        io.put(kIdx, TextBytes(kMiB + 4321));
    }
    // The last good archive, of other data, made before the run under test.
    std::string putPreviousArchive(const std::string& archive) {
        io.put("/src/OLD.TXT", TextBytes(4000));
        EXPECT_EQ(Backup(archive, {"/src/OLD.TXT"}), CRUSH_OK);
        io.remove("/src/OLD.TXT");
        g_log.clear();
        return io.get(archive);
    }
    // One transaction: a record of the .DAT and its key in the .IDX, written together.
    void transact(Write how) {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        ++transactions;
        const std::string tag = "<txn " + std::to_string(transactions) + ">";
        for (const std::string& path : {kDat, kIdx}) {
            MemIo::Node& node = io.nodes.at(path);
            if (how == Write::Longer) node.data += tag;
            else node.data.replace((transactions * 7919) % (node.data.size() - tag.size()), tag.size(), tag);
            node.size = node.data.size();
            if (how != Write::InPlaceTimeKept) ++node.writeTime;
        }
    }
    // The set as it is now, restored from the archive, byte for byte.
    void expectArchiveHoldsTheSetAsItIs(const std::string& archive) {
        ASSERT_EQ(Restore(archive, {"SET.DAT", "SET.HYP", "SET.IDX"}, "/dest"), CRUSH_OK) << EngineLastError();
        for (const std::string& path : kSet)
            EXPECT_TRUE(io.get("/dest/" + path.substr(5)) == io.get(path)) << path << " as it is after the write";
    }
    std::vector<uint32_t> startOvers() const {
        std::vector<uint32_t> out;
        for (const Event& e : g_log.events)
            if (e.code == CRUSH_EV_START_OVER) out.push_back(e.value);
        return out;
    }

    int transactions = 0;
};

TEST_F(DataSetInUse, ATransactionDuringTheBackupEndsInTheSetAfterItOrInAFailureNamingIt) {
    const std::string archive = "/backup/SET.BAK";
    const struct {
        const char* what;
        Moment moment;
        Write how;
    } cases[] = {
        {"between .DAT and .IDX, in place", Moment::BetweenDatAndIdx, Write::InPlace},
        {"between .DAT and .IDX, size and time kept", Moment::BetweenDatAndIdx, Write::InPlaceTimeKept},
        {"between .DAT and .IDX, both longer", Moment::BetweenDatAndIdx, Write::Longer},
        {"during the second read, in place", Moment::DuringSecondRead, Write::InPlace},
        {"during the second read, size and time kept", Moment::DuringSecondRead, Write::InPlaceTimeKept},
        {"during the second read, both longer", Moment::DuringSecondRead, Write::Longer},
        {"after the last file is stored, in place", Moment::AfterLastFileStored, Write::InPlace},
        {"after the last file is stored, size and time kept", Moment::AfterLastFileStored, Write::InPlaceTimeKept},
        {"after the last file is stored, both longer", Moment::AfterLastFileStored, Write::Longer},
        {"on every start, in place", Moment::EveryStart, Write::InPlace},
        {"on every start, size and time kept", Moment::EveryStart, Write::InPlaceTimeKept},
        {"on every start, both longer", Moment::EveryStart, Write::Longer},
        {"on every start before the .IDX, in place", Moment::EveryStartBeforeIdx, Write::InPlace},
        {"on every start before the .IDX, both longer", Moment::EveryStartBeforeIdx, Write::Longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : io.files()) io.nodes.erase(f);
        const std::string previous = putPreviousArchive(archive);
        putSet();
        transactions = 0;
        int datFirstReads = 0;
        bool written = false;  // on the first start
        io.onRead = [&](const std::string& path, uint64_t offset, size_t) {
            if (offset != 0) return;
            if (path == kDat) ++datFirstReads;
            const bool now = (c.moment == Moment::BetweenDatAndIdx && path == kIdx && !written) ||
                             (c.moment == Moment::DuringSecondRead && path == kDat && datFirstReads == 2) ||
                             (c.moment == Moment::EveryStartBeforeIdx && path == kIdx);
            if (!now) return;
            written = true;
            transact(c.how);
        };
        g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
            const bool now = (c.moment == Moment::AfterLastFileStored && e.code == CRUSH_EV_FILE_COMPRESSED &&
                              e.name == kIdx && !written) ||
                             (c.moment == Moment::EveryStart && e.name == kDat && e.value == 0 &&
                              (e.code == CRUSH_EV_DEFLATE_PROGRESS || e.code == CRUSH_EV_STORE_PROGRESS));
            if (!now) return;
            written = true;
            transact(c.how);
        };
        const int32_t rc = Backup(archive, kSet);
        io.onRead = nullptr;
        g_log.onEvent = nullptr;
        ASSERT_TRUE(written);
        EXPECT_EQ(io.temporaryFiles(), std::vector<std::string>{});
        if (c.moment == Moment::EveryStart || c.moment == Moment::EveryStartBeforeIdx) {
            // Three starts, each finding a change: the run fails naming the first changed file in
            // queue order, and the previous archive stays.
            ExpectFailedRun(rc, CRUSH_E_IO);
            EXPECT_EQ(g_log.events.back().name, kDat);
            EXPECT_EQ(startOvers(), (std::vector<uint32_t>{2, 3}));
            EXPECT_EQ(transactions, 3);
            EXPECT_TRUE(io.get(archive) == previous) << "the previous archive is kept";
            continue;
        }
        ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
        EXPECT_EQ(startOvers(), std::vector<uint32_t>{2});
        EXPECT_EQ(transactions, 1);
        expectArchiveHoldsTheSetAsItIs(archive);
    }
}

// Between the starts the run pauses about 1 s, then about 3 s, on the run's clock, raising an event
// at least every 20 ms of it; a stop written during a pause ends the run there.
TEST_F(DataSetInUse, StartsOverAfterPausesThatRaiseEventsAndEndOnAStop) {
    const std::string archive = "/backup/SET.BAK";
    putSet();
    std::vector<std::chrono::milliseconds> startedAt;  // by the clock, at each start's first .DAT event
    std::vector<std::chrono::milliseconds> overAt;     // at each 60
    std::chrono::milliseconds last = g_clock.slept;
    auto isDatStart = [](const Event& e) {
        return e.name == kDat && e.value == 0 &&
               (e.code == CRUSH_EV_DEFLATE_PROGRESS || e.code == CRUSH_EV_STORE_PROGRESS);
    };
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        EXPECT_LE((g_clock.slept - last).count(), 20) << "a wait without events";
        last = g_clock.slept;
        if (e.code == CRUSH_EV_START_OVER) overAt.push_back(g_clock.slept);
        if (isDatStart(e)) {
            startedAt.push_back(g_clock.slept);
            transact(Write::InPlaceTimeKept);
        }
    };
    ExpectFailedRun(Backup(archive, kSet), CRUSH_E_IO);
    ASSERT_EQ(overAt.size(), 2u);
    ASSERT_EQ(startedAt.size(), 3u);
    const auto first = startedAt[1] - overAt[0], second = startedAt[2] - overAt[1];
    EXPECT_GE(first.count(), 1000);
    EXPECT_LE(first.count(), 1100);
    EXPECT_GE(second.count(), 3000);
    EXPECT_LE(second.count(), 3100);

    // The same, stopped at the third event of the first pause.
    const std::string previous = putPreviousArchive(archive);
    int pauseEvents = 0;
    std::chrono::milliseconds stopAt{-1};
    g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
        if (isDatStart(e)) transact(Write::InPlace);
        if (e.code == CRUSH_EV_START_OVER) overAt.assign(1, g_clock.slept);
        else if (e.code == CRUSH_EV_IDLE && stopAt.count() < 0 && overAt.size() == 1 && ++pauseEvents == 3) {
            record->control = CRUSH_STOP;
            stopAt = g_clock.slept;
        }
    };
    overAt.clear();
    EXPECT_EQ(Backup(archive, kSet), CRUSH_E_STOPPED);
    ASSERT_GE(stopAt.count(), 0);
    EXPECT_EQ(g_clock.slept, stopAt) << "the run did not wait on after the stop";
    EXPECT_LE((stopAt - overAt[0]).count(), 60);
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_IDLE) << "no event after the stop";
    EXPECT_TRUE(io.get(archive) == previous) << "the previous archive is kept";
    EXPECT_EQ(io.temporaryFiles(), std::vector<std::string>{});
}

// A spanned set cannot take its disks back: a change found by the second read fails its one start,
// naming the file, before the last piece takes the archive's name.
TEST_F(DataSetInUse, ASpannedBackupFailsOnAChangeAndNeverLooksComplete) {
    io.addFolder("/A");
    io.drivePath = "/A";
    io.insert(io.addDisk(64 * kMiB));
    putSet();
    bool written = false;
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_FILE_COMPRESSED && e.name == kIdx && !written) {
            written = true;
            transact(Write::InPlaceTimeKept);
        }
    };
    const int32_t rc = Backup("/A/SET.BAK", kSet);
    ASSERT_TRUE(written);
    ExpectFailedRun(rc, CRUSH_E_IO);
    EXPECT_EQ(g_log.events.back().name, kDat);
    EXPECT_EQ(startOvers(), std::vector<uint32_t>{});
    EXPECT_FALSE(io.exists("/A/SET.BAK")) << "no piece under the archive's name";
    EXPECT_EQ(io.temporaryFiles(), std::vector<std::string>{});
}

}  // namespace
