#include "codec.h"

#include <climits>
#include <cstring>
#include <new>

namespace crush {

uint32_t Crc32(uint32_t crc, const void* data, size_t n) {
    auto p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (n > 0) {
        uInt step = n > UINT_MAX ? UINT_MAX : uInt(n);
        c = crc32(c, p, step);
        p += step;
        n -= step;
    }
    return uint32_t(c);
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    // The combination shifts crcA by lengthB bytes, a linear step that can be taken in parts;
    // z_off_t may be 32 bits wide (Windows), so longer lengths go in steps of 1 GiB.
    constexpr uint64_t kStep = 1u << 30;
    for (; lengthB > kStep; lengthB -= kStep) crcA = uint32_t(crc32_combine(crcA, 0, z_off_t(kStep)));
    return uint32_t(crc32_combine(crcA, crcB, z_off_t(lengthB)));
}

Inflater::Inflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&z_); }

}  // namespace crush
