// Files read beside the events: every call that may wait on the medium (opening, reading, the
// size and times of a file) runs on the job's helper thread while the caller's thread raises
// events (Reporter::during), so that a source on a network drive or a diskette that answers
// slowly holds no event up. A stop written meanwhile does not wait for the call under way: it is
// left to end on its own with the handle and the buffer it uses, which go with it.
//
// Only the thread that made it calls back: a call from any other thread (a worker, or a step that
// already runs beside the events) goes straight to the platform.
#ifndef CRUSH_BACKGROUND_IO_H
#define CRUSH_BACKGROUND_IO_H

#include "io.h"

#include <thread>

namespace crush {

class Reporter;

class BackgroundIo : public Io {
public:
    // `base` must outlive a call left on a stop (the platform's Io does).
    BackgroundIo(Io& base, Reporter& reporter);

    std::unique_ptr<File> openRead(const std::string& path, IoStatus* status) override;
    std::unique_ptr<File> openReadFromMedium(const std::string& path, IoStatus* status) override;
    IoStatus stat(const std::string& path, FileInfo* info) override;

    // The rest goes straight to the platform.
    std::unique_ptr<File> createNew(const std::string& path, IoStatus* status) override {
        return base_.createNew(path, status);
    }
    IoStatus rename(const std::string& from, const std::string& to) override { return base_.rename(from, to); }
    IoStatus renameOverReadOnly(const std::string& from, const std::string& to) override {
        return base_.renameOverReadOnly(from, to);
    }
    IoStatus remove(const std::string& path) override { return base_.remove(path); }
    IoStatus removeEvenReadOnly(const std::string& path) override { return base_.removeEvenReadOnly(path); }
    IoStatus flushFiles(const std::vector<std::string>& paths) override { return base_.flushFiles(paths); }
    IoStatus freeSpace(const std::string& folder, uint64_t* bytes) override { return base_.freeSpace(folder, bytes); }
    DriveType driveType(const std::string& path) override { return base_.driveType(path); }
    IoStatus listFolder(const std::string& folder, std::vector<std::string>* names) override {
        return base_.listFolder(folder, names);
    }
    IoStatus removeUnheld(const std::string& path) override { return base_.removeUnheld(path); }
    IoStatus checkUnheld(const std::string& path) override { return base_.checkUnheld(path); }

private:
    std::unique_ptr<File> open(const std::string& path, IoStatus* status, bool fromMedium);
    bool onCaller() const { return std::this_thread::get_id() == caller_; }

    Io& base_;
    Reporter& reporter_;
    std::thread::id caller_;
};

}  // namespace crush

#endif
