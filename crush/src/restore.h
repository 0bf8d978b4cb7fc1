// A restore run.
#ifndef CRUSH_RESTORE_H
#define CRUSH_RESTORE_H

#include "io.h"
#include "job.h"
#include "reporter.h"

namespace crush {

// Restores the job's queued entries from its archive, through `io`. Throws CrushError or StopRequested;
// everything it created on disk is gone again by then, except files already restored whole.
void RunRestore(Io& io, const Job& job, Reporter& reporter);

}  // namespace crush

#endif
