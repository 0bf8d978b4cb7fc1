#include "archive_check.h"

#include "archive_reader.h"
#include "error.h"
#include "job.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace crush {
namespace {

// While the archive is read back, 50 is raised before each this many bytes are read or inflated.
constexpr uint64_t kIdleStep = Reporter::kBytesPerEvent;

// The work of the check, shared by helper threads: every read takes its bytes from a share of
// 1 MiB, and so does every piece inflated; only the caller's thread renews the share, as it
// raises event 50. So no more than 1 MiB is read or inflated between two events, whichever
// thread does it (a MiB of zeros inflates from about a KiB), and every event is raised on the
// caller's thread. The caller is asked for the next event once three quarters of the share are
// used, so that the helpers go on with the rest meanwhile instead of waiting for it; a helper
// waits only when the share is spent. The caller, waiting for the helpers, raises 50 every
// Reporter::kWaitTick whatever they do, so that a read that blocks on the medium still lets it
// repaint and stop.
class ReadAllowance {
public:
    explicit ReadAllowance(Reporter& reporter) : reporter_(reporter) {}

    // Before a read of n bytes on the caller's thread; may raise 50 (and so throw a stop).
    void takeOnCaller(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (failed_) throw HelperFailed();
        if (!fits(n)) renew(lock);
        used_ += n;
    }
    // Before a read of n bytes on a helper, or after n bytes inflated there; throws Aborted when
    // the check is given up.
    void takeOnHelper(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!aborted_ && !fits(n)) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock);
            --waiting_;
        }
        if (aborted_) throw Aborted();
        used_ += n;
        if (used_ >= kLowWater && used_ - n < kLowWater) changed_.notify_all();
    }
    // Renews the share for the helpers until `helpers` of them have ended, and at least every
    // kWaitTick.
    void serve(size_t helpers) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (ended_ < helpers) {
            if (failed_) throw HelperFailed();
            // A helper that waits for a share still untouched is yet to wake and take it.
            if ((waiting_ > 0 && used_ > 0) || used_ >= kLowWater) renew(lock);
            else if (changed_.wait_for(lock, Reporter::kWaitTick) == std::cv_status::timeout) renew(lock);
        }
    }
    void helperEnded(bool failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ended_;
        failed_ = failed_ || failed;
        aborted_ = aborted_ || failed;
        changed_.notify_all();
    }
    void abort() {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        changed_.notify_all();
    }

    struct Aborted {};
    struct HelperFailed {};

private:
    static constexpr uint64_t kLowWater = kIdleStep / 4 * 3;

    bool fits(size_t n) const { return used_ == 0 || used_ + n <= kIdleStep; }
    // A new share, then the event it follows.
    void renew(std::unique_lock<std::mutex>& lock) {
        used_ = 0;
        changed_.notify_all();
        lock.unlock();
        reporter_.idle();
        lock.lock();
    }

    Reporter& reporter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t used_ = 0;  // of the share, since the last event
    int waiting_ = 0;
    size_t ended_ = 0;
    bool aborted_ = false, failed_ = false;
};

}  // namespace

