/*
 * Reads a bounded stretch of a file, and tells from a piece's first bytes whether it opens a set,
 * by the mark in its first local header.
 */
#include "disk_set.h"

#include "zip_format.h"

namespace crush {

static_assert(kProbeSize == zip::kLocalSize + 2 * zip::kMaxExtra, "a local header fits the probe");

std::string ReadSome(File& f, uint64_t offset, size_t n) {
    std::string out(n, '\0');
    size_t have = 0, got = 0;
    // A failed seek yields nothing, a failed read or the file's end a shorter string: callers must
    // go by its length.
    if (f.seek(offset) != IoStatus::Ok) return std::string();
    while (have < n && f.read(&out[have], n - have, &got) == IoStatus::Ok && got > 0) have += got;
    out.resize(have);
    return out;
}

bool FirstDiskMark(const std::string& start, SetMark* mark) {
    zip::LocalHeader h;
    zip::Unpacker u(reinterpret_cast<const uint8_t*>(start.data()), start.size());
    return u.u32() == zip::kSpanSig && zip::ParseLocalHeader(start, 4, &h) && FindSetMark(h.extra, mark) &&
           mark->index == 0 && mark->catalog != SetMark::Catalog::None;
}

}  // namespace crush
