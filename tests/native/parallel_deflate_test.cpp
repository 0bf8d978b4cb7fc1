// Deflate on every core: blocks deflated apart that make one valid stream, the CRC-32 joined
// from the blocks' own, the method chosen from a file's start, the engine's archives of files
// around the block size read back by zlib and unzip, and a stop in the middle of it all; and the
// copies of the compressor giving the same bytes.
#include "codec.h"
#include "error.h"
#include "mem_io.h"
#include "parallel_deflate.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using crush::DeflateBlock;
using crush::kBlockSize;

// Records like a database's: fixed width, blank padded, numbers, and a random code per record.
std::string RecordBytes(size_t n, uint32_t seed) {
    static const char* const names[] = {"SMITH", "JONES", "MILLER", "BAKER", "CLARK", "WRIGHT"};
    uint32_t r = seed;
    auto next = [&] { return r = r * 1664525u + 1013904223u; };
    std::string s;
    char rec[96];
    while (s.size() < n) {
        std::snprintf(rec, sizeof rec, " %08u%-20s%10u.%02u19%02u%02u%02u%08X%-20s\n", unsigned(s.size() / 80),
                      names[next() % 6], next() % 100000, next() % 100, next() % 100, 1 + next() % 12,
                      1 + next() % 28, next(), next() % 4 ? "" : "CALL BEFORE DELIVERY");
        s += rec;
    }
    s.resize(n);
    return s;
}

uint32_t Crc(const std::string& s) { return crush::Crc32(0, s.data(), s.size()); }

std::string Inflate(const std::string& packed, bool* clean) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::string out;
    char buf[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    *clean = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

// What a backup does with one file: cuts it into blocks, each deflated alone, and joins what the
// workers give back in order.
struct Result {
    std::string stream;       // the blocks' output, joined
    uint32_t crc = 0;         // joined from the blocks' own
    bool deflated = false;    // the method decided on the first block
    size_t blocks = 0;
};
Result DeflateInBlocks(const std::string& data, unsigned threads) {
    crush::ParallelDeflater deflater(crush::kDefaultLevel, threads);
    auto stored = std::make_shared<std::atomic<bool>>(false);
    size_t pos = 0;
    do {
        auto b = std::make_unique<DeflateBlock>();
        const size_t n = std::min(kBlockSize, data.size() - pos);
        b->data.assign(data.begin() + pos, data.begin() + pos + n);
        b->first = pos == 0;
        b->last = pos + n == data.size();
        b->stored = stored;
        deflater.submit(std::move(b));
        pos += n;
    } while (pos < data.size());
    Result r;
    while (deflater.inFlight() > 0) {
        auto b = deflater.takeOldest();
        EXPECT_EQ(b->errorCode, 0);
        if (b->first) r.deflated = b->deflated;
        r.stream.append(b->packed.begin(), b->packed.end());
        r.crc = crush::Crc32Combine(r.crc, b->crc, b->data.size());
        ++r.blocks;
    }
    return r;
}

TEST(Crc32Combine, JoinsTheCrcsOfTwoPartsAtAnyCut) {
    const std::string data = RecordBytes(100000, 1);
    for (size_t cut : {size_t(0), size_t(1), size_t(4095), size_t(50000), size_t(99999), size_t(100000)}) {
        const std::string a = data.substr(0, cut), b = data.substr(cut);
        EXPECT_EQ(crush::Crc32Combine(Crc(a), Crc(b), b.size()), Crc(data)) << cut;
    }
}

TEST(Crc32Combine, JoinsPartsLongerThanItsSteps) {
    // 2 GiB and a bit of zeros after a short start: longer than one step of the combination.
    const uint64_t zeros = (2ull << 30) + 12345;
    const std::vector<uint8_t> block(1 << 20, 0);
    uint32_t crcZeros = 0;
    for (uint64_t left = zeros; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        crcZeros = crush::Crc32(crcZeros, block.data(), n);
        left -= n;
    }
    const std::string head = "a start that is not zeros";
    uint32_t whole = Crc(head);
    for (uint64_t left = zeros; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        whole = crush::Crc32(whole, block.data(), n);
        left -= n;
    }
    EXPECT_EQ(crush::Crc32Combine(Crc(head), crcZeros, zeros), whole);
}

TEST(Compressors, EveryCopyGivesTheSameBytesAtEveryLevel) {
    // The backup deflates with whichever copy the processor runs fastest; an archive must not
    // depend on which. Records, index-like pages of a few keys changing a little, and random
    // bytes, long enough for the match finders to shift their tables many times over. Levels 1 to
    // 10 take every parser and match finder there is.
    const std::vector<crush::Compressor> copies = crush::RunnableCompressors();
    if (copies.size() < 2) GTEST_SKIP() << "this build carries one copy of the compressor, or the processor runs one";
    std::string pages;
    for (uint32_t key = 0; pages.size() < 256 * 1024; ++key) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%-12s%06u%c%c", key % 7 ? "MILLER" : "SMITH", key / 3, char(key), char(key >> 8));
        pages += entry;
        if (pages.size() % 4096 > 3000) pages.resize((pages.size() / 4096 + 1) * 4096, '\0');
    }
    const std::string data = RecordBytes(400 * 1024, 7) + pages + RandomBytes(64 * 1024, 3) + RecordBytes(100 * 1024, 8);
    for (int level = 1; level <= 10; ++level)
        for (bool last : {false, true}) {
            std::vector<std::string> outs;
            for (crush::Compressor copy : copies) {
                crush::PieceDeflater deflater(level, copy);
                crush::Buffer out;
                deflater.compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), last, out);
                outs.emplace_back(out.begin(), out.end());
            }
            for (size_t i = 1; i < outs.size(); ++i)
                EXPECT_TRUE(outs[i] == outs[0]) << "level " << level << (last ? ", last piece" : ", a piece")
                                                << ": copy " << i << " gives " << outs[i].size() << " bytes, the baseline "
                                                << outs[0].size();
            if (last) {
                bool clean = false;
                EXPECT_TRUE(Inflate(outs[0], &clean) == data && clean) << "level " << level;
            }
        }
}

