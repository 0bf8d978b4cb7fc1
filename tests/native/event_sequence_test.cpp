// The order of the events a caller sees: for a backup, a restore, a run spanned over diskettes
// and a stop, the codes of slot 100 come in the same order every time, each run of one code
// (progress raised again by bytes or by time, the idle events of a wait) counted once.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Codes = std::vector<int32_t>;

// The codes of `events`, each run of one code folded into one.
Codes Folded(const std::vector<Event>& events) {
    Codes out;
    for (const Event& e : events)
        if (out.empty() || out.back() != e.code) out.push_back(e.code);
    return out;
}

std::string Text(const Codes& codes) {
    std::string s;
    for (int32_t c : codes) s += (s.empty() ? "" : " ") + std::to_string(c);
    return s;
}

class EventSequence : public FakeIoTest {
protected:
    EventSequence() : FakeIoTest({"/src", "/dest", "/dest/spanned", "/arc", "/A"}) {}
    void SetUp() override {
        io.drivePath = "/A";
        io.put("/src/text.txt", TextBytes(300000));
        io.put("/src/random.bin", RandomBytes(90000, 5));
        io.put("/src/empty.dat", "");
    }
    const std::vector<std::string> sources{"/src/text.txt", "/src/random.bin", "/src/empty.dat"};
    const std::vector<std::string> entries{"text.txt", "random.bin", "empty.dat"};

    // The disks a spanned backup wrote, in order; every 39 gets a new blank disk of 40000 bytes.
    std::vector<int> spannedBackup(int32_t* rc) {
        io.insert(io.addDisk(40000));
        g_log.clear();
        g_log.onEvent = [this](EngineFileRecord*, const Event& e) {
            if (e.code == CRUSH_EV_NEW_DISK) io.insert(io.addDisk(40000));
        };
        *rc = Backup("/A/set.bak", sources);
        std::vector<int> set;
        for (int d = 0; d < int(io.disks.size()); ++d)
            if (io.diskFiles(d).count("/A/set.bak")) set.push_back(d);
        return set;
    }
};

// A stop written at the first progress event of the second file or entry.
void StopAtSecondItem() {
    g_log.onEvent = [](EngineFileRecord* record, const Event& e) {
        if (e.code == CRUSH_EV_FILE_COMPRESSED || e.code == CRUSH_EV_FILE_EXTRACTED) return;
        int finished = 0;
        for (const Event& seen : g_log.events)
            finished += seen.code == CRUSH_EV_FILE_COMPRESSED || seen.code == CRUSH_EV_FILE_EXTRACTED;
        if (finished == 1 && e.code != CRUSH_EV_IDLE) record->control = CRUSH_STOP;
    };
}

TEST_F(EventSequence, EachKindOfRunRaisesItsEventsInTheSameOrder) {
    ASSERT_EQ(Backup("/arc/a.zip", sources), CRUSH_OK) << EngineLastError();
    const Codes backup = Folded(g_log.events);
    g_log.clear();
    ASSERT_EQ(Restore("/arc/a.zip", entries, "/dest"), CRUSH_OK) << EngineLastError();
    const Codes restore = Folded(g_log.events);

    g_log.clear();
    StopAtSecondItem();
    EXPECT_EQ(Backup("/arc/b.zip", sources), CRUSH_E_STOPPED);
    const Codes stoppedBackup = Folded(g_log.events);
    g_log.clear();
    StopAtSecondItem();
    io.remove("/dest/text.txt");
    EXPECT_EQ(Restore("/arc/a.zip", entries, "/dest"), CRUSH_E_STOPPED);
    const Codes stoppedRestore = Folded(g_log.events);

    int32_t rc = 0;
    const std::vector<int> set = spannedBackup(&rc);
    ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
    const Codes spannedBackupCodes = Folded(g_log.events);
    ASSERT_GE(set.size(), 3u);
    io.insert(set.front());
    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_NEXT_DISK) io.insert(set.at(e.value - 1));
    };
    ASSERT_EQ(Restore("/A/set.bak", entries, "/dest/spanned"), CRUSH_OK) << EngineLastError();
    const Codes spannedRestore = Folded(g_log.events);

    io.insert(io.addDisk(40000));
    g_log.clear();
    g_log.onEvent = [](EngineFileRecord* record, const Event& e) {
        if (e.code == CRUSH_EV_NEW_DISK) record->control = CRUSH_STOP;
    };
    EXPECT_EQ(Backup("/A/stopped.bak", sources), CRUSH_E_STOPPED);
    const Codes stoppedAtDisk = Folded(g_log.events);

    const struct {
        const char* what;
        const Codes& seen;
        Codes expected;
    } cases[] = {
        {"backup", backup, {50, 1, 6, 50, 4, 6, 50, 4, 6, 50}},
        {"restore", restore, {50, 3, 7, 50, 3, 7, 50, 3, 7}},
        {"backup stopped at its second file", stoppedBackup, {50, 1, 6, 50, 4}},
        {"restore stopped at its second entry", stoppedRestore, {50, 3, 7, 50, 3}},
        {"spanned backup", spannedBackupCodes, {50, 1, 6, 50, 4, 50, 39, 50, 39, 50, 39, 4, 6, 50, 4, 6, 50}},
        {"spanned restore", spannedRestore, {50, 3, 7, 50, 3, 40, 3, 7, 50, 3, 7}},
        {"spanned backup stopped at its first new disk", stoppedAtDisk, {50, 1, 6, 50, 4, 50, 39}},
    };
    for (auto& c : cases) EXPECT_EQ(Text(c.seen), Text(c.expected)) << c.what;
}

}  // namespace
