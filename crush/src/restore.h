// A restore run.
#ifndef CRUSH_RESTORE_H
#define CRUSH_RESTORE_H

#include "caller_io.h"
#include "job.h"
#include "reporter.h"

namespace crush {

// Restores the job's queued entries from its archive, through `door`: all together or not at all
// (replacements.h). Throws CrushError or StopRequested; every target is then as it was, and
// everything the run created on disk is gone again, unless putting an old file back failed or
// the run replaced files one at a time.
void RunRestore(CallerIo& door, const Job& job, Reporter& reporter);

}  // namespace crush

#endif
