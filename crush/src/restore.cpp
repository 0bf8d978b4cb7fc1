// A restore run: each queued entry inflated into a temporary file in its destination folder,
// checked, and only then renamed over its real name. The run reads the archive's directory and
// hands the entries to the restore of a single volume or of a spanned set.
#include "restore.h"

#include "archive_listing.h"
#include "archive_directory.h"
#include "archive_file.h"
#include "single_volume_restore.h"
#include "spanned_restore.h"

#include "crush32.h"

#include <functional>
#include <memory>

namespace crush {

void RunRestore(Io& io, const Job& job, Reporter& reporter) {
    const ReadTick tick = [&reporter](size_t n) { reporter.readTick(n); };
    // The caller's own reads (the directory, and entries restored here) run beside its events.
    const ReadRunner run = [&reporter](const std::function<void()>& read) { reporter.during(read); };
    // The directory is read once: the view of the file keeps its reader for a single volume.
    std::unique_ptr<ArchiveDirectory> single;
    if (job.mode == CRUSH_MODE_STANDARD) {
        SetView view = ViewArchive(io, job.archive, tick, run);
        if (view.kind != SetView::Kind::Single) return RunSpannedRestore(io, job, reporter, view);
        single = std::move(view.directory);
    } else {
        single = std::make_unique<ArchiveDirectory>(io, job.archive, false, tick, run);
    }
    RunSingleVolumeRestore(io, job, reporter, *single);
}

}  // namespace crush
