// The platform's own I/O (not a test double): offsets and sizes past 32 bits, on a sparse file
// (nothing here may pass a 64-bit offset through a 32-bit type; the 32-bit build of these tests
// is where that would show), and a restore over a read-only file.
#include "io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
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

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Yes to replacing a read-only file replaces it, and the restored file has the mode of any file
// the restore creates: writable by its owner, not the old file's read-only mode.
TEST_F(PlatformIo, RestoreReplacesAReadOnlyFileAndLeavesItWritable) {
    const std::string data = TextBytes(70000);
    WriteWhole(dir + "/DATA.DAT", data);
    ASSERT_EQ(Backup(dir + "/a.zip", {dir + "/DATA.DAT"}), CRUSH_OK) << EngineLastError();
    for (const char* folder : {"/fresh", "/over"}) ASSERT_EQ(mkdir((dir + folder).c_str(), 0755), 0);
    WriteWhole(dir + "/over/DATA.DAT", "copied from a CD");
    ASSERT_EQ(chmod((dir + "/over/DATA.DAT").c_str(), 0444), 0);

    g_overwrite = OverwriteLog();
    ASSERT_EQ(Restore(dir + "/a.zip", {"DATA.DAT"}, dir + "/fresh"), CRUSH_OK) << EngineLastError();
    ASSERT_EQ(Restore(dir + "/a.zip", {"DATA.DAT"}, dir + "/over"), CRUSH_OK) << EngineLastError();
    EXPECT_EQ(g_overwrite.asked.size(), 1u);
    EXPECT_EQ(ReadWhole(dir + "/over/DATA.DAT"), data);
    struct stat fresh, over;
    ASSERT_EQ(stat((dir + "/fresh/DATA.DAT").c_str(), &fresh), 0);
    ASSERT_EQ(stat((dir + "/over/DATA.DAT").c_str(), &over), 0);
    EXPECT_TRUE(over.st_mode & S_IWUSR);
    EXPECT_EQ(over.st_mode & 07777, fresh.st_mode & 07777);
    std::vector<std::string> names;
    ASSERT_EQ(io.listFolder(dir + "/over", &names), crush::IoStatus::Ok);
    EXPECT_EQ(names, std::vector<std::string>{"DATA.DAT"}) << "no temporary file left";
}

}  // namespace
