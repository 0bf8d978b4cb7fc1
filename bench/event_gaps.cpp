// The widest gap between two events of the status slot (and from EngineRun's start to the first,
// and from the last to its return), for the runs that were once slow to report: the read-back
// check of a 2 GiB entry of zeros, a restore from a slow medium (every read delayed), a backup
// whose flush to the medium is slow, a backup of sources on a slow network drive, a backup spanned
// over diskettes that read back slowly from sources slow to stat, and a restore of a set spanned
// over diskettes that read slowly; and how long a stop waits on the slow medium.
// Native only: the slow medium wraps the library's own I/O, and a folder of it stands for a
// diskette drive whose disks the status callback changes. Prints figures; asserts nothing.
//
//   event_gaps WORKFOLDER     (needs about 10 MiB there; the 2 GiB file is sparse)
#include "crush32.h"
#include "io.h"
#include "tuning.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The platform's files, every read of an archive (".zip" or the library's temporary) delayed by
// `readDelay`, every read of a file in `sourceFolder` by `sourceDelay` and every stat of one by
// `statDelay`, every flush of a written file by `flushDelay`, and every rename by `renameDelay`.
// The folder `drive` is a removable drive of `driveCapacity` bytes; `readingDrive` is set while a
// read of a file on it runs.
class SlowIo : public crush::Io {
public:
    explicit SlowIo(crush::Io& base) : base_(base) {}
    std::chrono::milliseconds readDelay{0}, sourceDelay{0}, statDelay{0}, flushDelay{0}, renameDelay{0};
    std::string sourceFolder, drive;
    uint64_t driveCapacity = 0;
    static std::atomic<bool> readingDrive;

    class SlowFile : public crush::File {
    public:
        SlowFile(std::unique_ptr<crush::File> f, std::chrono::milliseconds readDelay, bool onDrive)
            : f_(std::move(f)), readDelay_(readDelay), flushDelay_(0), onDrive_(onDrive) {}
        SlowFile(std::unique_ptr<crush::File> f, const SlowIo& io) : f_(std::move(f)), readDelay_(0), flushDelay_(io.flushDelay) {}
        crush::IoStatus read(void* b, size_t n, size_t* got) override {
            if (onDrive_) readingDrive = true;
            std::this_thread::sleep_for(readDelay_);
            const crush::IoStatus s = f_->read(b, n, got);
            readingDrive = false;
            return s;
        }
        crush::IoStatus write(const void* b, size_t n) override { return f_->write(b, n); }
        crush::IoStatus seek(uint64_t o) override { return f_->seek(o); }
        crush::IoStatus size(uint64_t* s) override { return f_->size(s); }
        crush::IoStatus stat(crush::FileInfo* i) override { return f_->stat(i); }
        crush::IoStatus truncate(uint64_t s) override { return f_->truncate(s); }
        crush::IoStatus flush() override {
            std::this_thread::sleep_for(flushDelay_);
            return f_->flush();
        }
        crush::IoStatus close(bool flush) override {
            if (flush) std::this_thread::sleep_for(flushDelay_);
            return f_->close(flush);
        }

    private:
        std::unique_ptr<crush::File> f_;
        std::chrono::milliseconds readDelay_, flushDelay_;  // as they were when it was opened
        bool onDrive_ = false;
    };

