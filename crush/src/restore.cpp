// A restore run: each queued entry inflated into a temporary file in its destination folder,
// checked, and only then renamed over its real name.
//
// Entries are independent, so a single-volume archive is inflated on worker threads, a few
// entries ahead of the caller, each into its own temporary file. Everything the caller sees
// stays on its thread and in queue order: the events, the overwrite question, the rename, and
// the failure of an entry, raised only when the caller reaches it. The caller raises the
// current entry's progress as its worker reports it.
//
// A large entry whose central header lists restart points is inflated segment by segment: the
// worker on it writes each segment to its temporary file as it inflates it, and workers with no
// entry left to start inflate later segments into memory, written in their turn. A segment that
// does not inflate as the table says sends the entry back to the caller, which reads it whole as
// any other reader would.
//
// Entries ahead take room in the destination beside the old copies they will replace. When an
// entry meets a full disk, the workers and every temporary file they hold are given up, and
// that entry and the rest are restored one at a time on the caller's thread: the run fails for
// want of room only where a restore of one entry at a time would.
#include "archive_reader.h"
#include "background_io.h"
#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "event_shares.h"
#include "job.h"
#include "spanned_set.h"
#include "temp_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

namespace crush {
namespace {

// The steps in which the caller offers progress to the reporter, which raises it by time and by
// bytes.
constexpr uint64_t kProgressStep = 64 * 1024;
// The caller, waiting for its entry, is woken for progress when this much more was written, or
// this long after it last looked.
constexpr uint64_t kWakeBytes = 256 * 1024;
constexpr auto kWakeInterval = std::chrono::milliseconds(5);
constexpr unsigned kMaxWorkers = 4;
// How far workers may run ahead of the caller: a few entries always, and beyond them up to 64
// entries of at most 128 MiB together, so that small entries after a large one are inflated
// while the large one is. Ahead means temporary files in the destination, not memory: a worker
// holds an entry or a segment of at most 4 MiB read whole (kInflateInMemory), or 64 KiB of input
// and output and its inflater.
constexpr uint64_t kAheadBytes = 128ull << 20;
constexpr size_t kAheadEntries = 64;
// The plain bytes of an entry's segments inflated into memory ahead of their writing, at most
// (one segment is always allowed): this bounds the memory a segmented entry takes. An entry with
// a larger segment is read whole.
constexpr uint64_t kSegmentBytesAhead = 16ull << 20;

// The workers' side of the run: a window of entries ahead of the caller, each inflated by one
// worker (or segment by segment by several) into a temporary file that stays open until the
// caller renames it. The workers read and write within the shares of EventShares.
class Inflation {
public:
    // A segment's bytes, inflated where they are written from.
    struct SegmentData {
        std::unique_ptr<uint8_t[]> bytes;
        size_t room = 0, size = 0;
    };

    struct Item {
        enum class State { Queued, Running, Done, Failed, Abandoned };
        const ArchiveEntry* entry = nullptr;  // null: nothing to inflate (the caller refuses it)
        const std::string* destDir = nullptr;
        bool splittable = false;    // read segment by segment, on several workers
        State state = State::Queued;
        bool released = false;      // the caller is done with it: its work is abandoned
        bool diskFull = false;      // it failed for want of room
        bool redo = false;          // failed: its segments did not inflate as its table says
        uint64_t produced = 0;      // bytes inflated and written so far
        uint32_t crc = 0;
        std::shared_ptr<TempFile> temp;
        int32_t errorCode = 0;
        std::string errorText;
        // The segments of an entry inflated on several workers: which are taken, inflated and
        // waiting for their turn, and written.
        struct Split {
            size_t next = 0, written = 0, running = 0;
            std::map<size_t, SegmentData> ready;
            bool writing = false;
            bool doubt = false;  // a segment did not inflate as the table says
            std::shared_ptr<TempFile> temp;
        };
        std::unique_ptr<Split> split;
    };

