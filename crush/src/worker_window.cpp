#include "worker_window.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"

#include "crush32.h"

#include <algorithm>

namespace crush {
namespace {

// The caller, waiting for its entry, is woken for progress when this much more was written, or
// this long after it last looked.
constexpr uint64_t kWakeBytes = 256 * 1024;
constexpr auto kWakeInterval = std::chrono::milliseconds(5);
// How far workers may run ahead of the caller: a few entries always, and beyond them up to 64
// entries of at most 128 MiB together, so that small entries after a large one are inflated
// while the large one is. Ahead means temporary files in the destination, not memory: a worker
// holds an entry or a segment of at most 4 MiB read whole (kInflateInMemory), or 64 KiB of input
// and output and its inflater.
constexpr uint64_t kAheadBytes = 128ull << 20;
constexpr size_t kAheadEntries = 64;

}  // namespace

WorkerWindow::WorkerWindow(CallerIo& door, Reporter& reporter, const ArchiveFile& archive,
                           const std::vector<const ArchiveEntry*>& entries, const Job& job)
    : io_(door.plain()), items_(entries.size()), pool_(reporter, true) {
    bool safeAny = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string why;
        // A refused name gets no temporary file at all: nothing is written for it.
        if (entries[i] && IsSafeEntryName(entries[i]->name, &why)) {
            items_[i].entry = entries[i];
            safeAny = true;
        }
        items_[i].destDir = &job.extracts[i].destDir;
    }
    unsigned workers = ReadersOf(door.io(OnStop::Wait), job.archive);
    // A segmented entry alone keeps every worker busy.
    size_t tasks = 0;
    for (Item& item : items_) {
        item.bySegments = item.entry && ReadBySegments(*item.entry, workers, SegmentMemory::kAhead);
        tasks += item.bySegments ? item.entry->segments.size() : 1;
    }
    workers = unsigned(std::min<size_t>(workers, tasks));
    ahead_ = workers + 2;
    if (!safeAny) return;
    // Each worker reads through its own handle, within the read share; a worker waiting for it
    // gives up when the run ends.
    door.run([&] {
        for (unsigned w = 0; w < workers; ++w)
            handles_.push_back(std::make_unique<ArchiveFile>(io_, archive, pool_.beforeRead([this] { return ending_; }),
                                                             pool_.afterRead()));
    });
    try {
        pool_.start(workers, [this](unsigned w) {
            EntryReader reader(*handles_[w]);
            work(reader);
        });
    } catch (...) {
        stop();
        throw;
    }
}

WorkerWindow::~WorkerWindow() { stop(); }

void WorkerWindow::stop() {
    {
        std::lock_guard<std::mutex> lock(pool_.mutex());
        ending_ = true;
        pool_.changed();
    }
    pool_.join();
}

WorkerWindow::Report WorkerWindow::wait(size_t i, uint64_t seen) {
    std::unique_lock<std::mutex> lock(pool_.mutex());
    const Item& item = items_[i];
    waitingFor_ = i;
    const bool woken = pool_.callerWait(lock, [&] {
        return item.produced > seen || item.state == Item::State::Done || item.state == Item::State::ReadWhole ||
               item.state == Item::State::DiskFull || item.state == Item::State::Failed || !pool_.running();
    });
    callerSaw_ = item.produced;
    callerLooked_ = std::chrono::steady_clock::now();
    Report r;
    r.produced = item.produced;
    r.wantEvent = pool_.wantsEvent();
    r.quiet = !woken;
    switch (item.state) {
    case Item::State::Done:
        r.outcome = Outcome::Done;
        r.file = item.file;
        r.crc = item.crc;
        break;
    case Item::State::ReadWhole: r.outcome = Outcome::ReadWhole; break;
    case Item::State::DiskFull: r.outcome = Outcome::DiskFull; break;
    case Item::State::Failed:
        r.outcome = Outcome::Failed;
        r.failure = item.failure;
        break;
    default: r.outcome = Outcome::Running; break;
    }
    return r;
}

void WorkerWindow::release(size_t i) {
    std::shared_ptr<TempFile> file;  // removed, if still there, once the lock is let go
    std::lock_guard<std::mutex> lock(pool_.mutex());
    items_[i].released = true;
    file = std::move(items_[i].file);
    current_ = i + 1;
    pool_.changed();  // a worker waiting to write for it gives up; more may start
}

