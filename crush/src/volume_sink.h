// Where the archive writer's bytes go. A block (a header, a data descriptor, or the central
// directory with its end records) is written whole to one disk; entry data may be cut
// anywhere. The single-volume sink writes one temporary file beside the archive and gives it
// the archive's name when committed; the spanned sink writes a set of pieces, one per disk of a
// removable drive, each under the archive's name. Each sink rids the folder of every volume of
// the temporary files that runs which never ended left there (RemoveLeftoverTemporaries) before
// it measures the room there or writes.
#ifndef CRUSH_VOLUME_SINK_H
#define CRUSH_VOLUME_SINK_H

#include "disk_set.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace crush {

class VolumeSink {
public:
    virtual ~VolumeSink() = default;
    // Writes the block that `build` makes for the position where it will land (a block may name
    // its own position, as the end records do). It may be built more than once; its size may
    // depend only on the position.
    virtual Position writeBlock(const std::function<std::string(Position)>& build) = 0;
    Position writeRecord(const std::string& bytes) {
        return writeBlock([&](Position) { return bytes; });
    }
    virtual void writeData(const uint8_t* data, size_t n) = 0;
    // The disk (0 = first) and offset on it where the next byte goes.
    virtual uint32_t disk() const = 0;
    virtual uint64_t offset() const = 0;
    // The set's mark for entry `index`'s local header (within `room` bytes) and central header,
    // and the check that the entry's size is the one listed on the first disk. A single volume
    // has no mark.
    virtual std::string localMark(size_t /*index*/, size_t /*room*/) { return std::string(); }
    virtual std::string centralMark(size_t /*index*/) { return std::string(); }
    virtual void checkEntrySize(size_t /*index*/, uint64_t /*size*/) {}
    // The archive is complete: flush, close and give it (its last piece) its real name. A single
    // volume is first handed to `check` under its temporary name, closed. Then, on every sink,
    // `beforeName` runs just before the name is given (after the last piece was read back). Either
    // throwing leaves the archive unnamed (and the sink removes it, or its last piece).
    virtual void commit(const std::function<void(const std::string& path)>& check,
                        const std::function<void()>& beforeName) = 0;
};

}  // namespace crush

#endif