    // What the caller learns of its current item at one wake-up.
    struct Report {
        uint64_t produced = 0;
        bool wantEvent = false;  // a worker asks for an event
        bool quiet = false;      // Reporter::kWaitTick passed without either
        Item::State state = Item::State::Queued;
    };

    Inflation(Io& io, Reporter& reporter, const ArchiveReader& reader, std::vector<const ArchiveEntry*> entries,
              const Job& job)
        : io_(io), reporter_(reporter), items_(entries.size()) {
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
        // Off a fixed disk every switch between readers at different places is a seek: one worker
        // then reads the entries, in order.
        unsigned workers = std::max(1u, std::min(kMaxWorkers, std::thread::hardware_concurrency()));
        if (io.driveType(job.archive) != DriveType::Fixed) workers = 1;
        // A segmented entry alone keeps every worker busy.
        size_t tasks = 0;
        for (Item& item : items_) {
            item.splittable = workers > 1 && item.entry && SegmentsUsable(*item.entry, kSegmentBytesAhead);
            tasks += item.splittable ? item.entry->segments.size() : 1;
        }
        workers = unsigned(std::min<size_t>(workers, tasks));
        ahead_ = workers + 2;
        if (!safeAny) return;
        // The workers wait for the first event, which ends the reads the caller made of the
        // archive itself.
        shares_ = std::make_unique<EventShares>(reporter, mutex_, [this] { wakeCaller(); }, true);
        // Each worker reads through its own handle; opened here, a failure is the caller's.
        for (unsigned w = 0; w < workers; ++w)
            readers_.push_back(std::make_unique<ArchiveReader>(
                io, reader,
                [this](size_t n) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    shares_->take(lock, EventShares::kRead, n, [this] { return ending_; });
                },
                [this](size_t n) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    shares_->ended(EventShares::kRead, n);
                }));
        try {
            for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this, w] { work(*readers_[w]); });
        } catch (...) {
            stop();
            throw;
        }
    }

    // Cancels the workers and waits for them; every temporary file not renamed is removed.
    ~Inflation() {
        stop();
        shares_.reset();  // the reporter's events no longer concern it
    }

    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            workerCv_.notify_all();
            if (shares_) shares_->changed();
        }
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    // Waits until item `i` has more than `seen` bytes, ended, or a worker waits for an event; or
    // for Reporter::kWaitTick at most: a worker's read may block on a slow medium, and the caller
    // raises an event meanwhile all the same.
    Report wait(size_t i, uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        Item& item = items_[i];
        callerWaiting_ = true;
        waitingFor_ = i;
        const bool woken = callerCv_.wait_for(lock, Reporter::kWaitTick, [&] {
            return item.produced > seen || wantsEvent() || item.state == Item::State::Done ||
                   item.state == Item::State::Failed || threads_.empty();
        });
        callerWaiting_ = false;
        callerSaw_ = item.produced;
        callerLooked_ = std::chrono::steady_clock::now();
        Report r;
        r.produced = item.produced;
        r.wantEvent = wantsEvent();
        r.state = item.state;
        r.quiet = !woken;
        return r;
    }

    Item& item(size_t i) { return items_[i]; }

    // The caller is done with item `i` (renamed, kept, or failed): its temporary file, if still
    // there, is removed, and the window moves on.
    void release(size_t i) {
        std::shared_ptr<TempFile> temp;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_[i].released = true;
            temp = std::move(items_[i].temp);
            current_ = i + 1;
            wakeWorkers();
            if (shares_) shares_->changed();  // a worker waiting to write for it gives up
        }
    }

