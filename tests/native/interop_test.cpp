// Archives of ours read by unzip and 7-Zip, and archives of theirs read by us, on real files.
#include "archive_directory.h"
#include "test_support.h"
#include "tuning.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return f ? s.str() : "<missing>";
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The lines a command prints.
std::vector<std::string> Lines(const std::string& command) {
    std::vector<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    char buf[1024];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        out.push_back(line);
    }
    if (p) pclose(p);
    return out;
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/crush-interop-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (auto sub : {"/src", "/out", "/ours", "/theirs"}) Shell("mkdir -p '" + dir + sub + "'");
        files = {{"text.txt", TextBytes(400000)}, {"random.bin", RandomBytes(150000, 9)}, {"empty.dat", ""},
                 {"caf\xC3\xA9 \xC3\xBC.txt", TextBytes(5000)}, {"big.txt", TextBytes(3 << 20)}};
        for (auto& [name, data] : files) WriteFile(dir + "/src/" + name, data);
        g_log.clear();
        g_overwrite = OverwriteLog();
    }
    void TearDown() override { Shell("rm -rf '" + dir + "'"); }

    void expectRestoredIn(const std::string& folder) {
        for (auto& [name, data] : files) EXPECT_TRUE(ReadFile(folder + "/" + name) == data) << folder << "/" << name;
    }

    // unzip, 7-Zip, Python's zipfile and bsdtar each test `zip` and extract it byte for byte.
    void expectOtherToolsRead(const std::string& zip) {
        const std::string seven = SevenZip();
        struct { const char* tool; std::string test, extract; } readers[] = {
            {"unzip", "unzip -tq '" + zip + "'", "unzip -q '" + zip + "'"},
            {"7z", seven + " t '" + zip + "'", seven + " x -y '" + zip + "'"},
            {"python3", "python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" + zip + "'",
             "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall()' '" + zip + "'"},
            {"bsdtar", "bsdtar -tf '" + zip + "'", "bsdtar -xf '" + zip + "'"}};
        for (auto& r : readers) {
            if (std::string(r.tool) == "7z" ? seven.empty() : !HaveTool(r.tool)) {
                std::cout << "skipping " << r.tool << ": missing\n";
                continue;
            }
            SCOPED_TRACE(r.tool);
            Shell("rm -rf '" + dir + "/out'; mkdir '" + dir + "/out'");
            EXPECT_EQ(Shell(r.test + " >/dev/null"), 0);
            EXPECT_EQ(Shell("cd '" + dir + "/out' && " + r.extract + " >/dev/null"), 0);
            expectRestoredIn(dir + "/out");
        }
    }

    std::string dir;
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(Interop, OurArchivesPassUnzipAnd7zAndExtractIdentically) {
    std::vector<std::string> paths;
    for (auto& f : files) paths.push_back(dir + "/src/" + f.first);
    const std::string zip = dir + "/ours.zip";
    ASSERT_EQ(Backup(zip, paths), CRUSH_OK) << EngineLastError();

    // Our own restore, on real files, beside a folder typed with a trailing backslash.
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(f.first);
    ASSERT_EQ(Restore(zip, names, dir + "/ours\\"), CRUSH_OK) << EngineLastError();
    expectRestoredIn(dir + "/ours");
    EXPECT_EQ(Lines("ls -A '" + dir + "/ours' | grep -c crush").at(0), "0");

    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip missing";
    EXPECT_EQ(Shell("unzip -tq '" + zip + "' >/dev/null"), 0);
    EXPECT_EQ(Shell("cd '" + dir + "/out' && unzip -q '" + zip + "'"), 0);
    expectRestoredIn(dir + "/out");

    const std::string seven = SevenZip();
    if (seven.empty()) GTEST_SKIP() << "7z missing";
    EXPECT_EQ(Shell(seven + " t '" + zip + "' >/dev/null"), 0);
    EXPECT_EQ(Shell(seven + " x -y -o'" + dir + "/theirs' '" + zip + "' >/dev/null"), 0);
    expectRestoredIn(dir + "/theirs");
}

