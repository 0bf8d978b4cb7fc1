// A restore run: every queued entry inflated and checked before any file in the destination is
// replaced, then all replaced together (replacements.h). The run reads the archive's directory
// and hands the entries to the restore of a single volume or of a spanned set.
#include "restore.h"

#include "archive_directory.h"
#include "archive_file.h"
#include "archive_listing.h"
#include "error.h"
#include "single_volume_restore.h"
#include "spanned_restore.h"

#include "crush32.h"

#include <memory>

namespace crush {

void RunRestore(CallerIo& door, const Job& job, Reporter& reporter) {
    const ReadTick tick = [&reporter](size_t n) { reporter.readTick(n); };
    // The caller's own reads of the archive (the directory, and entries restored here): a stop
    // does not wait for them.
    Io& archive = door.io(OnStop::Leave);
    // The directory is read once: the view of the file keeps its directory for a single volume.
    std::unique_ptr<ArchiveDirectory> single;
    SetView view;
    try {
        if (job.mode == CRUSH_MODE_STANDARD) view = ViewArchive(archive, job.archive, tick);
        else single = std::make_unique<ArchiveDirectory>(archive, job.archive, false, tick);
    } catch (CrushError& e) {
        if (e.subject.empty()) e.subject = job.archive;  // before any entry, what fails is the archive
        throw;
    }
    if (view.kind != SetView::Kind::Single) return RunSpannedRestore(door, job, reporter, view);
    if (!single) single = std::move(view.directory);
    RunSingleVolumeRestore(door, job, reporter, *single);
}

}  // namespace crush
