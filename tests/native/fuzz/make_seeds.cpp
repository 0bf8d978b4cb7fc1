// Writes the seeds of the fuzz targets made by the library and by hand into the fuzz folder
// given: seeds/archive, seeds/spanned, seeds/roundtrip; and into regressions/archive the archives
// made to hurt that once froze a restore (the Windows tests restore them in the window too).
// Seeds made by other tools are made by make_tool_seeds.sh. Together they cover what the reader accepts: stored and deflated entries,
// streamed entries with data descriptors, ZIP64 fields, extra fields, code page 437 names with
// and without a Unicode path field, the UTF-8 flag, comments, both ends of a spanned set, and
// restart tables, honest and lying.
#include "fuzz_targets.h"
#include "../mem_io.h"
#include "../test_support.h"

#include "archive_directory.h"
#include "codec.h"
#include "restart_points.h"
#include "tuning.h"
#include "zip_format.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <zlib.h>

namespace {

std::string g_out;

void WriteIn(const std::string& kind, const std::string& target, const std::string& name, const std::string& bytes) {
    mkdir((g_out + "/" + kind).c_str(), 0755);
    mkdir((g_out + "/" + kind + "/" + target).c_str(), 0755);
    std::ofstream(g_out + "/" + kind + "/" + target + "/" + name, std::ios::binary) << bytes;
}
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
    WriteIn("seeds", target, name, bytes);
}

std::string Le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }

void HandMadeArchives() {
    const std::string text = TextBytes(3000);
    RawEntry streamed = DeflatedEntry("STREAM.DAT", text);
    streamed.flags |= 0x0008;
    streamed.localExtra = Le16(0x5455) + Le16(5) + std::string("\x01\x00\x00\x00\x00", 5);
    Write("archive", "streamed_extra.zip", BuildZip({streamed, StoredEntry("B.DAT", "bee")}));

    RawEntry emptyStreamed = StoredEntry("A.DAT", "");
    emptyStreamed.flags |= 0x0008;
    Write("archive", "streamed_empty.zip", BuildZip({emptyStreamed}));

    // ZIP64 fields in both headers for an entry whose sizes fit, as streaming writers leave them.
    RawEntry wide = StoredEntry("WIDE.DAT", "zip64 sized");
    wide.localExtra = Le16(0x0001) + Le16(16) + Le64(11) + Le64(11);
    wide.centralExtra = Le16(0x0001) + Le16(16) + Le64(11) + Le64(11);
    Write("archive", "zip64_fields.zip", BuildZip({wide}));

    // A name in code page 437, then the same with a Unicode path field naming it in UTF-8.
    RawEntry dos = StoredEntry(std::string("CAF\x82.DAT"), "dos name");
    dos.flags = 0;
    RawEntry unicode = dos;
    unicode.name = unicode.localName = std::string("NA\x8F.DAT");
    const std::string utf8 = "NA\xC3\x85.DAT";
    const uint32_t rawCrc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(unicode.name.data()), uInt(unicode.name.size())));
    unicode.centralExtra = Le16(0x7075) + Le16(unsigned(5 + utf8.size())) + "\x01" + Le32(rawCrc) + utf8;
    Write("archive", "cp437_names.zip", BuildZip({dos, unicode}));

    Write("archive", "utf8_flag.zip", BuildZip({StoredEntry("\xCE\xB1\xCE\xB2.DAT", "greek"), DeflatedEntry("X.DAT", text)}));

    std::string commented = BuildZip({DeflatedEntry("C.DAT", text)});
    commented.replace(commented.size() - 2, 2, Le16(9) + "a comment");
    Write("archive", "comment.zip", commented);
}

// Archives whose central directory is sound, so that they list, and whose restore once never
// ended or raised no event for a long time.
void HurtfulArchives() {
    auto write = [](const std::string& name, const std::string& bytes) { WriteIn("regressions", "archive", name, bytes); };
    // An extra field that claims 255 bytes with 4 present, in the local header of an empty entry
    // written streamed; and the same kind of field, a ZIP64 one, before a deflated entry.
    RawEntry empty = StoredEntry("A.DAT", "");
    empty.flags |= 0x0008;
    empty.localExtra = Le16(0x5455) + Le16(255) + std::string(4, '\0');
    write("streamed_empty_extra_overrun.zip", BuildZip({empty}));
    RawEntry deflated = DeflatedEntry("A.DAT", TextBytes(3000));
    deflated.flags |= 0x0008;
    deflated.localExtra = Le16(0x0001) + Le16(255) + std::string(4, '\0');
    write("streamed_zip64_extra_overrun.zip", BuildZip({deflated, StoredEntry("B.DAT", "bee")}));
    // A megabyte of empty deflate blocks that yield nothing, then data that does not inflate.
    RawEntry slow = DeflatedEntry("A.DAT", "never");
    slow.data.clear();
    for (int i = 0; i < 200000; ++i) slow.data += std::string("\0\0\0\xFF\xFF", 5);
    slow.data += "\x07\xFF\xFF\xFF";
    write("empty_blocks_then_damage.zip", BuildZip({slow}));
}