// Restart points every 64 KiB: other tools skip the table and read the one stream of each entry.
TEST_F(Interop, ArchivesWithRestartPointsPassOtherTools) {
    std::vector<std::string> paths;
    for (auto& f : files) paths.push_back(dir + "/src/" + f.first);
    const std::string zip = dir + "/ours.zip";
    crush::g_restartDistance = 64 * 1024;
    const int32_t rc = Backup(zip, paths);
    crush::g_restartDistance = crush::kRestartDistance;
    ASSERT_EQ(rc, CRUSH_OK) << EngineLastError();
    size_t tables = 0;
    crush::ArchiveDirectory directory(crush::CurrentIo(), zip);
    for (const crush::ArchiveEntry& e : directory.entries())
        tables += !e.segments.empty();
    ASSERT_EQ(tables, 2u) << "text.txt and big.txt list their restart points";
    expectOtherToolsRead(zip);
}

// As shipped: every 1 MiB block deflated alone and joined into one stream, at sizes around the
// block, and data that deflates to almost nothing, to nothing at all, or a mix.
TEST_F(Interop, ArchivesOfManyBlocksPassOtherTools) {
    const size_t block = 1 << 20;
    files = {{"one.dat", "x"},
             {"block.dat", TextBytes(block)},
             {"blockplus.dat", TextBytes(block + 1)},
             {"zeros.dat", std::string(3 * block + 17, '\0')},
             {"random.bin", RandomBytes(2 * block + 3, 5)},
             {"mix.dat", TextBytes(block + 100) + RandomBytes(block, 6) + std::string(block, '\0') + TextBytes(5000)}};
    std::vector<std::string> paths;
    for (auto& [name, data] : files) {
        WriteFile(dir + "/src/" + name, data);
        paths.push_back(dir + "/src/" + name);
    }
    const std::string zip = dir + "/ours.zip";
    ASSERT_EQ(Backup(zip, paths), CRUSH_OK) << EngineLastError();
    crush::ArchiveDirectory directory(crush::CurrentIo(), zip);
    std::map<std::string, size_t> segments;
    for (const crush::ArchiveEntry& e : directory.entries()) segments[e.name] = e.segments.size();
    EXPECT_EQ(segments, (std::map<std::string, size_t>{{"one.dat", 0}, {"block.dat", 0}, {"blockplus.dat", 2},
                                                       {"zeros.dat", 4}, {"random.bin", 0}, {"mix.dat", 4}}))
        << "a table for every deflated entry of more than one block";
    expectOtherToolsRead(zip);
}

TEST_F(Interop, ArchivesOfCommonToolsAreListedAndRestored) {
    const std::string seven = SevenZip();
    std::string list;
    for (auto& f : files) list += " '" + f.first + "'";
    struct { const char* tool; std::string command; } makers[] = {
        {"zip", "zip -q -6 -X ../made.zip" + list},
        {"zip", "zip -q -0 -X ../made.zip" + list},
        {"zip", "zip -q -X - " + list + " | cat > ../made.zip"},  // streamed: data descriptors
        {"7z", seven + " a -tzip ../made.zip" + list + " >/dev/null"},
        // Written to a pipe: zeros after the end record, up to 10,240 bytes.
        {"bsdtar", "bsdtar --format zip -cf - " + list + " | cat > ../made.zip"},
        {"python3", "python3 -c 'import sys, zipfile\n"
                    "with zipfile.ZipFile(\"../made.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                    "    [z.write(n) for n in sys.argv[1:]]'" + list},
        // With its manifest, in a folder: META-INF/MANIFEST.MF is not listed. The 32-bit tests run
        // under a 2 GiB address-space limit that the tools they start inherit; by default the
        // Java VM reserves more than that, and does not start.
        {"jar", "jar -J-Xmx128m -J-XX:CompressedClassSpaceSize=64m cf ../made.zip" + list}};
    for (auto& m : makers) {
        if (std::string(m.tool) == "7z" ? seven.empty() : !HaveTool(m.tool)) {
            std::cout << "skipping archives made by " << m.tool << ": missing\n";
            continue;
        }
        SCOPED_TRACE(m.command);
        const std::string zip = dir + "/made.zip";
        Shell("rm -f '" + zip + "'; rm -rf '" + dir + "/out'; mkdir '" + dir + "/out'");
        ASSERT_EQ(Shell("cd '" + dir + "/src' && " + m.command), 0);

        auto listed = List(zip);
        ASSERT_EQ(listed.size(), files.size());
        // Archive order: the order in which the local headers spell the names.
        const std::string bytes = ReadFile(zip);
        std::vector<std::string> names;
        for (size_t i = 0; i < listed.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(bytes.find(listed[i - 1].name), bytes.find(listed[i].name)) << "archive order";
            }
            for (auto& f : files) {
                if (f.first == listed[i].name) {
                    EXPECT_EQ(listed[i].size, f.second.size()) << f.first;
                }
            }
            names.push_back(listed[i].name);
        }
        ASSERT_EQ(Restore(zip, names, dir + "/out"), CRUSH_OK) << EngineLastError();
        expectRestoredIn(dir + "/out");
    }
}

