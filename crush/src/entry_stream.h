// An entry's data as a stream, in one place: the bytes it is read from (ByteSource), their
// decoding whole or segment by segment, the one rule that chooses between the two
// (ReadBySegments), and the reader of a single volume's entries (EntryReader), which frames the
// data with the entry's local header and data descriptor (entry_frame.h).
#ifndef CRUSH_ENTRY_STREAM_H
#define CRUSH_ENTRY_STREAM_H

#include "archive_entry.h"
#include "entry_frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crush {

// Entry data is read and written in pieces of this size.
constexpr size_t kChunk = 64 * 1024;

// An entry's data read in order, from one file or across the disks of a set.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The bytes at hand from here on: at least one, or none (`*avail` = 0) where the source ends.
    virtual const uint8_t* peek(size_t* avail) = 0;
    virtual void consume(size_t n) = 0;
};

using DataSink = std::function<void(const uint8_t*, size_t)>;

// The one check of an entry's data as a whole: the CRC-32 `got` of the bytes it decoded to must
// be `want` (the central directory's, or the data descriptor's); else CrushError (CRUSH_E_CRC)
// naming the archive `path` and the entry `name`.
void ExpectEntryCrc(uint32_t got, uint32_t want, const std::string& path, const std::string& name);

// Decodes an entry's data from `in`: `size` stored bytes copied, or a deflate stream inflated
// to its end, reading at most `maxPacked` bytes of it. Every byte goes to `out` in pieces of at
// most kChunk. Returns the bytes read from `in`; the bytes produced are `size` for stored data
// and at most `size` for deflated data, which the caller checks. Throws CRUSH_E_FORMAT, naming
// `path`, when the data is damaged, ends early or yields more than `size`.
uint64_t DecodeEntryData(ByteSource& in, uint16_t method, uint64_t size, uint64_t maxPacked, const DataSink& out,
                         uint64_t* produced, const std::string& path, const std::string& name);

// Reads up to `n` bytes that follow an entry's data into `buf`; gives how many it read (fewer
// where the entry's room ends).
using DescriptorRead = std::function<size_t(uint8_t* buf, size_t n)>;

// The one sequence in which every reader takes an entry's parts, after its local header (`frame`,
// from ReadLocalHeader): its data, then its data descriptor. Decodes the data from `in` to `out`
// (DecodeEntryData, reading at most `maxPacked` bytes of it), then checks it as EndEntryData does.
// Returns the CRC-32 the data must match: the descriptor's, else the directory's.
uint32_t DecodeFramedData(ByteSource& in, const LocalFrame& frame, const ArchiveEntry& entry, uint64_t maxPacked,
                          const DataSink& out, const DescriptorRead& readDescriptor, const FrameRules& rules,
                          const std::string& path);
// After an entry's data was read (`packed` bytes, decoded to `produced`), by DecodeFramedData or
// otherwise: checks that it took the packed size the directory gives (where it gives one) and
// yielded the entry's size, then reads the data descriptor, when the frame has one, through
// `readDescriptor` and checks it (CheckDataDescriptor). Returns as DecodeFramedData does; throws
// CrushError (CRUSH_E_FORMAT) naming `path`.
uint32_t EndEntryData(const LocalFrame& frame, const ArchiveEntry& entry, uint64_t packed, uint64_t produced,
                      const DescriptorRead& readDescriptor, const FrameRules& rules, const std::string& path);

// Memory a reader keeps from one segment or entry inflated in memory to the next: a fresh buffer
// of a few MiB would be new memory from the system every time on some platforms.
struct InflateBuffers {
    std::vector<uint8_t> packed, plain;
};

// A segment, or a whole entry, of at most this many plain bytes is inflated in memory with
// libdeflate (InflatePiece, InflateWhole); a larger one is inflated in pieces with zlib. Segments
// of an entry under 4 GiB are within it: its table lists at most 1024.
constexpr uint64_t kInflateInMemory = 4u << 20;
// A deflate stream of `plain` bytes made by a deflater that stores what does not shrink is at
// most this long: packed data beyond it is no honest segment.
inline uint64_t PackedBound(uint64_t plain) { return plain + plain / 1024 + 64; }

// Inflates one segment of an entry with restart points (restart_points.h): `in` gives its
// `packedSize` bytes, the last segment's (`last`) to the end of the stream. True only when it inflates to
// exactly `plainSize` bytes of CRC-32 `crc`, refers to nothing before its start and ends where the
// next segment starts, at a block boundary on a byte boundary: then its bytes are the ones an
// inflater of the whole stream gives there. False on any doubt; nothing is thrown for the data.
// With `dest` (room for plainSize + 1 bytes) the bytes are inflated there, and `out` is shown
// them where they are; without, `out` gets them from a buffer of the reader's (`buffers`, or one
// of its own). A segment of at most `inMemory` plain bytes is read whole and inflated by
// InflatePiece, and `out` sees its bytes only once they passed every check; a larger one is
// inflated by zlib as it is read, and `out` sees bytes before the end is checked.
bool InflateSegment(ByteSource& in, uint64_t packedSize, uint64_t plainSize, uint32_t crc, bool last,
                    const DataSink& out, uint8_t* dest = nullptr, InflateBuffers* buffers = nullptr,
                    uint64_t inMemory = kInflateInMemory);

// Whether an entry's restart points are worth inflating segment by segment: it is deflated, lists
// two segments or more of at most `maxSegment` plain bytes each, and the CRC-32s of its segments
// join to the entry's. (Each segment is checked again as it is inflated.)
bool SegmentsUsable(const ArchiveEntry& entry, uint64_t maxSegment);

// The one rule for reading an entry whole or segment by segment: by segments, each on whichever
// of several `workers` takes it, only when there are several and its restart points are usable
// with segments of at most `maxSegment` plain bytes; else whole, by one reader.
inline bool ReadBySegments(const ArchiveEntry& entry, unsigned workers, uint64_t maxSegment) {
    return workers > 1 && SegmentsUsable(entry, maxSegment);
}

class ArchiveFile;

// Reads the entries of a single-volume archive, or those on a set's last disk, from their file at
// the offsets its directory gives: each entry's local header and data descriptor checked against
// the directory, its data decoded.
class EntryReader {
public:
    explicit EntryReader(ArchiveFile& file) : file_(file) {}

    // Streams the entry's data to `out` in pieces of at most 64 KiB, and throws CrushError when
    // its local header disagrees with the central directory, its method is not stored or
    // deflate, its data overrun its room, or its size or CRC-32 do not match. Without
    // `checkCrc` the CRC-32 is left to the caller, who sees every byte anyway.
    void extract(const ArchiveEntry& entry, const DataSink& out, bool checkCrc = true);
    // Streams segment `k` of an entry that lists restart points (`entry.segments`) to `out`, as
    // InflateSegment checks it (into `dest` when given, as there); the last segment also checks
    // the data descriptor. False when the segment does not inflate as its table says; the entry
    // is then to be read whole. Throws CrushError as extract does for the headers and the reads.
    bool extractSegment(const ArchiveEntry& entry, size_t k, const DataSink& out, uint8_t* dest = nullptr);

private:
    struct Frame {
        uint64_t dataStart = 0;
        LocalFrame local;
    };
    class Range;
    // The entry's local header, checked against its central header.
    Frame readFrame(const ArchiveEntry& entry);
    // Reads what follows the entry's data, within its room.
    DescriptorRead descriptorOf(const ArchiveEntry& entry, const Frame& frame);
    ArchiveFile& file_;
    InflateBuffers buffers_;
};

}  // namespace crush

#endif
