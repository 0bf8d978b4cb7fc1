// What the backup's spanned sink and the restore's reader of a set share: where a byte lies in a
// set, and how often a wrong disk is asked for again.
#ifndef CRUSH_DISK_SET_H
#define CRUSH_DISK_SET_H

#include <cstdint>

namespace crush {

// Where a block landed: the disk (0 = first) and the offset on that disk.
struct Position {
    uint32_t disk = 0;
    uint64_t offset = 0;
};

// A disk that is refused (the wrong one, or one without room) is asked for again at most this
// many times in a row before the run ends.
constexpr int kMaxDiskTries = 5;

}  // namespace crush

#endif
