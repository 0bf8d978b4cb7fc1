#include "archive_reader.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "set_mark.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>
#include <cstring>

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

[[noreturn]] void Damaged(const std::string& path, const std::string& what) {
    throw CrushError(CRUSH_E_FORMAT, path + ": " + what);
}

namespace {

// Why an entry of these flags and method cannot be read (the start of the message), or null.
const char* WhyNotExtractable(uint16_t flags, uint16_t method) {
    if (flags & zip::kFlagEncrypted) return "entry is encrypted: ";
    if (method != zip::kMethodStored && method != zip::kMethodDeflate) return "entry uses an unknown compression method: ";
    return nullptr;
}

}  // namespace

bool IsExtractable(const ArchiveEntry& e) { return !WhyNotExtractable(e.flags, e.method); }

void RequireExtractable(uint16_t flags, uint16_t method, const std::string& name) {
    if (const char* why = WhyNotExtractable(flags, method)) throw CrushError(CRUSH_E_FORMAT, why + name);
}

namespace {

// A segment is inflated in pieces of up to this much output.
constexpr size_t kSegmentPiece = 256 * 1024;

// Inflates from the bytes at hand in `in`, at most kChunk of them, into `room` bytes at `out`, and
// consumes what inflate took. Returns inflate's result; `given` and `used` are the bytes offered
// and taken.
int InflateStep(ByteSource& in, z_stream& z, uint8_t* out, size_t room, int flush, size_t* given, size_t* used) {
    size_t avail;
    const uint8_t* p = in.peek(&avail);
    *given = std::min<size_t>(avail, kChunk);
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(*given);
    z.next_out = out;
    z.avail_out = uInt(room);
    const int rc = inflate(&z, flush);
    *used = *given - z.avail_in;
    in.consume(*used);
    return rc;
}

}  // namespace

uint64_t DecodeEntryData(ByteSource& in, uint16_t method, uint64_t size, uint64_t maxPacked, const DataSink& out,
                         uint64_t* produced, const std::string& path, const std::string& name) {
    uint64_t packed = 0;
    *produced = 0;
    if (method == zip::kMethodStored) {
        for (uint64_t left = size; left > 0;) {
            size_t avail;
            const uint8_t* p = in.peek(&avail);
            if (avail == 0) Damaged(path, "the file ends early");
            const size_t k = size_t(std::min<uint64_t>({left, avail, kChunk}));
            out(p, k);
            in.consume(k);
            left -= k;
            packed += k;
            *produced += k;
        }
        return packed;
    }
    std::vector<uint8_t> outBuf(kChunk);
    Inflater inflater;
    z_stream& z = inflater.stream();
    for (;;) {
        size_t given, used;
        const int rc = InflateStep(in, z, outBuf.data(), outBuf.size(), Z_NO_FLUSH, &given, &used);
        const size_t n = outBuf.size() - z.avail_out;
        packed += used;
        if (rc == Z_BUF_ERROR && given == 0) Damaged(path, "compressed data ends early: " + name);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Damaged(path, "compressed data is damaged: " + name);
        // More than the entry claims is refused before it is written: no bomb gets far.
        if (n > size - *produced) Damaged(path, "entry is larger than it claims: " + name);
        *produced += n;
        if (n) out(outBuf.data(), n);
        if (rc == Z_STREAM_END) return packed;
        if ((used == 0 && n == 0) || packed > maxPacked) Damaged(path, "compressed data is damaged: " + name);
    }
}

namespace {

// Reads `n` bytes of `in` into `buf`: false when it ends before.
bool ReadAll(ByteSource& in, uint8_t* buf, size_t n) {
    for (size_t have = 0; have < n;) {
        size_t avail;
        const uint8_t* p = in.peek(&avail);
        if (avail == 0) return false;
        const size_t k = std::min(avail, n - have);
        std::memcpy(buf + have, p, k);
        in.consume(k);
        have += k;
    }
    return true;
}

// `buf` with room for at least n bytes; it keeps what it has grown to.
uint8_t* Room(std::vector<uint8_t>& buf, size_t n) {
    if (buf.size() < n) buf.resize(n);
    return buf.data();
}

}  // namespace

