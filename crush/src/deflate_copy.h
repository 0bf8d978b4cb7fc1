/* The copies of libdeflate's compressor that the library is built with, each as a table of its
   functions: crush_deflate_baseline, compiled for the target's baseline processor, and on 32-bit
   x86 (CRUSH_DEFLATE_SSE2_COPY) crush_deflate_sse2, the same source compiled with -msse2 under
   names of its own (cmake/libdeflate.cmake). Both give the same bytes; a compressor goes back to
   the copy that made it. C, so that libdeflate's build compiles it beside each copy. */
#ifndef CRUSH_DEFLATE_COPY_H
#define CRUSH_DEFLATE_COPY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct libdeflate_compressor;

struct crush_deflate_copy {
    struct libdeflate_compressor* (*alloc_compressor)(int level);
    size_t (*compress_bound)(struct libdeflate_compressor* c, size_t in_nbytes);
    size_t (*compress_piece)(struct libdeflate_compressor* c, const void* in, size_t in_nbytes, void* out,
                             size_t out_nbytes_avail, int last);
    void (*free_compressor)(struct libdeflate_compressor* c);
};

extern const struct crush_deflate_copy crush_deflate_baseline;
#ifdef CRUSH_DEFLATE_SSE2_COPY
extern const struct crush_deflate_copy crush_deflate_sse2;
#endif

#ifdef __cplusplus
}
#endif

#endif
