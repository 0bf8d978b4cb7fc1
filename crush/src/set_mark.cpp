/*
 * Builds and reads the extra field that marks the headers of a spanned set. Each encoder fills a
 * body that begins with version, set id and index, and Field() puts the id and length before it.
 * What follows the index, if anything, starts with a kind byte, by which FindSetMark() chooses how
 * to read the rest. Counts are checked against the bytes left before memory is set aside for them.
 */
#include "set_mark.h"

#include "zip_format.h"

namespace crush {
namespace {
constexpr uint8_t kVersion = 1;
constexpr uint8_t kListed = 1;
constexpr uint8_t kTooLarge = 2;
constexpr uint8_t kPieces = 3;

std::string Field(const std::string& body) {
    zip::Packer field;
    field.u16(zip::kExtraSetMark);
    field.u16(uint16_t(body.size()));
    field.bytes(body);
    return field.out;
}
}  // namespace

std::string EncodeSetMark(uint32_t setId, uint32_t index, const std::vector<CatalogItem>* items, size_t room) {
    zip::Packer body;
    body.u8(kVersion);
    body.u32(setId);
    body.u32(index);
    if (items) {
        zip::Packer list;
        list.u8(kListed);
        list.u32(uint32_t(items->size()));
        for (const CatalogItem& item : *items) {
            list.u64(item.size);
            list.u32(item.dosDateTime);
            list.u16(uint16_t(item.name.size()));
            list.bytes(item.name);
            // The 4 is the field's own id and length. Leaving early saves building a list that
            // cannot fit, and the same test after the loop then chooses kTooLarge. One item with a
            // 10-byte name makes a field of 4 + 9 + 5 + 24 = 42 bytes, so a room of 41 gets the
            // kind byte instead of the list.
            if (4 + body.out.size() + list.out.size() > room) break;
        }
        if (4 + body.out.size() + list.out.size() <= room)
            body.bytes(list.out);
        else
            body.u8(kTooLarge);
    }
    return Field(body.out);
}

std::string EncodePiecesMark(uint32_t setId, const std::vector<PieceFingerprint>& pieces) {
    zip::Packer body;
    body.u8(kVersion);
    body.u32(setId);
    // The index is 0 because this mark belongs to the first entry's header.
    body.u32(0);
    body.u8(kPieces);
    body.u32(uint32_t(pieces.size()));
    for (const PieceFingerprint& p : pieces) {
        body.u64(p.size);
        body.u32(p.headCrc);
    }
    return Field(body.out);
}

// On false the mark may be partly filled, so its contents count only when this returns true.
bool FindSetMark(const std::string& extra, SetMark* mark) {
    std::string field;
    if (!zip::FindExtraField(extra, zip::kExtraSetMark, &field)) return false;
    zip::Unpacker f(reinterpret_cast<const uint8_t*>(field.data()), field.size());
    if (f.u8() != kVersion) return false;
    *mark = SetMark();
    mark->setId = f.u32();
    mark->index = f.u32();
    if (f.bad) return false;
    // A mark that ends after the index is complete: it ties a header to its set and leaves the
    // catalogue at None.
    if (f.left() == 0) return true;
    uint8_t kind = f.u8();
    if (kind == kTooLarge) {
        mark->catalog = SetMark::Catalog::TooLarge;
        return !f.bad;
    }
    if (kind == kPieces) {
        uint32_t count = f.u32();
        // A piece takes 8 + 4 bytes, so 30 bytes left allow a count of 2 at most. Dividing, rather
        // than multiplying the count, cannot overflow.
        if (f.bad || count > f.left() / 12) return false;
        mark->pieces.resize(count);
        for (PieceFingerprint& p : mark->pieces) {
            p.size = f.u64();
            p.headCrc = f.u32();
        }
        return !f.bad;
    }
    if (kind != kListed) return false;
    uint32_t count = f.u32();
    // Each item takes at least 14 bytes: a count the field cannot hold is a lie.
    if (f.bad || count > f.left() / 14) return false;
    mark->items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        CatalogItem item;
        item.size = f.u64();
        item.dosDateTime = f.u32();
        item.name = f.bytes(f.u16());
        // The count was checked for empty names only, so a name's length can still run past the
        // field's end.
        if (f.bad) return false;
        mark->items.push_back(std::move(item));
    }
    mark->catalog = SetMark::Catalog::Listed;
    return true;
}

}  // namespace crush
