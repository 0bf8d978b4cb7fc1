// Reads a ZIP archive: the central directory into a list of entries, and an entry's data,
// inflated and checked. Every size and offset is checked against the file before it is used,
// so a damaged archive ends in a CrushError, never a read outside the archive, a loop or an
// allocation its size does not justify.
#ifndef CRUSH_ARCHIVE_READER_H
#define CRUSH_ARCHIVE_READER_H

#include "archive_entry.h"
#include "entry_stream.h"
#include "io.h"
#include "set_mark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crush {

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
};

}  // namespace crush

#endif