private:
    using Abandoned = EventShares::GivenUp;
    bool wantsEvent() const { return shares_ && shares_->wantsEvent(); }
    // A worker's next task: an item to start, or a segment of an item split among workers.
    struct Task {
        size_t item = 0;
        size_t segment = SIZE_MAX;  // SIZE_MAX: start the item
        bool stream = false;        // the segment is written as it is inflated (see takeSegment)
    };

    // Wake-ups only for a side that waits: most chunks pass without a system call.
    void wakeWorkers() {
        if (workersWaiting_) workerCv_.notify_all();
    }
    void wakeCaller() {
        if (callerWaiting_) callerCv_.notify_one();
    }
    template <class Pred>
    void workerWait(std::unique_lock<std::mutex>& lock, Pred pred) {
        ++workersWaiting_;
        workerCv_.wait(lock, pred);
        --workersWaiting_;
    }

    void work(ArchiveReader& reader) {
        size_t mine = SIZE_MAX;  // the item whose segments this worker is reading
        for (;;) {
            Task t;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // A worker goes on with the entry it reads segment by segment, as it would with
                // an entry read whole; other work comes after.
                if (mine != SIZE_MAX && items_[mine].split && takeSegment(items_[mine], &t.stream)) {
                    t.item = mine;
                    t.segment = items_[mine].split->next - 1;
                } else {
                    workerWait(lock, [&] { return ending_ || nextTask(&t); });
                }
                if (ending_) return;
            }
            mine = t.item;
            if (t.segment != SIZE_MAX) {
                inflateSegment(reader, t.item, t.segment, t.stream);
            } else if (items_[t.item].splittable) {
                startSplit(reader, t.item);
            } else {
                inflate(reader, t.item);
                mine = SIZE_MAX;
            }
        }
    }

    // Under the lock: the next task, if any. Entries are started while the window allows, each
    // by one worker; a worker with no entry to start helps with the segments of the earliest
    // entry that has some left, so one large entry still keeps every worker busy.
    bool nextTask(Task* t) {
        while (mayStartNext()) {
            const size_t i = next_++;
            if (!items_[i].entry) continue;
            items_[i].state = Item::State::Running;
            *t = {i, SIZE_MAX, false};
            return true;
        }
        for (size_t j = current_; j < next_; ++j) {
            Item& item = items_[j];
            if (item.split && takeSegment(item, &t->stream)) {
                t->item = j;
                t->segment = item.split->next - 1;
                return true;
            }
        }
        return false;
    }

    static uint64_t segmentPlain(const ArchiveEntry& e, size_t k) {
        return SegmentPlainEnd(e.segments, k, e.size) - e.segments[k].plain;
    }

    // Under the lock: takes the item's next segment when one is left and memory allows. A segment
    // all of whose predecessors are written (`*stream`) is written as it is inflated, by the worker
    // that takes the writer's turn now; the others are inflated into memory and wait for theirs.
    bool takeSegment(Item& item, bool* stream) {
        Item::Split& sp = *item.split;
        if (item.released || sp.doubt || item.state != Item::State::Running || sp.next == item.entry->segments.size())
            return false;
        *stream = sp.next == sp.written && !sp.writing;
        if (*stream) {
            sp.writing = true;
        } else {
            const uint64_t plain = segmentPlain(*item.entry, sp.next);
            if (segmentBytesAhead_ > 0 && segmentBytesAhead_ + plain > kSegmentBytesAhead) return false;
            segmentBytesAhead_ += plain;
        }
        ++sp.next;
        ++sp.running;
        return true;
    }

    bool mayStartNext() const {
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

    // Writes n bytes of item `i` within the write share, and tells the caller of them.
    void writeShared(Item& item, TempFile& temp, const uint8_t* p, size_t n, const std::string& what) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            shares_->take(lock, EventShares::kInflated, n, [&] { return ending_ || item.released; });
        }
        bool ok = false;
        try {
            temp.write(p, n, what);
            ok = true;
        } catch (...) {
            wroteShared(item, n, ok);
            throw;
        }
        wroteShared(item, n, ok);
    }

    // A write of n bytes ended, whether it failed or not.
    void wroteShared(Item& item, size_t n, bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        shares_->ended(EventShares::kInflated, n);
        if (ok) item.produced += n;
        if (callerWaiting_ && &items_[waitingFor_] == &item &&
            (item.produced - callerSaw_ >= kWakeBytes ||
             std::chrono::steady_clock::now() - callerLooked_ >= kWakeInterval))
            wakeCaller();
    }

    // Under the lock: `item` failed with `failure`.
    void failed(Item& item, const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Abandoned&) {
            item.state = Item::State::Abandoned;
            return;
        } catch (const DiskFullError& e) {
            item.errorCode = e.code;
            item.errorText = e.what();
            item.diskFull = diskFull_ = true;
        } catch (const CrushError& e) {
            item.errorCode = e.code;
            item.errorText = e.what();
        } catch (const std::bad_alloc&) {
            item.errorCode = CRUSH_E_MEMORY;
            item.errorText = "out of memory";
        } catch (const std::exception& e) {
            item.errorCode = CRUSH_E_IO;
            item.errorText = e.what();
        }
        item.state = Item::State::Failed;
        wakeCaller();
    }

    void inflate(ArchiveReader& reader, size_t i) {
        Item& item = items_[i];  // its other fields are the worker's until its state leaves Running
        std::exception_ptr failure;
        try {
            auto temp = std::make_shared<TempFile>(io_, *item.destDir);
            const std::string what = JoinPath(*item.destDir, item.entry->name);
            uint32_t crc = 0;
            reader.extract(
                *item.entry,
                [&](const uint8_t* p, size_t n) {
                    writeShared(item, *temp, p, n, what);
                    crc = Crc32(crc, p, n);
                },
                false);
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_ || item.released) throw Abandoned();
            item.crc = crc;
            item.temp = std::move(temp);
            item.state = Item::State::Done;
            wakeCaller();
            return;
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failed(item, failure);
    }

    // Creates the temporary file of an item read segment by segment, then takes its first segment.
    void startSplit(ArchiveReader& reader, size_t i) {
        Item& item = items_[i];
        auto split = std::make_unique<Item::Split>();
        try {
            split->temp = std::make_shared<TempFile>(io_, *item.destDir);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failed(item, std::current_exception());
            return;
        }
        bool stream = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            item.split = std::move(split);
            if (!takeSegment(item, &stream)) {
                settle(item);
                return;
            }
            wakeWorkers();  // the other segments are there to take
        }
        inflateSegment(reader, i, 0, stream);
    }

    // Inflates segment k of item i, written as it comes (`stream`) or into memory, then writes
    // what is next in order. A segment that fails its checks leaves the entry to be read whole;
    // a write that fails fails the entry (a full disk as such).
    void inflateSegment(ArchiveReader& reader, size_t i, size_t k, bool stream) {
        Item& item = items_[i];
        Item::Split& sp = *item.split;
        const size_t plain = size_t(segmentPlain(*item.entry, k));
        const std::string what = JoinPath(*item.destDir, item.entry->name);
        SegmentData data;
        bool ok = false;
        std::exception_ptr writeFailure;
        try {
            if (stream) {
                ok = reader.extractSegment(*item.entry, k, [&](const uint8_t* p, size_t n) {
                    try {
                        writeShared(item, *sp.temp, p, n, what);
                    } catch (...) {
                        writeFailure = std::current_exception();
                        throw;
                    }
                });
            } else {
                data = takeSpare(plain + 1);
                ok = reader.extractSegment(
                    *item.entry, k,
                    [&](const uint8_t*, size_t) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (ending_ || item.released || sp.doubt) throw Abandoned();
                    },
                    data.bytes.get());
                data.size = plain;
            }
        } catch (...) {
            // Any failure of the reading is doubt about the segment: the whole read tells what is
            // wrong.
            ok = false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        --sp.running;
        if (stream) {
            sp.writing = false;
            if (writeFailure) failed(item, writeFailure);
            else if (ok) ++sp.written;
        }
        if (!ok) {
            sp.doubt = true;
        } else if (!stream) {
            sp.ready.emplace(k, std::move(data));
        }
        if (!stream) {
            if (!ok) segmentBytesAhead_ -= plain;
            giveSpare(std::move(data));  // nothing when it went to `ready`
        }
        writeInOrder(lock, item);
        settle(item);
    }

    // Under the lock, by one worker at a time: writes the segments inflated next in order.
    void writeInOrder(std::unique_lock<std::mutex>& lock, Item& item) {
        Item::Split& sp = *item.split;
        while (!sp.writing && !sp.doubt && !item.released && !ending_ && item.state == Item::State::Running) {
            auto it = sp.ready.find(sp.written);
            if (it == sp.ready.end()) return;
            SegmentData data = std::move(it->second);
            sp.ready.erase(it);
            sp.writing = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                const std::string what = JoinPath(*item.destDir, item.entry->name);
                for (size_t at = 0; at < data.size; at += kChunk)
                    writeShared(item, *sp.temp, data.bytes.get() + at, std::min(kChunk, data.size - at), what);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            sp.writing = false;
            segmentBytesAhead_ -= data.size;
            giveSpare(std::move(data));
            if (failure) {
                failed(item, failure);
                return;
            }
            ++sp.written;
            wakeWorkers();  // memory for the next segments
        }
    }

    // Under the lock: once no worker is on a split item, decides how it ended (unless a failure
    // did), and frees what its segments held.
    void settle(Item& item) {
        Item::Split& sp = *item.split;
        if (sp.running > 0 || sp.writing) return;
        if (item.state == Item::State::Running) {
            if (ending_ || item.released) {
                item.state = Item::State::Abandoned;
            } else if (sp.doubt) {
                item.redo = true;
                item.state = Item::State::Failed;
            } else if (sp.written == item.entry->segments.size()) {
                item.crc = item.entry->crc;  // each segment matched its CRC-32, and they join to this
                item.temp = std::move(sp.temp);
                item.state = Item::State::Done;
            } else {
                return;  // segments are left to take
            }
            wakeCaller();
        }
        for (auto& r : sp.ready) segmentBytesAhead_ -= r.second.size;
        sp.ready.clear();
        sp.temp.reset();
        wakeWorkers();  // the memory its segments held is free
    }

    // Buffers of segments written, kept for the next ones: a fresh one is new memory from the
    // system, faulted in page by page.
    SegmentData takeSpare(size_t room) {
        {
            std::lock_guard<std::mutex> lock(sparesMutex_);
            for (auto it = spares_.begin(); it != spares_.end(); ++it)
                if (it->room >= room) {
                    SegmentData d = std::move(*it);
                    spares_.erase(it);
                    d.size = 0;
                    return d;
                }
        }
        SegmentData d;
        d.bytes.reset(new uint8_t[room]);  // not zeroed: every byte used is inflated first
        d.room = room;
        return d;
    }
    void giveSpare(SegmentData d) {
        if (!d.bytes) return;
        std::lock_guard<std::mutex> lock(sparesMutex_);
        if (spares_.size() < 2 * kMaxWorkers) spares_.push_back(std::move(d));
    }

    Io& io_;
    Reporter& reporter_;
    std::vector<Item> items_;
    std::vector<std::unique_ptr<ArchiveReader>> readers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable callerCv_, workerCv_;
    int workersWaiting_ = 0;
    bool callerWaiting_ = false;
    size_t waitingFor_ = 0;  // the item the caller waits for
    uint64_t callerSaw_ = 0;  // of it, when the caller last looked
    std::chrono::steady_clock::time_point callerLooked_;
    size_t next_ = 0;     // the next item a worker takes
    size_t current_ = 0;  // the item the caller is at
    size_t ahead_ = 1;    // items a worker may always start beyond the caller's
    std::unique_ptr<EventShares> shares_;  // what the workers read and write between events
    bool ending_ = false;
    bool diskFull_ = false;  // a worker met a full disk
    std::mutex sparesMutex_;
    std::vector<SegmentData> spares_;
    // Plain bytes of segments taken and not yet written, of all items: what they hold in memory.
    uint64_t segmentBytesAhead_ = 0;
};

}  // namespace

