// A large entry with restart points is restored, and checked after a backup, segment by segment
// on several workers. What its table claims is never trusted: a table that lies gives the bytes a
// reader of the whole stream gives, or that reader's failure, and never wrong bytes.
#include "archive_directory.h"
#include "codec.h"
#include "entry_stream.h"
#include "mem_io.h"
#include "test_support.h"
#include "tuning.h"
#include "zip_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace {

using crush::Segment;

// Where a reader of the whole raw deflate stream `packed` stands between two blocks on a byte
// boundary, as (packed, plain) offsets: the places a table could name.
std::vector<std::pair<uint64_t, uint64_t>> BlockBoundaries(const std::string& packed) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::vector<uint8_t> sink(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK) break;
        if ((z.data_type & 128) && (z.data_type & 7) == 0 && !(z.data_type & 64))
            out.emplace_back(z.total_in, z.total_out);
    }
    inflateEnd(&z);
    return out;
}

class SegmentRestore : public FakeIoTest {
protected:
    SegmentRestore() : FakeIoTest({"/src", "/dest"}) {}
    void TearDown() override { crush::g_restartDistance = crush::kRestartDistance; }

    // Backs `data` up as /a.zip with restart points every `distance` bytes, and reads back its
    // one entry.
    void backup(const std::string& data, uint64_t distance) {
        crush::g_restartDistance = distance;
        io.put("/src/big.dat", data);
        ASSERT_EQ(Backup("/a.zip", {"/src/big.dat"}), CRUSH_OK) << EngineLastError();
        crush::ArchiveDirectory directory(io, "/a.zip");
        ASSERT_EQ(directory.entries().size(), 1u);
        entry = directory.entries()[0];
        zip = io.get("/a.zip");
        dataStart = entry.offset + 30 + entry.rawName.size();
        g_log.clear();
    }

    std::string packedData() const { return zip.substr(size_t(dataStart), size_t(entry.packed)); }

    // The CRC-32s `table` would list for `plain`, so that a lying table still joins to the entry's.
    static void RecomputeCrcs(std::vector<Segment>& table, const std::string& plain) {
        for (size_t k = 0; k < table.size(); ++k) {
            const uint64_t end = k + 1 < table.size() ? table[k + 1].plain : plain.size();
            table[k].crc = crush::Crc32(0, plain.data() + table[k].plain, size_t(end - table[k].plain));
        }
    }

    // Puts `table` in place of the entry's own in /a.zip: the central header's extra field, its
    // length, and the central directory's size in the end record.
    void replaceTable(const std::vector<Segment>& table) {
        std::string z = zip;
        const size_t cd = z.rfind(std::string("PK\x01\x02", 4));
        ASSERT_NE(cd, std::string::npos);
        const size_t nameLen = Get16(z, cd + 28), extraLen = Get16(z, cd + 30);
        std::string field;  // the other fields as they are, then the new table
        const std::string extra = z.substr(cd + 46 + nameLen, extraLen);
        crush::zip::ExtraFieldReader fields(extra);
        uint16_t id;
        std::string body;
        while (fields.next(&id, &body)) {
            if (id == crush::zip::kExtraRestartPoints) continue;
            Put16(field, id);
            Put16(field, uint32_t(body.size()));
            field += body;
        }
        field += crush::EncodeRestartField(table);
        z.replace(cd + 46 + nameLen, extraLen, field);
        std::string len;
        Put16(len, uint32_t(field.size()));
        z.replace(cd + 30, 2, len);
        const size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
        ASSERT_NE(eocd, std::string::npos);
        std::string cdSize;
        Put32(cdSize, uint32_t(Get32(z, eocd + 12) + field.size() - extraLen));
        z.replace(eocd + 12, 4, cdSize);
        io.put("/a.zip", z);
    }

    crush::ArchiveEntry entry;
    std::string zip;
    uint64_t dataStart = 0;
};

// Text with matches reaching back across every boundary, and incompressible stretches.
std::string SampleData() { return TextBytes(3 << 20) + RandomBytes(300000, 7) + TextBytes(2 << 20); }

TEST_F(SegmentRestore, AnHonestTableRestoresByteForByteAtEveryDistance) {
    const std::string data = SampleData();
    for (uint64_t distance : {uint64_t(4096), uint64_t(64) << 10, uint64_t(1) << 20, uint64_t(3) << 20}) {
        SCOPED_TRACE(distance);
        backup(data, distance);
        ASSERT_GE(entry.segments.size(), 2u);
        ASSERT_EQ(Restore("/a.zip", {"big.dat"}, "/dest"), CRUSH_OK) << EngineLastError();
        EXPECT_EQ(io.get("/dest/big.dat"), data);
        EXPECT_TRUE(io.temporaryFiles().empty());
        io.remove("/dest/big.dat");
    }
}

