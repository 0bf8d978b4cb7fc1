// An entry as an archive's directory (or a first disk's list) gives it, and whether the library
// can read its data.
#ifndef CRUSH_ARCHIVE_ENTRY_H
#define CRUSH_ARCHIVE_ENTRY_H

#include "restart_points.h"

#include <cstdint>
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

}  // namespace crush

#endif
