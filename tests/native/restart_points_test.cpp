// Restart points: the table's encoding and its checks, and the streams the backup writes with
// them, each segment inflated on its own from the archive's bytes.
#include "archive_directory.h"
#include "parallel_deflate.h"
#include "restart_points.h"
#include "tuning.h"
#include "zip_format.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

namespace {

using crush::Segment;

// Our table's extra field around `body`.
std::string Field(const std::string& body) {
    std::string s;
    Put16(s, crush::zip::kExtraRestartPoints);
    Put16(s, uint32_t(body.size()));
    return s + body;
}

// A table's body: the version, then the records.
std::string Records(const std::vector<Segment>& segments, uint8_t version = 1) {
    std::string s(1, char(version));
    for (const Segment& g : segments) {
        Put32(s, uint32_t(g.packed));
        Put32(s, uint32_t(g.packed >> 32));
        Put32(s, uint32_t(g.plain));
        Put32(s, uint32_t(g.plain >> 32));
        Put32(s, g.crc);
    }
    return s;
}

const std::vector<Segment> kTable = {{0, 0, 0x11111111}, {700, 4096, 0x22222222}, {1500, 8192, 0x33333333}};

TEST(RestartField, RoundTripsAmongOtherFields) {
    const std::string encoded = crush::EncodeRestartField(kTable);
    EXPECT_EQ(encoded, Field(Records(kTable)));
    // Found after a ZIP64 field and before another field.
    std::string zip64;
    Put16(zip64, crush::zip::kExtraZip64);
    Put16(zip64, 8);
    zip64 += std::string(8, '\0');
    std::string other;
    Put16(other, crush::zip::kExtraUnicodePath);
    Put16(other, 3);
    other += "abc";
    EXPECT_EQ(crush::ParseRestartField(zip64 + encoded + other, 2000, 10000), kTable);
    EXPECT_TRUE(crush::EncodeRestartField({kTable[0]}).empty()) << "one segment needs no table";
    EXPECT_TRUE(crush::EncodeRestartField({}).empty());
}

TEST(RestartField, MalformedTablesParseToNothing) {
    std::vector<Segment> tooMany;
    for (uint64_t i = 0; i <= crush::kMaxSegments; ++i) tooMany.push_back({i * 10, i * 100, 0});
    std::vector<Segment> atMost = tooMany;
    atMost.pop_back();
    const struct {
        const char* what;
        std::string extra;
        uint64_t packedSize, size;
        bool valid;
    } cases[] = {
        {"honest", Field(Records(kTable)), 2000, 10000, true},
        {"as many as allowed", Field(Records(atMost)), 100000, 1000000, true},
        {"no field", "", 2000, 10000, false},
        {"wrong version", Field(Records(kTable, 2)), 2000, 10000, false},
        {"a byte short", Field(Records(kTable).substr(0, 60)), 2000, 10000, false},
        {"a byte over", Field(Records(kTable) + "x"), 2000, 10000, false},
        {"only the version", Field(Records({})), 2000, 10000, false},
        {"one segment", Field(Records({kTable[0]})), 2000, 10000, false},
        {"first packed not 0", Field(Records({{1, 0, 0}, {700, 4096, 0}})), 2000, 10000, false},
        {"first plain not 0", Field(Records({{0, 1, 0}, {700, 4096, 0}})), 2000, 10000, false},
        {"packed equal", Field(Records({{0, 0, 0}, {700, 4096, 0}, {700, 8192, 0}})), 2000, 10000, false},
        {"packed decreasing", Field(Records({{0, 0, 0}, {700, 4096, 0}, {600, 8192, 0}})), 2000, 10000, false},
        {"plain equal", Field(Records({{0, 0, 0}, {700, 4096, 0}, {900, 4096, 0}})), 2000, 10000, false},
        {"plain decreasing", Field(Records({{0, 0, 0}, {700, 4096, 0}, {900, 4000, 0}})), 2000, 10000, false},
        {"last packed at the end", Field(Records(kTable)), 1500, 10000, false},
        {"last plain at the end", Field(Records(kTable)), 2000, 8192, false},
        {"last past the end", Field(Records(kTable)), 2000, 5000, false},
        {"empty entry", Field(Records(kTable)), 0, 0, false},
        {"huge offsets", Field(Records({{0, 0, 0}, {~0ull, ~0ull, 0}})), ~0ull, ~0ull, false},
        {"more than allowed", Field(Records(tooMany)), 100000, 1000000, false},
    };
    for (const auto& c : cases) {
        const std::vector<Segment> got = crush::ParseRestartField(c.extra, c.packedSize, c.size);
        EXPECT_EQ(got.empty(), !c.valid) << c.what;
    }
}

TEST(RestartField, MergingJoinsNeighboursAndTheirCrcs) {
    const std::string data = TextBytes(7000);
    std::vector<Segment> segments;
    for (uint64_t at = 0; at < data.size(); at += 1000)
        segments.push_back({at / 2, at, Crc32(data.substr(at, 1000))});
    const std::vector<Segment> merged = crush::MergeSegments(segments, data.size(), 3);
    // Seven of 1000 bytes into runs of three: 0-2999, 3000-5999, 6000-6999.
    ASSERT_EQ(merged.size(), 3u);
    const uint64_t starts[] = {0, 3000, 6000};
    for (size_t i = 0; i < merged.size(); ++i) {
        EXPECT_EQ(merged[i].plain, starts[i]);
        EXPECT_EQ(merged[i].packed, starts[i] / 2);
        EXPECT_EQ(merged[i].crc, Crc32(data.substr(starts[i], i + 1 < 3 ? 3000 : 1000))) << i;
    }
    EXPECT_EQ(crush::MergeSegments(segments, data.size(), 7), segments);
    EXPECT_TRUE(crush::MergeSegments(segments, data.size(), 0).empty());
}

// One entry as the archive's bytes show it.
struct RawCentral {
    uint16_t method = 0;
    uint64_t packed = 0, size = 0, dataStart = 0;
    std::string extra;
};


// The central headers of an archive without comment or ZIP64 records, by name.
std::map<std::string, RawCentral> CentralHeaders(const std::string& zip) {
    std::map<std::string, RawCentral> out;
    const size_t end = zip.size() - crush::zip::kEndSize;
    EXPECT_EQ(Get32(zip, end), crush::zip::kEndSig);
    size_t pos = Get32(zip, end + 16);
    for (uint16_t n = Get16(zip, end + 10); n > 0; --n) {
        EXPECT_EQ(Get32(zip, pos), crush::zip::kCentralSig);
        RawCentral c;
        c.method = Get16(zip, pos + 10);
        c.packed = Get32(zip, pos + 20);
        c.size = Get32(zip, pos + 24);
        const size_t nameLen = Get16(zip, pos + 28), extraLen = Get16(zip, pos + 30), commentLen = Get16(zip, pos + 32);
        const size_t local = Get32(zip, pos + 42);
        c.dataStart = local + crush::zip::kLocalSize + Get16(zip, local + 26) + Get16(zip, local + 28);
        c.extra = zip.substr(pos + crush::zip::kCentralSize + nameLen, extraLen);
        out[zip.substr(pos + crush::zip::kCentralSize, nameLen)] = c;
        pos += crush::zip::kCentralSize + nameLen + extraLen + commentLen;
    }
    return out;
}

bool HasRestartField(const std::string& extra) {
    std::string body;
    return crush::zip::FindExtraField(extra, crush::zip::kExtraRestartPoints, &body);
}

// Inflates `packed` alone, as a reader starting at a restart point does: no dictionary. Returns
// what it gives when the bytes end exactly at a block boundary on a byte boundary (or, `last`,
// at the stream's end); "<...>" saying what went wrong otherwise.
std::string InflateAlone(const std::string& packed, size_t expectedSize, bool last) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "<init>";
    std::string out(expectedSize + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    int rc;
    for (;;) {
        rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK || (z.avail_in == 0 && !last)) break;
    }
    const int dataType = z.data_type;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    if (rc != Z_OK && rc != Z_STREAM_END) return "<inflate error " + std::to_string(rc) + ">";
    if (z.avail_in != 0) return "<stream ended early>";
    if (last) return rc == Z_STREAM_END ? out : "<no end of stream>";
    if (rc == Z_STREAM_END) return "<end of stream inside the entry>";
    // 128: just after a block's end; the low bits: bits left unused in the last byte.
    if (!(dataType & 128) || (dataType & 7) != 0) return "<not at a byte-aligned block boundary>";
    return out;
}

