// A backup run: every queued file, read in 1 MiB blocks, deflated on every core (or stored when
// deflate does not pay) into one archive that takes its real name only when complete, and only
// when every source, read a second time, still holds what the archive holds of it.
//
// The caller's thread reads ahead a few blocks, possibly into the next files, and hands them to
// the workers; it takes them back in order and writes them, raising every event as it goes. A
// failure met while reading ahead waits in the queue, and is raised where the run gets to it.
#include "archive_check.h"
#include "archive_writer.h"
#include "backup.h"
#include "caller_io.h"
#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "helper_pool.h"
#include "job.h"
#include "parallel_deflate.h"
#include "reporter.h"
#include "restart_points.h"
#include "set_mark.h"
#include "single_volume_sink.h"
#include "source_recheck.h"
#include "spanned_sink.h"
#include "temp_file.h"
#include "tuning.h"
#include "volume_sink.h"
#include "wait_clock.h"
#include "zip_format.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace crush {

namespace {

// The steps in which a file's progress is offered to the reporter, which raises it by time and by
// bytes.
constexpr uint64_t kProgressStep = 64 * 1024;

// Reads until `buf` is full or the file ends; returns the bytes read.
size_t ReadBlock(File& f, uint8_t* buf, size_t size, const std::string& path) {
    size_t have = 0;
    while (have < size) {
        size_t got = 0;
        if (f.read(buf + have, size - have, &got) != IoStatus::Ok)
            throw CrushError(CRUSH_E_IO, "cannot read " + path, path);
        if (got == 0) break;
        have += got;
    }
    return have;
}

// Reads the queued files block by block, ahead of the writing, into the deflater. Each file is
// read up to the size it had when it was opened, and one byte more to see that it ends there.
class BlockReader {
public:
    // `restartDistance`: the stream of a file starts afresh at every block and at every multiple
    // of it (0: at every block only); the table lists those at its multiples.
    BlockReader(Io& io, const Job& job, ParallelDeflater& deflater, size_t blockSize, uint64_t restartDistance)
        : io_(io), job_(job), deflater_(deflater), blockSize_(blockSize), restartDistance_(restartDistance) {}

    // Hands blocks over until enough are in flight or everything is read.
    void fill(size_t maxBlocks, size_t maxBytes) {
        while (!ended_ && deflater_.inFlight() < maxBlocks && deflater_.bytesInFlight() + blockSize_ <= maxBytes)
            readOne();
    }
    const FileInfo& info(size_t file) const { return infos_[file]; }

    // Takes back the buffers of a written block of full size for the next blocks. A fresh buffer
    // of 1 MiB is new memory from the system on every block on some platforms (mapped, faulted
    // in page by page, zeroed and unmapped again); reused, it costs nothing of that. A writer
    // that gives back one block as the reader takes one needs one spare; at most `maxSpares` are
    // kept, so memory grows by no more than that.
    void recycle(std::unique_ptr<DeflateBlock> b, size_t maxSpares) {
        if (b->data.capacity() < blockSize_ || spares_.size() >= maxSpares) return;
        Spare spare;
        spare.data.swap(b->data);
        spare.packed.swap(b->packed);
        spare.data.clear();
        spare.packed.clear();
        spares_.push_back(std::move(spare));
    }

private:
    struct Spare {
        Buffer data, packed;
    };

