#include "temp_file.h"

#include "entry_names.h"
#include "error.h"

#include "crush32.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace crush {
namespace {

std::string IoFailureText(IoStatus s, const std::string& what) {
    if (s == IoStatus::DiskFull) return "disk full writing " + what;
    return "cannot write " + what;
}

}  // namespace

TempFile::TempFile(Io& io, const std::string& folder) : io_(io) {
    // Restore workers create temporary files at the same time: the generator is shared.
    static std::mutex rngMutex;
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned pick;
        {
            std::lock_guard<std::mutex> lock(rngMutex);
            pick = unsigned(rng());
        }
        char name[32];
        std::snprintf(name, sizeof name, "~crush%08x.tmp", pick);
        path_ = JoinPath(folder, name);
        IoStatus s;
        file_ = io_.createNew(path_, &s);
        if (file_) return;
        if (s != IoStatus::Exists) break;
    }
    throw CrushError(CRUSH_E_OPEN, "cannot create a file in " + (folder.empty() ? std::string(".") : folder));
}

TempFile::~TempFile() {
    if (committed_) return;
    if (file_) file_->close(false);   // about to be removed: nothing to commit
    file_.reset();
    io_.remove(path_);
}

void TempFile::write(const void* data, size_t n, const std::string& what) {
    IoStatus s = file_->write(data, n);
    if (s != IoStatus::Ok) throw CrushError(CRUSH_E_IO, IoFailureText(s, what));
}

void TempFile::commitAs(const std::string& finalPath, const std::string& what, bool flush) {
    IoStatus s = file_->close(flush);
    file_.reset();
    if (s != IoStatus::Ok) throw CrushError(CRUSH_E_IO, IoFailureText(s, what));
    if (io_.rename(path_, finalPath) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot rename to " + finalPath);
    committed_ = true;
}

}  // namespace crush
