// An archive file read at offsets: every read checked against the file's size before it is made,
// and told to the run before and after.
#ifndef CRUSH_ARCHIVE_FILE_H
#define CRUSH_ARCHIVE_FILE_H

#include "io.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace crush {

// Told of every read from an archive (the bytes about to be read), so that a run raises events
// whatever the archive holds (Reporter::readTick). It may wait, or throw to stop the reading.
using ReadTick = std::function<void(size_t bytes)>;

class ArchiveFile {
public:
    // Opens the file at `path` through `io`: on the caller's thread the door's (caller_io.h), on
    // a helper the plain one. Throws CrushError (CRUSH_E_OPEN) when it cannot be opened or sized.
    ArchiveFile(Io& io, const std::string& path, ReadTick tick = nullptr);
    // Another handle on the file `from` opened, for reading on another thread. `tick` is told of
    // its reads before them, `readDone` after them.
    ArchiveFile(Io& io, const ArchiveFile& from, ReadTick tick, ReadTick readDone);
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    // Reads n bytes at `offset`. Throws CrushError: CRUSH_E_FORMAT when they lie beyond the end of
    // the file, CRUSH_E_IO when the read fails.
    void readAt(uint64_t offset, void* buf, size_t n);

private:
    std::string path_;
    std::unique_ptr<File> file_;
    uint64_t size_ = 0;
    ReadTick tick_;
    ReadTick readDone_;
};

}  // namespace crush

#endif