std::vector<const ArchiveEntry*> MatchQueuedEntries(const std::vector<ArchiveEntry>& entries, const Job& job) {
    std::unordered_map<std::string, std::vector<const ArchiveEntry*>> byName;
    for (const ArchiveEntry& e : entries)
        if (!e.isFolder) byName[FoldName(e.name)].push_back(&e);
    std::unordered_map<std::string, size_t> taken;
    std::vector<const ArchiveEntry*> out;
    out.reserve(job.extracts.size());
    for (const QueuedExtract& q : job.extracts) {
        const std::string key = FoldName(q.entryName);
        const size_t n = taken[key]++;
        auto it = byName.find(key);
        out.push_back(it != byName.end() && n < it->second.size() ? it->second[n] : nullptr);
    }
    return out;
}

EntryTarget BeginQueuedEntry(Io& io, Reporter& reporter, const ArchiveEntry& entry, const std::string& destDir,
                             uint32_t disk) {
    reporter.startItem(entry.name, entry.size);
    reporter.setEntryDetails(entry.packed, entry.crc, entry.dosDateTime, disk);
    std::string why;
    if (!IsSafeEntryName(entry.name, &why))
        throw CrushError(CRUSH_E_UNSAFE, "entry name refused (" + why + "): " + entry.name);
    EntryTarget target;
    target.dest = JoinPath(destDir, entry.name);
    FileInfo existing;
    target.replacing = io.stat(target.dest, &existing) == IoStatus::Ok;
    if (target.replacing) {
        if (existing.isDirectory) throw CrushError(CRUSH_E_OPEN, "a folder is in the way: " + target.dest);
        target.write = reporter.askOverwrite(target.dest, existing);
    }
    return target;
}