// A backup's restore puts each file directly in the folder chosen: an entry stored with folders
// in its name is not listed, and the run refuses it when asked for it anyway.
TEST_F(Interop, EntriesInFoldersAreNotListedAndTheRunRefusesThem) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    const std::string zip = dir + "/tree.zip";
    ASSERT_EQ(Shell("cd '" + dir + "' && mkdir -p tree/sub && echo a > tree/sub/a.txt && zip -qr tree.zip tree"), 0);
    int32_t handle = -1;
    EXPECT_TRUE(List(zip, &handle).empty());
    EXPECT_GE(handle, 0);
    EXPECT_EQ(Restore(zip, {"tree/sub/a.txt"}, dir + "/out"), CRUSH_E_UNSAFE);
    EXPECT_EQ(Lines("ls -A '" + dir + "/out' | wc -l").at(0), "0");
}

// Archives other tools made (fixtures/README): each lists the plain files of its top folder,
// and those restore byte for byte; nothing else is written.
TEST_F(Interop, ArchivesOfOtherToolsListExactlyWhatRestores) {
    const std::string fixtures = CRUSH_FIXTURE_DIR;
    const std::vector<std::string> dataSet = {"LEDGER.DAT", "LEDGER.HYP"};
    struct { const char* file; std::vector<std::string> names; } cases[] = {
        {"bsdtar_padded.zip", {"LEDGER.DAT", "LEDGER.HYP", "notes.txt"}},  // zeros after the end record
        {"stub_prefixed.zip", {"LEDGER.DAT", "notes.txt"}},  // data in front, offsets not moved
        {"stub_zip64.zip", dataSet},                          // the same, with ZIP64 end records
        // Folder entries, and names with a folder part ("/" or "\"), beside the plain files.
        {"zip_tree.zip", dataSet},
        {"7z_tree.zip", dataSet},
        {"jar_tree.jar", dataSet},
        {"python_tree.zip", dataSet}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string zip = fixtures + "/" + c.file, out = dir + "/out/" + c.file;
        Shell("mkdir -p '" + out + "'");
        int32_t handle = -1;
        const std::vector<Listed> listed = List(zip, &handle);
        ASSERT_GE(handle, 0) << EngineLastError();
        std::vector<std::string> names;
        for (const Listed& l : listed) {
            names.push_back(l.name);
            EXPECT_EQ(l.size, ReadFile(fixtures + "/src/" + l.name).size()) << l.name;
        }
        EXPECT_EQ(names, c.names);
        ASSERT_EQ(Restore(zip, names, out), CRUSH_OK) << EngineLastError();
        for (const std::string& name : c.names)
            EXPECT_TRUE(ReadFile(out + "/" + name) == ReadFile(fixtures + "/src/" + name)) << name;
        EXPECT_EQ(Lines("LC_ALL=C ls -A '" + out + "'"), c.names) << "only the listed files, no folder";
    }
}

// The last piece of another program's split archive is refused at listing, not at the run: its
// other pieces are files of other names, which the restore of a set over disks never reads.
TEST_F(Interop, SplitArchiveOfAnotherProgramIsRefusedAtListing) {
    const std::string zip = std::string(CRUSH_FIXTURE_DIR) + "/zip_split_last.zip";
    int32_t handle = 0;
    EXPECT_TRUE(List(zip, &handle).empty());
    EXPECT_EQ(handle, CRUSH_E_FORMAT);
    EXPECT_NE(std::string(EngineLastError()).find("split archive of another program"), std::string::npos)
        << EngineLastError();
}

}  // namespace