// Each lie keeps the table well formed and its CRC-32s joining to the entry's, so that only the
// inflating of the segments can tell.
TEST_F(SegmentRestore, ALyingTableNeverGivesWrongBytes) {
    const std::string data = SampleData();
    backup(data, uint64_t(2) << 20);  // restarts at 2 and 4 MiB; blocks end at every MiB
    const std::vector<Segment> honest = entry.segments;
    ASSERT_EQ(honest.size(), 3u);
    // A block boundary that is no restart: the block after it refers to the one before.
    const auto bounds = BlockBoundaries(packedData());
    const auto noRestart = std::find_if(bounds.begin(), bounds.end(), [](const auto& b) { return b.second == 1u << 20; });
    ASSERT_NE(noRestart, bounds.end());

    struct Lie {
        const char* what;
        std::function<void(std::vector<Segment>&)> apply;
    };
    const std::vector<Lie> lies = {
        {"a start one byte into a block", [](auto& t) { t[1].packed += 1; }},
        {"a start one byte early", [](auto& t) { t[1].packed -= 1; }},
        {"a plain start one byte late", [](auto& t) { t[1].plain += 1; }},
        {"a plain start a whole segment off", [](auto& t) { t[2].plain -= 65536; }},
        {"a start at a block boundary that is no restart",
         [&](auto& t) { t.insert(t.begin() + 1, Segment{noRestart->first, noRestart->second, 0}); }},
        {"the last segment starting at the stream's final bytes", [&](auto& t) { t[2].packed = entry.packed - 2; }},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        std::vector<Segment> table = honest;
        lie.apply(table);
        RecomputeCrcs(table, data);
        replaceTable(table);
        crush::ArchiveDirectory directory(io, "/a.zip");
        // A table the reader drops at once proves nothing here: each lie must reach the inflating.
        ASSERT_EQ(directory.entries()[0].segments.size(), table.size()) << "the lie is not well formed";
        ASSERT_EQ(Restore("/a.zip", {"big.dat"}, "/dest"), CRUSH_OK) << EngineLastError();
        EXPECT_TRUE(io.get("/dest/big.dat") == data) << "wrong bytes restored";
        EXPECT_TRUE(io.temporaryFiles().empty());
        io.remove("/dest/big.dat");
    }
}

TEST_F(SegmentRestore, ATableThatSkipsARestartStillRestoresOnItsSegments) {
    const std::string data = SampleData();
    backup(data, uint64_t(1) << 20);
    std::vector<Segment> table = entry.segments;
    ASSERT_GE(table.size(), 4u);
    table.erase(table.begin() + 2);  // one segment now spans two restart intervals
    RecomputeCrcs(table, data);
    replaceTable(table);
    ASSERT_EQ(Restore("/a.zip", {"big.dat"}, "/dest"), CRUSH_OK) << EngineLastError();
    EXPECT_EQ(io.get("/dest/big.dat"), data);
}

// Damaged data under an honest table fails as a whole read fails: no file, no temporary file.
TEST_F(SegmentRestore, DamagedDataFailsTheEntryAndLeavesNothing) {
    const std::string data = SampleData();
    backup(data, uint64_t(1) << 20);
    std::string z = zip;
    z[size_t(dataStart + entry.segments[2].packed + 5000)] ^= 0x20;
    io.put("/a.zip", z);
    const int32_t rc = Restore("/a.zip", {"big.dat"}, "/dest");
    EXPECT_TRUE(rc == CRUSH_E_CRC || rc == CRUSH_E_FORMAT) << rc;
    EXPECT_FALSE(io.exists("/dest/big.dat"));
    EXPECT_TRUE(io.temporaryFiles().empty());
}

