// The mark that ties the disks of a spanned set together: a private extra field (id 0x6B43)
// in every header of the set. Other readers skip it, so the set stays a plain spanned ZIP.
//
//   u8  version (1)
//   u32 set id         random, the same in every header of one set
//   u32 entry index    the entry's place in the set (0 = first)
//   -- in the first entry's local header only, which opens the first disk:
//   u8  catalogue kind 1: the list of every entry of the set follows
//                      2: the list did not fit this field; list the set from its last disk
//   u32 count          (kind 1)
//   count times:       u64 size, u32 MS-DOS date and time, u16 name length, the UTF-8 name
//   -- in the first entry's central header only, on the last disk:
//   u8  3              the pieces on the disks before the last follow
//   u32 count
//   count times:       u64 size of the piece, u32 CRC-32 of its first 256 bytes
//
// A disk that holds nothing but entry data has nothing of its own to show which disk it is:
// the pieces list lets a restore that has seen the last disk know every other disk for sure.
// The list is written before any data, from the queue and the sizes of the files when the
// backup starts, so that the disk a user most likely has in hand lists the whole set alone.
#ifndef CRUSH_SET_MARK_H
#define CRUSH_SET_MARK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crush {

struct CatalogItem {
    std::string name;  // UTF-8
    uint64_t size = 0;
    uint32_t dosDateTime = 0;
};

struct PieceFingerprint {
    uint64_t size = 0;
    uint32_t headCrc = 0;  // of its first kFingerprintHead bytes (all of a smaller piece)
};
constexpr size_t kFingerprintHead = 256;

struct SetMark {
    uint32_t setId = 0;
    uint32_t index = 0;
    enum class Catalog { None, Listed, TooLarge } catalog = Catalog::None;
    std::vector<CatalogItem> items;  // when Listed
    std::vector<PieceFingerprint> pieces;  // in the first central header
};

// The whole extra field (id, length, contents). With `items`, the list goes in when the field
// stays within `room` bytes, else the field says it is too large.
std::string EncodeSetMark(uint32_t setId, uint32_t index, const std::vector<CatalogItem>* items, size_t room);

// The mark of the first central header, with the pieces before the last disk.
std::string EncodePiecesMark(uint32_t setId, const std::vector<PieceFingerprint>& pieces);

// Finds and reads the mark in a header's extra fields; false when there is none or it is
// malformed (a list that claims more than the field holds included).
bool FindSetMark(const std::string& extra, SetMark* mark);

}  // namespace crush

#endif