    static bool IsArchive(const std::string& p) {
        return (p.size() > 4 && p.compare(p.size() - 4, 4, ".zip") == 0) || p.find("~crush") != std::string::npos;
    }
    static bool In(const std::string& folder, const std::string& p) {
        return !folder.empty() && p.compare(0, folder.size() + 1, folder + "/") == 0;
    }
    std::unique_ptr<crush::File> reading(std::unique_ptr<crush::File> f, const std::string& p) {
        if (!f) return f;
        const auto delay = In(sourceFolder, p) ? sourceDelay : IsArchive(p) ? readDelay : std::chrono::milliseconds(0);
        return std::make_unique<SlowFile>(std::move(f), delay, In(drive, p));
    }
    std::unique_ptr<crush::File> openRead(const std::string& p, crush::IoStatus* s) override {
        return reading(base_.openRead(p, s), p);
    }
    std::unique_ptr<crush::File> createNew(const std::string& p, crush::IoStatus* s) override {
        std::unique_ptr<crush::File> f = base_.createNew(p, s);
        return f ? std::make_unique<SlowFile>(std::move(f), *this) : nullptr;
    }
    crush::IoStatus stat(const std::string& p, crush::FileInfo* i) override {
        if (In(sourceFolder, p)) std::this_thread::sleep_for(statDelay);
        return base_.stat(p, i);
    }
    crush::IoStatus rename(const std::string& a, const std::string& b) override {
        std::this_thread::sleep_for(renameDelay);
        return base_.rename(a, b);
    }
    crush::IoStatus renameOverReadOnly(const std::string& a, const std::string& b) override {
        std::this_thread::sleep_for(renameDelay);
        return base_.renameOverReadOnly(a, b);
    }
    crush::IoStatus remove(const std::string& p) override { return base_.remove(p); }
    crush::IoStatus removeEvenReadOnly(const std::string& p) override { return base_.removeEvenReadOnly(p); }
    crush::IoStatus flushFiles(const std::vector<std::string>& paths) override {
        std::this_thread::sleep_for(flushDelay);
        return base_.flushFiles(paths);
    }
    crush::IoStatus freeSpace(const std::string& f, uint64_t* b) override {
        if (f != drive) return base_.freeSpace(f, b);
        uint64_t used = 0;
        std::vector<std::string> names;
        base_.listFolder(drive, &names);
        for (const std::string& n : names) {
            struct stat st;
            if (::stat((drive + "/" + n).c_str(), &st) == 0) used += uint64_t(st.st_size);
        }
        *b = driveCapacity > used ? driveCapacity - used : 0;
        return crush::IoStatus::Ok;
    }
    crush::DriveType driveType(const std::string& p) override {
        return In(drive, p) ? crush::DriveType::Removable : base_.driveType(p);
    }
    std::unique_ptr<crush::File> openReadFromMedium(const std::string& p, crush::IoStatus* s) override {
        return reading(base_.openReadFromMedium(p, s), p);
    }
    crush::IoStatus listFolder(const std::string& f, std::vector<std::string>* n) override {
        return base_.listFolder(f, n);
    }
    crush::IoStatus removeUnheld(const std::string& p) override { return base_.removeUnheld(p); }
    crush::IoStatus checkUnheld(const std::string& p) override { return base_.checkUnheld(p); }

private:
    crush::Io& base_;
};
std::atomic<bool> SlowIo::readingDrive{false};

struct Timing {
    Clock::time_point last;
    double widestMs = 0;
    int events = 0;
    int counted = 0;  // events since the counting began
    int stopAt = -1;  // write the stop at this event of those counted
    Clock::time_point stopped;
    bool fromCheck = false;  // count only the gaps after the last file was compressed
    int fromFinished = 0;    // or only those after this many entries were extracted (7)
    int finished = 0;
    bool counting = true;
    bool stopInDriveRead = false;  // write the stop at the first event while a read of the drive runs
    double runSeconds = 0;  // EngineRun's own
};
Timing g_t;

// The diskettes of the drive folder: each is a folder of its own under `store` while it is out.
struct Diskettes {
    std::string drive, store;
    void takeOut(uint32_t disk) {
        const fs::path to = fs::path(store) / std::to_string(disk);
        fs::create_directories(to);
        for (const auto& f : fs::directory_iterator(drive)) fs::rename(f.path(), to / f.path().filename());
    }
    void putIn(uint32_t disk) {
        for (const auto& f : fs::directory_iterator(drive)) fs::remove(f.path());
        for (const auto& f : fs::directory_iterator(fs::path(store) / std::to_string(disk)))
            fs::copy_file(f.path(), fs::path(drive) / f.path().filename());
    }
};
Diskettes* g_disks;  // changed at 39 and 40 when set
// A file written once, at the first progress event of a run, as a database in use writes it; and a
// stop at this event after the run said it starts over (0: none).
std::string g_writeOnce;
int g_stopAfterStartOver = 0, g_sinceStartOver = -1;

void Gap(Clock::time_point now) {
    if (g_t.counting)
        g_t.widestMs = std::max(g_t.widestMs, std::chrono::duration<double, std::milli>(now - g_t.last).count());
    g_t.last = now;
}

int32_t CRUSH_CALL OnStatus(EngineFileRecord* record, int32_t code, uint32_t value) {
    const auto now = Clock::now();
    Gap(now);
    // 39 wants disk `value` (2 = the second) once the one in the drive is finished; 40 wants it.
    if (g_disks && code == CRUSH_EV_NEW_DISK) g_disks->takeOut(value - 2);
    if (g_disks && code == CRUSH_EV_NEXT_DISK) g_disks->putIn(value - 1);
    if (g_t.fromCheck && code == CRUSH_EV_FILE_COMPRESSED) g_t.counting = true;
    if (code == CRUSH_EV_FILE_EXTRACTED && ++g_t.finished == g_t.fromFinished) g_t.counting = true;
    if (!g_writeOnce.empty() && (code == CRUSH_EV_DEFLATE_PROGRESS || code == CRUSH_EV_STORE_PROGRESS)) {
        std::ofstream(g_writeOnce, std::ios::binary | std::ios::app) << "a record written meanwhile";
        g_writeOnce.clear();
    }
    if (code == CRUSH_EV_START_OVER) g_sinceStartOver = 0;
    else if (g_sinceStartOver >= 0 && ++g_sinceStartOver == g_stopAfterStartOver) {
        record->control = CRUSH_STOP;
        g_t.stopped = Clock::now();
        g_t.stopAt = g_t.counted;
    }
    ++g_t.events;
    if (g_t.stopInDriveRead && SlowIo::readingDrive) {
        g_t.stopInDriveRead = false;
        record->control = CRUSH_STOP;
        g_t.stopped = Clock::now();
        g_t.stopAt = g_t.counted;
    }
    if (g_t.counting && ++g_t.counted == g_t.stopAt) {
        record->control = CRUSH_STOP;
        g_t.stopped = Clock::now();
    }
    g_t.last = Clock::now();  // the callback's own time is not the library's gap
    return 0;
}