void WorkerWindow::work(EntryReader& reader) {
    size_t mine = SIZE_MAX;  // the item whose segments this worker is reading
    for (;;) {
        Task t;
        {
            std::unique_lock<std::mutex> lock(pool_.mutex());
            // A worker goes on with the entry it reads segment by segment, as it would with an
            // entry read whole; other work comes after.
            if (mine != SIZE_MAX && items_[mine].split && takeSegment(items_[mine], &t.part)) {
                t.item = mine;
                t.segment = true;
            } else {
                pool_.helperWait(lock, [&] { return ending_ || nextTask(&t); });
            }
            if (ending_) return;
        }
        mine = t.item;
        if (t.segment) {
            inflateSegment(reader, t.item, t.part);
        } else if (items_[t.item].bySegments) {
            startSplit(reader, t.item);
        } else {
            inflateWhole(reader, t.item);
            mine = SIZE_MAX;
        }
    }
}

bool WorkerWindow::nextTask(Task* t) {
    // Entries are started while the window allows, each by one worker; a worker with no entry to
    // start helps with the segments of the earliest entry that has some left, so one large entry
    // still keeps every worker busy.
    while (mayStartNext()) {
        const size_t i = next_++;
        if (!items_[i].entry) continue;
        items_[i].state = Item::State::Running;
        t->item = i;
        t->segment = false;
        return true;
    }
    for (size_t j = current_; j < next_; ++j) {
        if (items_[j].split && takeSegment(items_[j], &t->part)) {
            t->item = j;
            t->segment = true;
            return true;
        }
    }
    return false;
}

bool WorkerWindow::takeSegment(Item& item, SegmentSplit::Task* task) {
    return !item.released && item.state == Item::State::Running && item.split->take(memory_, task);
}

bool WorkerWindow::mayStartNext() const {
    if (next_ >= items_.size()) return false;
    // After a full disk nothing more starts ahead: only the item the caller is at.
    if (diskFull_) return next_ <= current_;
    if (next_ < current_ + ahead_) return true;
    if (next_ >= current_ + kAheadEntries) return false;
    uint64_t bytes = 0;
    for (size_t j = current_ + 1; j <= next_; ++j)
        if (items_[j].entry) bytes += items_[j].entry->size;
    return bytes <= kAheadBytes;
}

void WorkerWindow::writeShared(Item& item, TempFile& file, const uint8_t* p, size_t n, const std::string& what) {
    {
        std::unique_lock<std::mutex> lock(pool_.mutex());
        pool_.take(lock, EventShares::kInflated, n, [&] { return givenUp(item); });
    }
    bool ok = false;
    try {
        file.write(p, n, what);
        ok = true;
    } catch (...) {
        std::lock_guard<std::mutex> lock(pool_.mutex());
        wrote(item, n, ok);
        throw;
    }
    std::lock_guard<std::mutex> lock(pool_.mutex());
    wrote(item, n, ok);
}

void WorkerWindow::wrote(Item& item, size_t n, bool ok) {
    pool_.ended(EventShares::kInflated, n);
    if (ok) item.produced += n;
    if (pool_.callerWaiting() && &items_[waitingFor_] == &item &&
        (item.produced - callerSaw_ >= kWakeBytes || std::chrono::steady_clock::now() - callerLooked_ >= kWakeInterval))
        pool_.wakeCaller();
}

void WorkerWindow::fail(Item& item, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EventShares::GivenUp&) {
        item.state = Item::State::Abandoned;
        return;
    } catch (const DiskFullError&) {
        item.state = Item::State::DiskFull;
        diskFull_ = true;
    } catch (...) {
        item.state = Item::State::Failed;
        item.failure = ResultOf(failure);
    }
    pool_.wakeCaller();
}