    void readOne() {
        auto b = std::make_unique<DeflateBlock>();
        b->file = next_;
        b->first = !file_;  // the file's first block, or the failure to open it
        try {
            if (!file_) {
                if (next_ == job_.files.size()) {
                    ended_ = true;
                    return;
                }
                const std::string& path = job_.files[next_];
                IoStatus status;
                file_ = io_.openRead(path, &status);
                FileInfo info;
                // The handle's own size and time: those of the bytes it reads, whatever another
                // program does with the file's name meanwhile.
                if (!file_ || file_->stat(&info) != IoStatus::Ok)
                    throw CrushError(CRUSH_E_OPEN, "cannot open " + path, path);
                infos_.push_back(info);
                stored_ = std::make_shared<std::atomic<bool>>(false);
                offset_ = 0;
            }
            b->offset = offset_;
            b->stored = stored_;
            // A file's last block is sized to what is left of it (plus the byte that shows the
            // end), so that small files take no more memory than they need.
            const uint64_t left = infos_[next_].size - std::min(infos_[next_].size, offset_);
            const size_t want = left < blockSize_ ? size_t(left) + 1 : blockSize_;
            if (want == blockSize_ && !spares_.empty()) {
                b->data.swap(spares_.back().data);
                b->packed.swap(spares_.back().packed);
                spares_.pop_back();
            }
            b->data.resize(want);
            const std::string& path = job_.files[next_];
            const size_t got = ReadBlock(*file_, b->data.data(), want, path);
            b->data.resize(got);
            b->last = got < want;
            // A file written while it is read (a database in use) would be stored half old, half
            // new: it grew past its size, ended before it, or was written to.
            const uint64_t end = offset_ + got;
            if (end > infos_[next_].size || (b->last && !ReadAsOpened(*file_, infos_[next_], end)))
                ThrowSourceChanged(path);
        } catch (const CrushError& e) {
            b->errorCode = e.code;
            b->errorText = e.what();
            b->errorSubject = e.subject;
            b->sourceChanged = dynamic_cast<const SourceChanged*>(&e) != nullptr;
            deflater_.submit(std::move(b), true);
            ended_ = true;
            return;
        }
        b->restarts.clear();
        if (restartDistance_) {
            const uint64_t end = b->offset + b->data.size();
            for (uint64_t at = b->offset / restartDistance_ * restartDistance_ + restartDistance_; at < end;
                 at += restartDistance_)
                b->restarts.push_back(size_t(at - b->offset));
        }
        offset_ += b->data.size();
        if (b->last) {
            file_.reset();
            ++next_;
        }
        deflater_.submit(std::move(b));
    }

