// Writes a ZIP archive entry by entry into a VolumeSink. Every entry has a data descriptor
// (general purpose bit 3), so nothing is ever written twice: the writer never seeks, which keeps
// it fit for a sink that moves on to another disk. ZIP64 fields appear where a size, an offset
// or the number of entries needs them.
#ifndef CRUSH_ARCHIVE_WRITER_H
#define CRUSH_ARCHIVE_WRITER_H

#include "archive_entry.h"
#include "restart_points.h"
#include "volume_sink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crush {

class ArchiveWriter {
public:
    explicit ArchiveWriter(VolumeSink& sink) : sink_(sink) {}

    // Starts an entry. `expectedSize` (the file's size when it was opened) decides whether its
    // local header carries ZIP64 sizes; an entry that outgrows 4 GiB without them fails.
    void beginEntry(const std::string& utf8Name, uint32_t dosDateTime, uint16_t method, uint64_t expectedSize);
    void data(const uint8_t* p, size_t n);
    // Ends the entry with its CRC-32 and uncompressed size: writes the data descriptor. Its
    // restart points (none, or at least two segments) go into its central header.
    void endEntry(uint32_t crc, uint64_t size, std::vector<Segment> segments = {});
    // Writes the central directory and the end records, as one block (on a spanned set: on the
    // last disk). `idle` is called now and then.
    void finish(const std::function<void()>& idle);

    // What the writer wrote for each entry, for the check of the archive read back.
    struct Entry : EntryRecord {
        std::string name;
        bool zip64Local = false;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    VolumeSink& sink_;
    std::vector<Entry> entries_;
};

}  // namespace crush

#endif