bool InflateSegment(ByteSource& in, uint64_t packedSize, uint64_t plainSize, uint32_t crc, bool last,
                    const DataSink& out, uint8_t* dest, InflateBuffers* buffers, uint64_t inMemory) {
    if (plainSize <= inMemory && packedSize <= PackedBound(plainSize)) {
        // Read whole, inflated alone by libdeflate, and checked before `out` sees a byte.
        InflateBuffers own;
        InflateBuffers& b = buffers ? *buffers : own;
        uint8_t* packed = Room(b.packed, size_t(packedSize));
        uint8_t* plain = dest ? dest : Room(b.plain, size_t(plainSize));
        if (!ReadAll(in, packed, size_t(packedSize)) ||
            !InflatePiece(packed, size_t(packedSize), plain, size_t(plainSize), last) ||
            Crc32(0, plain, size_t(plainSize)) != crc)
            return false;
        for (size_t at = 0; at < plainSize; at += kSegmentPiece)
            out(plain + at, std::min(kSegmentPiece, size_t(plainSize) - at));
        return true;
    }
    // Output in large pieces: inflate keeps a copy of the last 32 KiB it gave at every call.
    std::vector<uint8_t> outBuf(dest ? 0 : kSegmentPiece);
    size_t pending = 0;  // bytes in `outBuf` not yet given to `out`: it gets full pieces
    Inflater inflater;
    z_stream& z = inflater.stream();
    uint64_t produced = 0, taken = 0;
    uint32_t crcNow = 0;
    for (;;) {
        // The last of the segment's bytes block by block: between two calls the stream may stand
        // at a block boundary, where a segment that is not the last must end. Into `dest` the
        // room is the rest of the segment and one byte more: a segment that would yield more
        // shows so without a byte written past the room.
        uint8_t* at = dest ? dest + produced : outBuf.data() + pending;
        const size_t room =
            dest ? size_t(std::min<uint64_t>(plainSize - produced + 1, kSegmentPiece)) : outBuf.size() - pending;
        size_t given, used, avail;
        in.peek(&avail);
        const int flush = taken + std::min<size_t>(avail, kChunk) >= packedSize ? Z_BLOCK : Z_NO_FLUSH;
        const int rc = InflateStep(in, z, at, room, flush, &given, &used);
        taken += used;
        const size_t n = room - z.avail_out;
        // A reference before the segment's start fails here ("invalid distance too far back").
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && given == 0)) return false;
        if (n > plainSize - produced) return false;
        produced += n;
        crcNow = Crc32(crcNow, at, n);
        if (dest) {
            if (n) out(at, n);
        } else if ((pending += n) == outBuf.size()) {
            out(outBuf.data(), pending);
            pending = 0;
        }
        if (rc == Z_STREAM_END) {
            if (!last) return false;  // a reader of the whole stream would stop here
            break;
        }
        // Out of input, not of room for output: the segment's bytes are all inflated.
        if (z.avail_in == 0 && z.avail_out != 0 && (in.peek(&avail), avail == 0)) {
            // It must stand at a block boundary with no bit left over, so that the next segment
            // starts where a reader of the whole stream would be.
            if ((z.data_type & 128) == 0) return false;
            // The last segment stands after its final block: one more call ends the stream.
            if (last) {
                if ((z.data_type & 64) == 0 || inflate(&z, Z_BLOCK) != Z_STREAM_END) return false;
            } else if ((z.data_type & (64 | 7)) != 0) {  // not after a final block, no bit left
                return false;
            }
            break;
        }
        if (used == 0 && n == 0) return false;
    }
    if (pending) out(outBuf.data(), pending);
    return produced == plainSize && crcNow == crc;
}

bool SegmentsUsable(const ArchiveEntry& e, uint64_t maxSegment) {
    const std::vector<Segment>& t = e.segments;
    if (e.method != zip::kMethodDeflate || t.size() < 2) return false;
    uint32_t crc = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        const uint64_t plain = SegmentPlainEnd(t, k, e.size) - t[k].plain;
        if (plain > maxSegment) return false;
        crc = Crc32Combine(crc, t[k].crc, plain);
    }
    return crc == e.crc;
}

DataDescriptor ParseDataDescriptor(const uint8_t* p, size_t n, bool wide) {
    zip::Unpacker u(p, n);
    DataDescriptor d;
    const uint32_t first = u.u32();
    d.hasSignature = first == zip::kDescriptorSig;
    d.crc = d.hasSignature ? u.u32() : first;
    d.packed = wide ? u.u64() : u.u32();
    d.size = wide ? u.u64() : u.u32();
    d.bad = u.bad;
    return d;
}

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
    if (e.method == zip::kMethodDeflate && e.size <= kInflateInMemory && e.packed <= PackedBound(e.size)) {
        // Read whole and inflated by libdeflate, about twice as fast as zlib; data it does not
        // take is read again in order below, where zlib tells what is wrong with it.
        Range data(*this, f.dataStart, e.packed);
        uint8_t* packed = Room(buffers_.packed, size_t(e.packed));
        uint8_t* plain = Room(buffers_.plain, size_t(e.size));
        if (ReadAll(data, packed, size_t(e.packed)) && InflateWhole(packed, size_t(e.packed), plain, size_t(e.size))) {
            if (checkCrc && Crc32(0, plain, size_t(e.size)) != e.crc)
                throw CrushError(CRUSH_E_CRC, path_ + ": CRC-32 does not match: " + e.name);
            for (size_t at = 0; at < e.size; at += kChunk) out(plain + at, std::min(kChunk, size_t(e.size) - at));
            checkDescriptor(e, f);
            return;
        }
    }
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
    if (!InflateSegment(data, packedEnd - t[k].packed, plainEnd - t[k].plain, t[k].crc, last, out, dest, &buffers_) ||
        data.left() != 0)
        return false;
    if (last) checkDescriptor(e, f);
    return true;
}

}  // namespace crush
