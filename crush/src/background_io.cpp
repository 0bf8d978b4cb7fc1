#include "background_io.h"

#include "reporter.h"

#include <cstring>
#include <memory>
#include <vector>

namespace crush {
namespace {

// What a call on the helper thread uses, owned together by the file and the call under way: a
// call left on a stop still has its file and buffer, and frees them when it ends.
struct Shared {
    std::unique_ptr<File> file;
    std::vector<uint8_t> buffer;  // what a read brings, copied to the caller's buffer
    size_t got = 0;
    uint64_t size = 0;
    FileInfo info;
    IoStatus status = IoStatus::Failed;
};

class BackgroundFile : public File {
public:
    BackgroundFile(std::shared_ptr<Shared> shared, Reporter& reporter, std::thread::id caller)
        : shared_(std::move(shared)), reporter_(reporter), caller_(caller) {}

    IoStatus read(void* buf, size_t n, size_t* got) override {
        *got = 0;
        if (lost_) return IoStatus::Failed;
        if (!onCaller()) return shared_->file->read(buf, n, got);
        run([n](Shared& s) {
            if (s.buffer.size() < n) s.buffer.resize(n);
            s.got = 0;
            s.status = s.file->read(s.buffer.data(), n, &s.got);
        });
        if (shared_->status != IoStatus::Ok) return shared_->status;
        std::memcpy(buf, shared_->buffer.data(), shared_->got);
        *got = shared_->got;
        return IoStatus::Ok;
    }
    IoStatus size(uint64_t* size) override {
        if (lost_) return IoStatus::Failed;
        if (!onCaller()) return shared_->file->size(size);
        run([](Shared& s) { s.status = s.file->size(&s.size); });
        *size = shared_->size;
        return shared_->status;
    }
    IoStatus stat(FileInfo* info) override {
        if (lost_) return IoStatus::Failed;
        if (!onCaller()) return shared_->file->stat(info);
        run([](Shared& s) { s.status = s.file->stat(&s.info); });
        *info = shared_->info;
        return shared_->status;
    }
    // Moving the position waits on nothing; a file open for reading is not written.
    IoStatus seek(uint64_t offset) override { return lost_ ? IoStatus::Failed : shared_->file->seek(offset); }
    IoStatus write(const void*, size_t) override { return IoStatus::Failed; }
    IoStatus truncate(uint64_t) override { return IoStatus::Failed; }
    IoStatus flush() override { return IoStatus::Failed; }
    // A file whose call was left on a stop closes when that call ends.
    IoStatus close(bool flush) override { return lost_ ? IoStatus::Ok : shared_->file->close(flush); }

private:
    template <class Call>
    void run(Call call) {
        std::shared_ptr<Shared> shared = shared_;
        try {
            reporter_.during([shared, call] { call(*shared); }, true);
        } catch (...) {
            lost_ = true;  // the helper may still use the file
            throw;
        }
    }
    bool onCaller() const { return std::this_thread::get_id() == caller_; }

    std::shared_ptr<Shared> shared_;
    Reporter& reporter_;
    std::thread::id caller_;
    bool lost_ = false;
};

}  // namespace

BackgroundIo::BackgroundIo(Io& base, Reporter& reporter)
    : base_(base), reporter_(reporter), caller_(std::this_thread::get_id()) {}

std::unique_ptr<File> BackgroundIo::open(const std::string& path, IoStatus* status, bool fromMedium) {
    if (!onCaller()) return fromMedium ? base_.openReadFromMedium(path, status) : base_.openRead(path, status);
    auto shared = std::make_shared<Shared>();
    Io& base = base_;
    reporter_.during(
        [shared, &base, path, fromMedium] {
            shared->file = fromMedium ? base.openReadFromMedium(path, &shared->status) : base.openRead(path, &shared->status);
        },
        true);
    *status = shared->status;
    if (!shared->file) return nullptr;
    return std::make_unique<BackgroundFile>(shared, reporter_, caller_);
}

std::unique_ptr<File> BackgroundIo::openRead(const std::string& path, IoStatus* status) { return open(path, status, false); }

std::unique_ptr<File> BackgroundIo::openReadFromMedium(const std::string& path, IoStatus* status) {
    return open(path, status, true);
}

IoStatus BackgroundIo::stat(const std::string& path, FileInfo* info) {
    if (!onCaller()) return base_.stat(path, info);
    auto shared = std::make_shared<Shared>();
    Io& base = base_;
    reporter_.during([shared, &base, path] { shared->status = base.stat(path, &shared->info); }, true);
    *info = shared->info;
    return shared->status;
}

}  // namespace crush
