// Replays through each fuzz target its seeds, the corpus longer fuzzing runs found, and every
// input that once made it fail (regressions/), so a fault found once stays fixed.
#include "fuzz_targets.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Paths of the folder's entries, sorted because readdir promises no order; names starting with a
// dot, "." and ".." among them, are skipped. A folder that cannot be opened gives an empty list,
// so a target may lack a corpus or regressions folder.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Binary mode keeps every byte as stored; a file that cannot be opened reads as an empty input.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void Replay(const char* target, std::string (*fn)(const uint8_t*, size_t), size_t atLeast) {
    size_t inputs = 0;
    for (const char* kind : {"seeds", "corpus", "regressions"})
        for (const std::string& path : FilesIn(std::string(CRUSH_FUZZ_DIR) + "/" + kind + "/" + target)) {
            const std::string bytes = ReadFile(path);
            std::string fault;
            FailIfLongerThan(30, path, [&] { fault = fn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); });
            // EXPECT rather than ASSERT, so one failing input does not keep the later ones from
            // being replayed.
            EXPECT_EQ(fault, "") << path;
            ++inputs;
        }
    // Counts across all three folders: without this, a wrong CRUSH_FUZZ_DIR would replay nothing
    // and pass.
    EXPECT_GE(inputs, atLeast) << "the seeds of " << target << " are missing";
}

TEST(FuzzReplay, Archive) { Replay("archive", FuzzArchive, 1); }
TEST(FuzzReplay, SpannedSet) { Replay("spanned", FuzzSpannedSet, 1); }
TEST(FuzzReplay, RoundTrip) { Replay("roundtrip", FuzzRoundTrip, 1); }

}  // namespace