// Archives and spanned sets made by the library itself through a fake removable drive.
void LibraryArchives() {
    MemIo io;
    ScopedIo scoped(io);
    io.addFolder("/src");
    io.addFolder("/A");
    io.drivePath = "/A";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"CLIENTS.DAT", TextBytes(9000)}, {"CLIENTS.idx", RandomBytes(5000, 1)}, {"EMPTY.DAT", ""}, {"ORDERS.DAT", TextBytes(2500)}};
    std::vector<std::string> paths;
    for (auto& [name, bytes] : files) {
        io.put("/src/" + name, bytes);
        paths.push_back("/src/" + name);
    }
    Backup("/ours.bak", paths, CRUSH_MODE_NO_SPAN);
    Write("archive", "ours_small.zip", io.get("/ours.bak"));

    io.insert(io.addDisk(2600));
    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_NEW_DISK) io.insert(io.addDisk(2600));
    };
    Backup("/A/SET.BAK", paths);
    io.insert(-1);
    std::vector<std::string> pieces;
    for (int d = 0; d < int(io.disks.size()); ++d)
        if (io.diskFiles(d).count("/A/SET.BAK")) pieces.push_back(io.diskFiles(d).at("/A/SET.BAK").data);
    Write("archive", "set_first_disk.zip", pieces.front());
    Write("archive", "set_last_disk.zip", pieces.back());
    // The spanned target takes at most four disks: the whole set, and its two ends alone.
    if (pieces.size() <= 4) Write("spanned", "set_from_first", EncodeSpannedInput(pieces.data(), pieces.size(), false));
    if (pieces.size() <= 4) Write("spanned", "set_from_last", EncodeSpannedInput(pieces.data(), pieces.size(), true));
    Write("spanned", "first_disk_alone", EncodeSpannedInput(pieces.data(), 1, false));
    std::printf("spanned seed set: %zu disks\n", pieces.size());
}

uint16_t Get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | (uint32_t(Get16(s, at + 2)) << 16); }

// `zip` (no comment, no ZIP64 end records) with the restart table of its first central header
// that has one replaced by `segments`.
std::string WithTable(std::string zip, const std::vector<crush::Segment>& segments) {
    const size_t end = zip.size() - crush::zip::kEndSize;
    size_t pos = Get32(zip, end + 16);
    for (unsigned n = Get16(zip, end + 10); n > 0; --n) {
        const size_t nameLen = Get16(zip, pos + 28), extraLen = Get16(zip, pos + 30);
        const size_t extraAt = pos + crush::zip::kCentralSize + nameLen;
        for (size_t at = extraAt; at + 4 <= extraAt + extraLen; at += 4 + Get16(zip, at + 2)) {
            if (Get16(zip, at) != crush::zip::kExtraRestartPoints) continue;
            const std::string field = crush::EncodeRestartField(segments);
            const long growth = long(field.size()) - long(4 + Get16(zip, at + 2));
            zip.replace(at, 4 + Get16(zip, at + 2), field);
            zip.replace(pos + 30, 2, Le16(unsigned(long(extraLen) + growth)));
            zip.replace(zip.size() - crush::zip::kEndSize + 12, 4, Le32(uint32_t(long(Get32(zip, zip.size() - crush::zip::kEndSize + 12)) + growth)));
            return zip;
        }
        pos += crush::zip::kCentralSize + nameLen + extraLen + Get16(zip, pos + 32);
    }
    return zip;
}

