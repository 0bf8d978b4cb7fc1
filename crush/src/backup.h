// A backup run.
#ifndef CRUSH_BACKUP_H
#define CRUSH_BACKUP_H

#include "caller_io.h"
#include "job.h"
#include "reporter.h"

namespace crush {

// Backs up the job's queued files into its archive, through `door`. Throws CrushError or StopRequested;
// everything it created on disk is gone again by then.
void RunBackup(CallerIo& door, const Job& job, Reporter& reporter);

}  // namespace crush

#endif
