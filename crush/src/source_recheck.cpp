/*
 * Tells whether source files still hold what was read from them, by a stat for a file just read
 * and by a second full read on a thread. Thread and object share one state: the thread fills a
 * result per path, then sets a done flag under the mutex, and the caller waits for that flag
 * before it looks at the results.
 */
#include "source_recheck.h"

#include "codec.h"
#include "error.h"
#include "reporter.h"

#include "crush32.h"

namespace crush {
namespace {

constexpr size_t kReadSize = 1 << 20;

}  // namespace

void ThrowSourceChanged(const std::string& path) {
    throw SourceChanged(CRUSH_E_IO, "a file changed while it was backed up: " + path, path);
}

bool ReadAsOpened(File& f, const FileInfo& opened, uint64_t end) {
    FileInfo now;
    // Opened at 1000 bytes but read to 900, it is false before any stat.
    return end == opened.size && f.stat(&now) == IoStatus::Ok && now.size == opened.size &&
           now.writeTime == opened.writeTime;
}

SourceRecheck::SourceRecheck(Io& io, std::vector<std::string> paths) : state_(std::make_shared<State>()) {
    state_->reads.resize(paths.size());
    // The lambda owns the paths and a reference to the state, so a detached thread can outlive
    // this object.
    thread_ = std::thread([&io, paths = std::move(paths), state = state_] { ReadAll(io, paths, *state); });
}

SourceRecheck::~SourceRecheck() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->givenUp = true;
        running = !state_->done;
    }
    // Once done is set the thread has only cleanup left, so the join is short.
    if (running) thread_.detach();
    else thread_.join();
}

void SourceRecheck::ReadAll(Io& io, const std::vector<std::string>& paths, State& state) {
    Buffer buffer(kReadSize);  // read into, never zeroed first
    auto givenUp = [&] {
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.givenUp;
    };
    for (size_t i = 0; i < paths.size() && !givenUp(); ++i) {
        Read& read = state.reads[i];
        IoStatus status;
        std::unique_ptr<File> f = io.openRead(paths[i], &status);
        if (!f) continue;  // gone or replaced: it is not what was stored
        for (;;) {
            size_t got = 0;
            // A failed read leaves `whole` false, so a partial size and CRC-32 never match; an
            // empty file is whole at once, with both 0.
            if (f->read(buffer.data(), buffer.size(), &got) != IoStatus::Ok) break;
            if (got == 0) {
                read.whole = true;
                break;
            }
            read.crc = Crc32(read.crc, buffer.data(), got);
            read.size += got;
            if (givenUp()) break;
        }
        f->close(false);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.done = true;
    state.ended.notify_all();
}

const std::vector<SourceRecheck::Read>& SourceRecheck::finish(Reporter& reporter) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            if (state_->ended.wait_for(lock, Reporter::kWaitTick, [&] { return state_->done; })) break;
        }
        // Raised outside the lock, which the thread needs after each block.
        reporter.repeat();
    }
    return state_->reads;
}

}  // namespace crush
