// An entry as an archive's directory (or a first disk's list) gives it, and whether the library
// can read its data.
#ifndef CRUSH_ARCHIVE_ENTRY_H
#define CRUSH_ARCHIVE_ENTRY_H

#include "restart_points.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crush {

// What a central header records of an entry's data: its method, time, CRC-32, sizes, where its
// local header lies, and its restart points. The writer keeps it for every entry it writes, and
// the check of a backup compares it with what the directory read back says.
struct EntryRecord {
    uint16_t method = 0;
    uint32_t dosDateTime = 0;
    uint32_t crc = 0;
    uint64_t packed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // of the local header
    uint32_t disk = 0;
    std::vector<Segment> segments;  // its restart points, when its central header lists them

    bool operator==(const EntryRecord& o) const {
        return method == o.method && dosDateTime == o.dosDateTime && crc == o.crc && packed == o.packed &&
               size == o.size && offset == o.offset && disk == o.disk && segments == o.segments;
    }
    bool operator!=(const EntryRecord& o) const { return !(*this == o); }
};

struct ArchiveEntry : EntryRecord {
    std::string rawName;  // as stored
    std::string name;     // UTF-8
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint64_t limit = 0;   // where the next entry or the central directory starts
    bool isFolder = false;
    bool listedOnly = false;  // from a first disk's list: no packed size, CRC-32, disk or offset
};

// Whether extract can read the entry's data: not encrypted, stored or deflated.
bool IsExtractable(const ArchiveEntry& entry);
// Throws CrushError (CRUSH_E_FORMAT) naming the reason when an entry of these local or central
// header fields is not extractable.
void RequireExtractable(uint16_t flags, uint16_t method, const std::string& name);

}  // namespace crush

#endif
