// zlib behind small owners: raw deflate and inflate streams and CRC-32 over any length.
#ifndef CRUSH_CODEC_H
#define CRUSH_CODEC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crush {

constexpr int kDefaultLevel = 6;

uint32_t Crc32(uint32_t crc, const void* data, size_t n);
// The CRC-32 of A followed by B, from the CRC-32 of each and the length of B.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// A raw deflate stream (no zlib header), as ZIP stores it.
class Deflater {
public:
    explicit Deflater(int level = kDefaultLevel);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void reset();
    // Compresses n bytes into `out` (replacing its contents); `finish` ends the stream.
    // The output for one call is bounded by deflateBound of the input plus the stream's end.
    void compress(const uint8_t* in, size_t n, bool finish, std::vector<uint8_t>& out);

private:
    z_stream z_;
};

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
