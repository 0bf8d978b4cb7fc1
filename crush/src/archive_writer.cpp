#include "archive_writer.h"

#include "codec.h"
#include "error.h"
#include "zip_format.h"

#include "crush32.h"

namespace crush {
namespace {

// Below this a file's local header has 32-bit sizes. The margin covers a file that grows a
// little while it is read and deflate's few bytes of growth on data it cannot shrink.
constexpr uint64_t kZip64LocalThreshold = 0xF0000000u;

constexpr uint16_t kFlags = zip::kFlagDescriptor | zip::kFlagUtf8;
constexpr uint16_t kMadeBy = (zip::kHostMsdos << 8) | zip::kVersionZip64;

// The name again in an Info-ZIP Unicode Path field: unzip builds that ignore the UTF-8 flag
// of an archive from a DOS or Windows host read the name from here. ASCII names need none.
std::string UnicodePathExtra(const std::string& name) {
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii) return std::string();
    zip::Packer x;
    x.u16(zip::kExtraUnicodePath);
    x.u16(uint16_t(5 + name.size()));
    x.u8(1);
    x.u32(Crc32(0, name.data(), name.size()));
    x.bytes(name);
    return x.out;
}

uint16_t Clamp16(uint64_t v) { return v >= zip::kMax16 ? zip::kMax16 : uint16_t(v); }
uint32_t Clamp32(uint64_t v) { return v >= zip::kMax32 ? zip::kMax32 : uint32_t(v); }

}  // namespace

void ArchiveWriter::beginEntry(const std::string& utf8Name, uint32_t dosDateTime, uint16_t method,
                               uint64_t expectedSize) {
    Entry e;
    e.name = utf8Name;
    e.method = method;
    e.dosDateTime = dosDateTime;
    e.zip64Local = expectedSize >= kZip64LocalThreshold;

    zip::Packer h;
    h.u32(zip::kLocalSig);
    h.u16(e.zip64Local ? zip::kVersionZip64 : zip::kVersionDeflate);
    h.u16(kFlags);
    h.u16(method);
    h.u32(dosDateTime);
    h.u32(0);  // CRC-32 and sizes follow in the data descriptor
    h.u32(e.zip64Local ? zip::kMax32 : 0);
    h.u32(e.zip64Local ? zip::kMax32 : 0);
    zip::Packer x;
    if (e.zip64Local) {
        x.u16(zip::kExtraZip64);
        x.u16(16);
        x.u64(0);
        x.u64(0);
    }
    x.bytes(UnicodePathExtra(e.name));
    x.bytes(sink_.localMark(entries_.size(), zip::kMaxExtra - x.out.size()));
    h.u16(uint16_t(e.name.size()));
    h.u16(uint16_t(x.out.size()));
    h.bytes(e.name);
    h.bytes(x.out);
    // A header goes whole onto one disk: its position is known once it is written.
    Position at = sink_.writeRecord(h.out);
    e.offset = at.offset;
    e.disk = at.disk;
    entries_.push_back(e);
}

void ArchiveWriter::data(const uint8_t* p, size_t n) {
    sink_.writeData(p, n);
    entries_.back().packed += n;
}

void ArchiveWriter::endEntry(uint32_t crc, uint64_t size, std::vector<Segment> segments) {
    Entry& e = entries_.back();
    e.crc = crc;
    e.size = size;
    e.segments = std::move(segments);
    if (!e.zip64Local && (size >= zip::kMax32 || e.packed >= zip::kMax32))
        throw CrushError(CRUSH_E_IO, "a file grew past 4 GiB while it was being read: " + e.name);
    sink_.checkEntrySize(entries_.size() - 1, size);
    zip::Packer d;
    d.u32(zip::kDescriptorSig);
    d.u32(crc);
    if (e.zip64Local) {
        d.u64(e.packed);
        d.u64(size);
    } else {
        d.u32(uint32_t(e.packed));
        d.u32(uint32_t(size));
    }
    sink_.writeRecord(d.out);
}

