// A restore over the set in place replaces its files all together or not at all: a damaged entry,
// a stop, a file another program opens, a full disk or a kill part way leave every file as it was
// (or, for a kill, as the next restore into the folder leaves it), never half old and half new.
#include "mem_io.h"
#include "temp_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

const std::vector<std::string> kSet = {"SET.DAT", "SET.HYP", "SET.TRE", "SET.IDX"};

// How much room the destination has: for the new files beside the old, or only for the largest
// entry and 64 KiB more.
enum class Room { Plenty, ForTheLargest };
const char* RoomName(Room r) { return r == Room::Plenty ? "room for both" : "room for the largest entry"; }

class WholeRestore : public FakeIoTest {
protected:
    WholeRestore() : FakeIoTest({"/src", "/dest"}) {}
    void SetUp() override {
        io.capacity = UINT64_MAX;
        // SET.IDX lists restart points: it is inflated segment by segment on the workers.
        newer = {{"SET.DAT", TextBytes(300000)},
                 {"SET.HYP", RandomBytes(150000, 1)},
                 {"SET.TRE", TextBytes(70000) + "tree"},
                 {"SET.IDX", TextBytes(2600000) + "index"}};
        std::vector<std::string> paths;
        for (const std::string& n : kSet) {
            io.put("/src/" + n, newer[n]);
            paths.push_back("/src/" + n);
        }
        ASSERT_EQ(Backup("/a.zip", paths), CRUSH_OK) << EngineLastError();
        for (const std::string& n : kSet) {
            io.remove("/src/" + n);
            older[n] = "last week's " + n + RandomBytes(newer[n].size() - 19, 9);
        }
        putOlder();
    }
    void putOlder() {
        for (const std::string& n : kSet) io.put("/dest/" + n, older[n]);
    }
    // Leaves free beside the files now there only what `room` says.
    void limit(Room room) {
        io.capacity = UINT64_MAX;
        if (room == Room::ForTheLargest) io.capacity = io.used() + newer["SET.IDX"].size() + 65536;
    }
    int32_t restore() {
        g_log.clear();
        return Restore("/a.zip", kSet, "/dest");
    }
    // Flips one bit in the data of entry `name` of the archive.
    void damage(const std::string& name) {
        std::lock_guard<std::recursive_mutex> lock(io.mutex);
        std::string& zip = io.nodes.at("/a.zip").data;
        const size_t header = zip.find(name) - 30;
        const size_t data = header + 30 + Get16(zip, header + 26) + Get16(zip, header + 28);
        zip[data + 1000] ^= 0x10;
    }
    // What /dest holds, by name.
    std::map<std::string, std::string> dest() const {
        std::map<std::string, std::string> out;
        for (const std::string& f : io.files())
            if (f.rfind("/dest/", 0) == 0) out[f.substr(6)] = io.get(f);
        return out;
    }
    void expectAsBefore() { EXPECT_TRUE(dest() == older) << "the set in place changed"; }
    void expectNew() { EXPECT_TRUE(dest() == newer) << "the set was not restored whole"; }

    std::map<std::string, std::string> newer, older;
};

TEST_F(WholeRestore, ADamagedLaterEntryChangesNoFile) {
    for (const char* damaged : {"SET.IDX", "SET.HYP"}) {
        for (Room room : {Room::Plenty, Room::ForTheLargest}) {
            SCOPED_TRACE(std::string(damaged) + " damaged, " + RoomName(room));
            SetUp();
            damage(damaged);
            limit(room);
            const int32_t rc = restore();
            EXPECT_TRUE(rc == CRUSH_E_CRC || rc == CRUSH_E_FORMAT) << rc;
            ExpectFailedRun(rc, rc);
            expectAsBefore();
        }
    }
}

