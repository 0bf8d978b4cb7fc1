// Reads a ZIP archive's directory: its end records and central directory, into a list of
// entries. Every size and offset is checked against the file before it is used, so a damaged
// archive ends in a CrushError, never a read outside the archive, a loop or an allocation its
// size does not justify.
#ifndef CRUSH_ARCHIVE_DIRECTORY_H
#define CRUSH_ARCHIVE_DIRECTORY_H

#include "archive_entry.h"
#include "archive_file.h"
#include "io.h"
#include "set_mark.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crush {

class ArchiveDirectory {
public:
    // Opens and reads the central directory. Throws CrushError: CRUSH_E_OPEN when the file cannot
    // be opened, CRUSH_E_FORMAT when it is no ZIP archive or a damaged one (a header whose extra
    // fields overrun it included). With `acceptLastDisk` the file may also be the last disk of a
    // spanned set whose central directory is all on it; its entries then name their disks, and
    // only those on the last disk can be extracted here. `tick` is told of every read. The
    // central directory is read once, in pieces of up to 1 MiB.
    ArchiveDirectory(Io& io, const std::string& path, bool acceptLastDisk = false, ReadTick tick = nullptr);
    const std::vector<ArchiveEntry>& entries() const { return entries_; }
    // The number (0 = first) of the disk this file is: 0 for a single volume.
    uint32_t lastDisk() const { return lastDisk_; }
    // The set id of our mark in the central headers of a spanned set (0 when they carry none).
    uint32_t setId() const { return setId_; }
    // The pieces before the last disk, as the set's first central header lists them.
    const std::vector<PieceFingerprint>& pieces() const { return pieces_; }
    // The handle the directory was read through, open for reading the entries' data after it.
    ArchiveFile& file() { return file_; }

private:
    void readDirectory();
    ArchiveFile file_;
    std::string path_;
    bool acceptLastDisk_;
    uint32_t lastDisk_ = 0;
    uint32_t setId_ = 0;
    std::vector<PieceFingerprint> pieces_;
    std::vector<ArchiveEntry> entries_;
};

}  // namespace crush

#endif
