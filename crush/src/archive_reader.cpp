#include "archive_reader.h"

#include "codec.h"
#include "entry_frame.h"
#include "entry_names.h"
#include "error.h"
#include "set_mark.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>

namespace crush {
namespace {

// The central directory is read in pieces of this size: a slow medium costs a few reads, not
// two for every entry.
constexpr size_t kDirectoryChunk = 1024 * 1024;

// Replaces the saturated 32-bit fields with the values of the ZIP64 extra field, in the order
// the format gives them. Returns false when a saturated field has no value there.
bool ApplyZip64(const std::string& extra, uint64_t* size, uint64_t* packed, uint64_t* offset, uint32_t* disk) {
    const bool needSize = size && *size == zip::kMax32;
    const bool needPacked = packed && *packed == zip::kMax32;
    const bool needOffset = offset && *offset == zip::kMax32;
    const bool needDisk = disk && *disk == zip::kMax16;
    if (!needSize && !needPacked && !needOffset && !needDisk) return true;
    std::string field;
    if (!zip::FindExtraField(extra, zip::kExtraZip64, &field)) return false;
    zip::Unpacker f(reinterpret_cast<const uint8_t*>(field.data()), field.size());
    if (needSize) *size = f.u64();
    if (needPacked) *packed = f.u64();
    if (needOffset) *offset = f.u64();
    if (needDisk) *disk = f.u32();
    return !f.bad;
}

}  // namespace

ArchiveReader::ArchiveReader(Io& io, const std::string& path, bool acceptLastDisk, ReadTick tick, ReadRunner run)
    : path_(path), tick_(std::move(tick)), run_(std::move(run)), acceptLastDisk_(acceptLastDisk) {
    IoStatus s;
    IoStatus sized = IoStatus::Failed;
    auto open = [&] {
        file_ = io.openRead(path, &s);
        if (file_) sized = file_->size(&fileSize_);
    };
    if (run_) run_(open);
    else open();
    if (!file_) throw CrushError(CRUSH_E_OPEN, "cannot open " + path);
    if (sized != IoStatus::Ok) throw CrushError(CRUSH_E_OPEN, "cannot read " + path);
    readDirectory();
}

ArchiveReader::ArchiveReader(Io& io, const ArchiveReader& from, ReadTick tick, ReadTick readDone)
    : path_(from.path_), fileSize_(from.fileSize_), tick_(std::move(tick)), readDone_(std::move(readDone)),
      acceptLastDisk_(from.acceptLastDisk_),
      lastDisk_(from.lastDisk_), setId_(from.setId_) {
    IoStatus s;
    file_ = io.openRead(path_, &s);
    if (!file_) throw CrushError(CRUSH_E_OPEN, "cannot open " + path_);
}

void ArchiveReader::readAt(uint64_t offset, void* buf, size_t n) {
    if (offset > fileSize_ || n > fileSize_ - offset) Damaged(path_, "a record lies beyond the end of the file");
    // Told before the read: a reader on a worker thread may wait there for the caller's event.
    if (tick_ && n) tick_(n);
    struct Done {
        const ReadTick& f;
        size_t n;
        ~Done() { if (f && n) f(n); }  // also when the read fails
    } done{readDone_, n};
    auto read = [&] {
        if (file_->seek(offset) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot read " + path_);
        auto p = static_cast<uint8_t*>(buf);
        for (size_t left = n; left > 0;) {
            size_t got = 0;
            if (file_->read(p, left, &got) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot read " + path_);
            if (got == 0) Damaged(path_, "the file ends early");
            p += got;
            left -= got;
        }
    };
    if (run_) run_(read);
    else read();
}

void ArchiveReader::readDirectory() {
    if (fileSize_ < zip::kEndSize) Damaged(path_, "not a ZIP archive");

    // The end record sits in the last 64 KiB + 22 bytes; the one whose comment ends exactly at
    // the end of the file is the real one, whatever a comment may contain. Failing that, the last
    // one followed by zeros alone: a writer that fills its output up to whole blocks (an archiver
    // writing to a pipe pads to 10,240 bytes) leaves them after it.
    const size_t tailSize = size_t(std::min<uint64_t>(fileSize_, zip::kEndSize + 0xFFFF));
    const uint64_t tailStart = fileSize_ - tailSize;
    std::vector<uint8_t> tail(tailSize);
    readAt(tailStart, tail.data(), tailSize);
    size_t zerosFrom = tailSize;
    while (zerosFrom > 0 && tail[zerosFrom - 1] == 0) --zerosFrom;
    size_t endPos = SIZE_MAX, paddedPos = SIZE_MAX;
    for (size_t i = tailSize - zip::kEndSize + 1; i-- > 0;) {
        zip::Unpacker u(&tail[i], tailSize - i);
        if (u.u32() != zip::kEndSig) continue;
        u.skip(16);
        const size_t commentEnd = i + zip::kEndSize + u.u16();
        if (commentEnd == tailSize) {
            endPos = i;
            break;
        }
        if (paddedPos == SIZE_MAX && commentEnd < tailSize && commentEnd >= zerosFrom) paddedPos = i;
    }
    if (endPos == SIZE_MAX) endPos = paddedPos;
    if (endPos == SIZE_MAX) Damaged(path_, "not a ZIP archive");
    const uint64_t endOffset = tailStart + endPos;

    zip::Unpacker end(&tail[endPos], zip::kEndSize);
    end.u32();
    uint64_t thisDisk = end.u16(), cdDisk = end.u16(), onDisk = end.u16(), count = end.u16();
    uint64_t cdSize = end.u32(), cdOffset = end.u32();
    uint64_t cdEnd = endOffset;

    if (endOffset >= zip::kEnd64LocatorSize) {
        uint8_t loc[zip::kEnd64LocatorSize];
        readAt(endOffset - zip::kEnd64LocatorSize, loc, sizeof loc);
        zip::Unpacker l(loc, sizeof loc);
        if (l.u32() == zip::kEnd64LocatorSig) {
            uint32_t end64Disk = l.u32();
            uint64_t end64Offset = l.u64();
            uint32_t disks = l.u32();
            if (!acceptLastDisk_ && (end64Disk != 0 || disks > 1)) Damaged(path_, "archive spans several disks");
            if (disks > 1 && end64Disk != disks - 1) Damaged(path_, "bad ZIP64 end record");
            if (end64Offset > endOffset - zip::kEnd64LocatorSize ||
                endOffset - zip::kEnd64LocatorSize - end64Offset < zip::kEnd64Size)
                Damaged(path_, "bad ZIP64 end record");
            uint8_t rec[zip::kEnd64Size];
            readAt(end64Offset, rec, sizeof rec);
            // With data put in front (see below) the locator's offset is short too; the record
            // is then where writers put it, right before the locator.
            const uint64_t usual = endOffset - zip::kEnd64LocatorSize - zip::kEnd64Size;
            if (zip::Unpacker(rec, sizeof rec).u32() != zip::kEnd64Sig && disks <= 1 && end64Offset < usual) {
                end64Offset = usual;
                readAt(end64Offset, rec, sizeof rec);
            }
            zip::Unpacker z(rec, sizeof rec);
            if (z.u32() != zip::kEnd64Sig) Damaged(path_, "bad ZIP64 end record");
            z.skip(12);
            thisDisk = z.u32();
            cdDisk = z.u32();
            onDisk = z.u64();
            count = z.u64();
            cdSize = z.u64();
            cdOffset = z.u64();
            cdEnd = end64Offset;
        }
    }
    if (thisDisk != 0 && !acceptLastDisk_) Damaged(path_, "archive spans several disks");
    if (cdDisk != thisDisk || onDisk != count)
        Damaged(path_, thisDisk == 0 ? "archive spans several disks" : "central directory is not all on the last disk");
    if (thisDisk > 0xFFFF) Damaged(path_, "bad ZIP64 end record");
    lastDisk_ = uint32_t(thisDisk);
    // Data put in front of a single volume without its offsets moved (a stub joined with the
    // archive) leaves every offset short by its size: the directory ends where the end record
    // starts, and how far it lies beyond where it claims to start is the shift.
    uint64_t shift = 0;
    if (lastDisk_ == 0 && cdSize <= cdEnd && cdOffset < cdEnd - cdSize) {
        shift = cdEnd - cdSize - cdOffset;
        cdOffset += shift;
    }
    if (cdOffset > cdEnd || cdEnd - cdOffset != cdSize) Damaged(path_, "central directory out of place");

    // The central directory is read in pieces of kDirectoryChunk (a header that crosses the end
    // of one is read again whole with the next); an entry needs at least 46 bytes of it, so the
    // claimed count cannot make the list grow beyond what the file holds.
    std::vector<uint8_t> window;
    uint64_t windowAt = cdOffset, pos = cdOffset;
    auto take = [&](size_t n) -> const uint8_t* {
        if (n > cdEnd - pos) Damaged(path_, "central directory entry overruns the directory");
        if (pos + n > windowAt + window.size()) {
            window.resize(size_t(std::min<uint64_t>(cdEnd - pos, std::max(n, kDirectoryChunk))));
            windowAt = pos;
            readAt(pos, window.data(), window.size());
        }
        const uint8_t* p = window.data() + (pos - windowAt);
        pos += n;
        return p;
    };
    for (uint64_t i = 0; i < count; ++i) {
        zip::Unpacker c(take(zip::kCentralSize), zip::kCentralSize);
        if (c.u32() != zip::kCentralSig) Damaged(path_, "bad central directory entry");
        ArchiveEntry e;
        e.versionMadeBy = c.u16();
        c.u16();
        e.flags = c.u16();
        e.method = c.u16();
        e.dosDateTime = c.u32();
        e.crc = c.u32();
        e.packed = c.u32();
        e.size = c.u32();
        uint16_t nameLen = c.u16(), extraLen = c.u16(), commentLen = c.u16();
        e.disk = c.u16();
        c.skip(6);
        e.offset = c.u32();
        const uint8_t* var = take(size_t(nameLen) + extraLen + commentLen);
        e.rawName.assign(reinterpret_cast<const char*>(var), nameLen);
        std::string extra(reinterpret_cast<const char*>(var) + nameLen, extraLen);
        if (!zip::ExtraFieldsWellFormed(extra)) Damaged(path_, "bad extra field in the central directory");
        if (!ApplyZip64(extra, &e.size, &e.packed, &e.offset, &e.disk)) Damaged(path_, "bad ZIP64 field");
        if (shift) {
            if (e.offset > cdOffset - shift) Damaged(path_, "entry beyond the central directory");
            e.offset += shift;
        }
        if (e.disk > lastDisk_) Damaged(path_, lastDisk_ == 0 ? "archive spans several disks" : "entry on a disk after the last");
        SetMark mark;
        if (lastDisk_ > 0 && FindSetMark(extra, &mark)) {
            if ((i > 0 && mark.setId != setId_) || mark.index != i) Damaged(path_, "entries of two sets");
            setId_ = mark.setId;
            if (i == 0) pieces_ = mark.pieces;
        } else if (lastDisk_ > 0 && setId_ != 0) {
            Damaged(path_, "entries of two sets");
        }
        e.name = DecodeEntryName(e.rawName, e.flags, e.versionMadeBy, extra);
        e.isFolder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        if (e.method == zip::kMethodStored && e.packed != e.size && !(e.flags & zip::kFlagEncrypted))
            Damaged(path_, "stored entry with two sizes: " + e.name);
        if (e.method == zip::kMethodDeflate && e.size / zip::kMaxDeflateRatio > e.packed + 1)
            Damaged(path_, "entry claims more than deflate can give: " + e.name);
        // A table that is not well formed only costs the speed of reading the entry in one stream.
        if (e.method == zip::kMethodDeflate) e.segments = ParseRestartField(extra, e.packed, e.size);
        entries_.push_back(std::move(e));
    }
    if (pos != cdEnd) Damaged(path_, "central directory size does not match its entries");
    // Another program's split set, opened at its last piece: its other pieces are files of other
    // names, which the disk-by-disk restore of a set never reads.
    if (lastDisk_ > 0 && setId_ == 0)
        throw CrushError(CRUSH_E_FORMAT, path_ + ": a split archive of another program; join its pieces into one file first");

    // Each entry owns the bytes from its local header to the next entry; none may overlap
    // another or reach into the central directory. Of a spanned set, this file holds the entries
    // of its last disk.
    std::vector<ArchiveEntry*> byOffset;
    for (auto& e : entries_)
        if (e.disk == lastDisk_) byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->offset < b->offset; });
    for (size_t i = 0; i < byOffset.size(); ++i) {
        ArchiveEntry& e = *byOffset[i];
        e.limit = i + 1 < byOffset.size() ? byOffset[i + 1]->offset : cdOffset;
        uint64_t least = zip::kLocalSize + e.rawName.size() + ((e.flags & zip::kFlagDescriptor) ? 12 : 0);
        if (e.offset > e.limit || e.limit - e.offset < least || e.limit - e.offset - least < e.packed)
            Damaged(path_, "entries overlap: " + e.name);
    }
    // A shift that does not land on a local header was no stub but damage.
    if (shift && !byOffset.empty()) {
        uint8_t sig[4];
        readAt(byOffset[0]->offset, sig, sizeof sig);
        if (zip::Unpacker(sig, sizeof sig).u32() != zip::kLocalSig) Damaged(path_, "central directory out of place");
    }
}

ArchiveReader::Frame ArchiveReader::readFrame(const ArchiveEntry& e) {
    RequireExtractable(e.flags, e.method, e.name);

    std::string header(zip::kLocalSize, '\0');
    readAt(e.offset, &header[0], header.size());
    const size_t length = zip::LocalHeaderLength(header, 0);
    if (length == 0) Damaged(path_, "bad local header: " + e.name);
    Frame f;
    f.dataStart = e.offset + length;
    if (f.dataStart > e.limit) Damaged(path_, "local header overruns its entry: " + e.name);
    header.resize(length);
    readAt(e.offset + zip::kLocalSize, &header[zip::kLocalSize], length - zip::kLocalSize);
    zip::LocalHeader h;
    if (!zip::ParseLocalHeader(header, 0, &h)) Damaged(path_, "bad extra field in a local header: " + e.name);
    if (h.method != e.method || (h.flags & zip::kFlagDescriptor) != (e.flags & zip::kFlagDescriptor) ||
        h.name != e.rawName)
        Damaged(path_, "local and central headers disagree: " + e.name);
    f.descriptor = (h.flags & zip::kFlagDescriptor) != 0;
    f.wide = zip::HasZip64Extra(h.extra);
    if (!f.descriptor) {
        if (!ApplyZip64(h.extra, &h.size, &h.packed, nullptr, nullptr) || h.crc != e.crc || h.size != e.size ||
            h.packed != e.packed)
            Damaged(path_, "local and central headers disagree: " + e.name);
    }
    const uint64_t room = e.limit - f.dataStart;
    if (e.packed > room || (f.descriptor && room - e.packed < 12)) Damaged(path_, "entry data overruns its room: " + e.name);
    return f;
}

void ArchiveReader::checkDescriptor(const ArchiveEntry& e, const Frame& f) {
    if (!f.descriptor) return;
    const uint64_t at = f.dataStart + e.packed;
    const uint64_t avail = std::min<uint64_t>(e.limit - at, f.wide ? 24 : 16);
    uint8_t d[24];
    readAt(at, d, size_t(avail));
    const DataDescriptor dd = ParseDataDescriptor(d, size_t(avail), f.wide);
    if (dd.bad || dd.crc != e.crc || dd.packed != e.packed || dd.size != e.size)
        Damaged(path_, "data descriptor disagrees with the central directory: " + e.name);
}

// A range of the archive read in pieces of up to kChunk.
class ArchiveReader::Range : public ByteSource {
public:
    Range(ArchiveReader& reader, uint64_t at, uint64_t size) : reader_(reader), at_(at), left_(size) {}
    const uint8_t* peek(size_t* avail) override {
        if (pos_ == buf_.size() && left_ > 0) {
            buf_.resize(size_t(std::min<uint64_t>(left_, kChunk)));
            reader_.readAt(at_, buf_.data(), buf_.size());
            at_ += buf_.size();
            left_ -= buf_.size();
            pos_ = 0;
        }
        *avail = buf_.size() - pos_;
        return buf_.data() + pos_;
    }
    void consume(size_t n) override { pos_ += n; }
    // Bytes of the range not taken.
    uint64_t left() const { return left_ + (buf_.size() - pos_); }

private:
    ArchiveReader& reader_;
    uint64_t at_, left_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
};

void ArchiveReader::extract(const ArchiveEntry& e, const DataSink& out, bool checkCrc) {
    const Frame f = readFrame(e);
    Range data(*this, f.dataStart, e.packed);
    uint32_t crcNow = 0;
    uint64_t produced = 0;
    DecodeEntryData(
        data, e.method, e.size, e.packed,
        [&](const uint8_t* p, size_t n) {
            if (checkCrc) crcNow = Crc32(crcNow, p, n);
            out(p, n);
        },
        &produced, path_, e.name);
    if (data.left() != 0) Damaged(path_, "compressed data is shorter than its size: " + e.name);
    if (produced != e.size) Damaged(path_, "entry is smaller than it claims: " + e.name);
    if (checkCrc && crcNow != e.crc) throw CrushError(CRUSH_E_CRC, path_ + ": CRC-32 does not match: " + e.name);
    checkDescriptor(e, f);
}

bool ArchiveReader::extractSegment(const ArchiveEntry& e, size_t k, const DataSink& out, uint8_t* dest) {
    const Frame f = readFrame(e);
    const std::vector<Segment>& t = e.segments;
    const bool last = k + 1 == t.size();
    const uint64_t packedEnd = last ? e.packed : t[k + 1].packed;
    const uint64_t plainEnd = SegmentPlainEnd(t, k, e.size);
    Range data(*this, f.dataStart + t[k].packed, packedEnd - t[k].packed);
    if (!InflateSegment(data, packedEnd - t[k].packed, plainEnd - t[k].plain, t[k].crc, last, out, dest) ||
        data.left() != 0)
        return false;
    if (last) checkDescriptor(e, f);
    return true;
}

}  // namespace crush
