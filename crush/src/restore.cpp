// A restore run: each queued entry inflated into a temporary file in its destination folder,
// checked, and only then renamed over its real name.
//
// Entries are independent, so a single-volume archive is inflated on worker threads, a few
// entries ahead of the caller, each into its own temporary file. Everything the caller sees
// stays on its thread and in queue order: the events, the overwrite question, the rename, and
// the failure of an entry, raised only when the caller reaches it. The caller raises the
// current entry's progress as its worker reports it.
//
// Entries ahead take room in the destination beside the old copies they will replace. When an
// entry meets a full disk, the workers and every temporary file they hold are given up, and
// that entry and the rest are restored one at a time on the caller's thread: the run fails for
// want of room only where a restore of one entry at a time would.
#include "archive_reader.h"
#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "job.h"
#include "spanned_set.h"
#include "temp_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

namespace crush {
namespace {

// The steps in which the caller offers progress to the reporter, which raises it by time and by
// bytes; and what all workers together may read, and write, between two events of the caller.
constexpr uint64_t kProgressStep = 64 * 1024;
constexpr uint64_t kReadPerEvent = 1024 * 1024;
constexpr uint64_t kWrittenPerEvent = 1024 * 1024;
// The caller, waiting for its entry, is woken for progress when this much more was written, or
// this long after it last looked.
constexpr uint64_t kWakeBytes = 256 * 1024;
constexpr auto kWakeInterval = std::chrono::milliseconds(5);
constexpr unsigned kMaxWorkers = 4;
// How far workers may run ahead of the caller: a few entries always, and beyond them up to 64
// entries of at most 128 MiB together, so that small entries after a large one are inflated
// while the large one is. Ahead means temporary files in the destination, not memory: a worker
// holds 64 KiB of input and output and its inflater.
constexpr uint64_t kAheadBytes = 128ull << 20;
constexpr size_t kAheadEntries = 64;


// The workers' side of the run: a window of entries ahead of the caller, each inflated by one
// worker into a temporary file that stays open until the caller renames it.
//
// The workers together read and write only so much between two events of the caller: at most
// 1 MiB read, at most 1 MiB written. A worker that would go beyond waits and
// asks the caller for an event. So a damaged archive that yields nothing still raises an event
// for every 1 MiB read, and a stop written by a callback is followed by at most 1 MiB read and
// 1 MiB written.
class Inflation {
public:
    struct Item {
        enum class State { Queued, Running, Done, Failed, Dropped };
        const ArchiveEntry* entry = nullptr;  // null: nothing to inflate (the caller refuses it)
        const std::string* destDir = nullptr;
        State state = State::Queued;
        bool dropped = false;       // the caller no longer wants it
        bool diskFull = false;      // it failed for want of room
        uint64_t produced = 0;      // bytes inflated and written so far
        uint32_t crc = 0;
        std::unique_ptr<TempFile> temp;
        int32_t errorCode = 0;
        std::string errorText;
    };

    // What the caller learns of its current item at one wake-up.
    struct Report {
        uint64_t produced = 0;
        bool wantEvent = false;  // a worker waits for an event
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
        workers = unsigned(std::min<size_t>(workers, entries.size()));
        ahead_ = workers + 2;
        if (!safeAny) return;
        if (reporter_.raisesEvents()) reporter_.setEventHooks([this] { eventBegins(); }, [this] { eventEnds(); });
        else inEvent_ = false, shares_ = false;  // no events to wait for
        // Each worker reads through its own handle; opened here, a failure is the caller's.
        for (unsigned w = 0; w < workers; ++w)
            readers_.push_back(std::make_unique<ArchiveReader>(
                io, reader, [this](size_t n) { beforeRead(n); }, [this](size_t n) { ended(readInFlight_, n); }));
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
        reporter_.setEventHooks(nullptr, nullptr);
    }

    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            workerCv_.notify_all();
        }
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    // Around each callback of the caller: the workers may read and write their next share, but
    // begin no read before the callback returned, so that the reads between two callbacks stay
    // within one share.
    void eventBegins() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inEvent_ = true;
            // What is under way now ends after the event: it counts against the next share.
            readSinceEvent_ = readInFlight_;
            writtenSinceEvent_ = writtenInFlight_;
            wantEvent_ = false;
            sharesChanged();
        }
    }

    void eventEnds() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inEvent_ = false;
            wakeWorkers();
        }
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
            return item.produced > seen || wantEvent_ || item.state == Item::State::Done ||
                   item.state == Item::State::Failed || threads_.empty();
        });
        callerWaiting_ = false;
        callerSaw_ = item.produced;
        callerLooked_ = std::chrono::steady_clock::now();
        Report r;
        r.produced = item.produced;
        r.wantEvent = wantEvent_;
        r.state = item.state;
        r.quiet = !woken;
        return r;
    }

    Item& item(size_t i) { return items_[i]; }

    // The caller is done with item `i` (renamed, kept, or failed): its temporary file, if still
    // there, is removed, and the window moves on.
    void release(size_t i) {
        std::unique_ptr<TempFile> temp;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_[i].dropped = true;
            temp = std::move(items_[i].temp);
            current_ = i + 1;
            wakeWorkers();
        }
    }

