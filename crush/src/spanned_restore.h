// The restore of a spanned set, read disk by disk, in order.
#ifndef CRUSH_SPANNED_RESTORE_H
#define CRUSH_SPANNED_RESTORE_H

#include "archive_listing.h"
#include "caller_io.h"
#include "job.h"
#include "reporter.h"

namespace crush {

// Restores the queued entries of a set (the view is its first or last disk), reading from its
// first disk on to the disk of the last entry wanted. Entries are restored in archive order;
// every entry read on the way is checked against its CRC-32 and sizes, and no file is replaced
// before that last disk was read (replacements.h). A run without room to stage reads the set
// twice: once to check, once to write.
void RunSpannedRestore(CallerIo& door, const Job& job, Reporter& reporter, const SetView& view);

}  // namespace crush

#endif
