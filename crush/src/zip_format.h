// ZIP records: signatures, sizes, flags, and little-endian packing with bounds checks.
#ifndef CRUSH_ZIP_FORMAT_H
#define CRUSH_ZIP_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace crush {
namespace zip {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
// The first four bytes of the first disk of a spanned set (the same value as a data descriptor's).
constexpr uint32_t kSpanSig = 0x08074b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;

constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;

constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8 = 1u << 11;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraUnicodePath = 0x7075;
// Our own extra field in the headers of a spanned set (set_mark.h); other readers skip it.
constexpr uint16_t kExtraSetMark = 0x6B43;
// Our own extra field in the central header of a large deflated entry (restart_points.h).
constexpr uint16_t kExtraRestartPoints = 0x7243;
constexpr size_t kMaxExtra = 0xFFFF;

constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kHostMsdos = 0;   // high byte of "version made by"
constexpr uint16_t kHostNtfs = 11;
constexpr uint32_t kDosArchiveAttribute = 0x20;

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;

// Deflate cannot expand data by more than about 1032 to 1: a larger claimed ratio is a lie.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Appends little-endian fields to a byte string.
class Packer {
public:
    void u8(uint8_t v) { out.push_back(char(v)); }
    void u16(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    void u64(uint64_t v) { u32(uint32_t(v)); u32(uint32_t(v >> 32)); }
    void bytes(const std::string& s) { out += s; }
    std::string out;
};

// Reads little-endian fields from a buffer; a read past the end sets `bad` and yields 0.
class Unpacker {
public:
    Unpacker(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint8_t u8() { return has(1) ? p_[pos_++] : 0; }
    uint16_t u16() { uint16_t lo = u8(); return uint16_t(lo | (uint16_t(u8()) << 8)); }
    uint32_t u32() { uint32_t lo = u16(); return lo | (uint32_t(u16()) << 16); }
    uint64_t u64() { uint64_t lo = u32(); return lo | (uint64_t(u32()) << 32); }
    std::string bytes(size_t n) {
        if (!has(n)) return std::string();
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return s;
    }
    void skip(size_t n) { if (has(n)) pos_ += n; }
    size_t left() const { return n_ - pos_; }
    bool bad = false;

private:
    bool has(size_t n) {
        if (bad || n > n_ - pos_) { bad = true; return false; }
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Reads a header's extra data field by field: a 16-bit id, a 16-bit length, the body. Every
// step moves forward. A field that claims more bytes than are left ends the walk as damaged;
// fewer than four bytes after the last field are padding that some writers leave.
class ExtraFieldReader {
public:
    explicit ExtraFieldReader(const std::string& extra)
        : x_(reinterpret_cast<const uint8_t*>(extra.data()), extra.size()) {}
    // It reads `extra` where it lies: a temporary would be gone before the first field.
    explicit ExtraFieldReader(const std::string&& extra) = delete;
    // The next field; false at the end, or when the rest is damaged (then damaged() says so).
    bool next(uint16_t* id, std::string* body) {
        if (damaged_ || x_.left() < 4) return false;
        *id = x_.u16();
        const uint16_t len = x_.u16();
        if (len > x_.left()) {
            damaged_ = true;
            return false;
        }
        *body = x_.bytes(len);
        return true;
    }
    bool damaged() const { return damaged_; }

private:
    Unpacker x_;
    bool damaged_ = false;
};

// Whether every field of the extra data lies within it.
inline bool ExtraFieldsWellFormed(const std::string& extra) {
    ExtraFieldReader r(extra);
    uint16_t id;
    std::string body;
    while (r.next(&id, &body)) {
    }
    return !r.damaged();
}

// The body of the first field `id`; false when there is none before the end or the damage.
inline bool FindExtraField(const std::string& extra, uint16_t id, std::string* body) {
    ExtraFieldReader r(extra);
    uint16_t fieldId;
    while (r.next(&fieldId, body))
        if (fieldId == id) return true;
    return false;
}

// Whether a header's extra data holds a ZIP64 block (its data descriptor then has 8-byte sizes).
inline bool HasZip64Extra(const std::string& extra) {
    std::string body;
    return FindExtraField(extra, kExtraZip64, &body);
}

// Replaces the saturated 32-bit fields with the values of the ZIP64 extra field, in the order
// the format gives them. Returns false when a saturated field has no value there.
inline bool ApplyZip64(const std::string& extra, uint64_t* size, uint64_t* packed, uint64_t* offset, uint32_t* disk) {
    const bool needSize = size && *size == kMax32;
    const bool needPacked = packed && *packed == kMax32;
    const bool needOffset = offset && *offset == kMax32;
    const bool needDisk = disk && *disk == kMax16;
    if (!needSize && !needPacked && !needOffset && !needDisk) return true;
    std::string field;
    if (!FindExtraField(extra, kExtraZip64, &field)) return false;
    Unpacker f(reinterpret_cast<const uint8_t*>(field.data()), field.size());
    if (needSize) *size = f.u64();
    if (needPacked) *packed = f.u64();
    if (needOffset) *offset = f.u64();
    if (needDisk) *disk = f.u32();
    return !f.bad;
}

// A local header: its fixed fields (sizes as its 32-bit fields give them), name and extra data.
struct LocalHeader {
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0;
    std::string name, extra;
};

// The length of the local header whose fixed part starts at `at` in `p` (its 30 bytes, name and
// extra data), or 0 when no local header's fixed part is there.
inline size_t LocalHeaderLength(const std::string& p, size_t at) {
    if (at > p.size()) return 0;
    Unpacker u(reinterpret_cast<const uint8_t*>(p.data()) + at, p.size() - at);
    if (u.u32() != kLocalSig) return 0;
    u.skip(22);
    const uint16_t nameLen = u.u16(), extraLen = u.u16();
    return u.bad ? 0 : kLocalSize + nameLen + extraLen;
}

// The whole local header at `at` in `p`; false when there is none, or its extra data is damaged.
inline bool ParseLocalHeader(const std::string& p, size_t at, LocalHeader* h) {
    if (at > p.size()) return false;
    Unpacker u(reinterpret_cast<const uint8_t*>(p.data()) + at, p.size() - at);
    if (u.u32() != kLocalSig) return false;
    u.u16();
    h->flags = u.u16();
    h->method = u.u16();
    u.u32();
    h->crc = u.u32();
    h->packed = u.u32();
    h->size = u.u32();
    const uint16_t nameLen = u.u16(), extraLen = u.u16();
    h->name = u.bytes(nameLen);
    h->extra = u.bytes(extraLen);
    return !u.bad && ExtraFieldsWellFormed(h->extra);
}

}  // namespace zip
}  // namespace crush

#endif
