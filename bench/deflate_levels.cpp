// What each deflate level makes of a folder, as the backup deflates it: every file cut into its
// 1 MiB blocks, each block through the backup's own DeflateOneBlock (stored where deflate does not
// pay), on one thread, so that the times compare level with level.
//
//   deflate_levels FOLDER LEVEL...
//
// Prints one line per level and file extension, and one for the whole folder:
//   "level=L ext=E files=N bytes=B packed=P cpu_s=S"   (ext=* for the whole folder)
// where packed is what the entries' data would take in the archive, and cpu_s the thread's CPU
// time deflating them, reading excluded.
#include "codec.h"
#include "parallel_deflate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

struct Totals {
    uint64_t files = 0, bytes = 0, packed = 0;
    double cpu = 0;
};

// The packed size of one file at `deflater`'s level, as the backup would write its data.
uint64_t PackFile(crush::BlockDeflaters& deflater, const std::vector<uint8_t>& data, double* cpu) {
    auto stored = std::make_shared<std::atomic<bool>>(false);
    uint64_t packed = 0;
    bool deflated = false;
    size_t at = 0;
    do {
        crush::DeflateBlock b;
        const size_t n = std::min(crush::kBlockSize, data.size() - at);
        b.data.assign(data.begin() + long(at), data.begin() + long(at + n));
        b.first = at == 0;
        b.last = at + n == data.size();
        b.stored = stored;
        const double t0 = CpuSeconds();
        crush::DeflateOneBlock(deflater, b, nullptr);
        *cpu += CpuSeconds() - t0;
        if (b.first) deflated = b.deflated;
        packed += deflated ? b.packed.size() : n;
        at += n;
    } while (at < data.size());
    return packed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: deflate_levels FOLDER LEVEL...\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st;
            if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (int a = 2; a < argc; ++a) {
        const int level = std::atoi(argv[a]);
        crush::BlockDeflaters deflater(level);
        std::map<std::string, Totals> byExt;
        Totals all;
        for (const std::string& name : names) {
            std::vector<uint8_t> data;
            if (FILE* f = std::fopen((folder + "/" + name).c_str(), "rb")) {
                uint8_t buf[1 << 16];
                for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + got);
                std::fclose(f);
            } else {
                std::perror(name.c_str());
                return 1;
            }
            double cpu = 0;
            const uint64_t packed = PackFile(deflater, data, &cpu);
            for (Totals* t : {&byExt[Extension(name)], &all}) {
                ++t->files;
                t->bytes += data.size();
                t->packed += packed;
                t->cpu += cpu;
            }
        }
        byExt["*"] = all;
        for (const auto& [ext, t] : byExt)
            std::printf("level=%d ext=%s files=%llu bytes=%llu packed=%llu cpu_s=%.3f\n", level, ext.c_str(),
                        (unsigned long long)t.files, (unsigned long long)t.bytes, (unsigned long long)t.packed, t.cpu);
        std::fflush(stdout);
    }
    return 0;
}
