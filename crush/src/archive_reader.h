// Reads a ZIP archive: the central directory into a list of entries, and an entry's data,
// inflated and checked. Every size and offset is checked against the file before it is used,
// so a damaged archive ends in a CrushError, never a read outside the archive, a loop or an
// allocation its size does not justify.
#ifndef CRUSH_ARCHIVE_READER_H
#define CRUSH_ARCHIVE_READER_H

#include "io.h"
#include "restart_points.h"
#include "set_mark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crush {

struct ArchiveEntry {
    std::string rawName;  // as stored
    std::string name;     // UTF-8
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t dosDateTime = 0;
    uint32_t crc = 0;
    uint64_t packed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // of the local header
    uint64_t limit = 0;   // where the next entry or the central directory starts
    uint32_t disk = 0;
    bool isFolder = false;
    bool listedOnly = false;  // from a first disk's list: no packed size, CRC-32, disk or offset
    std::vector<Segment> segments;  // its restart points, when its central header lists them
};

// Whether extract can read the entry's data: not encrypted, stored or deflated.
bool IsExtractable(const ArchiveEntry& entry);
// Throws CrushError (CRUSH_E_FORMAT) naming the reason when an entry of these local or central
// header fields is not extractable.
void RequireExtractable(uint16_t flags, uint16_t method, const std::string& name);

// Entry data is read and written in pieces of this size.
constexpr size_t kChunk = 64 * 1024;

// Throws CrushError (CRUSH_E_FORMAT) naming the archive.
[[noreturn]] void Damaged(const std::string& path, const std::string& what);

// An entry's data read in order, from one file or across the disks of a set.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The bytes at hand from here on: at least one, or none (`*avail` = 0) where the source ends.
    virtual const uint8_t* peek(size_t* avail) = 0;
    virtual void consume(size_t n) = 0;
};

using DataSink = std::function<void(const uint8_t*, size_t)>;

// Decodes an entry's data from `in`: `size` stored bytes copied, or a deflate stream inflated
// to its end, reading at most `maxPacked` bytes of it. Every byte goes to `out` in pieces of at
// most kChunk. Returns the bytes read from `in`; the bytes produced are `size` for stored data
// and at most `size` for deflated data, which the caller checks. Throws CRUSH_E_FORMAT, naming
// `path`, when the data is damaged, ends early or yields more than `size`.
uint64_t DecodeEntryData(ByteSource& in, uint16_t method, uint64_t size, uint64_t maxPacked, const DataSink& out,
                         uint64_t* produced, const std::string& path, const std::string& name);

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

// A data descriptor: its signature is optional, its sizes 8 bytes wide with a ZIP64 field.
struct DataDescriptor {
    bool hasSignature = false;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0;
    bool bad = false;  // the bytes end before it does
};
DataDescriptor ParseDataDescriptor(const uint8_t* p, size_t n, bool wide);

// Told of every read from an archive (the bytes about to be read), so that a run raises events
// whatever the archive holds (Reporter::readTick). It may wait, or throw to stop the reading.
using ReadTick = std::function<void(size_t bytes)>;
// Runs a read of the file (Reporter::during), so that a slow medium does not hold up the
// caller's events; empty: the read runs where it is asked for.
using ReadRunner = std::function<void(const std::function<void()>& read)>;

class ArchiveReader {
public:
    // Opens and reads the central directory. Throws CrushError: CRUSH_E_OPEN when the file cannot
    // be opened, CRUSH_E_FORMAT when it is no ZIP archive or a damaged one (a header whose extra
    // fields overrun it included). With `acceptLastDisk` the file may also be the last disk of a
    // spanned set whose central directory is all on it; its entries then name their disks, and
    // only those on the last disk can be extracted here. `tick` is told of every read, and `run`
    // runs each. The central directory is read once, in pieces of up to 1 MiB.
    ArchiveReader(Io& io, const std::string& path, bool acceptLastDisk = false, ReadTick tick = nullptr,
                  ReadRunner run = nullptr);
    // Another handle on the archive `from` read, for extracting its entries on another thread:
    // it opens the file again and reads no directory (its own entries() is empty; extract takes
    // the entries of `from`). `tick` is told of its reads.
    // `readDone` is told when a read told to `tick` has ended. Its reads run where asked for.
    ArchiveReader(Io& io, const ArchiveReader& from, ReadTick tick, ReadTick readDone);
    const std::vector<ArchiveEntry>& entries() const { return entries_; }
    // The number (0 = first) of the disk this file is: 0 for a single volume.
    uint32_t lastDisk() const { return lastDisk_; }
    // The set id of our mark in the central headers of a spanned set (0 when they carry none).
    uint32_t setId() const { return setId_; }
    // The pieces before the last disk, as the set's first central header lists them.
    const std::vector<PieceFingerprint>& pieces() const { return pieces_; }

    // Streams the entry's data to `out` in pieces of at most 64 KiB, and throws CrushError when
    // its local header disagrees with the central directory, its method is not stored or
    // deflate, its data overrun its room, or its size or CRC-32 do not match. Without
    // `checkCrc` the CRC-32 is left to the caller, who sees every byte anyway.
    void extract(const ArchiveEntry& entry, const DataSink& out, bool checkCrc = true);
    // Streams segment `k` of an entry that lists restart points (`entry.segments`) to `out`, as
    // InflateSegment checks it (into `dest` when given, as there); the last segment also checks
    // the data descriptor. False when the
    // segment does not inflate as its table says; the entry is then to be read whole. Throws
    // CrushError as extract does for the headers and the reads.
    bool extractSegment(const ArchiveEntry& entry, size_t k, const DataSink& out, uint8_t* dest = nullptr);

private:
    struct Frame {
        uint64_t dataStart = 0;
        bool descriptor = false;  // a data descriptor follows the data
        bool wide = false;        // with 8-byte sizes
    };
    class Range;
    // The entry's local header, checked against its central header.
    Frame readFrame(const ArchiveEntry& entry);
    void checkDescriptor(const ArchiveEntry& entry, const Frame& frame);
    void readAt(uint64_t offset, void* buf, size_t n);
    void readDirectory();
    std::string path_;
    std::unique_ptr<File> file_;
    uint64_t fileSize_ = 0;
    ReadTick tick_;
    ReadTick readDone_;
    ReadRunner run_;
    bool acceptLastDisk_;
    uint32_t lastDisk_ = 0;
    uint32_t setId_ = 0;
    std::vector<PieceFingerprint> pieces_;
    std::vector<ArchiveEntry> entries_;
    InflateBuffers buffers_;
};

}  // namespace crush

#endif