// An archive of ours whose entry lists restart points every 48 KiB, and the same with its table
// lying in each way a reader must see through: it then reads the one stream.
void RestartTableArchives() {
    MemIo io;
    ScopedIo scoped(io);
    io.addFolder("/src");
    std::string words;
    for (unsigned i = 0; words.size() < 110000; ++i) words += "record " + std::to_string(i * 7919 % 1000) + " client ";
    words.resize(110000);
    io.put("/src/CLIENTS.DAT", words);
    io.put("/src/NOTES.TXT", TextBytes(2000));
    crush::g_restartDistance = 48 * 1024;
    Backup("/ours.bak", {"/src/CLIENTS.DAT", "/src/NOTES.TXT"}, CRUSH_MODE_NO_SPAN);
    crush::g_restartDistance = crush::kRestartDistance;
    const std::string zip = io.get("/ours.bak");
    Write("archive", "restart_honest.zip", zip);

    crush::ArchiveDirectory directory(io, "/ours.bak");
    const crush::ArchiveEntry& e = directory.entries().at(0);
    const std::vector<crush::Segment> t = e.segments;  // at 0, 48 KiB and 96 KiB
    if (t.size() != 3) {
        std::printf("restart seeds: expected 3 segments, got %zu\n", t.size());
        return;
    }
    const size_t dataStart = size_t(e.offset) + crush::zip::kLocalSize + Get16(zip, size_t(e.offset) + 26) +
                             Get16(zip, size_t(e.offset) + 28);
    auto lie = [&](const std::string& name, std::vector<crush::Segment> table) {
        Write("archive", "restart_" + name + ".zip", WithTable(zip, table));
    };
    std::vector<crush::Segment> x = t;
    x[1].crc ^= 1;
    lie("wrong_crc", x);
    x = t;
    x[1].packed += 5;
    lie("start_inside_a_block", x);
    // Every byte-aligned block boundary this writer leaves is a fresh start: a start at one that
    // is not (what follows refers to the bytes before it) is in zlib_restart_start_not_at_a_restart.zip,
    // made by the earlier writer, which deflated each block with the one before as dictionary.
    lie("skips_a_restart", {{0, 0, crush::Crc32Combine(t[0].crc, t[1].crc, t[2].plain - t[1].plain)}, t[2]});
    x = t;
    x[2].plain = words.size() + 10;
    lie("last_start_past_the_end", x);
    x = t;
    x[2].packed = e.packed;
    lie("last_packed_at_the_end", x);
}

void RoundTripSeeds() {
    // Head byte, then per file: kind, size (given here in 16-byte units; the target makes it 4
    // times as large when bits 5-7 of the head byte are 0, the library's own block), seed, flags
    // (bit 0: the second folder; bit 1 of the first file: a spanned restore from the first disk);
    // then disk sizes.
    auto file = [](int kind, unsigned units, int seed, int folder) {
        return std::string{char(kind)} + Le16(EncodeRoundTripFileSize(size_t(units) * 16)) + char(seed) + char(folder);
    };
    Write("roundtrip", "single_mixed", std::string{char(3 << 1)} + file(2, 900, 1, 0) + file(1, 200, 2, 0) +
                                            file(0, 0, 0, 0) + file(3, 3000, 4, 1));
    Write("roundtrip", "spanned_small_disks", std::string{char(1 | (2 << 1))} + file(1, 2500, 7, 0) + file(2, 4000, 8, 0) +
                                                   file(4, 4, 0, 1) + "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" + Le16(1) +
                                                   Le16(40) + Le16(3));
    Write("roundtrip", "spanned_full_disk", std::string{char(1 | 0x10 | (1 << 1))} + file(1, 3000, 9, 0) +
                                                 file(2, 1000, 3, 1) + Le16(2) + Le16(2));
    // Blocks of 64 KiB, with restart points every 4 KiB and every 16 KiB (bits 5-7 of the head byte).
    Write("roundtrip", "restart_points", std::string{char((1 << 5) | (2 << 1))} + file(2, 6000, 3, 0) +
                                             file(3, 5000, 5, 0) + file(1, 500, 6, 1));
    Write("roundtrip", "spanned_restart_points", std::string{char((3 << 5) | 1 | (1 << 1))} + file(2, 9000, 4, 2) +
                                                     file(3, 3000, 9, 0) + Le16(30) + Le16(60));
    // A file of one whole block (64 KiB, restart points at every block) and one of a block and a
    // half.
    Write("roundtrip", "whole_blocks", std::string{char((5 << 5) | (1 << 1))} + file(3, 4096, 2, 0) + file(1, 6144, 5, 0));
    // As the library ships, 1.6 MB in four files of 400 KB: more than the bytes a run may read
    // between two events, and a stored block larger than the archive's write buffer.
    Write("roundtrip", "many_bytes", std::string{char(3 << 1)} + file(2, 6400, 1, 0) + file(2, 6400, 2, 1) +
                                         file(1, 6400, 3, 0) + file(3, 6400, 4, 1));
    Write("roundtrip", "same_name_twice", std::string{char(3 << 1)} + file(2, 100, 1, 0) + file(1, 10, 1, 0) +
                                              file(1, 10, 1, 0) + file(2, 50, 2, 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FUZZ_FOLDER\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    HandMadeArchives();
    HurtfulArchives();
    LibraryArchives();
    RestartTableArchives();
    RoundTripSeeds();
    return 0;
}