// The run is stopped at each of its events in turn. A stop before every entry was checked leaves
// the set as it was, and no event follows it. After that the replacements run: staged, a stop
// there undoes them unless it came once all were made (AStopDuringTheReplacementsUndoesThoseMade
// stops one for sure); one at a time, it is answered once all are made.
TEST_F(WholeRestore, AStopAtAnyEventLeavesTheSetWhole) {
    for (Room room : {Room::Plenty, Room::ForTheLargest}) {
        SCOPED_TRACE(RoomName(room));
        io.capacity = UINT64_MAX;
        putOlder();
        limit(room);
        ASSERT_EQ(restore(), CRUSH_OK) << EngineLastError();
        expectNew();
        const size_t events = g_log.events.size();
        ASSERT_GT(events, 12u);
        for (size_t k = 1; k <= events; ++k) {
            SCOPED_TRACE("stop at event " + std::to_string(k));
            io.capacity = UINT64_MAX;
            putOlder();
            limit(room);
            // The place of the stop among the events; and whether every entry was checked by then.
            size_t stoppedAt = 0;
            bool allChecked = false;
            int finished = 0;
            g_log.clear();
            g_log.onEvent = [&](EngineFileRecord* record, const Event& e) {
                finished += e.code == CRUSH_EV_FILE_EXTRACTED;
                if (g_log.events.size() != k) return;
                record->control = CRUSH_STOP;
                stoppedAt = k;
                allChecked = finished == 4 && e.code != CRUSH_EV_FILE_EXTRACTED;
            };
            const int32_t rc = Restore("/a.zip", kSet, "/dest");
            if (!stoppedAt || (allChecked && room == Room::ForTheLargest)) {
                EXPECT_EQ(rc, CRUSH_OK) << EngineLastError();
                expectNew();
            } else if (!allChecked) {
                EXPECT_EQ(rc, CRUSH_E_STOPPED) << EngineLastError();
                EXPECT_EQ(g_log.events.size(), stoppedAt) << "an event after the stop";
                expectAsBefore();
            } else if (rc == CRUSH_OK) {
                expectNew();
            } else {
                EXPECT_EQ(rc, CRUSH_E_STOPPED) << EngineLastError();
                expectAsBefore();
            }
            EXPECT_TRUE(io.temporaryFiles().empty());
        }
    }
}

// A stop asked while the staged files replace the old ones, the third of them in progress:
// those made are undone, and the set is as it was. The replacements go on raising idle events;
// the one after the stop shows that the run has taken the stop in.
TEST_F(WholeRestore, AStopDuringTheReplacementsUndoesThoseMade) {
    std::mutex m;
    std::condition_variable cv;
    bool replacing = false, stopped = false, taken = false;
    int renames = 0;
    io.onRename = [&](const std::string&, const std::string&) {
        if (++renames != 5) return;  // the third old file going aside
        std::unique_lock<std::mutex> lock(m);
        replacing = true;
        cv.wait(lock, [&] { return taken; });
    };
    g_log.onEvent = [&](EngineFileRecord* record, const Event&) {
        std::lock_guard<std::mutex> lock(m);
        if (!replacing || taken) return;
        if (stopped) {
            taken = true;
            cv.notify_all();
            return;
        }
        record->control = CRUSH_STOP;
        stopped = true;
    };
    FailIfLongerThan(60, "a stop during the replacements", [&] { EXPECT_EQ(Restore("/a.zip", kSet, "/dest"), CRUSH_E_STOPPED); });
    EXPECT_TRUE(taken);
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_IDLE) << "the replacements raise idle events";
    expectAsBefore();
}