private:
    struct Dropped {};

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

    // The shares changed: an event began or a read or write ended. A waiting worker looks again
    // after any change, not only when the value it saw differs: the other workers may have used
    // the new share up to the same figure before it woke, and it must then ask again.
    void sharesChanged() {
        ++shareChanges_;
        wakeWorkers();
    }

    // Takes `n` bytes of a share (`since` of `limit`), waiting for an event when they do not fit.
    // An event helps only once what is under way (`inFlight`) leaves room; until then the worker
    // waits for it to end.
    void take(std::unique_lock<std::mutex>& lock, uint64_t& since, const uint64_t& inFlight, uint64_t limit, size_t n,
              const Item* item, bool gated) {
        for (;;) {
            if (ending_ || (item && item->dropped)) break;
            if (gated && inEvent_) {
                workerWait(lock, [&] { return !inEvent_ || ending_; });
                continue;
            }
            if (!shares_ || since == 0 || since + n <= limit) break;
            if (!wantEvent_ && (inFlight == 0 || inFlight + n <= limit)) {
                wantEvent_ = true;
                wakeCaller();
            }
            const uint64_t changes = shareChanges_;
            workerWait(lock, [&] { return ending_ || (item && item->dropped) || shareChanges_ != changes; });
        }
        if (ending_ || (item && item->dropped)) throw Dropped();
        since += n;
    }

    void beforeRead(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        take(lock, readSinceEvent_, readInFlight_, kReadPerEvent, n, nullptr, true);
        readInFlight_ += n;
    }

    void ended(uint64_t& inFlight, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight -= n;
        sharesChanged();
    }

    void work(ArchiveReader& reader) {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                workerWait(lock, [&] { return ending_ || mayStartNext(); });
                if (ending_) return;
                i = next_++;
                if (!items_[i].entry) continue;
                items_[i].state = Item::State::Running;
            }
            inflate(reader, i);
        }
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

    void inflate(ArchiveReader& reader, size_t i) {
        Item& item = items_[i];  // its other fields are the worker's until its state leaves Running
        int32_t code = 0;
        std::string text;
        try {
            auto temp = std::make_unique<TempFile>(io_, *item.destDir);
            const std::string what = JoinPath(*item.destDir, item.entry->name);
            uint32_t crc = 0;
            reader.extract(
                *item.entry,
                [&](const uint8_t* p, size_t n) {
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        take(lock, writtenSinceEvent_, writtenInFlight_, kWrittenPerEvent, n, &item, false);
                        writtenInFlight_ += n;
                    }
                    struct Done {  // the write ended, whether it failed or not
                        Inflation& self;
                        Item& item;
                        size_t n;
                        bool ok = false;
                        ~Done() {
                            std::lock_guard<std::mutex> lock(self.mutex_);
                            self.writtenInFlight_ -= n;
                            if (ok) item.produced += n;
                            self.sharesChanged();
                            if (self.callerWaiting_ && &self.items_[self.waitingFor_] == &item &&
                                (item.produced - self.callerSaw_ >= kWakeBytes ||
                                 std::chrono::steady_clock::now() - self.callerLooked_ >= kWakeInterval))
                                self.wakeCaller();
                        }
                    } done{*this, item, n};
                    temp->write(p, n, what);
                    crc = Crc32(crc, p, n);
                    done.ok = true;
                },
                false);
            std::lock_guard<std::mutex> lock(mutex_);
            if (ending_ || item.dropped) throw Dropped();
            item.crc = crc;
            item.temp = std::move(temp);
            item.state = Item::State::Done;
            wakeCaller();
            return;
        } catch (const Dropped&) {
            std::lock_guard<std::mutex> lock(mutex_);
            item.state = Item::State::Dropped;
            return;
        } catch (const DiskFullError& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            item.errorCode = e.code;
            item.errorText = e.what();
            item.diskFull = diskFull_ = true;
            item.state = Item::State::Failed;
            wakeCaller();
            return;
        } catch (const CrushError& e) {
            code = e.code;
            text = e.what();
        } catch (const std::bad_alloc&) {
            code = CRUSH_E_MEMORY;
            text = "out of memory";
        } catch (const std::exception& e) {
            code = CRUSH_E_IO;
            text = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        item.errorCode = code;
        item.errorText = text;
        item.state = Item::State::Failed;
        wakeCaller();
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
    uint64_t readSinceEvent_ = 0, writtenSinceEvent_ = 0;
    uint64_t readInFlight_ = 0, writtenInFlight_ = 0;  // reads and writes begun, not yet ended
    uint64_t shareChanges_ = 0;  // counts sharesChanged()
    bool wantEvent_ = false;
    // A callback of the caller's may be running; at first, the workers wait for the first event,
    // which ends the reads the caller made of the archive itself.
    bool inEvent_ = true;
    bool shares_ = true;  // whether the shares above apply: not when the caller takes no events
    bool ending_ = false;
    bool diskFull_ = false;  // a worker met a full disk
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
void CommitEntry(TempFile* temp, uint32_t crc, uint32_t want, uint64_t done,
                 const std::function<void(uint64_t done)>& progress, const EntryTarget& target,
                 const std::string& archive, const std::string& name) {
    if (crc != want) throw CrushError(CRUSH_E_CRC, archive + ": CRC-32 does not match: " + name);
    if (!temp) return;
    if (done == 0) progress(0);
    // A file that takes the place of an existing one is on the medium before the old one goes; a
    // new file needs no such wait.
    temp->commitAs(target.dest, target.dest, target.replacing);
}

}  // namespace

