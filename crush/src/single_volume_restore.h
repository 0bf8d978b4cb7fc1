// The restore of a single-volume archive, on worker threads ahead of the caller.
#ifndef CRUSH_SINGLE_VOLUME_RESTORE_H
#define CRUSH_SINGLE_VOLUME_RESTORE_H

#include "archive_directory.h"
#include "caller_io.h"
#include "job.h"
#include "reporter.h"

namespace crush {

// Restores the queued entries of the archive `directory` lists, in queue order: every one read
// and checked before any file is replaced (replacements.h).
void RunSingleVolumeRestore(CallerIo& door, const Job& job, Reporter& reporter, ArchiveDirectory& directory);

}  // namespace crush

#endif
