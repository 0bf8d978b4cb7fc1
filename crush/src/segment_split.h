// The segments of an entry with restart points read on several workers at once, and the memory
// the segments inflated ahead of their writing take.
//
// Workers take an entry's segments in order. The worker that takes a segment all of whose
// predecessors are written holds the writer's turn: it writes the segment to the entry's
// temporary file as it inflates it. The others inflate theirs into memory, where each waits
// until the turn comes to it; whoever ends a segment and finds the turn free writes what waits
// next in order. One worker at a time holds the turn, and writes outside the lock while it does.
//
// Every member runs under the lock of the pool the workers share (HelperPool), except where said.
#ifndef CRUSH_SEGMENT_SPLIT_H
#define CRUSH_SEGMENT_SPLIT_H

#include "archive_entry.h"
#include "temp_file.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace crush {

// A segment's plain bytes, inflated where they are written from.
struct SegmentBytes {
    std::unique_ptr<uint8_t[]> bytes;
    size_t room = 0, size = 0;
};

// The memory of the segments inflated ahead of their writing, for all entries together: at most
// kAhead plain bytes (one segment is always allowed), in buffers kept for the next segments.
class SegmentMemory {
public:
    // This bounds the memory a segmented entry takes. An entry with a larger segment is read whole.
    static constexpr uint64_t kAhead = 16ull << 20;

    // Reserves `plain` bytes for a segment; false when they do not fit beside those reserved.
    bool reserve(uint64_t plain);
    // Gives back `plain` bytes reserved.
    void release(uint64_t plain) { ahead_ -= plain; }

    // Any thread, with or without the lock: a buffer of at least `room` bytes, a spare one when
    // there is one (a fresh one is new memory from the system, faulted in page by page).
    SegmentBytes buffer(size_t room);
    // Any thread: keeps a buffer for the next segments.
    void keep(SegmentBytes bytes);

private:
    uint64_t ahead_ = 0;  // plain bytes of segments reserved and not yet written, of all entries
    static constexpr size_t kMaxSpares = 16;  // two for each of up to 8 workers
    std::mutex sparesMutex_;
    std::vector<SegmentBytes> spares_;
};

class SegmentSplit {
public:
    // A segment taken by a worker.
    struct Task {
        size_t segment = 0;
        bool holdsTurn = false;  // written as it is inflated, by the worker that took it
    };
    // How the split stands once no worker is on it.
    enum class State { Open, Doubt, Written };

    SegmentSplit(const ArchiveEntry& entry, std::shared_ptr<TempFile> temp);

    // Takes the next segment when one is left, no segment failed, and memory allows.
    bool take(SegmentMemory& memory, Task* task);
    // A worker ended its task: `ok` when the segment inflated as the table says (into `bytes` when
    // it did not hold the turn), false on any doubt or failure.
    void ended(const Task& task, bool ok, SegmentBytes bytes, SegmentMemory& memory);
    // Takes the writer's turn for the next segment waiting in memory, and its bytes; false when
    // the turn is held, a segment failed, or the next one is not inflated yet.
    bool takeTurn(SegmentBytes* bytes);
    // The bytes taken with the turn were written (`ok`) or their writing failed; the turn is free.
    void turnEnded(bool ok, SegmentBytes bytes, SegmentMemory& memory);

    // Whether a worker is on it (inflating a segment, or holding the turn).
    bool busy() const { return running_ > 0 || writing_; }
    State state() const;
    // Frees the memory its waiting segments hold and its temporary file (removed unless taken).
    void discard(SegmentMemory& memory);
    // Takes its temporary file, once every segment is written.
    std::shared_ptr<TempFile> takeFile() { return std::move(temp_); }
    // Any thread while the split stands: the entry's temporary file.
    TempFile& file() { return *temp_; }
    // Any thread: the plain bytes of segment `k`.
    uint64_t plainSize(size_t k) const;

private:
    const ArchiveEntry& entry_;
    std::shared_ptr<TempFile> temp_;
    size_t next_ = 0, written_ = 0, running_ = 0;
    std::map<size_t, SegmentBytes> ready_;  // inflated, waiting for the turn
    bool writing_ = false;                   // the turn is held
    bool doubt_ = false;                     // a segment did not inflate as the table says
};

}  // namespace crush

#endif
