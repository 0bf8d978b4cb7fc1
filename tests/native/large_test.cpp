// Sizes past 32 bits: a file over 4 GiB and an archive of more than 65535 entries, both in
// memory that stays bounded whatever the file size.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The peak resident memory of this process since the last reset, from Linux's VmHWM.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
size_t PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) << 10;
    return 0;
}
size_t CurrentMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::strtoull(line.c_str() + 6, nullptr, 10)) << 10;
    return 0;
}

}  // namespace

namespace {

class Large : public FakeIoTest {
protected:
    Large() : FakeIoTest({"/src", "/backup", "/dest"}) {}
    // Writes the in-memory archive to a real file and has the tools read it: `full` tests every
    // entry with unzip and 7-Zip; otherwise unzip lists it and 7-Zip tests it (unzip's test of
    // 4 GiB would double the time for nothing new).
    void expectToolsAccept(const std::string& zip, bool full, const std::string& listedSize) {
        char tmpl[] = "/tmp/crush-large-XXXXXX.zip";
        int fd = mkstemps(tmpl, 4);
        ASSERT_GE(fd, 0);
        close(fd);
        std::ofstream(tmpl, std::ios::binary) << zip;
        if (HaveTool("unzip")) {
            if (full) {
                EXPECT_EQ(Shell(std::string("unzip -tqq ") + tmpl), 0);
            } else {
                EXPECT_EQ(Shell(std::string("unzip -l ") + tmpl + " | grep -q '^ *" + listedSize + " '"), 0);
            }
        }
        if (!SevenZip().empty()) {
            EXPECT_EQ(Shell(SevenZip() + " t " + tmpl + " >/dev/null"), 0);
        }
        std::remove(tmpl);
    }
};

TEST_F(Large, FileOver4GiBUsesZip64AndBoundedMemory) {
    const uint64_t size = (4ull << 30) + 65536 + 123;
    io.putGenerated("/src/huge.bin", size);
    uLong expectedCrc = 0;
    {
        const std::vector<uint8_t> block(1 << 20, 0);
        for (uint64_t done = 0; done < size;) {
            size_t n = size_t(std::min<uint64_t>(block.size(), size - done));
            expectedCrc = crc32(expectedCrc, block.data(), uInt(n));
            done += n;
        }
    }
    // Memory stays bounded: the archive itself (a few MiB, in MemIo) is most of what grows.
    ResetPeakMemory();
    const size_t before = CurrentMemory();
    ASSERT_EQ(Backup("/backup/huge.zip", {"/src/huge.bin"}), CRUSH_OK) << EngineLastError();
    EXPECT_LT(PeakMemory() - before, size_t(64) << 20);
    EXPECT_EQ(g_log.events.back().code, CRUSH_EV_IDLE);
    auto done = std::find_if(g_log.events.begin(), g_log.events.end(),
                             [](const Event& e) { return e.code == CRUSH_EV_FILE_COMPRESSED; });
    ASSERT_NE(done, g_log.events.end());
    EXPECT_EQ(done->value, uint32_t(size)) << "value is the low 32 bits";
    EXPECT_EQ(done->size64, size);

    auto listed = List("/backup/huge.zip");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].size, size);
    EXPECT_EQ(listed[0].size32, 0xFFFFFFFFu);
    EXPECT_EQ(listed[0].crc, expectedCrc);

    io.discardFolder = "/dest";
    ResetPeakMemory();
    const size_t beforeRestore = CurrentMemory();
    ASSERT_EQ(Restore("/backup/huge.zip", {"huge.bin"}, "/dest"), CRUSH_OK) << EngineLastError();
    // Its segments are inflated into memory at most 16 MiB ahead of their writing.
    EXPECT_LT(PeakMemory() - beforeRestore, size_t(32) << 20);
    EXPECT_EQ(io.nodes["/dest/huge.bin"].size, size);
    EXPECT_EQ(io.nodes["/dest/huge.bin"].crc, expectedCrc);

    expectToolsAccept(io.get("/backup/huge.zip"), false, std::to_string(size));
}

TEST_F(Large, MoreThan65535EntriesUseZip64EndRecords) {
    const int count = 70000;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/src/f%05d.txt", i);
        io.put(name, std::string(name + 5) + "\n");
        paths.push_back(name);
    }
    ASSERT_EQ(Backup("/backup/many.zip", paths), CRUSH_OK) << EngineLastError();
    auto listed = List("/backup/many.zip");
    ASSERT_EQ(listed.size(), size_t(count));
    EXPECT_EQ(listed[69999].name, "f69999.txt");
    ASSERT_EQ(Restore("/backup/many.zip", {"f00000.txt", "f69999.txt"}, "/dest"), CRUSH_OK);
    EXPECT_EQ(io.get("/dest/f69999.txt"), "f69999.txt\n");
    expectToolsAccept(io.get("/backup/many.zip"), true, "");
}

}  // namespace