TEST(ParallelDeflate, BlocksMakeOneStreamThatInflatesByteForByte) {
    struct Case { const char* what; size_t size; unsigned threads; };
    const Case cases[] = {{"empty", 0, 2},
                          {"one byte", 1, 2},
                          {"just under a block", kBlockSize - 1, 2},
                          {"exactly a block", kBlockSize, 2},
                          {"a block and a byte", kBlockSize + 1, 2},
                          {"several blocks", 5 * kBlockSize + 333, 2},
                          {"several blocks, four workers", 5 * kBlockSize + 333, 4},
                          {"several blocks, one worker", 3 * kBlockSize + 7, 1}};
    for (const Case& c : cases) {
        const std::string data = RecordBytes(c.size, 11);
        const Result r = DeflateInBlocks(data, c.threads);
        EXPECT_EQ(r.blocks, std::max<size_t>(1, (c.size + kBlockSize - 1) / kBlockSize)) << c.what;
        bool clean = false;
        EXPECT_TRUE(Inflate(r.stream, &clean) == data) << c.what;
        EXPECT_TRUE(clean) << c.what << ": the stream ends where its last block ends";
        EXPECT_EQ(r.crc, Crc(data)) << c.what;
        if (c.size > 100) {
            EXPECT_TRUE(r.deflated) << c.what;
        }
    }
}

TEST(ParallelDeflate, BlocksDeflatedAloneAreAboutAsSmallAsOnePassOfZlib) {
    // Every block starts from nothing, with no dictionary: what that costs is made up for by
    // libdeflate's better parsing.
    const std::string data = RecordBytes(6 * kBlockSize, 5);
    const Result r = DeflateInBlocks(data, 2);
    uLongf onePassSize = compressBound(uLong(data.size()));
    std::vector<Bytef> onePass(onePassSize);
    ASSERT_EQ(compress2(onePass.data(), &onePassSize, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6),
              Z_OK);
    EXPECT_LT(double(r.stream.size()), double(onePassSize) * 1.01);
}

TEST(ParallelDeflate, DecidesToStoreFromTheFileStart) {
    struct Case { const char* what; std::string data; bool deflated; };
    const Case cases[] = {
        {"random", RandomBytes(3 * kBlockSize, 9), false},
        {"random start, records after", RandomBytes(kBlockSize, 9) + RecordBytes(kBlockSize, 2), false},
        {"records start, random after", RecordBytes(kBlockSize, 2) + RandomBytes(kBlockSize, 9), true},
        {"small random", RandomBytes(1000, 4), false},
        {"small records", RecordBytes(1000, 4), true},
    };
    for (const Case& c : cases) {
        const Result r = DeflateInBlocks(c.data, 2);
        EXPECT_EQ(r.deflated, c.deflated) << c.what;
        EXPECT_EQ(r.crc, Crc(c.data)) << c.what << ": a stored file's CRC-32 is taken all the same";
    }
}

TEST(ParallelDeflate, DroppingBlocksInFlightEndsTheWorkers) {
    // A stop destroys the deflater with blocks given and not taken; it must neither hang nor
    // leave a worker touching freed blocks (the sanitizers' builds see the latter).
    const std::string data = RecordBytes(2 * kBlockSize, 3);
    for (unsigned taken : {0u, 1u, 3u}) {
        crush::ParallelDeflater deflater(crush::kDefaultLevel, 2);
        for (int i = 0; i < 8; ++i) {
            auto b = std::make_unique<DeflateBlock>();
            b->data.assign(data.begin(), data.end());
            b->last = true;
            deflater.submit(std::move(b));
        }
        for (unsigned i = 0; i < taken; ++i) EXPECT_FALSE(deflater.takeOldest()->packed.empty());
        EXPECT_EQ(deflater.inFlight(), 8u - taken);
    }
}

