#include "spanned_set.h"

#include "background_io.h"
#include "codec.h"
#include "error.h"
#include "job.h"
#include "set_mark.h"
#include "volume_sink.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>
#include <climits>

namespace crush {
namespace {

// Enough of a piece's start to hold any local header: 30 bytes, a name and an extra field.
constexpr size_t kProbeSize = zip::kLocalSize + 2 * zip::kMaxExtra;

// Up to `n` bytes of a file from `offset`.
std::string ReadSome(File& f, uint64_t offset, size_t n) {
    std::string out(n, '\0');
    size_t have = 0, got = 0;
    if (f.seek(offset) != IoStatus::Ok) return std::string();
    while (have < n && f.read(&out[have], n - have, &got) == IoStatus::Ok && got > 0) have += got;
    out.resize(have);
    return out;
}

// The mark of a first disk: the spanning signature, then a local header marked as entry 0.
bool FirstDiskMark(const std::string& start, SetMark* mark) {
    zip::LocalHeader h;
    zip::Unpacker u(reinterpret_cast<const uint8_t*>(start.data()), start.size());
    return u.u32() == zip::kSpanSig && zip::ParseLocalHeader(start, 4, &h) && FindSetMark(h.extra, mark) &&
           mark->index == 0 && mark->catalog != SetMark::Catalog::None;
}

// Reads a set from its first disk on, as one stream of bytes. Where a piece ends it asks for the
// next disk (40) and takes it only when it looks like that disk of this set; a wrong disk is
// asked for again, at most SpannedSink::kMaxDiskTries times in a row.
class SetReader : public ByteSource {
public:
    // What the next bytes must be: on a fresh disk they say whether it is the right one.
    enum class Next { Header, Descriptor, Data };

    SetReader(Io& io, const std::string& path, Reporter& reporter, const SetView& view)
        : io_(io), path_(path), reporter_(reporter), view_(view), buf_(kChunk) {}

    void openFirstDisk() { waitFor(0, false); }
    void expect(Next next, uint32_t index = 0) {
        next_ = next;
        nextIndex_ = index;
    }
    // At least one byte of the set from here on; `*avail` says how many are at hand.
    const uint8_t* peek(size_t* avail) override {
        while (pos_ == end_) {
            size_t got = 0;
            if (file_->read(buf_.data(), buf_.size(), &got) != IoStatus::Ok)
                throw CrushError(CRUSH_E_IO, "cannot read disk " + std::to_string(disk_ + 1) + " of " + path_);
            pos_ = 0;
            end_ = got;
            pieceOffset_ += got;
            reporter_.readTick(got);
            if (got == 0) nextDisk();
        }
        *avail = end_ - pos_;
        return buf_.data() + pos_;
    }
    void consume(size_t n) override { pos_ += n; }
    void read(void* out, size_t n) {
        auto p = static_cast<uint8_t*>(out);
        while (n > 0) {
            size_t avail;
            const uint8_t* q = peek(&avail);
            size_t k = std::min(n, avail);
            std::copy(q, q + k, p);
            consume(k);
            p += k;
            n -= k;
        }
    }
    // Where the next byte is.
    Position here() {
        size_t avail;
        peek(&avail);
        return {disk_, pieceOffset_ - (end_ - pos_)};
    }

private:
    struct Seen {
        uint64_t size;
        std::string head;
    };

    void nextDisk() {
        if (view_.disks != 0 && disk_ + 1 >= view_.disks) Damaged(path_, "the set ends before its last entry");
        waitFor(disk_ + 1, true);
    }

    // The piece read so far is closed before the prompt: the disk may be taken out, and a handle
    // must not outlive its medium. The disk put in is opened only after the prompt returned.
    void waitFor(uint32_t disk, bool ask) {
        file_.reset();
        for (int tries = 0;; ++tries) {
            if (tries == SpannedSink::kMaxDiskTries)
                throw CrushError(CRUSH_E_OPEN, "disk " + std::to_string(disk + 1) + " of " + path_ + " was not put in");
            if (ask || tries > 0) reporter_.askForDisk(disk + 1);
            if (std::unique_ptr<File> f = probe(disk)) {
                if (f->seek(0) != IoStatus::Ok) continue;
                file_ = std::move(f);
                disk_ = disk;
                pos_ = end_ = 0;
                pieceOffset_ = 0;
                return;
            }
        }
    }