void WorkerWindow::inflateWhole(EntryReader& reader, size_t i) {
    Item& item = items_[i];
    std::exception_ptr failure;
    try {
        auto file = std::make_shared<TempFile>(io_, *item.destDir);
        const std::string what = JoinPath(*item.destDir, item.entry->name);
        uint32_t crc = 0;
        reader.extract(
            *item.entry,
            [&](const uint8_t* p, size_t n) {
                writeShared(item, *file, p, n, what);
                crc = Crc32(crc, p, n);
            },
            false);
        std::lock_guard<std::mutex> lock(pool_.mutex());
        if (givenUp(item)) throw EventShares::GivenUp();
        item.crc = crc;
        item.file = std::move(file);
        item.state = Item::State::Done;
        pool_.wakeCaller();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(pool_.mutex());
    fail(item, failure);
}

void WorkerWindow::startSplit(EntryReader& reader, size_t i) {
    Item& item = items_[i];
    std::unique_ptr<SegmentSplit> split;
    try {
        split = std::make_unique<SegmentSplit>(*item.entry, std::make_shared<TempFile>(io_, *item.destDir));
    } catch (...) {
        std::lock_guard<std::mutex> lock(pool_.mutex());
        fail(item, std::current_exception());
        return;
    }
    SegmentSplit::Task task;
    {
        std::lock_guard<std::mutex> lock(pool_.mutex());
        item.split = std::move(split);
        if (!takeSegment(item, &task)) {
            settle(item);
            return;
        }
        pool_.wakeHelpers();  // the other segments are there to take
    }
    inflateSegment(reader, i, task);
}

void WorkerWindow::inflateSegment(EntryReader& reader, size_t i, const SegmentSplit::Task& task) {
    // A segment that fails its checks leaves the entry to be read whole; a write that fails fails
    // the entry (a full disk as such).
    Item& item = items_[i];
    SegmentSplit& split = *item.split;
    const size_t k = task.segment;
    const size_t plain = size_t(split.plainSize(k));
    const std::string what = JoinPath(*item.destDir, item.entry->name);
    SegmentBytes bytes;
    bool ok = false;
    std::exception_ptr writeFailure;
    try {
        if (task.holdsTurn) {
            ok = reader.extractSegment(*item.entry, k, [&](const uint8_t* p, size_t n) {
                try {
                    writeShared(item, split.file(), p, n, what);
                } catch (...) {
                    writeFailure = std::current_exception();
                    throw;
                }
            });
        } else {
            bytes = memory_.buffer(plain + 1);
            ok = reader.extractSegment(
                *item.entry, k,
                [&](const uint8_t*, size_t) {
                    std::lock_guard<std::mutex> lock(pool_.mutex());
                    if (givenUp(item) || split.state() == SegmentSplit::State::Doubt) throw EventShares::GivenUp();
                },
                bytes.bytes.get());
            bytes.size = plain;
        }
    } catch (...) {
        // Any failure of the reading is doubt about the segment: the whole read tells what is wrong.
        ok = false;
    }
    std::unique_lock<std::mutex> lock(pool_.mutex());
    if (writeFailure) fail(item, writeFailure);
    split.ended(task, ok, std::move(bytes), memory_);
    writeInOrder(lock, item);
    settle(item);
}

void WorkerWindow::writeInOrder(std::unique_lock<std::mutex>& lock, Item& item) {
    SegmentSplit& split = *item.split;
    SegmentBytes bytes;
    while (!givenUp(item) && item.state == Item::State::Running && split.takeTurn(&bytes)) {
        lock.unlock();
        std::exception_ptr failure;
        try {
            const std::string what = JoinPath(*item.destDir, item.entry->name);
            for (size_t at = 0; at < bytes.size; at += kChunk)
                writeShared(item, split.file(), bytes.bytes.get() + at, std::min(kChunk, bytes.size - at), what);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        split.turnEnded(!failure, std::move(bytes), memory_);
        bytes = SegmentBytes();
        if (failure) {
            fail(item, failure);
            return;
        }
        pool_.wakeHelpers();  // memory for the next segments
    }
}

void WorkerWindow::settle(Item& item) {
    SegmentSplit& split = *item.split;
    if (split.busy()) return;
    if (item.state == Item::State::Running) {
        if (givenUp(item)) {
            item.state = Item::State::Abandoned;
        } else if (split.state() == SegmentSplit::State::Doubt) {
            item.state = Item::State::ReadWhole;
        } else if (split.state() == SegmentSplit::State::Written) {
            item.crc = item.entry->crc;  // each segment matched its CRC-32, and they join to this
            item.file = split.takeFile();
            item.state = Item::State::Done;
        } else {
            return;  // segments are left to take
        }
        pool_.wakeCaller();
    }
    split.discard(memory_);
    pool_.wakeHelpers();  // the memory its segments held is free
}

}  // namespace crush
