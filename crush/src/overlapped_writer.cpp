/*
 * Passes full buffers from the caller's thread to one writing thread and back. write() fills a
 * buffer, hand() queues it, work() takes its CRC-32 and writes it, and the emptied buffer returns
 * through spare_ for refilling. mutex_ guards the queue, the flags and the error. A failed write
 * is kept and thrown on the caller's thread by the next hand() or by finish().
 */
#include "overlapped_writer.h"

#include "codec.h"
#include "error.h"

#include <algorithm>

namespace crush {
namespace {
constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kMaxWaiting = 2;
}  // namespace

OverlappedWriter::OverlappedWriter(TempFile& file, const std::string& what) : file_(file), what_(what) {}

OverlappedWriter::~OverlappedWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        // Without this, work() would write every waiting buffer before it looked at ending_.
        waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void OverlappedWriter::write(const uint8_t* p, size_t n) {
    while (n > 0) {
        // Allocates only until buffers circulate: one back from spare_ was cleared but kept its
        // capacity.
        if (filling_.capacity() < kBufferSize) filling_.reserve(kBufferSize);
        const size_t take = std::min(n, kBufferSize - filling_.size());
        filling_.insert(filling_.end(), p, p + take);
        p += take;
        n -= take;
        if (filling_.size() == kBufferSize) hand(filling_);
    }
}

void OverlappedWriter::hand(std::vector<uint8_t>& buf) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < kMaxWaiting || errorCode_ != 0; });
    if (errorCode_) throw CrushError(errorCode_, errorText_);
    waiting_.push_back(std::move(buf));
    buf.clear();
    if (!spare_.empty()) {
        buf.swap(spare_.back());
        spare_.pop_back();
    }
    // The thread starts with the first full buffer: 1048575 bytes never need it, 1048576 do.
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    changed_.notify_all();
}

void OverlappedWriter::finish() {
    if (!thread_.joinable()) {
        // Everything fit one buffer: no thread was needed.
        crc_ = Crc32(crc_, filling_.data(), filling_.size());
        if (!filling_.empty()) file_.write(filling_.data(), filling_.size(), what_);
        filling_.clear();
        return;
    }
    if (!filling_.empty()) hand(filling_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // busy_ covers the buffer that has left the queue but is not yet written.
        changed_.wait(lock, [&] { return (waiting_.empty() && !busy_) || errorCode_ != 0; });
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (errorCode_) throw CrushError(errorCode_, errorText_);
}

void OverlappedWriter::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // ending, nothing left to write
        std::vector<uint8_t> buf = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        // Unlocked, so that the caller can queue the next buffer during the write.
        lock.unlock();
        int32_t code = 0;
        std::string text;
        try {
            crc_ = Crc32(crc_, buf.data(), buf.size());
            file_.write(buf.data(), buf.size(), what_);
        } catch (const CrushError& e) {
            code = e.code;
            text = e.what();
        }
        lock.lock();
        busy_ = false;
        buf.clear();
        spare_.push_back(std::move(buf));
        if (code) {
            errorCode_ = code;
            errorText_ = text;
            // Later buffers must not follow a gap in the file, so they are dropped.
            waiting_.clear();
        }
        changed_.notify_all();
        if (code) return;
    }
}

}  // namespace crush
