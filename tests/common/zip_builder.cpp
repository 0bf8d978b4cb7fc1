/*
 * Assembles ZIP archives in memory for tests. BuildZip walks the entries once, appending local
 * headers and data to one string and central headers to a second, then joins the two and adds the
 * end records. StoredEntry and DeflatedEntry give consistent entries whose fields a test may then
 * change; BuildZip writes contradictions out as given.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <cstring>

uint32_t Crc32(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

std::string Deflate(const std::string& data) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits leave out the zlib header and trailer, which ZIP's method 8 does not
    // carry.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sized by deflateBound so that the single Z_FINISH call can complete the stream; the unused
    // tail is cut off afterwards.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

RawEntry StoredEntry(const std::string& name, const std::string& data) {
    RawEntry e;
    e.name = name;
    e.data = data;
    e.plain = data;
    e.size = data.size();
    return e;
}

RawEntry DeflatedEntry(const std::string& name, const std::string& data) {
    RawEntry e = StoredEntry(name, data);
    // Only the method and the stored bytes change; plain and size go on describing the
    // uncompressed data.
    e.method = 8;
    e.data = Deflate(data);
    return e;
}

void Put16(std::string& s, uint32_t v) { s += char(v); s += char(v >> 8); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF); Put16(s, v >> 16); }
// The casts to uint8_t stop sign extension: a signed char 0xFF would otherwise become -1 and set
// the upper byte too.
uint16_t Get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | uint32_t(Get16(s, at + 2)) << 16; }

std::string BuildZip(const std::vector<RawEntry>& entries, const ZipEnd& end) {
    std::string zip, central;
    for (const RawEntry& e : entries) {
        uint32_t crc = e.overrideCrc ? e.crc : Crc32(e.plain);
        const std::string& localName = e.localName.empty() ? e.name : e.localName;
        // Decided by flags alone, so a differing localFlags changes the header field but not the
        // layout.
        const bool streamed = (e.flags & 8) != 0;
        uint32_t offset = uint32_t(zip.size());
        Put32(zip, 0x04034b50);
        Put16(zip, 20);
        Put16(zip, e.localFlags >= 0 ? uint32_t(e.localFlags) : e.flags);
        Put16(zip, e.localMethod >= 0 ? uint32_t(e.localMethod) : e.method);
        Put32(zip, 0x52CF6000);
        Put32(zip, streamed ? 0 : crc);
        Put32(zip, streamed ? 0 : uint32_t(e.data.size()));
        Put32(zip, streamed ? 0 : uint32_t(e.size));
        Put16(zip, uint32_t(localName.size()));
        Put16(zip, uint32_t(e.localExtra.size()));
        zip += localName;
        zip += e.localExtra;
        zip += e.data;
        if (streamed && !e.omitDescriptor) {
            Put32(zip, 0x08074b50);
            Put32(zip, crc);
            Put32(zip, uint32_t(e.data.size()));
            Put32(zip, uint32_t(e.size));
        }

        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, e.flags);
        Put16(central, e.method);
        Put32(central, 0x52CF6000);
        Put32(central, crc);
        Put32(central, uint32_t(e.data.size()));
        Put32(central, uint32_t(e.size));
        Put16(central, uint32_t(e.name.size()));
        Put16(central, uint32_t(e.centralExtra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0x20);
        // -1 stands for the true offset because 0 is a usable lie: it points the entry at the
        // first local header.
        Put32(central, e.centralOffset >= 0 ? uint32_t(e.centralOffset) : offset);
        central += e.name;
        central += e.centralExtra;
    }
    uint32_t cdOffset = uint32_t(zip.size());
    zip += central;
    if (end.zip64) {
        const uint32_t end64Offset = uint32_t(zip.size());
        Put32(zip, 0x06064b50);
        // Counts what follows this field: 2 + 2 + 4 + 4 bytes, then four 8-byte values, 12 + 32 =
        // 44.
        Put32(zip, 44);  // the size of the rest of the record, 64 bits
        Put32(zip, 0);
        Put16(zip, 45);
        Put16(zip, 45);
        Put32(zip, 0);  // this disk
        Put32(zip, 0);  // the disk the central directory starts on
        for (uint32_t n : {uint32_t(entries.size()), uint32_t(entries.size()), uint32_t(central.size()), cdOffset}) {
            Put32(zip, n);
            Put32(zip, 0);
        }
        Put32(zip, 0x07064b50);
        Put32(zip, end.locatorDisk);
        Put32(zip, end64Offset);
        Put32(zip, 0);
        Put32(zip, end.locatorDisks);
    }
    // Without a comment this record is 22 bytes long. The damage tests patch it from the end of
    // the archive, the directory offset at size - 6 and the total entry count at size - 12, so its
    // layout must stay fixed.
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, uint32_t(entries.size()));
    Put16(zip, uint32_t(entries.size()));
    Put32(zip, uint32_t(central.size()));
    Put32(zip, cdOffset);
    Put16(zip, 0);
    return zip;
}