class RestartWriter : public FakeIoTest {
protected:
    RestartWriter() : FakeIoTest({"/src", "/backup"}) {}
    ~RestartWriter() override { crush::g_restartDistance = crush::kRestartDistance; }

    // Backs up `files` at `distance`, and checks every segment of every table it wrote.
    // Returns the tables by name.
    std::map<std::string, std::vector<Segment>> backUp(uint64_t distance,
                                                        const std::map<std::string, std::string>& files) {
        crush::g_restartDistance = distance;
        std::vector<std::string> paths;
        for (auto& [name, data] : files) {
            io.put("/src/" + name, data);
            paths.push_back("/src/" + name);
        }
        EXPECT_EQ(Backup("/backup/a.zip", paths), CRUSH_OK) << EngineLastError();
        const std::string zip = io.get("/backup/a.zip");
        const auto headers = CentralHeaders(zip);
        crush::ArchiveDirectory directory(io, "/backup/a.zip");
        std::map<std::string, std::vector<Segment>> tables;
        for (const crush::ArchiveEntry& e : directory.entries()) {
            const RawCentral& c = headers.at(e.name);
            const std::string& plain = files.at(e.name);
            const std::vector<Segment> table = crush::ParseRestartField(c.extra, c.packed, c.size);
            EXPECT_EQ(e.segments, table) << e.name << ": the directory's reader takes the table";
            EXPECT_EQ(HasRestartField(c.extra), !table.empty()) << e.name << ": a field that does not parse";
            for (size_t k = 0; k < table.size(); ++k) {
                const bool last = k + 1 == table.size();
                const uint64_t packedEnd = last ? c.packed : table[k + 1].packed;
                const uint64_t plainEnd = last ? c.size : table[k + 1].plain;
                const std::string want = plain.substr(table[k].plain, plainEnd - table[k].plain);
                const std::string got = InflateAlone(zip.substr(c.dataStart + table[k].packed, packedEnd - table[k].packed),
                                                     want.size(), last);
                EXPECT_TRUE(got == want) << e.name << " segment " << k << " of " << table.size() << ": "
                                         << got.substr(0, 60);
                EXPECT_EQ(table[k].crc, Crc32(want)) << e.name << " segment " << k;
            }
            tables[e.name] = table;
        }
        return tables;
    }
};