namespace {

// The end of every entry read: its CRC-32 checked, then its temporary file, if written, given its
// name.
void CommitEntry(Reporter& reporter, TempFile* temp, uint32_t crc, uint32_t want, uint64_t done,
                 const EntryProgress& progress, const EntryTarget& target,
                 const std::string& archive, const std::string& name) {
    if (crc != want) throw CrushError(CRUSH_E_CRC, archive + ": CRC-32 does not match: " + name);
    if (!temp) return;
    if (done == 0) progress(0, false);
    // A file that takes the place of an existing one is on the medium before the old one goes; a
    // new file needs no such wait. That wait runs beside the events.
    reporter.during([&] { temp->commitAs(target.dest, target.dest, target.replacing); });
}

}  // namespace

void RestoreHere(Io& io, Reporter& reporter, const std::string& name, const std::string& folder, const EntryTarget* target,
                 uint64_t raised, const EntryProgress& progress, const EntryDecoder& decode,
                 const std::string& archive) {
    std::unique_ptr<TempFile> temp;
    if (target) temp = std::make_unique<TempFile>(io, folder);
    uint64_t done = 0, again = 0;
    uint32_t crc = 0;
    const uint32_t want = decode([&](const uint8_t* p, size_t n) {
        crc = Crc32(crc, p, n);
        done += n;
        if (!temp) return;
        temp->write(p, n, target->dest);
        if (done > raised) {
            progress(done, false);
        } else if ((again += n) >= Reporter::kBytesPerEvent) {
            // Bytes raised once already, read again: the event comes all the same.
            again = 0;
            progress(raised, true);
        }
    });
    CommitEntry(reporter, temp.get(), crc, want, done, progress, target ? *target : EntryTarget(), archive, name);
}