void Reset(bool fromCheck = false, int stopAt = -1, int fromFinished = 0) {
    g_sinceStartOver = -1;
    g_t = Timing();
    g_t.fromCheck = fromCheck;
    g_t.fromFinished = fromFinished;
    g_t.counting = !fromCheck && !fromFinished;
    g_t.stopAt = stopAt;
    g_t.last = Clock::now();
}

int32_t Run(bool backup, const std::string& archive, const std::vector<std::string>& items, const std::string& dest) {
    EngineBegin();
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (const std::string& i : items) {
        if (backup) EngineAddFile(i.c_str());
        else EngineAddExtract(i.c_str(), dest.c_str());
    }
    EngineSetCallback(CRUSH_SLOT_STATUS, OnStatus);
    g_t.last = Clock::now();
    const Clock::time_point start = g_t.last;
    const int32_t rc = EngineRun();
    Gap(Clock::now());
    g_t.runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return rc;
}

void Print(const char* what, int32_t rc) {
    std::printf("%-44s widest_gap_ms=%7.1f events=%6d run_s=%6.2f rc=%d", what, g_t.widestMs, g_t.events, g_t.runSeconds,
                rc);
    if (g_t.stopAt > 0 && g_t.counted >= g_t.stopAt)
        std::printf(" stop_ms=%.1f", std::chrono::duration<double, std::milli>(Clock::now() - g_t.stopped).count());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: event_gaps WORKFOLDER\n");
        return 2;
    }
    const std::string work = argv[1];
    const std::string src = work + "/src", dest = work + "/dest";
    mkdir(src.c_str(), 0755);
    mkdir(dest.c_str(), 0755);
    SlowIo slow(crush::CurrentIo());
    crush::SetIoForTesting(&slow);

    // A sparse file of 2 GiB of zeros: its check inflates a GiB from a MiB read.
    const std::string zeros = src + "/ZEROS.BIN";
    {
        std::ofstream(zeros, std::ios::binary).close();
        if (truncate(zeros.c_str(), 2ll << 30) != 0) {
            std::fprintf(stderr, "event_gaps: cannot make %s in the folder %s\n", zeros.c_str(), work.c_str());
            return 1;
        }
    }
    Reset(true);
    Print("check of a 2 GiB zero entry", Run(true, work + "/zeros.zip", {zeros}, ""));
    Reset(true, 50);
    Print("  the same, stopped during the check", Run(true, work + "/zeros.zip", {zeros}, ""));
    unlink(zeros.c_str());

    // 200 files of 8 KiB.
    std::vector<std::string> files, names;
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        names.push_back(name);
        files.push_back(src + "/" + name);
        std::ofstream(files.back(), std::ios::binary) << std::string(8192, char('a' + i % 26));
    }
    Reset();
    Run(true, work + "/many.zip", files, "");
    const std::vector<std::string> few(names.begin(), names.begin() + 30);
    for (int ms : {20, 150}) {
        slow.readDelay = std::chrono::milliseconds(ms);
        const std::vector<std::string>& wanted = ms == 20 ? names : few;
        const std::string what = "restore of " + std::to_string(wanted.size()) + " entries, reads " + std::to_string(ms) + " ms";
        Reset();
        Print(what.c_str(), Run(false, work + "/many.zip", wanted, dest));
        Reset(false, 3);
        Print("  the same, stopped at event 3", Run(false, work + "/many.zip", wanted, dest));
    }
    slow.readDelay = std::chrono::milliseconds(0);

    // A restore of 30 entries over the set in place (those restored just before) on a slow medium:
    // the new files flushed in 500 ms, each rename 30 ms. Only the gaps once every entry was
    // checked count: the flush and the replacements; then a stop among the replacements, which
    // are undone.
    slow.flushDelay = std::chrono::milliseconds(500);
    slow.renameDelay = std::chrono::milliseconds(30);
    Reset(false, -1, int(few.size()));
    Print("over the set: flush 500 ms, renames 30 ms", Run(false, work + "/many.zip", few, dest));
    Reset(false, 40, int(few.size()));
    Print("  the same, stopped during the replacements", Run(false, work + "/many.zip", few, dest));
    slow.flushDelay = slow.renameDelay = std::chrono::milliseconds(0);

    for (int ms : {500}) {
        slow.flushDelay = std::chrono::milliseconds(ms);
        Reset();
        Print(("backup with a flush of " + std::to_string(ms) + " ms").c_str(), Run(true, work + "/flush.zip", files, ""));
    }
    slow.flushDelay = std::chrono::milliseconds(0);

    // Sources on a network drive that takes 150 ms to answer each read: 10 files of 300 KB.
    const std::string net = work + "/net";
    fs::create_directories(net);
    std::vector<std::string> netFiles;
    for (int i = 0; i < 10; ++i) {
        netFiles.push_back(net + "/N" + std::to_string(i) + ".DAT");
        std::ofstream(netFiles.back(), std::ios::binary) << std::string(300000, char('a' + i));
    }
    slow.sourceFolder = net;
    slow.sourceDelay = std::chrono::milliseconds(150);
    Reset();
    Print("backup of 10 files, reads 150 ms", Run(true, work + "/net.zip", netFiles, ""));
    crush::g_skipSourceRecheckForBenchmark = true;
    Reset();
    Print("  the same without the second read", Run(true, work + "/net.zip", netFiles, ""));
    crush::g_skipSourceRecheckForBenchmark = false;
    Reset(false, 3);
    Print("  the same, stopped at event 3", Run(true, work + "/net.zip", netFiles, ""));
    slow.sourceDelay = std::chrono::milliseconds(0);

    // A source written once while the backup reads it: the backup starts over after its pause of
    // about a second; and the same stopped at the tenth event of that pause.
    g_writeOnce = files[0];
    Reset();
    Print("backup that starts over once", Run(true, work + "/many.zip", files, ""));
    g_writeOnce = files[1];
    g_stopAfterStartOver = 10;
    Reset();
    Print("  the same, stopped during the pause", Run(true, work + "/many.zip", files, ""));
    g_stopAfterStartOver = 0;

    // A set spanned over diskettes of 500 KB, restored from its first disk with every read of a
    // disk taking 150 ms: 12 files of 100 KB that do not compress, on three disks.
    Diskettes disks{work + "/floppy", work + "/diskettes"};
    fs::remove_all(disks.drive);
    fs::remove_all(disks.store);
    fs::create_directories(disks.drive);
    slow.drive = disks.drive;
    slow.driveCapacity = 500000;
    std::vector<std::string> setFiles, setNames;
    for (int i = 0; i < 12; ++i) {
        setNames.push_back("S" + std::to_string(i) + ".BIN");
        setFiles.push_back(src + "/" + setNames.back());
        std::string bytes(100000, '\0');
        uint32_t x = 2463534242u + uint32_t(i);
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        std::ofstream(setFiles.back(), std::ios::binary) << bytes;
    }
    g_disks = &disks;
    const std::string set = disks.drive + "/set.zip", restored = work + "/restored";
    // Each disk read back in blocks of 64 KiB that take 150 ms each, every source 150 ms to stat.
    slow.readDelay = slow.statDelay = std::chrono::milliseconds(150);
    slow.sourceFolder = src;
    Reset();
    Print("spanned backup, read-back and stats 150 ms", Run(true, set, setFiles, ""));
    fs::remove_all(disks.store);
    for (const auto& f : fs::directory_iterator(disks.drive)) fs::remove(f.path());
    Reset();
    g_t.stopInDriveRead = true;
    Print("  the same, stopped during a read-back", Run(true, set, setFiles, ""));
    fs::remove_all(disks.store);
    for (const auto& f : fs::directory_iterator(disks.drive)) fs::remove(f.path());
    slow.readDelay = slow.statDelay = std::chrono::milliseconds(0);
    slow.sourceFolder.clear();
    Reset();
    const int32_t written = Run(true, set, setFiles, "");
    if (written != CRUSH_OK) {
        std::fprintf(stderr, "event_gaps: the spanned backup failed (%d): %s\n", written, EngineLastError());
        return 1;
    }
    uint32_t count = 0;
    while (fs::exists(fs::path(disks.store) / std::to_string(count))) ++count;
    disks.takeOut(count);  // the last disk
    fs::create_directories(restored);
    slow.readDelay = std::chrono::milliseconds(150);
    const std::string what = "spanned restore of " + std::to_string(count + 1) + " disks, reads 150 ms";
    disks.putIn(0);
    Reset();
    Print(what.c_str(), Run(false, set, setNames, restored));
    disks.putIn(0);
    Reset(false, 3);
    Print("  the same, stopped at event 3", Run(false, set, setNames, restored));
    slow.readDelay = std::chrono::milliseconds(0);
    g_disks = nullptr;
    crush::SetIoForTesting(nullptr);
    return 0;
}