    Io& io_;
    const Job& job_;
    ParallelDeflater& deflater_;
    const size_t blockSize_;
    const uint64_t restartDistance_;
    std::vector<FileInfo> infos_;  // of the files opened so far
    size_t next_ = 0;              // the file being read
    std::unique_ptr<File> file_;
    uint64_t offset_ = 0;
    std::shared_ptr<std::atomic<bool>> stored_;
    std::vector<Spare> spares_;  // buffers of written full blocks
    bool ended_ = false;
};

// Whether the archive spans disks: in CRUSH_MODE_STANDARD when its drive is removable.
bool SpansDisks(Io& io, const Job& job) {
    return job.mode == CRUSH_MODE_STANDARD && io.driveType(job.archive) == DriveType::Removable;
}

// A backup starts over at most this often in all when a source changes under it, after these
// pauses, in which a database's writes are given time to end.
constexpr int kStarts = 3;
constexpr std::chrono::milliseconds kPauseBeforeStart[kStarts] = {std::chrono::milliseconds(0),
                                                                  std::chrono::milliseconds(1000),
                                                                  std::chrono::milliseconds(3000)};

// The sources the run read again, compared with the entries the archive holds for them, in
// queue order: the first that differs (or could not be read whole) is a source changed.
void ExpectSourcesAsStored(const std::vector<SourceRecheck::Read>& reads, const Job& job,
                           const std::vector<ArchiveWriter::Entry>& stored) {
    for (size_t i = 0; i < reads.size() && i < stored.size(); ++i) {
        if (!reads[i].holds(stored[i].size, stored[i].crc)) ThrowSourceChanged(job.files[i]);
    }
}

// The sink a backup job writes to: spanned when `spans` (the queued files are looked at now, for
// the first disk's list), else one file.
std::unique_ptr<VolumeSink> OpenArchiveSink(CallerIo& door, const Job& job, Reporter& reporter, bool spans) {
    if (!spans) {
        // The archive is replaced by a rename at the very end, which fails while another program
        // has the previous one open: better said before the whole backup is read.
        if (door.io(OnStop::Wait).checkUnheld(job.archive) == IoStatus::InUse)
            throw CrushError(CRUSH_E_OPEN, "held open by another program: " + job.archive, job.archive);
        return std::make_unique<SingleVolumeSink>(door, job.archive, reporter);
    }
    // A source may sit on a network drive: a stop does not wait for its stat.
    std::vector<CatalogItem> catalog;
    for (const std::string& path : job.files) {
        FileInfo info;
        if (door.io(OnStop::Leave).stat(path, &info) != IoStatus::Ok || info.isDirectory)
            throw CrushError(CRUSH_E_OPEN, "cannot open " + path, path);
        catalog.push_back({FileNameOfPath(path), info.size, info.dosDateTime});
    }
    return std::make_unique<SpannedSink>(door, job.archive, reporter, std::move(catalog), job.files);
}

// One start of a backup. Throws SourceChanged for a source that changed while it was read or
// before its second read; on `lastStart`, naming the first such source in queue order.
void WriteArchive(CallerIo& door, const Job& job, Reporter& reporter, bool spans, bool lastStart) {
    // On a removable drive the archive spans disks; the sink raises the disk events.
    std::unique_ptr<VolumeSink> sink = OpenArchiveSink(door, job, reporter, spans);
    ArchiveWriter writer(*sink);

    // Two blocks of data per worker in flight keep every core busy while the caller reads and
    // writes; more blocks of small files. Memory stays at a few MiB whatever the size of the files.
    ParallelDeflater deflater(kDefaultLevel, HelperThreads());
    const size_t maxBlocks = 4 * deflater.threads() + 8;
    const size_t blockSize = BlockSize();
    const size_t maxBytes = (2 * deflater.threads() + 2) * blockSize;
    // 0 lists no restart points: the stream is the same, read in one piece by every reader.
    const uint64_t restartDistance = RestartDistance();
    // Sources may lie on a slow medium (a network drive): a stop does not wait for their reads.
    BlockReader reader(door.io(OnStop::Leave), job, deflater, blockSize, restartDistance);

    uint16_t method = zip::kMethodStored;
    int32_t code = CRUSH_EV_STORE_PROGRESS;
    uint32_t crc = 0;
    uint64_t done = 0;
    // The entry's segments between restart points so far; the last one's CRC-32 is `segmentCrc`.
    std::vector<Segment> segments;
    uint32_t segmentCrc = 0;
    uint64_t packed = 0;
    for (;;) {
        reader.fill(maxBlocks, maxBytes);
        if (deflater.inFlight() == 0) break;
        std::unique_ptr<DeflateBlock> b = deflater.takeOldest();
        if (b->first) reporter.idle();
        if (b->sourceChanged && lastStart) {
            // The files before it are in the archive: one of them may have changed too, and the
            // first changed in queue order is the one named.
            std::vector<std::string> before(job.files.begin(), job.files.begin() + std::ptrdiff_t(b->file));
            SourceRecheck earlier(door.plain(), before);
            ExpectSourcesAsStored(earlier.finish(reporter), job, writer.entries());
        }
        if (b->sourceChanged) throw SourceChanged(b->errorCode, b->errorText, b->errorSubject);
        if (b->errorCode) throw CrushError(b->errorCode, b->errorText, b->errorSubject);
        const std::string& path = job.files[b->file];
        if (b->first) {
            const FileInfo& info = reader.info(b->file);
            reporter.startItem(path, info.size);
            method = b->deflated ? zip::kMethodDeflate : zip::kMethodStored;
            code = b->deflated ? CRUSH_EV_DEFLATE_PROGRESS : CRUSH_EV_STORE_PROGRESS;
            writer.beginEntry(FileNameOfPath(path), info.dosDateTime, method, info.size);
            reporter.progress(code, 0);
            crc = 0;
            done = 0;
            segments.assign(1, Segment());
            segmentCrc = 0;
            packed = 0;
        }
        if (method == zip::kMethodDeflate) {
            writer.data(b->packed.data(), b->packed.size());
            // Every piece starts afresh; those at the restart distance's multiples start a
            // segment of the table (every block at the shipped distance), but not the empty last
            // block of a file of whole blocks, which only ends the stream.
            size_t from = 0;
            for (size_t i = 0; i < b->pieceCrcs.size(); ++i) {
                const size_t to = i < b->restarts.size() ? b->restarts[i] : b->data.size();
                const uint64_t at = done + from;
                if (restartDistance && at > 0 && at % restartDistance == 0 && to > from) {
                    segments.back().crc = segmentCrc;
                    segments.push_back({packed + b->piecesPacked[i], done + from, 0});
                    segmentCrc = 0;
                }
                segmentCrc = Crc32Combine(segmentCrc, b->pieceCrcs[i], to - from);
                from = to;
            }
            packed += b->packed.size();
        } else {
            writer.data(b->data.data(), b->data.size());
        }
        crc = Crc32Combine(crc, b->crc, b->data.size());
        const uint64_t end = done + b->data.size();
        do {
            done = std::min(end, (done / kProgressStep + 1) * kProgressStep);
            reporter.progress(code, done);
        } while (done < end);
        if (b->last) {
            segments.back().crc = segmentCrc;
            if (method != zip::kMethodDeflate || segments.size() < 2 || restartDistance == 0) segments.clear();
            writer.endEntry(crc, done, MergeSegments(segments, done, kMaxSegments));
            reporter.finished(CRUSH_EV_FILE_COMPRESSED, done);
        }
        reader.recycle(std::move(b), deflater.threads());
    }
    // Every source is in the archive: the second read of the sources runs from now on, beside the
    // writing of the directory, the flush and the check of the archive.
    std::unique_ptr<SourceRecheck> recheck;
    if (RechecksSources()) recheck = std::make_unique<SourceRecheck>(door.plain(), job.files);
    reporter.idle();
    writer.finish([&] { reporter.idle(); });
    // The archive replaces the previous one only once it reads back as written, from the file.
    // Inflating costs far less than deflating: the check after the writing costs less than
    // checking behind the writer, where it would take the cores from the deflater.
    // Its name comes only once every source read again still holds what the archive holds of it.
    sink->commit(
        [&](const std::string& path) {
            CheckWrittenArchive(door, path, writer.entries(), reporter, ReadersOf(door.io(OnStop::Wait), job.archive));
        },
        [&] {
            if (!recheck) return;
            reporter.idle();
            ExpectSourcesAsStored(recheck->finish(reporter), job, writer.entries());
        });
}

// Waits `pause` on the run's clock, raising 50 every Reporter::kWaitTick: the caller repaints,
// and a stop is answered at once.
void Pause(Reporter& reporter, std::chrono::milliseconds pause) {
    WaitClock& clock = CurrentWaitClock();
    const auto until = clock.now() + pause;
    for (;;) {
        reporter.idle();
        const auto now = clock.now();
        if (now >= until) return;
        clock.sleepFor(std::min(Reporter::kWaitTick, std::chrono::ceil<std::chrono::milliseconds>(until - now)));
    }
}

}  // namespace

void RunBackup(CallerIo& door, const Job& job, Reporter& reporter) {
    try {
        const bool spans = SpansDisks(door.io(OnStop::Wait), job);
        // A spanned set cannot take its disks back: its one start fails on a change. On a fixed
        // disk what a start wrote goes (the archive under its temporary name), and the run
        // starts over, reading every source anew.
        for (int start = 1;; ++start) {
            try {
                WriteArchive(door, job, reporter, spans, spans || start == kStarts);
                return;
            } catch (const SourceChanged& e) {
                if (spans || start == kStarts) throw;
                reporter.startingOver(uint32_t(start + 1), e.subject);
                Pause(reporter, kPauseBeforeStart[start]);
            }
        }
    } catch (CrushError& e) {
        // A failure that is no source's is the archive's: its folder, its writing, its check, its
        // rename. Memory is nobody's.
        if (e.subject.empty() && e.code != CRUSH_E_MEMORY) e.subject = job.archive;
        throw;
    }
}

}  // namespace crush
