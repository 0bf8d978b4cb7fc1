// An entry's framing: the local header before its data and the data descriptor after it.
#ifndef CRUSH_ENTRY_FRAME_H
#define CRUSH_ENTRY_FRAME_H

#include <cstddef>
#include <cstdint>

namespace crush {

// A data descriptor: its signature is optional, its sizes 8 bytes wide with a ZIP64 field.
struct DataDescriptor {
    bool hasSignature = false;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0;
    bool bad = false;  // the bytes end before it does
};
DataDescriptor ParseDataDescriptor(const uint8_t* p, size_t n, bool wide);

}  // namespace crush

#endif
