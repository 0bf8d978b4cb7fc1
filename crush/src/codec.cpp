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

Deflater::Deflater(int level) {
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
}

Deflater::~Deflater() { deflateEnd(&z_); }

void Deflater::reset() { deflateReset(&z_); }

void Deflater::compress(const uint8_t* in, size_t n, bool finish, std::vector<uint8_t>& out) {
    out.resize(deflateBound(&z_, uLong(n)) + 64);
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = uInt(n);
    size_t used = 0;
    for (;;) {
        z_.next_out = out.data() + used;
        z_.avail_out = uInt(out.size() - used);
        int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
        used = out.size() - z_.avail_out;
        if (rc == Z_STREAM_END || (!finish && z_.avail_in == 0 && z_.avail_out > 0)) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::bad_alloc();
        out.resize(out.size() * 2);
    }
    out.resize(used);
}

Inflater::Inflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&z_); }

}  // namespace crush
