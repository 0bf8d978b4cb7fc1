// A file written under a temporary name ("~crush*.tmp") in the folder of its real name, which
// it takes only when complete. Destroyed before that, it removes itself: nothing half-written is
// ever left under a real name, nor a temporary file behind.
#ifndef CRUSH_TEMP_FILE_H
#define CRUSH_TEMP_FILE_H

#include "caller_io.h"
#include "error.h"
#include "io.h"

#include <memory>
#include <string>
#include <vector>

namespace crush {

// A write or close that found the disk full (CRUSH_E_IO). A restore whose workers had other
// temporary files open beside this one does the entry again alone.
class DiskFullError : public CrushError {
public:
    explicit DiskFullError(const std::string& what);
};

// Creates a new file of the library's in `folder`, named "~crush" + 8 random hex digits + `suffix`,
// and gives its path; throws CrushError (CRUSH_E_OPEN) when it cannot. It is held while open.
std::unique_ptr<File> CreateLibraryFile(Io& io, const std::string& folder, const char* suffix, std::string* path);
// A name of that form (no folder) that no file in `folder` has now.
std::string FreeLibraryName(Io& io, const std::string& folder, const char* suffix);
// Notes a file of the library's that could not be removed, for TakeUnremovedTemporaries.
void NoteUnremoved(const std::string& path);

class TempFile {
public:
    // Creates the temporary file in `folder` (".tmp"); throws CrushError (CRUSH_E_OPEN) when it cannot.
    TempFile(Io& io, const std::string& folder);
    // The same on the caller's thread: created through the door, then kept on its plain Io, so
    // that the caller runs its close and rename through the door (CallerIo::run) and its
    // destructor cleans up without raising events. Its writes run where they are made.
    TempFile(CallerIo& door, const std::string& folder);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Throws CrushError (CRUSH_E_IO; DiskFullError for a full disk) on failure, naming `what`.
    void write(const void* data, size_t n, const std::string& what);
    // The same without throwing, for a writer that moves on to another disk when this one is
    // full; then size() tells how much of the failed write reached the disk, and truncate()
    // takes back what should not stay.
    IoStatus tryWrite(const void* data, size_t n) { return file_->write(data, n); }
    IoStatus size(uint64_t* bytes) { return file_->size(bytes); }
    IoStatus truncate(uint64_t bytes) { return file_->truncate(bytes); }
    // Closes, committing the data to the medium first unless `flush` is false, then renames
    // over `finalPath`, replacing a file there even when it is read-only: a restore asked
    // before it replaces a file, and the answer stands for the file as it is.
    void commitAs(const std::string& finalPath, const std::string& what, bool flush = true);
    // The same in two steps, for a file that is read back or kept between them: close() commits
    // the data to the medium (unless `flush` is false) and closes (the file stays, under its
    // temporary name); renameTo() gives it its real name, replacing a file there.
    void close(const std::string& what, bool flush = true);
    void renameTo(const std::string& finalPath);
    // The same without throwing: the rename's status; on Ok the file has its real name.
    IoStatus tryRenameTo(const std::string& finalPath);
    const std::string& path() const { return path_; }

private:
    // Closes and removes the file, noting it when it cannot be removed.
    void discard();

    Io& io_;
    std::string path_;
    std::unique_ptr<File> file_;
    bool committed_ = false;
};

// Temporary files that could not be removed since the last call (a scanner held one, or the
// medium is read-only), by path; the list is emptied. EngineRun reports them.
std::vector<std::string> TakeUnremovedTemporaries();

// Whether `name` (no folder) is named as the library names its files ("~crush" + 8 hex digits)
// with `suffix`: ".tmp" for its temporary files, ".jnl" for the journal of a restore.
bool IsLibraryName(const std::string& name, const char* suffix);
inline bool IsTemporaryName(const std::string& name) { return IsLibraryName(name, ".tmp"); }

// The one rule of which leftovers any run removes before it writes into `folder`: the temporary
// files that runs which never ended left there, those named the library's way that no running job
// holds (Io::removeUnheld). Files held, and a folder that cannot be listed, are left alone; so is
// every file of a folder where a restore runs (its journal is held: the files it staged wait
// there, closed). The old copies a restore keeps while it replaces files, and its journal, are no
// temporary files: only a restore into the folder deals with what they say (restore_journal.h).
void RemoveLeftoverTemporaries(Io& io, const std::string& folder);
// The same for a folder already listed: `names` are the files in it.
void RemoveLeftoverTemporaries(Io& io, const std::string& folder, const std::vector<std::string>& names);

}  // namespace crush

#endif
