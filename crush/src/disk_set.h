// What the backup's spanned sink, the restore's reader of a set and the listing share: where a
// byte lies in a set, how often a wrong disk is asked for again, and what a piece's start says.
#ifndef CRUSH_DISK_SET_H
#define CRUSH_DISK_SET_H

#include "io.h"
#include "set_mark.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace crush {

// Where a block landed: the disk (0 = first) and the offset on that disk.
struct Position {
    uint32_t disk = 0;
    uint64_t offset = 0;
};

// A disk that is refused (the wrong one, or one without room) is asked for again at most this
// many times in a row before the run ends.
constexpr int kMaxDiskTries = 5;

// Enough of a piece's start to hold any local header: 30 bytes, a name and an extra field.
constexpr size_t kProbeSize = 30 + 2 * 0xFFFF;

// Up to `n` bytes of a file from `offset`.
std::string ReadSome(File& f, uint64_t offset, size_t n);

// The mark of a first disk: the spanning signature, then a local header marked as entry 0.
bool FirstDiskMark(const std::string& start, SetMark* mark);

}  // namespace crush

#endif
