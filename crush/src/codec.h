// The codecs behind small owners: libdeflate deflates the backup's blocks and inflates whatever
// is read with its sizes known (a segment, a small entry), zlib inflates streams read in order;
// CRC-32 over any length.
#ifndef CRUSH_CODEC_H
#define CRUSH_CODEC_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

struct libdeflate_compressor;
struct crush_deflate_copy;

namespace crush {

// libdeflate's level for the backup, chosen on the benchmark's two corpora of database files
// (bench/make_corpus.cpp): records all in text with their indexes packed in key order, and
// records with binary numbers and dates with indexes grown by splits and a file of blobs. The
// rule: the lowest level at which the backup's archive, its 1 MiB blocks each deflated alone, is
// no larger than `zip -6` makes plus 0.3%, on each kind of file of both corpora (records, index
// pages, blobs), the 0.3% being the margin for data not seen: a user's files are mostly of one
// kind. Where a faster level meets the rule on the whole of a corpus but not on one of its kinds,
// size wins. bench/RESULTS.md has the sizes of the levels around it, kind by kind.
constexpr int kDefaultLevel = 6;

// An allocator whose vectors leave new elements uninitialised on resize, for buffers written
// into at once (a block read from a file, what a compressor writes): zeros there would only be
// overwritten, a megabyte of writing for nothing on every block of a backup.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Buffer = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// The copies of libdeflate's compressor: built for the target's baseline processor (i686 in the
// 32-bit builds, which then run on processors without SSE2) and, in 32-bit x86 builds, built once
// more with SSE2, which its match finder uses to clear and shift its tables, and the compiler
// wherever it can. They give the same bytes.
enum class Compressor { Baseline, Sse2 };
// The copies this build carries that this processor runs, Baseline first.
std::vector<Compressor> RunnableCompressors();
// The fastest of them: the SSE2 copy where there is one and the processor has SSE2.
Compressor FastestCompressor();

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
// the piece's blocks with zlib's inflate and Z_BLOCK, costs an inflate of every block (its share
// of the time of deflating is in bench/RESULTS.md). The patch costs nothing but the empty block,
// 5 or 6 bytes per MiB.
//
// The compressor is one of the copies of libdeflate's the library carries (deflate_copy.h); each
// compressor goes back to the copy that made it.
class PieceDeflater {
public:
    explicit PieceDeflater(int level = kDefaultLevel, Compressor which = FastestCompressor());
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    // Appends the piece of `n` bytes at `in` to `out`; `last` ends the stream with it.
    void compress(const uint8_t* in, size_t n, bool last, Buffer& out);

private:
    const crush_deflate_copy& copy_;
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