// Records of 128 bytes: a fixed layout that deflates well within a few KiB, and fields drawn
// from a pool of 20 KB, so that matches also reach far back, across any restart point.
std::string RecordData(size_t n, uint32_t seed) {
    const std::string pool = RandomBytes(20000, seed);
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) {
        std::string r = "RECORD " + std::to_string(i) + " NAME " + pool.substr((i * 7919) % 19900, 40);
        r.resize(128, ' ');
        s += r;
    }
    s.resize(n);
    return s;
}

TEST_F(RestartWriter, EverySegmentInflatesAloneToItsBytes) {
    const uint64_t block = crush::kBlockSize;
    const struct {
        uint64_t distance;
        size_t size;
        size_t segments;  // 0: no table
    } cases[] = {
        {4096, 300000, 74},                      // restarts inside a block only
        {4096, 4096, 0},                         // one segment: the restart would be at the end
        {4096, 4097, 2},                         // the last segment one byte long
        {64 * 1024, 3 * block + 12345, 49},      // restarts inside blocks and at block starts
        {64 * 1024, 64 * 1024 - 1, 0},
        {block, 3 * block + 5, 4},               // restarts at block starts only
        {block, 2 * block, 2},                   // an empty last block at a restart offset
        {block, block - 1, 0},
        {0, 3 * block, 0},                       // no restart points
    };
    for (const auto& c : cases) {
        const auto tables = backUp(c.distance, {{"data.dat", RecordData(c.size, uint32_t(c.size))}});
        EXPECT_EQ(tables.at("data.dat").size(), c.segments) << c.distance << " " << c.size;
    }
}

TEST_F(RestartWriter, ATableListsNoMoreThanItsLimitAndItsSegmentsCoverTheEntry) {
    const auto tables = backUp(4096, {{"data.dat", RecordData(5 * crush::kBlockSize, 7)}});
    const std::vector<Segment>& t = tables.at("data.dat");
    // 1280 segments between restarts, listed in runs of two.
    ASSERT_EQ(t.size(), 640u);
    for (size_t k = 0; k < t.size(); ++k) EXPECT_EQ(t[k].plain, k * 8192) << k;
}

TEST_F(RestartWriter, StoredEntriesAndEntriesOfOneSegmentCarryNoTable) {
    const auto tables = backUp(4096, {{"random.bin", RandomBytes(300000, 5)},
                                      {"small.txt", TextBytes(3000)},
                                      {"text.txt", TextBytes(100000)}});
    const auto headers = CentralHeaders(io.get("/backup/a.zip"));
    EXPECT_EQ(headers.at("random.bin").method, crush::zip::kMethodStored);
    EXPECT_FALSE(HasRestartField(headers.at("random.bin").extra));
    EXPECT_EQ(headers.at("small.txt").method, crush::zip::kMethodDeflate);
    EXPECT_FALSE(HasRestartField(headers.at("small.txt").extra));
    EXPECT_EQ(tables.at("text.txt").size(), 25u);
}

}  // namespace