// Another program opens a file in place after the run checked it: its replacement fails, and the
// files replaced before it get their old contents back. When putting one back fails too, the run
// names it and keeps its old copy beside it under a name that says so; the next restore into the
// folder puts it back.
TEST_F(WholeRestore, AFileHeldAfterTheCheckFailsTheRunAndTheOthersArePutBack) {
    struct Case {
        const char* what;
        const char* heldAt;     // held as this one's old file goes aside
        const char* alsoHeld;   // held then too: one already replaced
        int32_t code;
        const char* named;
    } cases[] = {{"held as it is replaced", "/dest/SET.TRE", nullptr, CRUSH_E_OPEN, "/dest/SET.TRE"},
                 {"and a replaced file held too", "/dest/SET.IDX", "/dest/SET.DAT", CRUSH_E_IO, "/dest/SET.DAT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putOlder();
        io.onRename = [&](const std::string& from, const std::string&) {
            if (from != c.heldAt) return;
            std::lock_guard<std::recursive_mutex> lock(io.mutex);
            io.held[c.heldAt] = 1;
            if (c.alsoHeld) io.held[c.alsoHeld] = 1;
        };
        ExpectFailedRun(restore(), c.code);
        io.onRename = nullptr;
        EXPECT_EQ(g_log.events.back().name, c.named);
        if (!c.alsoHeld) {
            io.held.clear();
            expectAsBefore();
            continue;
        }
        std::map<std::string, std::string> expected = older;
        expected["SET.DAT"] = newer["SET.DAT"];
        expected["SET.DAT.old"] = older["SET.DAT"];
        auto withoutJournal = [&] {
            auto left = dest();
            const auto journals =
                std::count_if(left.begin(), left.end(), [](auto& f) { return crush::IsLibraryName(f.first, ".jnl"); });
            EXPECT_EQ(journals, 1) << "what the run could not undo is recorded";
            for (auto it = left.begin(); it != left.end();) it = crush::IsLibraryName(it->first, ".jnl") ? left.erase(it) : std::next(it);
            return left;
        };
        EXPECT_TRUE(withoutJournal() == expected);
        EXPECT_NE(std::string(EngineLastError()).find("/dest/SET.DAT.old"), std::string::npos) << EngineLastError();

        // The next restore into the folder puts the old copy back first: while SET.DAT is still
        // held it cannot, and fails naming it, changing nothing; once it is let go it does.
        g_overwrite = OverwriteLog();
        g_overwrite.answer = 0;  // keeps what is in place: the folder shows what was mended
        io.held.clear();
        io.held["/dest/SET.DAT"] = 1;
        ExpectFailedRun(restore(), CRUSH_E_IO);
        EXPECT_EQ(g_log.events.back().name, "/dest/SET.DAT");
        EXPECT_TRUE(withoutJournal() == expected);
        EXPECT_TRUE(g_overwrite.asked.empty());
        io.held.clear();
        ASSERT_EQ(restore(), CRUSH_OK) << EngineLastError();
        g_overwrite = OverwriteLog();
        expectAsBefore();
    }
}

// Another job's cleaning of leftover temporary files, while the restore runs, leaves the files
// it staged: its journal is held.
// Once every file is replaced, the old copies go, several side by side. One that cannot be removed
// leaves the run a success with the set restored whole; the folder's journal stays, saying every
// file was replaced, and the next restore into the folder removes the copy.
TEST_F(WholeRestore, AnOldCopyThatCannotBeRemovedIsLeftToTheNextRestore) {
    std::atomic<int> refused{0};
    io.failRemove = [&](const std::string& path) {
        const bool old = crush::IsLibraryName(path.substr(path.find_last_of('/') + 1), ".old");
        return old && refused++ < 2;
    };
    ASSERT_EQ(restore(), CRUSH_OK) << EngineLastError();
    io.failRemove = nullptr;
    std::map<std::string, std::string> left = dest();
    for (const std::string& n : kSet) {
        EXPECT_TRUE(left[n] == newer[n]) << n;
        left.erase(n);
    }
    ASSERT_EQ(left.size(), 3u) << "two old copies and the journal";
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](auto& f) { return crush::IsLibraryName(f.first, ".old"); }), 2);
    // The next restore finishes what the journal says, then restores the set again.
    ASSERT_EQ(restore(), CRUSH_OK) << EngineLastError();
    expectNew();
}

TEST_F(WholeRestore, AnotherJobsCleaningLeavesTheStagedFiles) {
    size_t staged = 0;
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code != CRUSH_EV_FILE_EXTRACTED || e.name != "SET.TRE") return;
        staged = io.temporaryFiles().size();
        crush::RemoveLeftoverTemporaries(io, "/dest");
    };
    ASSERT_EQ(Restore("/a.zip", kSet, "/dest"), CRUSH_OK) << EngineLastError();
    EXPECT_GE(staged, 3u);
    expectNew();
}

}  // namespace

// The platform's files, the process killed (SIGKILL, as kill -9 does) just before the n-th call
// of one kind: "create" (a file made), "rename" or "remove".
class KillingIo : public crush::Io {
public:
    KillingIo(crush::Io& base, std::string op, int n) : base_(base), op_(std::move(op)), n_(n) {}