void CheckTargetsUnheld(Io& io, const Job& job, const std::vector<const ArchiveEntry*>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i] || !IsSafeEntryName(entries[i]->name, nullptr)) continue;
        const std::string dest = JoinPath(job.extracts[i].destDir, entries[i]->name);
        if (io.checkUnheld(dest) == IoStatus::InUse)
            throw CrushError(CRUSH_E_OPEN, "held open by another program: " + dest, dest);
    }
}

void RunRestore(const Job& job, Reporter& reporter) {
    Io& io = CurrentIo();
    const ReadTick tick = [&reporter](size_t n) { reporter.readTick(n); };
    // The caller's own reads of the archive (the directory, and entries restored here) run beside
    // its events, and a stop does not wait for them.
    BackgroundIo archive(io, reporter);
    // The directory is read once: the view of the file keeps its reader for a single volume.
    std::unique_ptr<ArchiveReader> single;
    SetView view;
    try {
        if (job.mode == CRUSH_MODE_STANDARD) view = ViewArchive(archive, job.archive, tick);
        else single = std::make_unique<ArchiveReader>(archive, job.archive, false, tick);
    } catch (CrushError& e) {
        if (e.subject.empty()) e.subject = job.archive;  // before any entry, what fails is the archive
        throw;
    }
    if (view.kind != SetView::Kind::Single) return RunSpannedRestore(job, reporter, view);
    if (!single) single = std::move(view.reader);
    ArchiveReader& reader = *single;
    const std::vector<const ArchiveEntry*> entries = MatchQueuedEntries(reader.entries(), job);
    CheckTargetsUnheld(io, job, entries);
    // Gone once an entry met a full disk; the rest of the run is then one entry at a time.
    std::optional<Inflation> inflation;
    inflation.emplace(io, reporter, reader, entries, job);

    for (size_t i = 0; i < job.extracts.size(); ++i) {
        reporter.idle();
        const QueuedExtract& q = job.extracts[i];
        const ArchiveEntry* entry = entries[i];
        if (!entry) throw CrushError(CRUSH_E_ARG, "no entry " + q.entryName + " in " + job.archive);
        const EntryTarget target = BeginQueuedEntry(io, reporter, *entry, q.destDir, entry->disk);
        const std::string& dest = target.dest;
        if (!target.write) {
            if (inflation) inflation->release(i);  // what a worker inflated for it is discarded
            reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
            continue;
        }

        // Progress as the worker reports it, and an event whenever the workers have used their
        // share of reading or writing, however little the reading yields.
        auto progress = [&](uint64_t done, bool force = false) {
            reporter.progress(CRUSH_EV_EXTRACT_PROGRESS, done, force);
        };
        progress(0);
        uint64_t raised = 0;
        if (inflation) {
            try {
                for (;;) {
                    const Inflation::Report r = inflation->wait(i, raised);
                    if (r.produced == raised && (r.wantEvent || r.quiet)) progress(raised, true);
                    while (raised < r.produced) {
                        raised = std::min(r.produced, raised + kProgressStep);
                        progress(raised, r.wantEvent && raised == r.produced);
                    }
                    if (r.state == Inflation::Item::State::Failed) {
                        const Inflation::Item& item = inflation->item(i);
                        if (item.diskFull) throw DiskFullError(dest);
                        if (item.redo) break;
                        throw CrushError(item.errorCode, item.errorText);
                    }
                    if (r.state == Inflation::Item::State::Done && raised == r.produced) break;
                }
                Inflation::Item& item = inflation->item(i);
                if (!item.redo) {
                    CommitEntry(reporter, item.temp.get(), item.crc, entry->crc, raised, progress, target, job.archive,
                                entry->name);
                    inflation->release(i);
                    reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
                    continue;
                }
            } catch (const DiskFullError&) {
                // The room may have gone to entries ahead: their temporary files go with the
                // workers, and this entry is done again alone.
                inflation.reset();
            }
        }
        RestoreHere(
            io, reporter, entry->name, q.destDir, &target, raised, progress,
            [&](const DataSink& sink) {
                reader.extract(*entry, sink, false);
                return entry->crc;
            },
            job.archive);
        if (inflation) inflation->release(i);
        reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
    }
}

}  // namespace crush
