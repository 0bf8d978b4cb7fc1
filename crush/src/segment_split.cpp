/*
 * Hands out an entry's segments in order and brings their bytes back into that order for writing.
 * A segment goes from take() to ended(); one inflated ahead then waits in ready_ until takeTurn()
 * fetches it and turnEnded() counts it. The flag writing_ lets one worker write at a time, and
 * written_ names the segment that must be written next. Memory reserved in take() is given back
 * exactly once: on failure, after writing, or in discard().
 */
#include "segment_split.h"

namespace crush {

bool SegmentMemory::reserve(uint64_t plain) {
    // The first test lets a segment of any size in when nothing is reserved, so that work can go
    // on. With 10 MiB reserved, another 8 MiB would pass 16 MiB and is refused.
    if (ahead_ > 0 && ahead_ + plain > kAhead) return false;
    ahead_ += plain;
    return true;
}

SegmentBytes SegmentMemory::buffer(size_t room) {
    {
        std::lock_guard<std::mutex> lock(sparesMutex_);
        for (auto it = spares_.begin(); it != spares_.end(); ++it)
            if (it->room >= room) {
                SegmentBytes b = std::move(*it);
                spares_.erase(it);
                b.size = 0;
                return b;
            }
    }
    SegmentBytes b;
    b.bytes.reset(new uint8_t[room]);  // not zeroed: every byte used is inflated first
    b.room = room;
    return b;
}

void SegmentMemory::keep(SegmentBytes bytes) {
    // A buffer already moved elsewhere arrives here empty and must not fill a spare's place. A
    // real one that finds no place is freed on return.
    if (!bytes.bytes) return;
    std::lock_guard<std::mutex> lock(sparesMutex_);
    if (spares_.size() < kMaxSpares) spares_.push_back(std::move(bytes));
}

SegmentSplit::SegmentSplit(const ArchiveEntry& entry, std::shared_ptr<TempFile> temp)
    : entry_(entry), temp_(std::move(temp)) {}

uint64_t SegmentSplit::plainSize(size_t k) const {
    return SegmentPlainEnd(entry_.segments, k, entry_.size) - entry_.segments[k].plain;
}

bool SegmentSplit::take(SegmentMemory& memory, Task* task) {
    if (doubt_ || next_ == entry_.segments.size()) return false;
    task->segment = next_;
    // The turn goes with the segment only when all before it are written. Its holder reserves no
    // memory, since its bytes go to the file as they are inflated.
    task->holdsTurn = next_ == written_ && !writing_;
    if (task->holdsTurn) writing_ = true;
    else if (!memory.reserve(plainSize(next_))) return false;
    ++next_;
    ++running_;
    return true;
}

void SegmentSplit::ended(const Task& task, bool ok, SegmentBytes bytes, SegmentMemory& memory) {
    --running_;
    if (task.holdsTurn) {
        writing_ = false;
        if (ok) ++written_;
    }
    if (!ok) doubt_ = true;
    else if (!task.holdsTurn) ready_.emplace(task.segment, std::move(bytes));
    // Only a segment inflated ahead has a reservation. When it succeeded, the reservation stays
    // until its bytes are written or discarded.
    if (!task.holdsTurn && !ok) memory.release(plainSize(task.segment));
    memory.keep(std::move(bytes));  // nothing when it went to `ready_`
}

bool SegmentSplit::takeTurn(SegmentBytes* bytes) {
    if (writing_ || doubt_) return false;
    // Only the segment at written_ will do: with segments 2 and 3 waiting and written_ at 1,
    // nothing can be written yet.
    auto it = ready_.find(written_);
    if (it == ready_.end()) return false;
    *bytes = std::move(it->second);
    ready_.erase(it);
    writing_ = true;
    return true;
}

void SegmentSplit::turnEnded(bool ok, SegmentBytes bytes, SegmentMemory& memory) {
    writing_ = false;
    // This must equal what take() reserved, so `size` has to be the segment's full plain size when
    // the bytes enter ready_.
    memory.release(bytes.size);
    memory.keep(std::move(bytes));
    // After a failed write written_ stays put, so no later segment gets the turn and state()
    // cannot become Written.
    if (ok) ++written_;
}

SegmentSplit::State SegmentSplit::state() const {
    if (doubt_) return State::Doubt;
    return written_ == entry_.segments.size() ? State::Written : State::Open;
}

void SegmentSplit::discard(SegmentMemory& memory) {
    // Covers waiting segments only; one still being inflated gives its memory back in ended().
    for (auto& r : ready_) memory.release(r.second.size);
    ready_.clear();
    temp_.reset();
}

}  // namespace crush
