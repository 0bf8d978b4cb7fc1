#include "archive_check.h"

#include "archive_directory.h"
#include "archive_file.h"
#include "entry_stream.h"
#include "error.h"
#include "event_shares.h"
#include "reporter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace crush {
namespace {

// The helpers of the check beside the caller's thread: they read and inflate within the shares
// of EventShares, and the caller raises 50 whenever they ask for an event, and every
// Reporter::kWaitTick whatever they do, so that a read that blocks on the medium still lets it
// repaint and stop. Every event is raised on the caller's thread.
class CheckHelpers {
public:
    explicit CheckHelpers(Reporter& reporter)
        : reporter_(reporter), shares_(reporter, mutex_, [this] { callerCv_.notify_one(); }, false) {}

    // On a helper: before a read of n bytes; throws EventShares::GivenUp once the check is given up.
    void beforeRead(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        shares_.take(lock, EventShares::kRead, n, [this] { return givenUp_; });
    }
    void readEnded(size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        shares_.ended(EventShares::kRead, n);
    }
    // On a helper: after n bytes inflated.
    void inflated(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        shares_.take(lock, EventShares::kInflated, n, [this] { return givenUp_; });
        shares_.ended(EventShares::kInflated, n);
    }
    // On the caller: raises the events until `helpers` have ended.
    void serve(size_t helpers) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            callerCv_.wait_for(lock, Reporter::kWaitTick,
                               [&] { return shares_.wantsEvent() || ended_ == helpers || failed_; });
            if (failed_) throw HelperFailed();
            if (ended_ == helpers) return;
            lock.unlock();
            reporter_.idle();  // as it begins, the shares are renewed
            lock.lock();
        }
    }
    void helperEnded(bool failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ended_;
        failed_ = failed_ || failed;
        givenUp_ = givenUp_ || failed;
        shares_.changed();
        callerCv_.notify_one();
    }
    void giveUp() {
        std::lock_guard<std::mutex> lock(mutex_);
        givenUp_ = true;
        shares_.changed();
    }

    struct HelperFailed {};

private:
    Reporter& reporter_;
    std::mutex mutex_;
    std::condition_variable callerCv_;
    EventShares shares_;
    size_t ended_ = 0;
    bool givenUp_ = false, failed_ = false;
};

}  // namespace

// Reads the archive back from the file the writer wrote (closed, under its temporary name) and
// checks it against what the writer meant to write: the central directory entry by entry, every
// local header and data descriptor against it (EntryReader::extract), and every entry's data,
// inflated, against its CRC-32 and sizes. Inflating is the cost: the entries are shared among
// helpers, one per core, each with a handle of its own, while the caller's thread raises the
// events: 50 before every 1 MiB read or inflated, and while it waits, so that the caller can
// repaint and stop. Throws CrushError
// (CRUSH_E_FORMAT, CRUSH_E_CRC, CRUSH_E_IO) when the archive does not read back as written.
void CheckWrittenArchive(Io& io, const std::string& path, const std::vector<ArchiveWriter::Entry>& written,
                         Reporter& reporter, unsigned threads) {
    CheckHelpers pace(reporter);
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    int32_t failureCode = 0;
    std::string failureText;
    // Declared before the helpers, which read its entries: it outlives every one of them.
    std::unique_ptr<ArchiveDirectory> directory;
    std::vector<std::thread> helpers;
    try {
        directory = std::make_unique<ArchiveDirectory>(
            io, path, false, [&](size_t n) { reporter.readTick(n); },
            [&](const std::function<void()>& read) { reporter.during(read); });
        const std::vector<ArchiveEntry>& read = directory->entries();
        // The work: each entry whole, or, where it lists restart points, each of its segments, so
        // that a large entry is checked on every core and its restart table with it.
        struct Task {
            size_t entry;
            size_t segment;  // SIZE_MAX: the whole entry
        };
        std::vector<Task> tasks;
        // Each helper checks the tasks it takes next through a handle of its own.
        auto checkShare = [&](EntryReader& handle) {
            const DataSink sink = [&](const uint8_t*, size_t n) {
                for (size_t at = 0; at < n; at += kChunk) pace.inflated(std::min(kChunk, n - at));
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
        // The caller's reads of the directory end with an event; the helpers' shares begin after it.
        reporter.idle();
        const size_t count = std::min<size_t>(std::max(threads, 1u), tasks.size());
        for (size_t h = 0; h < count; ++h) {
            helpers.emplace_back([&] {
                bool failed = true;
                try {
                    ArchiveFile own(
                        io, directory->file(), [&](size_t n) { pace.beforeRead(n); }, [&](size_t n) { pace.readEnded(n); });
                    EntryReader reader(own);
                    checkShare(reader);
                    failed = false;
                } catch (const EventShares::GivenUp&) {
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
                pace.helperEnded(failed);
            });
        }
        pace.serve(helpers.size());
    } catch (...) {
        // A failure or a stop on the caller's thread, or a helper's failure: the helpers end at
        // their next read or piece inflated, and the first failure is the one told.
        pace.giveUp();
        for (std::thread& t : helpers) t.join();
        helpers.clear();
        try {
            throw;
        } catch (const CheckHelpers::HelperFailed&) {
        } catch (const CrushError& e) {
            throw CrushError(e.code, std::string("the archive written does not read back: ") + e.what());
        }
    }
    for (std::thread& t : helpers) t.join();
    if (failureCode) throw CrushError(failureCode, "the archive written does not read back: " + failureText);
}

}  // namespace crush
