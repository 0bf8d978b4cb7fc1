// Restart points in a deflated entry: places in its deflate stream where a block begins on a
// byte boundary and refers to nothing before it (the deflater started afresh, without the
// previous 32 KiB as dictionary). Inflating can begin at any of them, so the segments between
// them inflate on several cores at once.
//
// Our own extra field in the entry's central header lists them; other readers skip it and read
// the one ordinary deflate stream. Layout (little-endian): a version byte (1), then one record
// of 20 bytes per segment, the first at (0, 0):
//   u64 where the segment starts in the packed data (from the first byte after the local header)
//   u64 where it starts in the plain data
//   u32 CRC-32 of its plain bytes
// A segment runs to the start of the next, the last to the end of the entry.
#ifndef CRUSH_RESTART_POINTS_H
#define CRUSH_RESTART_POINTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crush {

struct Segment {
    uint64_t packed = 0;  // start in the packed data
    uint64_t plain = 0;   // start in the plain data
    uint32_t crc = 0;     // of its plain bytes
    bool operator==(const Segment& o) const { return packed == o.packed && plain == o.plain && crc == o.crc; }
    bool operator!=(const Segment& o) const { return !(*this == o); }
};

// Where segment `k` of `segments` ends in the plain data of an entry of `size` bytes: where the
// next one starts, or at the entry's end.
inline uint64_t SegmentPlainEnd(const std::vector<Segment>& segments, size_t k, uint64_t size) {
    return k + 1 < segments.size() ? segments[k + 1].plain : size;
}

// A table lists at most this many segments; a writer merges neighbours to stay within it.
constexpr size_t kMaxSegments = 1024;

// The whole extra record (id, size, data) for `segments`; empty when there are fewer than two.
std::string EncodeRestartField(const std::vector<Segment>& segments);

// The segments an entry's central extra fields list, checked against the entry's sizes: empty
// when there is no such field or it is not well formed (two or more segments, the first at
// (0, 0), both starts strictly increasing, every start before the entry's end). A reader then
// reads the one stream; what a table claims is checked again while inflating.
std::vector<Segment> ParseRestartField(const std::string& extra, uint64_t packedSize, uint64_t size);

// `segments` of an entry of `size` plain bytes with runs of neighbours joined (their CRC-32s
// combined) so that at most `maxCount` are left; the stream keeps its restarts, the table
// lists fewer. Empty when `maxCount` is 0.
std::vector<Segment> MergeSegments(const std::vector<Segment>& segments, uint64_t size, size_t maxCount);

}  // namespace crush

#endif
