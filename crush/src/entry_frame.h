// An entry's framing: the local header before its data and the data descriptor after it, each
// checked against what the central directory says of the entry (or, for a set read from its
// first disk, what that disk's list says). One check serves a single volume, read at the
// directory's offsets, and a spanned set, read as one stream across its disks; what a set
// requires beyond it are options of the check (FrameRules).
#ifndef CRUSH_ENTRY_FRAME_H
#define CRUSH_ENTRY_FRAME_H

#include "archive_entry.h"
#include "disk_set.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace crush {

// What a spanned set requires of an entry's framing beyond what every archive must show.
struct FrameRules {
    // The header carries the set's mark (set_mark.h) naming it entry `index` of set `setId`, and
    // the entry has a data descriptor, with its signature.
    bool setMember = false;
    uint32_t setId = 0;
    uint32_t index = 0;
    // A set read as a stream: where the header was found, which must be where the directory
    // puts the entry.
    bool found = false;
    Position foundAt;
};

// An entry's local header, read and checked.
struct LocalFrame {
    uint64_t length = 0;      // of the header: the data starts this far from the entry's offset
    uint16_t method = 0;
    bool descriptor = false;  // a data descriptor follows the data
    bool wide = false;        // its sizes are 8 bytes wide (the header has a ZIP64 field)
    size_t descriptorSize() const { return wide ? 24 : 16; }
};

// Reads the next `n` bytes of the entry's framing, or throws.
using FrameRead = std::function<void(void* buf, size_t n)>;

// Reads the local header of `entry` through `read`, from its first byte, and checks it against
// the entry: a method the library reads and no encryption (in both headers), the name, the
// method and the data descriptor flag of the central header, the sizes and CRC-32 of a header
// without a descriptor, and the rules of a set. `room` is what the entry owns from its offset:
// the header, its data of the packed size and its descriptor must fit it. Throws CrushError
// (CRUSH_E_FORMAT) naming `path`.
LocalFrame ReadLocalHeader(const FrameRead& read, const ArchiveEntry& entry, uint64_t room, const FrameRules& rules,
                           const std::string& path);

// Checks the data descriptor read after an entry's data (`n` bytes at `p`, fewer than
// frame.descriptorSize() where the entry's room ends), from which `packed` bytes were read and
// `produced` bytes decoded, against them and against the entry. Returns the CRC-32 it gives,
// which the data must match. Throws CrushError (CRUSH_E_FORMAT) naming `path`.
uint32_t CheckDataDescriptor(const uint8_t* p, size_t n, const LocalFrame& frame, const ArchiveEntry& entry,
                             uint64_t packed, uint64_t produced, const FrameRules& rules, const std::string& path);

}  // namespace crush

#endif
