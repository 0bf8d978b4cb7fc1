// What the archive file in the drive is, and the entries a catalogue lists: a single volume, or
// the first or last disk of a spanned set.
//
// The first disk opens with the spanning signature and a local header whose mark (set_mark.h)
// lists every entry: it lists the set alone. The last disk holds the central directory: it
// lists the set too, with packed sizes, CRC-32s and disks. A disk in between lists nothing.
#ifndef CRUSH_ARCHIVE_LISTING_H
#define CRUSH_ARCHIVE_LISTING_H

#include "archive_directory.h"
#include "archive_file.h"
#include "io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crush {

struct SetView {
    enum class Kind { Single, FirstDisk, LastDisk } kind = Kind::Single;
    uint32_t setId = 0;
    uint32_t disks = 0;  // known from the last disk; 0 from the first
    std::vector<PieceFingerprint> pieces;  // the disks before the last, known from the last
    std::vector<ArchiveEntry> entries;
    // Of a single volume: its directory, and the handle that read it, for the restore to go on with.
    std::unique_ptr<ArchiveDirectory> directory;
};

// What the archive file in the drive is. Throws CrushError: CRUSH_E_OPEN when it cannot be
// opened; CRUSH_E_FORMAT when it is no ZIP archive nor the first or last disk of a spanned set
// (a disk in between, a piece of a set whose last disk was never written but that is not its
// first, or a first disk whose list did not fit its header). `tick` as for ArchiveDirectory.
SetView ViewArchive(Io& io, const std::string& path, const ReadTick& tick = nullptr);

// The entries a catalogue lists: CRUSH_MODE_STANDARD reads a single volume or either end of a
// set, CRUSH_MODE_NO_SPAN a single volume only.
std::vector<ArchiveEntry> ListArchive(Io& io, const std::string& path, int32_t mode);

}  // namespace crush

#endif
