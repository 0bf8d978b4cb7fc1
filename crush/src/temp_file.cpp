/*
 * Creates a randomly named file, takes its writes, and gives it its final name by a rename as the
 * last step. Until that rename succeeds committed_ stays false, so the destructor closes and
 * removes the file. Paths that could not be removed go to a mutex-guarded global list, which
 * TakeUnremovedTemporaries empties.
 */
#include "temp_file.h"

#include "entry_names.h"
#include "error.h"

#include "crush32.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

namespace crush {
namespace {

[[noreturn]] void ThrowIoFailure(IoStatus s, const std::string& what) {
    // A full disk keeps its own type, so callers can catch it apart from other CRUSH_E_IO
    // failures.
    if (s == IoStatus::DiskFull) throw DiskFullError(what);
    throw CrushError(CRUSH_E_IO, "cannot write " + what);
}

}  // namespace

DiskFullError::DiskFullError(const std::string& what) : CrushError(CRUSH_E_IO, "disk full writing " + what) {}

TempFile::TempFile(Io& io, const std::string& folder) : io_(io) {
    // Restore workers create temporary files at the same time: the generator is shared.
    static std::mutex rngMutex;
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned pick;
        {
            // Only the draw is locked; the file is created after the lock is let go, so a slow
            // disk holds up no other thread here.
            std::lock_guard<std::mutex> lock(rngMutex);
            pick = unsigned(rng());
        }
        char name[32];
        std::snprintf(name, sizeof name, "~crush%08x.tmp", pick);
        path_ = JoinPath(folder, name);
        IoStatus s;
        file_ = io_.createNew(path_, &s);
        if (file_) return;
        // Only a name already taken draws again, up to 64 times; another status ends the loop and
        // throws.
        if (s != IoStatus::Exists) break;
    }
    throw CrushError(CRUSH_E_OPEN, "cannot create a file in " + (folder.empty() ? std::string(".") : folder));
}

namespace {

std::mutex g_unremovedMutex;
std::vector<std::string> g_unremoved;

}  // namespace

std::vector<std::string> TakeUnremovedTemporaries() {
    std::lock_guard<std::mutex> lock(g_unremovedMutex);
    std::vector<std::string> out;
    out.swap(g_unremoved);
    return out;
}

bool IsTemporaryName(const std::string& name) {
    static const char kStart[] = "~crush", kEnd[] = ".tmp";
    // Must match the constructor's format: 6 + 8 + 4 = 18 characters, so ~crush0012abcd.tmp
    // passes, in either case, and ~crush12.tmp does not.
    if (name.size() != 6 + 8 + 4) return false;
    for (size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kStart[i]) return false;
    for (size_t i = 6; i < 14; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    for (size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(name[14 + i])) != kEnd[i]) return false;
    return true;
}

void RemoveLeftoverTemporaries(Io& io, const std::string& folder) {
    std::vector<std::string> names;
    if (io.listFolder(folder, &names) != IoStatus::Ok) return;
    for (const std::string& name : names)
        if (IsTemporaryName(name)) io.removeUnheld(JoinPath(folder, name));
}

TempFile::~TempFile() {
    if (committed_) return;
    if (file_) file_->close(false);   // about to be removed: nothing to commit
    // The handle goes before the remove, since Windows can refuse to delete an open file.
    file_.reset();
    IoStatus s = io_.remove(path_);
    // A destructor should not throw, so the path is kept for a later report; NotFound leaves
    // nothing to report.
    if (s != IoStatus::Ok && s != IoStatus::NotFound) {
        std::lock_guard<std::mutex> lock(g_unremovedMutex);
        g_unremoved.push_back(path_);
    }
}

void TempFile::write(const void* data, size_t n, const std::string& what) {
    IoStatus s = file_->write(data, n);
    if (s != IoStatus::Ok) ThrowIoFailure(s, what);
}

void TempFile::commitAs(const std::string& finalPath, const std::string& what, bool flush) {
    IoStatus s = file_->close(flush);
    // Dropped even when the close failed, so the destructor does not close it again before
    // removing the file.
    file_.reset();
    if (s != IoStatus::Ok) ThrowIoFailure(s, what);
    if (io_.renameOverReadOnly(path_, finalPath) != IoStatus::Ok)
        throw CrushError(CRUSH_E_IO, "cannot rename to " + finalPath);
    committed_ = true;
}

void TempFile::close(const std::string& what) {
    IoStatus s = file_->close(true);
    file_.reset();
    if (s != IoStatus::Ok) ThrowIoFailure(s, what);
}

void TempFile::renameTo(const std::string& finalPath) {
    if (io_.rename(path_, finalPath) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot rename to " + finalPath);
    committed_ = true;
}

}  // namespace crush
