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