// The engine on real files around the block size: unzip tests and extracts them, and our own
// restore gives them back.
class ParallelBackup : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/crush-parallel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        Shell("mkdir -p '" + dir + "/src' '" + dir + "/unzip' '" + dir + "/ours'");
        g_log.clear();
        g_overwrite = OverwriteLog();
    }
    void TearDown() override { Shell("rm -rf '" + dir + "'"); }
    static std::string ReadAll(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(ParallelBackup, FilesAroundTheBlockSizeRoundTripThroughUnzipAndUs) {
    const struct { const char* name; std::string data; } files[] = {
        {"empty.dat", ""},
        {"one.dat", "x"},
        {"block.dat", RecordBytes(kBlockSize, 1)},
        {"blockplus.dat", RecordBytes(kBlockSize + 1, 2)},
        {"several.dat", RecordBytes(4 * kBlockSize + 777, 3)},
        {"random.bin", RandomBytes(2 * kBlockSize + 5, 4)},
        {"mixed.dat", RecordBytes(kBlockSize + 100, 5) + RandomBytes(kBlockSize, 6) + RecordBytes(5000, 7)},
    };
    std::vector<std::string> paths;
    for (auto& f : files) {
        std::ofstream(dir + "/src/" + f.name, std::ios::binary) << f.data;
        paths.push_back(dir + "/src/" + f.name);
    }
    const std::string zip = dir + "/a.zip";
    ASSERT_EQ(Backup(zip, paths), CRUSH_OK) << EngineLastError();

    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.name);
    ASSERT_EQ(Restore(zip, names, dir + "/ours"), CRUSH_OK) << EngineLastError();
    for (auto& f : files) EXPECT_TRUE(ReadAll(dir + "/ours/" + f.name) == f.data) << f.name;

    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip missing";
    EXPECT_EQ(Shell("unzip -tqq '" + zip + "'"), 0);
    ASSERT_EQ(Shell("cd '" + dir + "/unzip' && unzip -qq '" + zip + "'"), 0);
    for (auto& f : files) EXPECT_TRUE(ReadAll(dir + "/unzip/" + f.name) == f.data) << f.name;
}

TEST(ParallelStop, StopWhileBlocksAreInFlightEndsTheRunAtOnce) {
    // Records (not zeros) so that the workers are busy when the stop comes; the stop comes in
    // the second file, with blocks of the first file's end and the next file's start in flight.
    MemIo io;
    ScopedIo scoped(io);
    g_log.clear();
    io.addFolder("/src");
    io.addFolder("/backup");
    io.put("/src/a.dat", RecordBytes(3 * kBlockSize + 17, 1));
    io.put("/src/b.dat", RecordBytes(8 * kBlockSize, 2));
    io.put("/src/c.dat", RecordBytes(2 * kBlockSize, 3));
    io.put("/backup/a.zip", "previous archive");
    for (uint64_t stopAt : {uint64_t(0), uint64_t(64 * 1024), uint64_t(2 * kBlockSize + 65536)}) {
        g_log.clear();
        uint64_t readAtStop = 0, writtenAtStop = 0;
        size_t eventsAtStop = 0;
        g_log.onEvent = [&](EngineFileRecord* rec, const Event& e) {
            if (!eventsAtStop && e.name == "/src/b.dat" && e.code == CRUSH_EV_DEFLATE_PROGRESS && e.value >= stopAt) {
                rec->control = CRUSH_STOP;
                readAtStop = io.bytesRead;
                writtenAtStop = io.bytesWritten;
                eventsAtStop = g_log.events.size();
            }
        };
        EXPECT_EQ(Backup("/backup/a.zip", {"/src/a.dat", "/src/b.dat", "/src/c.dat"}), CRUSH_E_STOPPED) << stopAt;
        ASSERT_GT(eventsAtStop, 0u) << stopAt;
        EXPECT_EQ(g_log.events.size(), eventsAtStop) << stopAt << ": no event after the stop";
        EXPECT_EQ(io.bytesRead, readAtStop) << stopAt << ": nothing read after the stop";
        EXPECT_LE(io.bytesWritten - writtenAtStop, kBlockSize) << stopAt;
        EXPECT_EQ(io.get("/backup/a.zip"), "previous archive") << stopAt;
        EXPECT_EQ(io.files(), (std::vector<std::string>{"/backup/a.zip", "/src/a.dat", "/src/b.dat", "/src/c.dat"}))
            << stopAt << ": no temporary file left";
    }
}

}  // namespace
