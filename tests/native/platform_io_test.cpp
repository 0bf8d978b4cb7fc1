// The platform's own I/O (not a test double) with offsets and sizes past 32 bits, on a sparse
// file: nothing here may pass a 64-bit offset through a 32-bit type. The 32-bit build of these
// tests is where that would show.
#include "io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t k4GiB = 4ull << 30;

class PlatformIo : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/crush-platform-io-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
    crush::Io& io = crush::CurrentIo();
};

TEST_F(PlatformIo, OffsetsAndSizesPast4GiBReachTheFile) {
    const std::string path = dir + "/big.bin";
    crush::IoStatus st = crush::IoStatus::Failed;
    auto out = io.createNew(path, &st);
    ASSERT_EQ(st, crush::IoStatus::Ok);
    ASSERT_TRUE(out);
    // Seeks and truncations whose low 32 bits are small numbers: a truncated offset lands there.
    ASSERT_EQ(out->seek(k4GiB + 5), crush::IoStatus::Ok);
    ASSERT_EQ(out->write("tail", 4), crush::IoStatus::Ok);
    uint64_t size = 0;
    ASSERT_EQ(out->size(&size), crush::IoStatus::Ok);
    EXPECT_EQ(size, k4GiB + 9);
    ASSERT_EQ(out->truncate(k4GiB + 7), crush::IoStatus::Ok);
    ASSERT_EQ(out->write("!", 1), crush::IoStatus::Ok);
    ASSERT_EQ(out->close(false), crush::IoStatus::Ok);

    crush::FileInfo info;
    ASSERT_EQ(io.stat(path, &info), crush::IoStatus::Ok);
    EXPECT_EQ(info.size, k4GiB + 8);

    auto in = io.openRead(path, &st);
    ASSERT_EQ(st, crush::IoStatus::Ok);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->seek(k4GiB + 4), crush::IoStatus::Ok);
    char buf[8] = {};
    size_t got = 0;
    ASSERT_EQ(in->read(buf, sizeof buf, &got), crush::IoStatus::Ok);
    EXPECT_EQ(std::string(buf, got), std::string("\0ta!", 4));
    // The start of the file is still the hole: nothing was written at the truncated offsets.
    ASSERT_EQ(in->seek(0), crush::IoStatus::Ok);
    ASSERT_EQ(in->read(buf, sizeof buf, &got), crush::IoStatus::Ok);
    EXPECT_EQ(std::string(buf, got), std::string(8, '\0'));
    in->close(false);

    std::vector<std::string> names;
    ASSERT_EQ(io.listFolder(dir, &names), crush::IoStatus::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
}

}  // namespace