// The segment reader alone, on streams made here: a segment that is not the last must not hold
// the stream's final block, even when its bytes and CRC-32 are right.
TEST(InflateSegment, RefusesASegmentThatEndsTheStream) {
    const std::string a = TextBytes(50000);
    const std::string first = Deflate(a);  // one whole stream, ending in its final block
    struct Source : crush::ByteSource {
        explicit Source(const std::string& s) : s(s) {}
        const uint8_t* peek(size_t* avail) override {
            *avail = s.size() - at;
            return reinterpret_cast<const uint8_t*>(s.data()) + at;
        }
        void consume(size_t n) override { at += n; }
        const std::string& s;
        size_t at = 0;
    };
    std::string got;
    const crush::DataSink keep = [&](const uint8_t* p, size_t n) { got.append(reinterpret_cast<const char*>(p), n); };
    const uint32_t crc = crush::Crc32(0, a.data(), a.size());
    Source asLast(first);
    EXPECT_TRUE(crush::InflateSegment(asLast, first.size(), a.size(), crc, true, keep));
    EXPECT_EQ(got, a);
    Source notLast(first);
    EXPECT_FALSE(crush::InflateSegment(notLast, first.size(), a.size(), crc, false, keep)) << "a final block inside the entry";
    Source wrongSize(first);
    EXPECT_FALSE(crush::InflateSegment(wrongSize, first.size(), a.size() - 1, crc, true, keep));
}

// Two large entries over their old copies, each read on every worker: what the workers do for one
// the user keeps, or for a disk that fills, or for a stop, must not hold up the other nor leave
// anything behind.
class SegmentRestoreOfTwo : public SegmentRestore {
protected:
    void SetUp() override {
        crush::g_restartDistance = 64 * 1024;
        io.put("/src/a.dat", a);
        io.put("/src/b.dat", b);
        ASSERT_EQ(Backup("/a.zip", {"/src/a.dat", "/src/b.dat"}), CRUSH_OK) << EngineLastError();
        // Old copies as large as the new ones: a restore of one entry at a time gets its room back
        // after each.
        io.put("/dest/a.dat", oldA);
        io.put("/dest/b.dat", oldB);
        g_log.clear();
    }
    int32_t restore() {
        int32_t rc = 0;
        FailIfLongerThan(120, "the restore of two segmented entries hangs",
                         [&] { rc = Restore("/a.zip", {"a.dat", "b.dat"}, "/dest"); });
        return rc;
    }
    const std::string a = TextBytes(6 << 20), b = RandomBytes(1 << 20, 3) + TextBytes(5 << 20);
    const std::string oldA = RandomBytes(a.size(), 11), oldB = RandomBytes(b.size(), 12);
};

TEST_F(SegmentRestoreOfTwo, KeepingTheFirstLetsTheSecondRestore) {
    g_overwrite.answer = 0;  // keep a.dat; from its event 7 on, replace
    g_log.onEvent = [](EngineFileRecord*, const Event& e) {
        if (e.code == CRUSH_EV_FILE_EXTRACTED) g_overwrite.answer = 1;
    };
    ASSERT_EQ(restore(), CRUSH_OK) << EngineLastError();
    EXPECT_TRUE(io.get("/dest/a.dat") == oldA);
    EXPECT_TRUE(io.get("/dest/b.dat") == b);
    EXPECT_TRUE(io.temporaryFiles().empty());
}

// Room for the larger entry beside the old copies and 64 KiB more: enough for one entry at a time.
TEST_F(SegmentRestoreOfTwo, ANearlyFullDiskStillRestoresBoth) {
    io.capacity = io.used() + std::max(a.size(), b.size()) + 64 * 1024;
    ASSERT_EQ(restore(), CRUSH_OK) << EngineLastError();
    EXPECT_TRUE(io.get("/dest/a.dat") == a);
    EXPECT_TRUE(io.get("/dest/b.dat") == b);
    EXPECT_TRUE(io.temporaryFiles().empty());
}

TEST_F(SegmentRestoreOfTwo, AStopMidwayLeavesTheOldCopiesAndNoTemporaryFile) {
    g_log.onEvent = [](EngineFileRecord* record, const Event& e) {
        if (e.code == CRUSH_EV_EXTRACT_PROGRESS && e.done64 >= (1u << 20)) record->control = CRUSH_STOP;
    };
    ASSERT_EQ(restore(), CRUSH_E_STOPPED);
    EXPECT_TRUE(io.get("/dest/a.dat") == oldA);
    EXPECT_TRUE(io.get("/dest/b.dat") == oldB);
    EXPECT_TRUE(io.temporaryFiles().empty());
}

}  // namespace

