// ZIP archives written field by field, for the tests of the library and of the program's
// window alike: archives no writer of ours makes, with any field made to lie.
#ifndef COBALTKEEP_TESTS_ZIP_BUILDER_H
#define COBALTKEEP_TESTS_ZIP_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

// Little-endian fields appended to `s`, and read from it at `at`.
void Put16(std::string& s, uint32_t v);
void Put32(std::string& s, uint32_t v);
uint16_t Get16(const std::string& s, size_t at);
uint32_t Get32(const std::string& s, size_t at);

// The CRC-32 of `data`, as ZIP headers carry it.
uint32_t Crc32(const std::string& data);
// A raw deflate stream of `data`.
std::string Deflate(const std::string& data);

// Writes ZIP archives field by field; every field can be made to lie.
struct RawEntry {
    std::string name;
    std::string data;        // stored as given (already compressed when method is 8)
    uint16_t method = 0;
    uint16_t flags = 0x0800;
    uint32_t crc = 0;        // filled in from `plain` by Build unless overridden
    uint64_t size = 0;       // uncompressed size written to the headers
    std::string plain;       // the uncompressed bytes, for the CRC
    bool overrideCrc = false;
    std::string localName;   // when not empty, the local header's name differs
    int localMethod = -1;    // when >= 0, the local header's method differs
    int localFlags = -1;     // when >= 0, the local header's flags differ
    int64_t centralOffset = -1;  // when >= 0, the central header points here
    std::string localExtra;      // the extra fields of each header, as given
    std::string centralExtra;
    bool omitDescriptor = false;  // flag bit 3 set, but no data descriptor written
};
// With flag bit 3 (streamed) the local header's CRC and sizes are 0 and a data descriptor with
// its signature follows the data.
RawEntry StoredEntry(const std::string& name, const std::string& data);
RawEntry DeflatedEntry(const std::string& name, const std::string& data);
// The records after the central directory. With `zip64`, a ZIP64 end record (of disk 0) and its
// locator come before the end record; the locator names `locatorDisk` as the disk of the ZIP64
// end record and counts `locatorDisks` disks.
struct ZipEnd {
    bool zip64 = false;
    uint32_t locatorDisk = 0;
    uint32_t locatorDisks = 1;
};
std::string BuildZip(const std::vector<RawEntry>& entries, const ZipEnd& end = ZipEnd());

#endif