    // The archive file in the drive, open, when it is disk `disk` (0 = first) of this set.
    std::unique_ptr<File> probe(uint32_t disk) {
        IoStatus s;
        std::unique_ptr<File> f = io_.openRead(path_, &s);
        uint64_t size = 0;
        if (!f || f->size(&size) != IoStatus::Ok || size == 0) return nullptr;
        const std::string start = ReadSome(*f, 0, size_t(std::min<uint64_t>(size, kProbeSize)));
        const std::string head = start.substr(0, kFingerprintHead);
        // Known from the last disk: the piece's size and first bytes.
        if (disk < view_.pieces.size() &&
            (view_.pieces[disk].size != size || view_.pieces[disk].headCrc != Crc32(0, head.data(), head.size())))
            return nullptr;
        SetMark first;
        const bool isFirst = FirstDiskMark(start, &first);
        if (disk == 0) {
            if (!isFirst || first.setId != view_.setId) return nullptr;
        } else {
            if (isFirst) return nullptr;
            // The disk just read, left in the drive, or another one read before.
            for (const Seen& s : seen_)
                if (s.size == size && s.head == head) return nullptr;
            // A last disk names itself in its end record.
            bool last = false;
            try {
                ArchiveReader end(io_, path_, true, [this](size_t n) { reporter_.readTick(n); });
                if (end.lastDisk() != disk || end.setId() != view_.setId) return nullptr;
                last = true;
            } catch (const CrushError&) {
            }
            if (!last && view_.disks != 0 && disk + 1 == view_.disks) return nullptr;
            zip::Unpacker u(reinterpret_cast<const uint8_t*>(start.data()), start.size());
            const uint32_t sig = u.u32();
            zip::LocalHeader h;
            SetMark mark;
            if (next_ == Next::Header && !(zip::ParseLocalHeader(start, 0, &h) && FindSetMark(h.extra, &mark) &&
                                           mark.setId == view_.setId && mark.index == nextIndex_))
                return nullptr;
            if (next_ == Next::Descriptor && sig != zip::kDescriptorSig) return nullptr;
        }
        // From the last disk the directory says where headers start on this disk.
        if (view_.kind == SetView::Kind::LastDisk) {
            for (size_t i = 0; i < view_.entries.size(); ++i) {
                const ArchiveEntry& e = view_.entries[i];
                if (e.disk != disk) continue;
                zip::LocalHeader h;
                SetMark mark;
                if (!(zip::ParseLocalHeader(ReadSome(*f, e.offset, kProbeSize), 0, &h) && FindSetMark(h.extra, &mark) &&
                      mark.setId == view_.setId && mark.index == i))
                    return nullptr;
                break;
            }
        }
        seen_.push_back({size, head});
        return f;
    }