// Reads the archive back from the file the writer wrote (closed, under its temporary name) and
// checks it against what the writer meant to write: the central directory entry by entry, every
// local header and data descriptor against it (ArchiveReader::extract), and every entry's data,
// inflated, against its CRC-32 and sizes. Inflating is the cost: the entries are shared among
// helpers, one per core, each with a handle of its own, while the caller's thread raises the
// events: 50 before every 1 MiB read or inflated, and while it waits, so that the caller can
// repaint and stop. Throws CrushError
// (CRUSH_E_FORMAT, CRUSH_E_CRC, CRUSH_E_IO) when the archive does not read back as written.
void CheckWrittenArchive(Io& io, const std::string& path, const std::vector<ArchiveWriter::Entry>& written,
                         Reporter& reporter, unsigned threads) {
    ReadAllowance allowance(reporter);
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    int32_t failureCode = 0;
    std::string failureText;
    // Declared before the helpers, which read its entries: it outlives every one of them.
    std::unique_ptr<ArchiveReader> reader;
    std::vector<std::thread> helpers;
    try {
        reader = std::make_unique<ArchiveReader>(
            io, path, false, [&](size_t n) { allowance.takeOnCaller(n); },
            [&](const std::function<void()>& read) { reporter.during(read); });
        const std::vector<ArchiveEntry>& read = reader->entries();
        // The work: each entry whole, or, where it lists restart points, each of its segments, so
        // that a large entry is checked on every core and its restart table with it.
        struct Task {
            size_t entry;
            size_t segment;  // SIZE_MAX: the whole entry
        };
        std::vector<Task> tasks;
        // Each helper checks the tasks it takes next through a handle of its own.
        auto checkShare = [&](ArchiveReader& handle) {
            const DataSink sink = [&](const uint8_t*, size_t n) {
                for (size_t at = 0; at < n; at += kChunk) allowance.takeOnHelper(std::min(kChunk, n - at));
            };
            for (size_t t = next++; t < tasks.size(); t = next++) {
                const ArchiveEntry& e = read[tasks[t].entry];
                if (tasks[t].segment == SIZE_MAX) handle.extract(e, sink);
                else if (!handle.extractSegment(e, tasks[t].segment, sink))
                    throw CrushError(CRUSH_E_FORMAT, "a restart point does not match the data: " + e.name);
            }
        };
        if (read.size() != written.size())
            throw CrushError(CRUSH_E_FORMAT, "the central directory lists " + std::to_string(read.size()) +
                                                 " entries, not " + std::to_string(written.size()));
        for (size_t i = 0; i < read.size(); ++i) {
            const ArchiveEntry& r = read[i];
            const ArchiveWriter::Entry& w = written[i];
            if (r.rawName != w.name || r.method != w.method || r.dosDateTime != w.dosDateTime || r.crc != w.crc ||
                r.size != w.size || r.packed != w.packed || r.offset != w.offset || r.disk != 0 ||
                r.segments != w.segments || (!w.segments.empty() && !SegmentsUsable(r, UINT64_MAX)))
                throw CrushError(CRUSH_E_FORMAT, "the central header differs from what was written: " + w.name);
            if (threads > 1 && !r.segments.empty())
                for (size_t k = 0; k < r.segments.size(); ++k) tasks.push_back({i, k});
            else
                tasks.push_back({i, SIZE_MAX});
        }
        const size_t count = std::min<size_t>(std::max(threads, 1u), tasks.size());
        for (size_t h = 0; h < count; ++h) {
            helpers.emplace_back([&] {
                bool failed = true;
                try {
                    ArchiveReader own(io, *reader, [&](size_t n) { allowance.takeOnHelper(n); }, nullptr);
                    checkShare(own);
                    failed = false;
                } catch (const ReadAllowance::Aborted&) {
                    failed = false;
                } catch (const CrushError& e) {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!failureCode) failureCode = e.code, failureText = e.what();
                } catch (const std::bad_alloc&) {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!failureCode) failureCode = CRUSH_E_MEMORY, failureText = "out of memory";
                } catch (...) {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!failureCode) failureCode = CRUSH_E_STATE, failureText = "internal error";
                }
                allowance.helperEnded(failed);
            });
        }
        allowance.serve(helpers.size());
    } catch (...) {
        // A failure or a stop on the caller's thread, or a helper's failure: the helpers end at
        // their next read or piece inflated, and the first failure is the one told.
        allowance.abort();
        for (std::thread& t : helpers) t.join();
        helpers.clear();
        try {
            throw;
        } catch (const ReadAllowance::HelperFailed&) {
        } catch (const CrushError& e) {
            throw CrushError(e.code, std::string("the archive written does not read back: ") + e.what());
        }
    }
    for (std::thread& t : helpers) t.join();
    if (failureCode) throw CrushError(failureCode, "the archive written does not read back: " + failureText);
}

}  // namespace crush
