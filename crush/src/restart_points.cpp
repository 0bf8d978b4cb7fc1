/*
 * Turns a list of segments into the entry's extra field and back, and shortens such a list. A
 * writer merges before it encodes, so that the table stays within kMaxSegments, the limit the
 * parser also enforces. Parsing takes nothing on faith: one broken rule discards the whole table,
 * not just the record at fault.
 */
#include "restart_points.h"

#include "codec.h"
#include "zip_format.h"

namespace crush {
namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kRecordSize = 20;

}  // namespace

std::string EncodeRestartField(const std::vector<Segment>& segments) {
    if (segments.size() < 2) return std::string();
    zip::Packer x;
    x.u16(zip::kExtraRestartPoints);
    x.u16(uint16_t(1 + kRecordSize * segments.size()));
    x.u8(kVersion);
    for (const Segment& s : segments) {
        x.u64(s.packed);
        x.u64(s.plain);
        x.u32(s.crc);
    }
    return x.out;
}

std::vector<Segment> ParseRestartField(const std::string& extra, uint64_t packedSize, uint64_t size) {
    std::string body;
    if (!zip::FindExtraField(extra, zip::kExtraRestartPoints, &body)) return {};
    // At least two records must follow the version byte, 41 bytes in all, with no remainder: 61
    // bytes hold three, 50 are refused.
    if (body.size() < 1 + 2 * kRecordSize || (body.size() - 1) % kRecordSize != 0) return {};
    const size_t count = (body.size() - 1) / kRecordSize;
    if (count > kMaxSegments) return {};
    zip::Unpacker f(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    if (f.u8() != kVersion) return {};
    std::vector<Segment> segments(count);
    for (size_t i = 0; i < count; ++i) {
        Segment& s = segments[i];
        s.packed = f.u64();
        s.plain = f.u64();
        s.crc = f.u32();
        const bool ordered = i == 0 ? s.packed == 0 && s.plain == 0
                                    : s.packed > segments[i - 1].packed && s.plain > segments[i - 1].plain;
        // As the last start also lies below the entry's size, no segment is empty and an end minus
        // its start cannot wrap.
        if (!ordered || s.packed >= packedSize || s.plain >= size) return {};
    }
    if (f.bad) return {};
    return segments;
}

// Runs of the same number of neighbours become one (the last run may be shorter).
std::vector<Segment> MergeSegments(const std::vector<Segment>& segments, uint64_t size, size_t maxCount) {
    if (maxCount == 0) return {};
    if (segments.size() <= maxCount) return segments;
    // Rounded up so that the limit holds: 10 segments with maxCount 4 give runs of 3, leaving 4;
    // runs of 2 would leave 5.
    const size_t group = (segments.size() + maxCount - 1) / maxCount;
    std::vector<Segment> merged;
    for (size_t i = 0; i < segments.size(); ++i) {
        // Taken from the unmerged list, as combining two CRC-32s needs the length of the appended
        // piece alone.
        const uint64_t end = SegmentPlainEnd(segments, i, size);
        if (i % group == 0)
            merged.push_back(segments[i]);
        else
            merged.back().crc = Crc32Combine(merged.back().crc, segments[i].crc, end - segments[i].plain);
    }
    return merged;
}

}  // namespace crush