    std::unique_ptr<crush::File> openRead(const std::string& p, crush::IoStatus* s) override { return base_.openRead(p, s); }
    std::unique_ptr<crush::File> createNew(const std::string& p, crush::IoStatus* s) override {
        before("create");
        return base_.createNew(p, s);
    }
    crush::IoStatus stat(const std::string& p, crush::FileInfo* i) override { return base_.stat(p, i); }
    crush::IoStatus rename(const std::string& a, const std::string& b) override {
        before("rename");
        return base_.rename(a, b);
    }
    crush::IoStatus renameOverReadOnly(const std::string& a, const std::string& b) override {
        before("rename");
        return base_.renameOverReadOnly(a, b);
    }
    crush::IoStatus remove(const std::string& p) override {
        before("remove");
        return base_.remove(p);
    }
    crush::IoStatus removeEvenReadOnly(const std::string& p) override {
        before("remove");
        return base_.removeEvenReadOnly(p);
    }
    crush::IoStatus flushFiles(const std::vector<std::string>& p) override { return base_.flushFiles(p); }
    crush::IoStatus freeSpace(const std::string& f, uint64_t* b) override { return base_.freeSpace(f, b); }
    crush::DriveType driveType(const std::string& p) override { return base_.driveType(p); }
    std::unique_ptr<crush::File> openReadFromMedium(const std::string& p, crush::IoStatus* s) override {
        return base_.openReadFromMedium(p, s);
    }
    crush::IoStatus listFolder(const std::string& f, std::vector<std::string>* n) override { return base_.listFolder(f, n); }
    crush::IoStatus removeUnheld(const std::string& p) override { return base_.removeUnheld(p); }
    crush::IoStatus checkUnheld(const std::string& p) override { return base_.checkUnheld(p); }

private:
    void before(const char* op) {
        if (op_ == op && ++count_ == n_) ::raise(SIGKILL);
    }
    crush::Io& base_;
    std::string op_;
    int n_;
    std::atomic<int> count_{0};
};

void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The files of a folder, by name, with their bytes.
std::map<std::string, std::string> FilesIn(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = ReadFile(e.path().string());
    return out;
}

// The same sets on the platform's own files, in a folder of their own.
class WholeRestoreOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_overwrite = OverwriteLog();
        char tmpl[] = "/tmp/crush-whole-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* sub : {"/src", "/arch", "/dest"}) std::filesystem::create_directory(dir + sub);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Backs `files` up into `archive`, from the source folder.
    void backup(const std::string& archive, const std::map<std::string, std::string>& files) {
        std::vector<std::string> paths;
        for (const std::string& n : kSet) {
            WriteFile(dir + "/src/" + n, files.at(n));
            paths.push_back(dir + "/src/" + n);
        }
        ASSERT_EQ(Backup(archive, paths), CRUSH_OK) << EngineLastError();
    }
    void fill(const std::string& folder, const std::map<std::string, std::string>& files) {
        for (auto& [name, data] : files) WriteFile(folder + "/" + name, data);
    }
    int32_t restore(const std::string& archive) {
        g_log.clear();
        return Restore(archive, kSet, dir + "/dest");
    }

    std::string dir;
};

