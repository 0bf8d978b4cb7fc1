// The codecs behind small owners: libdeflate deflates the backup's blocks and inflates whatever
// is read with its sizes known (a segment, a small entry), zlib inflates streams read in order;
// CRC-32 over any length.
#ifndef CRUSH_CODEC_H
#define CRUSH_CODEC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace crush {

// libdeflate's level for the backup. The benchmark's corpus (321 MB), cut into 1 MiB blocks each
// deflated alone, against `zip -6` (94,228,648 bytes), with the CPU time of the backup:
//   level 3: 94,670,509 (+0.47%), level 4: 93,892,618 (-0.36%), 4.3 s,
//   level 5: 91,892,409 (-2.5%), level 6: 90,997,787 (-3.4%), 8.5 s.
// Level 4 is the fastest within 0.3% of `zip -6`; level 3 and below are larger.
constexpr int kDefaultLevel = 4;

uint32_t Crc32(uint32_t crc, const void* data, size_t n);
// The CRC-32 of A followed by B, from the CRC-32 of each and the length of B.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// Deflates pieces of data, each alone (no dictionary, nothing before it to refer to), into pieces
// of one raw deflate stream that simply follow one another: a piece that is not the stream's last
// has no block marked final and ends on a byte boundary, after an empty stored block.
//
// libdeflate has no flush, and ends what it writes with a final block. Its source is built with a
// small patch (cmake/libdeflate-pieces.patch) that writes those blocks with BFINAL 0 and adds the
// empty stored block. The alternative, finding the final block's header afterwards by walking
// the piece's blocks with zlib's inflate and Z_BLOCK, costs an inflate of every block: on the
// corpus's largest file, 21% of the time of deflating it at level 4 (25% at level 6). The patch
// costs nothing but the empty block, 5 or 6 bytes per MiB.
class PieceDeflater {
public:
    explicit PieceDeflater(int level = kDefaultLevel);
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    // Appends the piece of `n` bytes at `in` to `out`; `last` ends the stream with it.
    void compress(const uint8_t* in, size_t n, bool last, std::vector<uint8_t>& out);

private:
    libdeflate_compressor* c_;
};

// Inflates `in` (`n` bytes), a piece of one raw deflate stream, on its own into `out`, which
// has room for exactly `size` bytes. True only when all of these hold, as libdeflate checks them:
//   - it yields exactly `size` bytes, and no match refers to before its own start;
//   - `last`: it ends with the stream's final block, in its last byte;
//   - not `last`: it ends exactly at its last bit, at the end of a block that is not final
//     (so on a byte boundary, having used exactly its bytes).
// Then its bytes are the ones an inflater of the whole stream gives there, whatever follows.
// (The patched decompressor counts the bits it consumed at every end of a block; a piece that
// ends anywhere else reads on into zeros and fails, as a truncated stream does.)
bool InflatePiece(const uint8_t* in, size_t n, uint8_t* out, size_t size, bool last);

// Inflates `in` (`n` bytes), one whole raw deflate stream, into `out`, which has room for
// exactly `size` bytes: true when it yields exactly that and ends in its last byte.
bool InflateWhole(const uint8_t* in, size_t n, uint8_t* out, size_t size);

// A raw inflate stream (zlib), for data read in order.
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
