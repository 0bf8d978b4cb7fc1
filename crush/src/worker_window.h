// The workers of a single-volume restore: a window of entries ahead of the caller, each inflated
// by one worker (or segment by segment by several: SegmentSplit) into a temporary file in its
// destination folder, which stays open until the caller renames it. The workers read and write
// within the shares of the pool they run on (HelperPool), through the plain Io they are given
// (caller_io.h).
//
// Each member says where it runs: on the caller's thread, on a worker, or under the lock (the
// pool's, held by either). The caller learns of an entry only through wait(), which copies under
// the lock what it needs; it never reads an item itself.
#ifndef CRUSH_WORKER_WINDOW_H
#define CRUSH_WORKER_WINDOW_H

#include "archive_entry.h"
#include "archive_file.h"
#include "caller_io.h"
#include "entry_stream.h"
#include "error.h"
#include "helper_pool.h"
#include "io.h"
#include "job.h"
#include "reporter.h"
#include "segment_split.h"
#include "temp_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace crush {

class WorkerWindow {
public:
    // How the inflating of the entry the caller waits for stands.
    enum class Outcome {
        Running,
        Done,       // inflated into `file`, of CRC-32 `crc`
        ReadWhole,  // its segments did not inflate as its table says: the caller reads it whole
        DiskFull,   // its temporary file met a full disk
        Failed,     // `failure` says why
    };
    // What the caller learns of its entry at one wake-up.
    struct Report {
        uint64_t produced = 0;   // bytes inflated and written so far
        bool wantEvent = false;  // a worker asks for an event
        bool quiet = false;      // Reporter::kWaitTick passed without either
        Outcome outcome = Outcome::Running;
        std::shared_ptr<TempFile> file;
        uint32_t crc = 0;
        Result failure;
    };

    // On the caller: starts the workers on `entries` (null: nothing to inflate, the caller refuses
    // it), the queued extractions of `job` in order, reading `archive` through handles of their
    // own (opened here, through the door: a failure to open is the caller's). The workers read
    // and write through the door's plain Io.
    WorkerWindow(CallerIo& door, Reporter& reporter, const ArchiveFile& archive, const std::vector<const ArchiveEntry*>& entries,
                 const Job& job);
    // On the caller: cancels the workers and waits for them; every temporary file not renamed is
    // removed.
    ~WorkerWindow();
    WorkerWindow(const WorkerWindow&) = delete;
    WorkerWindow& operator=(const WorkerWindow&) = delete;

    // On the caller: waits until entry `i` has more than `seen` bytes, ended, or a worker waits for
    // an event; or for Reporter::kWaitTick at most.
    Report wait(size_t i, uint64_t seen);
    // On the caller: the caller is done with entry `i` (renamed, kept, or failed): its temporary
    // file, if still there, is removed, and the window moves on.
    void release(size_t i);

private:
    struct Item {
        enum class State { Queued, Running, Done, ReadWhole, DiskFull, Failed, Abandoned };
        // Set before the workers start, read on any thread.
        const ArchiveEntry* entry = nullptr;  // null: nothing to inflate (the caller refuses it)
        const std::string* destDir = nullptr;
        bool bySegments = false;  // read segment by segment, on several workers
        // Under the lock.
        State state = State::Queued;
        bool released = false;    // the caller is done with it: its work is given up
        uint64_t produced = 0;    // bytes inflated and written so far
        uint32_t crc = 0;
        std::shared_ptr<TempFile> file;
        Result failure;
        std::unique_ptr<SegmentSplit> split;
    };
    // A worker's next task: an item to start, or a segment of an item split among workers.
    struct Task {
        size_t item = 0;
        bool segment = false;  // false: start the item
        SegmentSplit::Task part;
    };

    // On the caller.
    void stop();

    // On a worker.
    void work(EntryReader& reader);
    void inflateWhole(EntryReader& reader, size_t i);
    // Creates the temporary file of an item read segment by segment, then takes its first segment.
    void startSplit(EntryReader& reader, size_t i);
    // Inflates a segment, written as it comes or into memory, then writes what is next in order.
    void inflateSegment(EntryReader& reader, size_t i, const SegmentSplit::Task& task);
    // Writes n bytes of `item` within the write share (taking the lock around it), and tells the
    // caller of them.
    void writeShared(Item& item, TempFile& file, const uint8_t* p, size_t n, const std::string& what);

    // Under the lock.
    bool nextTask(Task* task);
    bool takeSegment(Item& item, SegmentSplit::Task* task);
    bool mayStartNext() const;
    bool givenUp(const Item& item) const { return ending_ || item.released; }
    void wrote(Item& item, size_t n, bool ok);
    void fail(Item& item, const std::exception_ptr& failure);
    // While the item's split leaves the writer's turn free, takes it and writes the segments
    // inflated next in order, dropping the lock while it writes.
    void writeInOrder(std::unique_lock<std::mutex>& lock, Item& item);
    // Once no worker is on a split item, decides how it ended (unless a failure did), and frees
    // what its segments held.
    void settle(Item& item);

    Io& io_;
    std::vector<Item> items_;
    std::vector<std::unique_ptr<ArchiveFile>> handles_;
    SegmentMemory memory_;
    HelperPool pool_;
    // Under the lock.
    size_t next_ = 0;     // the next item a worker takes
    size_t current_ = 0;  // the item the caller is at
    size_t ahead_ = 1;    // items a worker may always start beyond the caller's
    bool ending_ = false;
    bool diskFull_ = false;  // a worker met a full disk
    size_t waitingFor_ = 0;  // the item the caller waits for
    uint64_t callerSaw_ = 0;  // of it, when the caller last looked
    std::chrono::steady_clock::time_point callerLooked_;
};

}  // namespace crush

#endif
