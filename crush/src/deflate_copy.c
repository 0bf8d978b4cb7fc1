/* The table of one copy of the compressor (deflate_copy.h): compiled with each copy, whose names
   the build's macros give to libdeflate's, and CRUSH_DEFLATE_COPY to the table. */
#include <libdeflate.h>

#include "deflate_copy.h"

const struct crush_deflate_copy CRUSH_DEFLATE_COPY = {
    libdeflate_alloc_compressor,
    libdeflate_deflate_compress_bound,
    libdeflate_deflate_compress_piece,
    libdeflate_free_compressor,
};
