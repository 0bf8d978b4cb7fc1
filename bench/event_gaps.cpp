// The widest gap between two events of the status slot (and from EngineRun's start to the first,
// and from the last to its return), for the runs that were once slow to report: the read-back
// check of a 2 GiB entry of zeros, a restore from a slow medium (every read delayed), and a backup
// whose flush to the medium is slow; and how long a stop waits on the slow medium. Native only:
// the slow medium wraps the library's own I/O. Prints figures; asserts nothing.
//
//   event_gaps WORKFOLDER     (needs about 10 MiB there; the 2 GiB file is sparse)
#include "crush32.h"
#include "io.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The platform's files, every read of an archive (".zip" or the library's temporary) delayed by
// `readDelay` and every flush of a written file by `flushDelay`.
class SlowIo : public crush::Io {
public:
    explicit SlowIo(crush::Io& base) : base_(base) {}
    std::chrono::milliseconds readDelay{0}, flushDelay{0};

    class SlowFile : public crush::File {
    public:
        SlowFile(std::unique_ptr<crush::File> f, const SlowIo& io, bool slowReads)
            : f_(std::move(f)), io_(io), slowReads_(slowReads) {}
        crush::IoStatus read(void* b, size_t n, size_t* got) override {
            if (slowReads_) std::this_thread::sleep_for(io_.readDelay);
            return f_->read(b, n, got);
        }
        crush::IoStatus write(const void* b, size_t n) override { return f_->write(b, n); }
        crush::IoStatus seek(uint64_t o) override { return f_->seek(o); }
        crush::IoStatus size(uint64_t* s) override { return f_->size(s); }
        crush::IoStatus stat(crush::FileInfo* i) override { return f_->stat(i); }
        crush::IoStatus truncate(uint64_t s) override { return f_->truncate(s); }
        crush::IoStatus close(bool flush) override {
            if (flush) std::this_thread::sleep_for(io_.flushDelay);
            return f_->close(flush);
        }

    private:
        std::unique_ptr<crush::File> f_;
        const SlowIo& io_;
        bool slowReads_;
    };

    static bool IsArchive(const std::string& p) {
        return (p.size() > 4 && p.compare(p.size() - 4, 4, ".zip") == 0) || p.find("~crush") != std::string::npos;
    }
    std::unique_ptr<crush::File> wrap(std::unique_ptr<crush::File> f, bool slowReads) {
        return f ? std::make_unique<SlowFile>(std::move(f), *this, slowReads) : nullptr;
    }
    std::unique_ptr<crush::File> openRead(const std::string& p, crush::IoStatus* s) override {
        return wrap(base_.openRead(p, s), IsArchive(p));
    }
    std::unique_ptr<crush::File> createNew(const std::string& p, crush::IoStatus* s) override {
        return wrap(base_.createNew(p, s), false);
    }
    crush::IoStatus stat(const std::string& p, crush::FileInfo* i) override { return base_.stat(p, i); }
    crush::IoStatus rename(const std::string& a, const std::string& b) override { return base_.rename(a, b); }
    crush::IoStatus renameOverReadOnly(const std::string& a, const std::string& b) override {
        return base_.renameOverReadOnly(a, b);
    }
    crush::IoStatus remove(const std::string& p) override { return base_.remove(p); }
    crush::IoStatus freeSpace(const std::string& f, uint64_t* b) override { return base_.freeSpace(f, b); }
    crush::DriveType driveType(const std::string& p) override { return base_.driveType(p); }
    std::unique_ptr<crush::File> openReadFromMedium(const std::string& p, crush::IoStatus* s) override {
        return wrap(base_.openReadFromMedium(p, s), IsArchive(p));
    }
    crush::IoStatus listFolder(const std::string& f, std::vector<std::string>* n) override {
        return base_.listFolder(f, n);
    }
    crush::IoStatus removeUnheld(const std::string& p) override { return base_.removeUnheld(p); }
    crush::IoStatus checkUnheld(const std::string& p) override { return base_.checkUnheld(p); }

private:
    crush::Io& base_;
};

struct Timing {
    Clock::time_point last;
    double widestMs = 0;
    int events = 0;
    int counted = 0;  // events since the counting began
    int stopAt = -1;  // write the stop at this event of those counted
    Clock::time_point stopped;
    bool fromCheck = false;  // count only the gaps after the last file was compressed
    bool counting = true;
};
Timing g_t;

void Gap(Clock::time_point now) {
    if (g_t.counting)
        g_t.widestMs = std::max(g_t.widestMs, std::chrono::duration<double, std::milli>(now - g_t.last).count());
    g_t.last = now;
}

int32_t CRUSH_CALL OnStatus(EngineFileRecord* record, int32_t code, uint32_t) {
    const auto now = Clock::now();
    Gap(now);
    if (g_t.fromCheck && code == CRUSH_EV_FILE_COMPRESSED) g_t.counting = true;
    ++g_t.events;
    if (g_t.counting && ++g_t.counted == g_t.stopAt) {
        record->control = CRUSH_STOP;
        g_t.stopped = Clock::now();
    }
    g_t.last = Clock::now();  // the callback's own time is not the library's gap
    return 0;
}

void Reset(bool fromCheck = false, int stopAt = -1) {
    g_t = Timing();
    g_t.fromCheck = fromCheck;
    g_t.counting = !fromCheck;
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
    const int32_t rc = EngineRun();
    Gap(Clock::now());
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    return rc;
}

void Print(const char* what, int32_t rc) {
    std::printf("%-44s widest_gap_ms=%7.1f events=%6d rc=%d", what, g_t.widestMs, g_t.events, rc);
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

    for (int ms : {500}) {
        slow.flushDelay = std::chrono::milliseconds(ms);
        Reset();
        Print(("backup with a flush of " + std::to_string(ms) + " ms").c_str(), Run(true, work + "/flush.zip", files, ""));
    }
    crush::SetIoForTesting(nullptr);
    return 0;
}