void RestoreHere(Io& io, const std::string& name, const std::string& folder, const EntryTarget* target,
                 uint64_t raised, const std::function<void(uint64_t done)>& progress, const EntryDecoder& decode,
                 const std::string& archive) {
    std::unique_ptr<TempFile> temp;
    if (target) temp = std::make_unique<TempFile>(io, folder);
    uint64_t done = 0;
    uint32_t crc = 0;
    const uint32_t want = decode([&](const uint8_t* p, size_t n) {
        crc = Crc32(crc, p, n);
        done += n;
        if (!temp) return;
        temp->write(p, n, target->dest);
        if (done > raised) progress(done);
    });
    CommitEntry(temp.get(), crc, want, done, progress, target ? *target : EntryTarget(), archive, name);
}

void RunRestore(const Job& job, Reporter& reporter) {
    Io& io = CurrentIo();
    const ReadTick tick = [&reporter](size_t n) { reporter.readTick(n); };
    // The caller's own reads (the directory, and entries restored here) run beside its events.
    const ReadRunner run = [&reporter](const std::function<void()>& read) { reporter.during(read); };
    // The directory is read once: the view of the file keeps its reader for a single volume.
    std::unique_ptr<ArchiveReader> single;
    if (job.mode == CRUSH_MODE_STANDARD) {
        SetView view = ViewArchive(io, job.archive, tick, run);
        if (view.kind != SetView::Kind::Single) return RunSpannedRestore(job, reporter, view);
        single = std::move(view.reader);
    } else {
        single = std::make_unique<ArchiveReader>(io, job.archive, false, tick, run);
    }
    ArchiveReader& reader = *single;
    const std::vector<const ArchiveEntry*> entries = MatchQueuedEntries(reader.entries(), job);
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
                        throw CrushError(item.errorCode, item.errorText);
                    }
                    if (r.state == Inflation::Item::State::Done && raised == r.produced) break;
                }
                Inflation::Item& item = inflation->item(i);
                CommitEntry(item.temp.get(), item.crc, entry->crc, raised, progress, target, job.archive, entry->name);
                inflation->release(i);
                reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
                continue;
            } catch (const DiskFullError&) {
                // The room may have gone to entries ahead: their temporary files go with the
                // workers, and this entry is done again alone.
                inflation.reset();
            }
        }
        RestoreHere(
            io, entry->name, q.destDir, &target, raised, progress,
            [&](const DataSink& sink) {
                reader.extract(*entry, sink, false);
                return entry->crc;
            },
            job.archive);
        reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
    }
}

}  // namespace crush