void ArchiveWriter::finish(const std::function<void()>& idle) {
    // The directory and its end records go out as one block, so that on a spanned set all of
    // them are on the last disk; its marks are made for that disk (they list the earlier ones).
    const uint64_t count = entries_.size();
    sink_.writeBlock([&](Position at) {
        std::string central;
        for (size_t n = 0; n < entries_.size(); ++n) {
            Entry& e = entries_[n];
            if ((n + 1) % 1024 == 0) idle();
            // An entry whose local header has ZIP64 sizes keeps them in the central header too, so
            // that every reader agrees on the size of its data descriptor.
            const bool bigSizes = e.zip64Local || e.size >= zip::kMax32 || e.packed >= zip::kMax32;
            const bool bigOffset = e.offset >= zip::kMax32;
            zip::Packer x;
            if (bigSizes || bigOffset) {
                x.u16(zip::kExtraZip64);
                x.u16(uint16_t((bigSizes ? 16 : 0) + (bigOffset ? 8 : 0)));
                if (bigSizes) {
                    x.u64(e.size);
                    x.u64(e.packed);
                }
                if (bigOffset) x.u64(e.offset);
            }
            const std::string unicodePath = UnicodePathExtra(e.name), mark = sink_.centralMark(n);
            // The restart table gives way to the other fields within the extra data's limit.
            const size_t used = x.out.size() + unicodePath.size() + mark.size();
            const size_t room = used < zip::kMaxExtra ? zip::kMaxExtra - used : 0;
            const size_t maxSegments = room > 5 ? (room - 5) / 20 : 0;  // 4 bytes of header, a version, 20 a segment
            // What is written is what the check compares the archive read back with.
            e.segments = MergeSegments(e.segments, e.size, maxSegments);
            x.bytes(EncodeRestartField(e.segments));
            x.bytes(unicodePath);
            x.bytes(mark);
            zip::Packer c;
            c.u32(zip::kCentralSig);
            c.u16(kMadeBy);
            c.u16(bigSizes || bigOffset ? zip::kVersionZip64 : zip::kVersionDeflate);
            c.u16(kFlags);
            c.u16(e.method);
            c.u32(e.dosDateTime);
            c.u32(e.crc);
            c.u32(bigSizes ? zip::kMax32 : uint32_t(e.packed));
            c.u32(bigSizes ? zip::kMax32 : uint32_t(e.size));
            c.u16(uint16_t(e.name.size()));
            c.u16(uint16_t(x.out.size()));
            c.u16(0);  // comment
            c.u16(Clamp16(e.disk));
            c.u16(0);  // internal attributes
            c.u32(zip::kDosArchiveAttribute);
            c.u32(bigOffset ? zip::kMax32 : uint32_t(e.offset));
            c.bytes(e.name);
            c.bytes(x.out);
            central += c.out;
        }
        const uint64_t cdSize = central.size();
        const uint64_t cdOffset = at.offset;
        zip::Packer z;
        z.bytes(central);
        if (count >= zip::kMax16 || cdSize >= zip::kMax32 || cdOffset >= zip::kMax32) {
            const uint64_t end64Offset = cdOffset + cdSize;
            z.u32(zip::kEnd64Sig);
            z.u64(zip::kEnd64Size - 12);
            z.u16(kMadeBy);
            z.u16(zip::kVersionZip64);
            z.u32(at.disk);
            z.u32(at.disk);
            z.u64(count);
            z.u64(count);
            z.u64(cdSize);
            z.u64(cdOffset);
            z.u32(zip::kEnd64LocatorSig);
            z.u32(at.disk);
            z.u64(end64Offset);
            z.u32(at.disk + 1);
        }
        z.u32(zip::kEndSig);
        z.u16(Clamp16(at.disk));
        z.u16(Clamp16(at.disk));
        z.u16(Clamp16(count));
        z.u16(Clamp16(count));
        z.u32(Clamp32(cdSize));
        z.u32(Clamp32(cdOffset));
        z.u16(0);
        return z.out;
    });
}

}  // namespace crush
