/*
 * Checks the bytes around an entry's data against what is already known of the entry, and throws
 * through Damaged at the first disagreement. ReadLocalHeader comes first: the LocalFrame it
 * returns says where the data starts and, by its wide flag, how CheckDataDescriptor must parse
 * what follows the data. An entry taken from a first disk's list offers fewer facts, so the
 * comparisons with the central directory are left out for it.
 */
#include "entry_frame.h"

#include "error.h"
#include "set_mark.h"
#include "zip_format.h"

#include "crush32.h"

namespace crush {
namespace {

// A data descriptor: its signature is optional, its sizes 8 bytes wide with a ZIP64 field.
struct DataDescriptor {
    bool hasSignature = false;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0;
    bool bad = false;  // the bytes end before it does
};

DataDescriptor ParseDataDescriptor(const uint8_t* p, size_t n, bool wide) {
    zip::Unpacker u(p, n);
    DataDescriptor d;
    // Without a signature the first word already is the CRC-32. The fields then take 4 + 4 + 4 =
    // 12 bytes, or 4 + 4 + 8 + 8 = 24 with a signature and wide sizes.
    const uint32_t first = u.u32();
    d.hasSignature = first == zip::kDescriptorSig;
    d.crc = d.hasSignature ? u.u32() : first;
    d.packed = wide ? u.u64() : u.u32();
    d.size = wide ? u.u64() : u.u32();
    d.bad = u.bad;
    return d;
}

}  // namespace

LocalFrame ReadLocalHeader(const FrameRead& read, const ArchiveEntry& e, uint64_t room, const FrameRules& rules,
                           const std::string& path) {
    // An entry from a first disk's list has no central header to compare with: its name, size
    // and time are all the list gives.
    const bool central = !e.listedOnly;
    if (central) RequireExtractable(e.flags, e.method, e.name);

    std::string header(zip::kLocalSize, '\0');
    read(&header[0], header.size());
    // The lengths of the name and the extra field stand in the fixed part, so the rest is read
    // only now, and only once the total is known to fit the room.
    const size_t length = zip::LocalHeaderLength(header, 0);
    if (length == 0) Damaged(path, "bad local header: " + e.name);
    if (length > room) Damaged(path, "local header overruns its entry: " + e.name);
    header.resize(length);
    read(&header[zip::kLocalSize], length - zip::kLocalSize);
    zip::LocalHeader h;
    if (!zip::ParseLocalHeader(header, 0, &h)) Damaged(path, "bad extra field in a local header: " + e.name);
    SetMark mark;
    if (rules.setMember && !(FindSetMark(h.extra, &mark) && mark.setId == rules.setId && mark.index == rules.index))
        Damaged(path, "bad local header: " + e.name);

    LocalFrame f;
    f.length = length;
    f.method = h.method;
    f.descriptor = (h.flags & zip::kFlagDescriptor) != 0;
    f.wide = zip::HasZip64Extra(h.extra);
    if (h.name != e.rawName ||
        (central && (h.method != e.method || f.descriptor != ((e.flags & zip::kFlagDescriptor) != 0))) ||
        (central && rules.found && (rules.foundAt.disk != e.disk || rules.foundAt.offset != e.offset)))
        Damaged(path, "local and central headers disagree: " + e.name);
    RequireExtractable(h.flags, h.method, e.name);
    if (rules.setMember && !f.descriptor) Damaged(path, "entry without a data descriptor: " + e.name);
    if (!f.descriptor) {
        if (!zip::ApplyZip64(h.extra, &h.size, &h.packed, nullptr, nullptr) || h.crc != e.crc || h.size != e.size ||
            h.packed != e.packed)
            Damaged(path, "local and central headers disagree: " + e.name);
    }
    // Cannot wrap, as the header was held to the room above. With 60 bytes left here and 50
    // packed, 10 remain: fewer than the 12 of the smallest descriptor, so the entry is refused.
    // The packed size is compared first, which keeps that second subtraction from wrapping too.
    const uint64_t dataRoom = room - length;
    if (e.packed > dataRoom || (f.descriptor && dataRoom - e.packed < 12))
        Damaged(path, "entry data overruns its room: " + e.name);
    return f;
}

uint32_t CheckDataDescriptor(const uint8_t* p, size_t n, const LocalFrame& frame, const ArchiveEntry& e,
                             uint64_t packed, uint64_t produced, const FrameRules& rules, const std::string& path) {
    const DataDescriptor d = ParseDataDescriptor(p, n, frame.wide);
    if (d.bad || (rules.setMember && !d.hasSignature)) Damaged(path, "bad data descriptor: " + e.name);
    if (d.packed != packed || d.size != produced || produced != e.size)
        Damaged(path, "entry's sizes do not match: " + e.name);
    if (!e.listedOnly && (d.crc != e.crc || d.packed != e.packed))
        Damaged(path, "data descriptor disagrees with the central directory: " + e.name);
    // For an entry from a list this value was compared with nothing here, so the caller's check
    // against the data is what gives it meaning.
    return d.crc;
}

}  // namespace crush
