// A file written under a temporary name ("~crush*.tmp") in the folder of its real name, which
// it takes only when complete. Destroyed before that, it removes itself: nothing half-written is
// ever left under a real name, nor a temporary file behind.
#ifndef CRUSH_TEMP_FILE_H
#define CRUSH_TEMP_FILE_H

#include "io.h"

#include <memory>
#include <string>

namespace crush {

class TempFile {
public:
    // Creates the temporary file in `folder`; throws CrushError (CRUSH_E_OPEN) when it cannot.
    TempFile(Io& io, const std::string& folder);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Throws CrushError (CRUSH_E_IO) on failure, naming `what` in the text.
    void write(const void* data, size_t n, const std::string& what);
    // The same without throwing, for a writer that moves on to another disk when this one is
    // full; then size() tells how much of the failed write reached the disk, and truncate()
    // takes back what should not stay.
    IoStatus tryWrite(const void* data, size_t n) { return file_->write(data, n); }
    IoStatus size(uint64_t* bytes) { return file_->size(bytes); }
    IoStatus truncate(uint64_t bytes) { return file_->truncate(bytes); }
    // Closes, committing the data to the medium first unless `flush` is false, then renames
    // over `finalPath` (replacing a file there).
    void commitAs(const std::string& finalPath, const std::string& what, bool flush = true);
    const std::string& path() const { return path_; }

private:
    Io& io_;
    std::string path_;
    std::unique_ptr<File> file_;
    bool committed_ = false;
};

}  // namespace crush

#endif