// A kill -9 at any point of a restore over the set in place, then the next restore into the folder
// (of one file, which it keeps, so that the folder shows what was mended): the set is whole,
// the old one before every file was replaced and the new one after, and no file is lost. A backup
// into the folder between the two removes no old copy the first left.
TEST_F(WholeRestoreOnDisk, AKillAtAnyPointIsMendedByTheNextRestore) {
    std::map<std::string, std::string> newer, older;
    for (const std::string& n : kSet) newer[n] = n + TextBytes(120000 + n.size() * 999) + RandomBytes(30000, uint32_t(n[5]));
    for (const char* n : {"SET.DAT", "SET.HYP", "SET.TRE"}) older[n] = std::string("last week's ") + n;  // no SET.IDX yet
    const std::string archive = dir + "/arch/a.zip";
    backup(archive, newer);
    const int renames = 2 * 3 + 1;  // each old file aside and each new one in; SET.IDX only in
    struct Point {
        const char* op;
        int n;
    };
    std::vector<Point> points = {{"create", 3}};  // the journal, then the first files staged
    for (int n = 1; n <= renames; ++n) points.push_back({"rename", n});
    for (int n = 1; n <= 4; ++n) points.push_back({"remove", n});  // the old copies, then the journal
    points.push_back({"rename", renames + 1});                      // no kill: the run ends
    for (const Point& p : points) {
        SCOPED_TRACE(std::string("killed before ") + p.op + " " + std::to_string(p.n));
        std::filesystem::remove_all(dir + "/dest");
        std::filesystem::create_directory(dir + "/dest");
        fill(dir + "/dest", older);
        g_overwrite = OverwriteLog();

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillingIo dying(crush::CurrentIo(), p.op, p.n);
            crush::SetIoForTesting(&dying);
            _exit(restore(archive) == CRUSH_OK ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_EQ(killed, p.n <= (std::string(p.op) == "rename" ? renames : 4)) << status;
        const bool replacedAll = std::string(p.op) == "remove" || !killed;

        // Another job's cleaning of the folder leaves the old copies alone.
        auto oldCopies = [&] {
            auto files = FilesIn(dir + "/dest");
            return std::count_if(files.begin(), files.end(), [](auto& f) { return crush::IsLibraryName(f.first, ".old"); });
        };
        const auto before = oldCopies();
        ASSERT_EQ(Backup(dir + "/dest/week.bak", {dir + "/src/SET.TRE"}), CRUSH_OK) << EngineLastError();
        EXPECT_EQ(oldCopies(), before);

        g_overwrite.answer = 0;
        ASSERT_EQ(Restore(archive, {"SET.DAT"}, dir + "/dest"), CRUSH_OK) << EngineLastError();
        std::map<std::string, std::string> expected = replacedAll ? newer : older;
        expected["week.bak"] = ReadFile(dir + "/dest/week.bak");
        EXPECT_TRUE(FilesIn(dir + "/dest") == expected) << (replacedAll ? "the new set" : "the old set") << " expected";
    }
}

// A destination with room for the largest entry and 64 KiB more, on a tmpfs of its own (in a
// mount namespace of the test's own, which needs root): the restore succeeds, one entry at a time,
// and a damaged archive there changes nothing.
TEST_F(WholeRestoreOnDisk, ANearlyFullTmpfsRestoresTheSetAndADamagedArchiveChangesNothing) {
    const std::string dest = dir + "/dest";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=24m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::map<std::string, std::string> newer, older;
    const std::map<std::string, size_t> sizes = {{"SET.DAT", 3000000}, {"SET.HYP", 1000000}, {"SET.TRE", 500000}, {"SET.IDX", 2000000}};
    for (auto& [n, size] : sizes) {
        newer[n] = RandomBytes(size / 2, uint32_t(size)) + TextBytes(size - size / 2);
        older[n] = RandomBytes(size, uint32_t(size) + 1);
    }
    const std::string archive = dir + "/arch/a.zip", damaged = dir + "/arch/damaged.zip";
    backup(archive, newer);
    std::string zip = ReadFile(archive);
    const size_t header = zip.find("SET.IDX") - 30;
    zip[header + 30 + Get16(zip, header + 26) + Get16(zip, header + 28) + 5000] ^= 0x10;
    WriteFile(damaged, zip);

    fill(dest, older);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dest.c_str(), &vfs), 0);
    const uint64_t free = uint64_t(vfs.f_bavail) * vfs.f_frsize, room = 3000000 + 65536;
    ASSERT_GT(free, room + 4096);
    const std::string filler((free - room) / 4096 * 4096, 'f');
    WriteFile(dest + "/FILLER", filler);
    older["FILLER"] = filler;
    newer["FILLER"] = filler;

    const int32_t rc = restore(damaged);
    EXPECT_TRUE(rc == CRUSH_E_CRC || rc == CRUSH_E_FORMAT) << rc << " " << EngineLastError();
    EXPECT_TRUE(FilesIn(dest) == older);

    ASSERT_EQ(restore(archive), CRUSH_OK) << EngineLastError();
    EXPECT_TRUE(FilesIn(dest) == newer);
    umount2(dest.c_str(), MNT_DETACH);
}
