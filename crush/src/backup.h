// A backup run.
#ifndef CRUSH_BACKUP_H
#define CRUSH_BACKUP_H

#include "job.h"
#include "reporter.h"

namespace crush {

// Backs up the job's queued files into its archive. Throws CrushError or StopRequested;
// everything it created on disk is gone again by then.
void RunBackup(const Job& job, Reporter& reporter);

}  // namespace crush

#endif
