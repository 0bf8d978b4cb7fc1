#include "entry_stream.h"

#include "archive_file.h"
#include "codec.h"
#include "entry_frame.h"
#include "error.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace crush {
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

void ExpectEntryCrc(uint32_t got, uint32_t want, const std::string& path, const std::string& name) {
    if (got != want) throw CrushError(CRUSH_E_CRC, path + ": CRC-32 does not match: " + name);
}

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

uint32_t DecodeFramedData(ByteSource& in, const LocalFrame& frame, const ArchiveEntry& e, uint64_t maxPacked,
                          const DataSink& out, const DescriptorRead& readDescriptor, const FrameRules& rules,
                          const std::string& path) {
    uint64_t produced = 0;
    const uint64_t packed = DecodeEntryData(in, frame.method, e.size, maxPacked, out, &produced, path, e.name);
    return EndEntryData(frame, e, packed, produced, readDescriptor, rules, path);
}

uint32_t EndEntryData(const LocalFrame& frame, const ArchiveEntry& e, uint64_t packed, uint64_t produced,
                      const DescriptorRead& readDescriptor, const FrameRules& rules, const std::string& path) {
    if (!e.listedOnly && packed != e.packed) Damaged(path, "compressed data is shorter than its size: " + e.name);
    if (produced != e.size) Damaged(path, "entry is smaller than it claims: " + e.name);
    if (!frame.descriptor) return e.crc;
    uint8_t d[24];
    const size_t n = readDescriptor(d, frame.descriptorSize());
    return CheckDataDescriptor(d, n, frame, e, packed, produced, rules, path);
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

EntryReader::Frame EntryReader::readFrame(const ArchiveEntry& e) {
    uint64_t at = e.offset;
    const FrameRead read = [&](void* buf, size_t n) {
        file_.readAt(at, buf, n);
        at += n;
    };
    Frame f;
    f.local = ReadLocalHeader(read, e, e.limit - e.offset, FrameRules(), file_.path());
    f.dataStart = e.offset + f.local.length;
    return f;
}

DescriptorRead EntryReader::descriptorOf(const ArchiveEntry& e, const Frame& f) {
    return [this, &e, at = f.dataStart + e.packed](uint8_t* buf, size_t n) {
        const size_t avail = size_t(std::min<uint64_t>(e.limit - at, n));
        file_.readAt(at, buf, avail);
        return avail;
    };
}

// A range of the archive read in pieces of up to kChunk.
class EntryReader::Range : public ByteSource {
public:
    Range(ArchiveFile& file, uint64_t at, uint64_t size) : file_(file), at_(at), left_(size) {}
    const uint8_t* peek(size_t* avail) override {
        if (pos_ == buf_.size() && left_ > 0) {
            buf_.resize(size_t(std::min<uint64_t>(left_, kChunk)));
            file_.readAt(at_, buf_.data(), buf_.size());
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
    ArchiveFile& file_;
    uint64_t at_, left_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
};

void EntryReader::extract(const ArchiveEntry& e, const DataSink& out, bool checkCrc) {
    const Frame f = readFrame(e);
    if (e.method == zip::kMethodDeflate && e.size <= kInflateInMemory && e.packed <= PackedBound(e.size)) {
        // Read whole and inflated by libdeflate, which is faster at it than zlib; data it does not
        // take is read again in order below, where zlib tells what is wrong with it.
        Range data(file_, f.dataStart, e.packed);
        uint8_t* packed = Room(buffers_.packed, size_t(e.packed));
        uint8_t* plain = Room(buffers_.plain, size_t(e.size));
        if (ReadAll(data, packed, size_t(e.packed)) && InflateWhole(packed, size_t(e.packed), plain, size_t(e.size))) {
            if (checkCrc) ExpectEntryCrc(Crc32(0, plain, size_t(e.size)), e.crc, file_.path(), e.name);
            for (size_t at = 0; at < e.size; at += kChunk) out(plain + at, std::min(kChunk, size_t(e.size) - at));
            EndEntryData(f.local, e, e.packed, e.size, descriptorOf(e, f), FrameRules(), file_.path());
            return;
        }
    }
    Range data(file_, f.dataStart, e.packed);
    uint32_t crcNow = 0;
    const uint32_t want = DecodeFramedData(
        data, f.local, e, e.packed,
        [&](const uint8_t* p, size_t n) {
            if (checkCrc) crcNow = Crc32(crcNow, p, n);
            out(p, n);
        },
        descriptorOf(e, f), FrameRules(), file_.path());
    if (checkCrc) ExpectEntryCrc(crcNow, want, file_.path(), e.name);
}

bool EntryReader::extractSegment(const ArchiveEntry& e, size_t k, const DataSink& out, uint8_t* dest) {
    const Frame f = readFrame(e);
    const std::vector<Segment>& t = e.segments;
    const bool last = k + 1 == t.size();
    const uint64_t packedEnd = last ? e.packed : t[k + 1].packed;
    const uint64_t plainEnd = SegmentPlainEnd(t, k, e.size);
    Range data(file_, f.dataStart + t[k].packed, packedEnd - t[k].packed);
    if (!InflateSegment(data, packedEnd - t[k].packed, plainEnd - t[k].plain, t[k].crc, last, out, dest, &buffers_) ||
        data.left() != 0)
        return false;
    if (last) EndEntryData(f.local, e, e.packed, e.size, descriptorOf(e, f), FrameRules(), file_.path());
    return true;
}

}  // namespace crush