namespace {

// A raw deflate stream made by zlib from `parts`, each ended with `flushes[i]`: Z_SYNC_FLUSH ends
// a part at a block boundary on a byte boundary, Z_BLOCK at one with bits left over in its last
// byte (an empty fixed block follows), Z_FINISH ends the stream. Returns the stream and where
// each part ends in it.
std::pair<std::string, std::vector<size_t>> ZlibStream(const std::vector<std::string>& parts, const std::vector<int>& flushes) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<size_t> ends;
    std::vector<uint8_t> buf(1 << 16);
    for (size_t i = 0; i < parts.size(); ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
        z.avail_in = uInt(parts[i].size());
        int rc;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            rc = deflate(&z, flushes[i]);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (flushes[i] == Z_FINISH && rc != Z_STREAM_END));
        ends.push_back(out.size());
    }
    deflateEnd(&z);
    return {out, ends};
}

}  // namespace

// The four checks a segment must pass, on segments cut from streams that zlib made with every
// kind of boundary, each read both ways: whole in memory by libdeflate, and in pieces by zlib
// (a segment too large for memory). Both must agree, and give the right bytes when they accept.
TEST(InflateSegment, BothReadersHoldEveryCheck) {
    const std::string a = TextBytes(200000), b = TextBytes(150000);
    // b repeats a's text: its matches reach back into a, across the boundary.
    const auto [aligned, alignedEnds] = ZlibStream({a, b}, {Z_SYNC_FLUSH, Z_FINISH});
    const auto [fresh, freshEnds] = ZlibStream({a, b}, {Z_FULL_FLUSH, Z_FINISH});
    const auto [unaligned, unalignedEnds] = ZlibStream({a, b}, {Z_BLOCK, Z_FINISH});
    const auto [twoFinal, twoFinalEnds] = ZlibStream({a}, {Z_FINISH});
    const size_t cut = alignedEnds[0], freshCut = freshEnds[0];
    // Z_BLOCK holds back the bits of the first part's last byte: the byte after what it wrote
    // holds the end of that block and the start of the next.
    const size_t unalignedCut = unalignedEnds[0] + 1;
    struct Case {
        const char* what;
        std::string stream;
        size_t from, to;     // the segment's bytes
        std::string plain;   // what the table says it gives
        bool last;
        bool accepted;
    };
    const Case cases[] = {
        {"the first part, ending at a byte-aligned boundary", aligned, 0, cut, a, false, true},
        {"a fresh start after a full flush, to the end", fresh, freshCut, fresh.size(), b, true, true},
        {"a part whose matches refer to before its start", aligned, cut, aligned.size(), b, true, false},
        {"the first part one byte short of its boundary", aligned, 0, cut - 1, a, false, false},
        {"the first part and one byte of the next block", aligned, 0, cut + 1, a, false, false},
        {"the first part taken as the last", aligned, 0, cut, a, true, false},
        {"a boundary with bits left over in its last byte", unaligned, 0, unalignedCut, a, false, false},
        {"a whole stream taken as a segment that is not the last", twoFinal, 0, twoFinal.size(), a, false, false},
        {"the last part one byte short of the stream's end", fresh, freshCut, fresh.size() - 1, b, true, false},
        {"a plain size one byte short", aligned, 0, cut, a.substr(1), false, false},
        {"a plain size one byte over", aligned, 0, cut, a + "x", false, false},
        {"the right size with a wrong CRC-32", aligned, 0, cut, "y" + a.substr(1), false, false},
    };
    for (const Case& c : cases) {
        for (uint64_t inMemory : {crush::kInflateInMemory, uint64_t(0)}) {
            SCOPED_TRACE(std::string(c.what) + (inMemory ? ", libdeflate" : ", zlib"));
            struct Source : crush::ByteSource {
                Source(const std::string& s, size_t from, size_t to) : s(s), at(from), end(to) {}
                const uint8_t* peek(size_t* avail) override {
                    *avail = std::min<size_t>(end - at, 1000);  // in small reads, as from a file
                    return reinterpret_cast<const uint8_t*>(s.data()) + at;
                }
                void consume(size_t n) override { at += n; }
                const std::string& s;
                size_t at, end;
            } in(c.stream, c.from, c.to);
            std::string got;
            const bool ok = crush::InflateSegment(
                in, c.to - c.from, c.plain.size(), crush::Crc32(0, c.plain.data(), c.plain.size()), c.last,
                [&](const uint8_t* p, size_t n) { got.append(reinterpret_cast<const char*>(p), n); }, nullptr,
                nullptr, inMemory);
            EXPECT_EQ(ok, c.accepted);
            if (c.accepted) {
                EXPECT_TRUE(got == c.plain) << "wrong bytes";
            }
            if (inMemory && !c.accepted) {
                EXPECT_TRUE(got.empty()) << "read whole, nothing is given before every check passed";
            }
        }
    }
}
