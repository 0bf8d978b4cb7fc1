#include "archive_check.h"

#include "archive_directory.h"
#include "archive_file.h"
#include "entry_stream.h"
#include "error.h"
#include "helper_pool.h"
#include "reporter.h"

#include "crush32.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace crush {
namespace {

// The helpers of the check beside the caller's thread, on a HelperPool: they read and inflate
// within its shares, and the caller raises 50 whenever they ask for an event, and every
// Reporter::kWaitTick whatever they do, so that a read that blocks on the medium still lets it
// repaint and stop. Every event is raised on the caller's thread.
class CheckHelpers {
public:
    explicit CheckHelpers(Reporter& reporter) : reporter_(reporter), pool_(reporter, false) {}

    // The ticks of a helper's handle: a read waits for its share, and throws
    // EventShares::GivenUp once the check is given up.
    ReadTick beforeRead() {
        return pool_.beforeRead([this] { return givenUp_; });
    }
    ReadTick afterRead() { return pool_.afterRead(); }
    // On a helper: after n bytes inflated.
    void inflated(size_t n) {
        std::unique_lock<std::mutex> lock(pool_.mutex());
        pool_.take(lock, EventShares::kInflated, n, [this] { return givenUp_; });
        pool_.ended(EventShares::kInflated, n);
    }
    // On the caller: starts `count` helpers running `body`, and raises the events until they
    // have ended. Throws HelperFailed when one failed; whatever it throws, the helpers have ended.
    void run(unsigned count, const std::function<void()>& body) {
        try {
            pool_.start(count, [&](unsigned) { body(); });
            std::unique_lock<std::mutex> lock(pool_.mutex());
            for (;;) {
                pool_.callerWait(lock, [&] { return ended_ == count || failed_; });
                if (failed_) throw HelperFailed();
                if (ended_ == count) break;
                lock.unlock();
                reporter_.idle();  // as it begins, the shares are renewed
                lock.lock();
            }
        } catch (...) {
            giveUp();
            throw;
        }
        pool_.join();
    }
    // On a helper, as it ends.
    void helperEnded(bool failed) {
        std::lock_guard<std::mutex> lock(pool_.mutex());
        ++ended_;
        failed_ = failed_ || failed;
        givenUp_ = givenUp_ || failed;
        pool_.changed();
        pool_.wakeCaller();
    }
    // On the caller: the helpers end at their next read or piece inflated; waits for them.
    void giveUp() {
        {
            std::lock_guard<std::mutex> lock(pool_.mutex());
            givenUp_ = true;
            pool_.changed();
        }
        pool_.join();
    }

    struct HelperFailed {};

private:
    Reporter& reporter_;
    HelperPool pool_;
    // Under the lock.
    unsigned ended_ = 0;
    bool givenUp_ = false, failed_ = false;
};

}  // namespace

// Reads the archive back from the file the writer wrote (closed, under its temporary name) and
// checks it against what the writer meant to write: the central directory entry by entry, every
// local header and data descriptor against it (EntryReader::extract), and every entry's data,
// inflated, against its CRC-32 and sizes. Inflating is the cost: the entries are shared among
// helpers, one per core, each with a handle of its own, while the caller's thread raises the
// events: 50 before every 1 MiB read or inflated, and while it waits, so that the caller can
// repaint and stop. Throws CrushError (CRUSH_E_FORMAT, CRUSH_E_CRC, CRUSH_E_IO) when the archive
// does not read back as written.
void CheckWrittenArchive(CallerIo& door, const std::string& path, const std::vector<ArchiveWriter::Entry>& written,
                         Reporter& reporter, unsigned threads) {
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    Result failure;  // the first helper's
    // Declared before the helpers, which read its entries: it outlives every one of them.
    std::unique_ptr<ArchiveDirectory> directory;
    CheckHelpers pace(reporter);
    try {
        // The caller's reads of the directory are left on a stop: they own their handle.
        directory = std::make_unique<ArchiveDirectory>(door.io(OnStop::Leave), path, false,
                                                       [&](size_t n) { reporter.readTick(n); });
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
            if (r.rawName != w.name || static_cast<const EntryRecord&>(r) != static_cast<const EntryRecord&>(w) ||
                (!w.segments.empty() && !SegmentsUsable(r, UINT64_MAX)))
                throw CrushError(CRUSH_E_FORMAT, "the central header differs from what was written: " + w.name);
            // Segments of any size: the check keeps none of them in memory.
            if (ReadBySegments(r, threads, UINT64_MAX))
                for (size_t k = 0; k < r.segments.size(); ++k) tasks.push_back({i, k});
            else
                tasks.push_back({i, SIZE_MAX});
        }
        // The caller's reads of the directory end with an event; the helpers' shares begin after it.
        reporter.idle();
        const unsigned count = unsigned(std::min<size_t>(std::max(threads, 1u), tasks.size()));
        pace.run(count, [&] {
            bool failed = true;
            try {
                ArchiveFile own(door.plain(), directory->file(), pace.beforeRead(), pace.afterRead());
                EntryReader reader(own);
                checkShare(reader);
                failed = false;
            } catch (const EventShares::GivenUp&) {
                failed = false;
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure.code) failure = ResultOf(std::current_exception());
            }
            pace.helperEnded(failed);
        });
    } catch (...) {
        // A failure or a stop on the caller's thread, or a helper's failure: the helpers have
        // ended at their next read or piece inflated, and the first failure is the one told.
        try {
            throw;
        } catch (const CheckHelpers::HelperFailed&) {
        } catch (const CrushError& e) {
            throw CrushError(e.code, std::string("the archive written does not read back: ") + e.what());
        }
    }
    if (failure.code) throw CrushError(failure.code, "the archive written does not read back: " + failure.text);
}

}  // namespace crush