    Io& io_;
    const std::string& path_;
    Reporter& reporter_;
    const SetView& view_;
    std::unique_ptr<File> file_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    uint64_t pieceOffset_ = 0;
    uint32_t disk_ = 0;
    Next next_ = Next::Header;
    uint32_t nextIndex_ = 0;
    std::vector<Seen> seen_;
};

// For each entry of the set, the queued extraction that takes it (MatchQueuedEntries), or -1.
// A queued name the set lacks ends the run before it reads a disk.
std::vector<int> QueuedEntries(const Job& job, const SetView& view) {
    const std::vector<const ArchiveEntry*> matched = MatchQueuedEntries(view.entries, job);
    std::vector<int> queued(view.entries.size(), -1);
    for (size_t q = 0; q < matched.size(); ++q) {
        if (!matched[q]) throw CrushError(CRUSH_E_ARG, "no entry " + job.extracts[q].entryName + " in " + job.archive);
        queued[size_t(matched[q] - view.entries.data())] = int(q);
    }
    return queued;
}

}  // namespace

SetView ViewArchive(Io& io, const std::string& path, const ReadTick& tick, const ReadRunner& run) {
    SetView view;
    try {
        auto reader = std::make_unique<ArchiveReader>(io, path, true, tick, run);
        view.entries = reader->entries();
        if (reader->lastDisk() > 0) {
            view.kind = SetView::Kind::LastDisk;
            view.setId = reader->setId();
            view.disks = reader->lastDisk() + 1;
            view.pieces = reader->pieces();
            if (view.pieces.size() != reader->lastDisk()) view.pieces.clear();
        } else {
            view.reader = std::move(reader);
        }
        return view;
    } catch (const CrushError& e) {
        if (e.code != CRUSH_E_FORMAT) throw;
        std::string start;
        auto probe = [&] {
            IoStatus s;
            std::unique_ptr<File> f = io.openRead(path, &s);
            if (f) start = ReadSome(*f, 0, kProbeSize);
        };
        if (run) run(probe);
        else probe();
        SetMark mark;
        if (!FirstDiskMark(start, &mark)) throw;
        if (mark.catalog != SetMark::Catalog::Listed)
            throw CrushError(CRUSH_E_FORMAT, path + ": the first disk of a set too large to list from it; put in its last disk");
        view.kind = SetView::Kind::FirstDisk;
        view.setId = mark.setId;
        for (CatalogItem& item : mark.items) {
            ArchiveEntry entry;
            entry.rawName = entry.name = item.name;
            entry.size = item.size;
            entry.dosDateTime = item.dosDateTime;
            entry.flags = zip::kFlagUtf8 | zip::kFlagDescriptor;
            entry.listedOnly = true;
            view.entries.push_back(std::move(entry));
        }
        return view;
    }
}

std::vector<ArchiveEntry> ListArchive(Io& io, const std::string& path, int32_t mode) {
    if (mode == CRUSH_MODE_NO_SPAN) return ArchiveReader(io, path).entries();
    return ViewArchive(io, path).entries;
}

void RunSpannedRestore(const Job& job, Reporter& reporter, const SetView& view) {
    Io& io = CurrentIo();
    const std::string& path = job.archive;
    if (view.setId == 0) throw CrushError(CRUSH_E_FORMAT, path + ": a spanned set of another program", path);
    const std::vector<int> queued = QueuedEntries(job, view);
    CheckTargetsUnheld(io, job, MatchQueuedEntries(view.entries, job));
    size_t last = 0;
    for (size_t i = 0; i < queued.size(); ++i)
        if (queued[i] >= 0) last = i;

    // A diskette reads slowly: its reads run beside the events, and a stop does not wait for them.
    BackgroundIo disks(io, reporter);
    SetReader in(disks, path, reporter, view);
    in.openFirstDisk();
    uint8_t sig[4];
    in.read(sig, 4);
    std::vector<uint8_t> fixed(zip::kLocalSize);

    for (size_t i = 0; i <= last; ++i) {
        reporter.idle();
        const ArchiveEntry& known = view.entries[i];
        const bool fromDirectory = !known.listedOnly;

        in.expect(SetReader::Next::Header, uint32_t(i));
        const Position at = in.here();
        in.read(fixed.data(), fixed.size());
        zip::Unpacker l(fixed.data(), fixed.size());
        l.skip(26);
        std::string header(fixed.begin(), fixed.end());
        header.resize(zip::kLocalSize + l.u16() + l.u16());
        in.read(&header[zip::kLocalSize], header.size() - zip::kLocalSize);
        zip::LocalHeader h;
        SetMark mark;
        if (!zip::ParseLocalHeader(header, 0, &h) || !FindSetMark(h.extra, &mark) || mark.setId != view.setId ||
            mark.index != i || h.name != known.rawName)
            Damaged(path, "bad local header: " + known.name);
        if (fromDirectory && (at.disk != known.disk || at.offset != known.offset || h.method != known.method))
            Damaged(path, "local and central headers disagree: " + known.name);
        RequireExtractable(h.flags, h.method, known.name);
        if (!(h.flags & zip::kFlagDescriptor)) Damaged(path, "entry without a data descriptor: " + known.name);

        // The data and its descriptor, checked against each other and against the directory.
        auto decode = [&](const DataSink& sink) {
            in.expect(SetReader::Next::Data);
            // Deflate input the stream never ends is bounded: stored blocks add 5 bytes in 64 KiB.
            const uint64_t maxPacked = fromDirectory ? known.packed : known.size + known.size / 8 + 1024;
            uint64_t produced = 0;
            const uint64_t packed =
                DecodeEntryData(in, h.method, known.size, maxPacked, sink, &produced, path, known.name);
            in.expect(SetReader::Next::Descriptor);
            const bool wide = zip::HasZip64Extra(h.extra);
            uint8_t b[24];
            in.read(b, wide ? 24 : 16);
            const DataDescriptor d = ParseDataDescriptor(b, wide ? 24 : 16, wide);
            if (!d.hasSignature || d.packed != packed || d.size != produced || produced != known.size ||
                (fromDirectory && packed != known.packed))
                Damaged(path, "entry's sizes do not match: " + known.name);
            if (fromDirectory && d.crc != known.crc)
                throw CrushError(CRUSH_E_CRC, path + ": CRC-32 does not match: " + known.name);
            return d.crc;
        };
        // Entries passed over, and those the user keeps, are read and checked all the same; their
        // reading raises events through the reader's tick.
        if (queued[i] < 0) {
            RestoreHere(io, reporter, known.name, std::string(), nullptr, 0, nullptr, decode, path);
            continue;
        }
        const QueuedExtract& q = job.extracts[size_t(queued[i])];
        const EntryTarget target = BeginQueuedEntry(io, reporter, known, q.destDir, at.disk);
        auto progress = [&](uint64_t done, bool force) { reporter.progress(CRUSH_EV_EXTRACT_PROGRESS, done, force); };
        if (target.write) progress(0, false);
        else reporter.finished(CRUSH_EV_FILE_EXTRACTED, known.size);
        RestoreHere(io, reporter, known.name, q.destDir, target.write ? &target : nullptr, 0, progress, decode, path);
        if (target.write) reporter.finished(CRUSH_EV_FILE_EXTRACTED, known.size);
    }
}

}  // namespace crush
