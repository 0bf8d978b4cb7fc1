/*
 * Creates files under random names in a target folder and keeps each as a temporary until a rename
 * gives it its final name. TempFile owns one such file: it is written, closed and renamed, and the
 * destructor deletes it unless the rename succeeded. Files that could not be deleted are noted in
 * a mutex-guarded list that a caller can take. The same name pattern lets a later run recognise
 * leftovers in a folder and remove them.
 */
#include "temp_file.h"

#include "entry_names.h"
#include "error.h"

#include "crush32.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace crush {
namespace {

// A full disk gets its own type so that callers can tell it apart; as a CrushError it still
// carries CRUSH_E_IO like the other failures.
[[noreturn]] void ThrowIoFailure(IoStatus s, const std::string& what) {
    if (s == IoStatus::DiskFull) throw DiskFullError(what);
    throw CrushError(CRUSH_E_IO, "cannot write " + what);
}

std::string LibraryName(const char* suffix) {
    // Restore workers create temporary files at the same time: the generator is shared.
    static std::mutex rngMutex;
    static std::mt19937 rng(std::random_device{}());
    unsigned pick;
    {
        std::lock_guard<std::mutex> lock(rngMutex);
        pick = unsigned(rng());
    }
    char name[32];
    // Zero padding keeps the length fixed, which IsLibraryName relies on: 0x1a2b with ".tmp" gives
    // "~crush00001a2b.tmp".
    std::snprintf(name, sizeof name, "~crush%08x%s", pick, suffix);
    return name;
}

}  // namespace

DiskFullError::DiskFullError(const std::string& what) : CrushError(CRUSH_E_IO, "disk full writing " + what) {}

// Creation itself tests whether the name is free, so two workers cannot end up with the same file.
// Only a name already taken is worth another try; any other status ends the loop at once.
std::unique_ptr<File> CreateLibraryFile(Io& io, const std::string& folder, const char* suffix, std::string* path) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        *path = JoinPath(folder, LibraryName(suffix));
        IoStatus s;
        std::unique_ptr<File> file = io.createNew(*path, &s);
        if (file) return file;
        if (s != IoStatus::Exists) break;
    }
    throw CrushError(CRUSH_E_OPEN, "cannot create a file in " + (folder.empty() ? std::string(".") : folder));
}

// Nothing is reserved here: the name was free when looked up, and another process may still take
// it.
std::string FreeLibraryName(Io& io, const std::string& folder, const char* suffix) {
    std::string name;
    // A folder whose files cannot be told apart from its gaps gets a name all the same: what is
    // done with it will fail there.
    for (int attempt = 0; attempt < 64; ++attempt) {
        name = LibraryName(suffix);
        FileInfo info;
        if (io.stat(JoinPath(folder, name), &info) == IoStatus::NotFound) break;
    }
    return name;
}

// The call that initialises file_ also fills path_, so path_ has to be constructed before file_.
TempFile::TempFile(Io& io, const std::string& folder) : io_(io), file_(CreateLibraryFile(io, folder, ".tmp", &path_)) {}

TempFile::TempFile(CallerIo& door, const std::string& folder) : io_(door.plain()) {
    try {
        door.run([&] { file_ = CreateLibraryFile(io_, folder, ".tmp", &path_); });
    } catch (...) {
        // A stop asked while the file was created is answered once it exists; no destructor
        // removes the file of an object never made.
        if (file_) discard();
        throw;
    }
}

namespace {

std::mutex g_unremovedMutex;
std::vector<std::string> g_unremoved;

}  // namespace

void NoteUnremoved(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_unremovedMutex);
    g_unremoved.push_back(path);
}

std::vector<std::string> TakeUnremovedTemporaries() {
    std::lock_guard<std::mutex> lock(g_unremovedMutex);
    std::vector<std::string> out;
    // The swap empties the shared list, so each noted path is handed out once.
    out.swap(g_unremoved);
    return out;
}

// Ignores the case of the name but not of `suffix`, which must be passed in lower case. The length
// test comes first and keeps the indexing in bounds: with ".tmp" a name has 6 + 8 + 4 = 18
// characters.
bool IsLibraryName(const std::string& name, const char* suffix) {
    static const char kStart[] = "~crush";
    const size_t n = std::strlen(suffix);
    if (name.size() != 6 + 8 + n) return false;
    for (size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kStart[i]) return false;
    for (size_t i = 6; i < 14; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[14 + i])) != suffix[i]) return false;
    return true;
}

namespace {

// Whether a running restore holds a journal in `folder`, among the file `names` there.
bool RestoreRunsIn(Io& io, const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (IsLibraryName(name, ".jnl") && io.checkUnheld(JoinPath(folder, name)) == IoStatus::InUse) return true;
    return false;
}

}  // namespace

void RemoveLeftoverTemporaries(Io& io, const std::string& folder) {
    std::vector<std::string> names;
    if (io.listFolder(folder, &names) == IoStatus::Ok) RemoveLeftoverTemporaries(io, folder, names);
}

void RemoveLeftoverTemporaries(Io& io, const std::string& folder, const std::vector<std::string>& names) {
    // One journal in use protects the whole folder, temporaries of other runs included.
    if (RestoreRunsIn(io, folder, names)) return;
    for (const std::string& name : names)
        if (IsTemporaryName(name)) io.removeUnheld(JoinPath(folder, name));
}

TempFile::~TempFile() {
    if (!committed_) discard();
}

// A file already gone counts as removed; any other failure is noted for TakeUnremovedTemporaries,
// since a destructor cannot report it.
void TempFile::discard() {
    if (file_) file_->close(false);  // about to be removed: nothing to commit
    file_.reset();
    IoStatus s = io_.remove(path_);
    if (s != IoStatus::Ok && s != IoStatus::NotFound) NoteUnremoved(path_);
}

void TempFile::write(const void* data, size_t n, const std::string& what) {
    IoStatus s = file_->write(data, n);
    if (s != IoStatus::Ok) ThrowIoFailure(s, what);
}

void TempFile::commitAs(const std::string& finalPath, const std::string& what, bool flush) {
    IoStatus s = file_->close(flush);
    // Reset before the status is checked, so that discard() does not close the file a second time
    // when this throws.
    file_.reset();
    if (s != IoStatus::Ok) ThrowIoFailure(s, what);
    if (io_.renameOverReadOnly(path_, finalPath) != IoStatus::Ok)
        throw CrushError(CRUSH_E_IO, "cannot rename to " + finalPath);
    committed_ = true;
}

// The file keeps its temporary name, so it can be read back before renameTo; no write may follow,
// as file_ is now null.
void TempFile::close(const std::string& what, bool flush) {
    IoStatus s = file_->close(flush);
    file_.reset();
    if (s != IoStatus::Ok) ThrowIoFailure(s, what);
}

void TempFile::renameTo(const std::string& finalPath) {
    if (tryRenameTo(finalPath) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot rename to " + finalPath);
}

IoStatus TempFile::tryRenameTo(const std::string& finalPath) {
    const IoStatus s = io_.rename(path_, finalPath);
    // After a failed rename the file still counts as temporary: the caller may try again, or the
    // destructor removes it.
    if (s == IoStatus::Ok) committed_ = true;
    return s;
}

}  // namespace crush
