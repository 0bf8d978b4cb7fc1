// zlib behind small owners: a raw inflate stream and CRC-32 over any length.
#ifndef CRUSH_CODEC_H
#define CRUSH_CODEC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace crush {

constexpr int kDefaultLevel = 6;

uint32_t Crc32(uint32_t crc, const void* data, size_t n);
// The CRC-32 of A followed by B, from the CRC-32 of each and the length of B.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// A raw inflate stream.
class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return z_; }

private:
    z_stream z_;
};

}  // namespace crush

#endif
