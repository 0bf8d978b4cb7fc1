#include "codec.h"

#include "deflate_copy.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

namespace crush {

uint32_t Crc32(uint32_t crc, const void* data, size_t n) {
    // libdeflate's CRC-32, which uses the carry-less multiply where the processor has it (chosen
    // at run time). Like zlib's, it takes no data (null) to ask for the initial value: no bytes
    // leave `crc` as it is.
    return n == 0 ? crc : libdeflate_crc32(crc, data, n);
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    // The combination shifts crcA by lengthB bytes, a linear step that can be taken in parts;
    // z_off_t may be 32 bits wide (Windows), so longer lengths go in steps of 1 GiB.
    constexpr uint64_t kStep = 1u << 30;
    for (; lengthB > kStep; lengthB -= kStep) crcA = uint32_t(crc32_combine(crcA, 0, z_off_t(kStep)));
    return uint32_t(crc32_combine(crcA, crcB, z_off_t(lengthB)));
}

namespace {

bool ProcessorHasSse2() {
#ifdef CRUSH_DEFLATE_SSE2_COPY
    // The processor's own answer (CPUID), as libdeflate asks it for its CRC-32.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

const crush_deflate_copy& CopyOf(Compressor which) {
#ifdef CRUSH_DEFLATE_SSE2_COPY
    if (which == Compressor::Sse2) return crush_deflate_sse2;
#endif
    (void)which;
    return crush_deflate_baseline;
}

}  // namespace

std::vector<Compressor> RunnableCompressors() {
    static const bool sse2 = ProcessorHasSse2();
    std::vector<Compressor> list{Compressor::Baseline};
    if (sse2) list.push_back(Compressor::Sse2);
    return list;
}

Compressor FastestCompressor() { return RunnableCompressors().back(); }

PieceDeflater::PieceDeflater(int level, Compressor which)
    : copy_(CopyOf(which)), c_(copy_.alloc_compressor(level)) {
    if (!c_) throw std::bad_alloc();
}

PieceDeflater::~PieceDeflater() { copy_.free_compressor(c_); }

void PieceDeflater::compress(const uint8_t* in, size_t n, bool last, Buffer& out) {
    const size_t at = out.size();
    // The bound holds for any data; the piece's empty block needs 5 bytes more, the byte before
    // it one.
    out.resize(at + copy_.compress_bound(c_, n) + 8);
    const size_t used = copy_.compress_piece(c_, in, n, out.data() + at, out.size() - at, last);
    if (used == 0) throw std::bad_alloc();  // cannot be within the bound: taken as out of memory
    out.resize(at + used);
}

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

Decompressor NewDecompressor() {
    Decompressor d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    return d;
}

// libdeflate works out where a buffer ends from where it starts, even an empty one: an empty
// vector's data() (an entry of no bytes) may be null, and null plus nothing is undefined. Such a
// buffer is pointed at `none` instead; with no bytes to it, nothing is read or written there.
void NoNullBuffers(const uint8_t** in, uint8_t** out, uint8_t* none) {
    if (!*in) *in = none;
    if (!*out) *out = none;
}

}  // namespace

bool InflatePiece(const uint8_t* in, size_t n, uint8_t* out, size_t size, bool last) {
    const Decompressor d = NewDecompressor();
    uint8_t none = 0;
    NoNullBuffers(&in, &out, &none);
    size_t used = 0, produced = 0;
    int final = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress_piece(d.get(), in, n, out, size, &used, &produced, &final);
    return rc == LIBDEFLATE_SUCCESS && produced == size && used == n && (final != 0) == last;
}

bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size) {
    const Decompressor d = NewDecompressor();
    uint8_t none = 0;
    NoNullBuffers(&in, &out, &none);
    size_t used = 0, produced = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(d.get(), in, n, out, size, &used, &produced);
    return rc == LIBDEFLATE_SUCCESS && produced == size && used == n;
}

Inflater::Inflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&z_); }

}  // namespace crush
