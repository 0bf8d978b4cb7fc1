// Entries are independent, so a single-volume archive is inflated on worker threads, a few
// entries ahead of the caller, each into its own temporary file. Everything the caller sees
// stays on its thread and in queue order: the events, the overwrite question, the rename, and
// the failure of an entry, raised only when the caller reaches it. The caller raises the
// current entry's progress as its worker reports it.
//
// A large entry whose central header lists restart points is inflated segment by segment: the
// worker on it writes each segment to its temporary file as it inflates it, and workers with no
// entry left to start inflate later segments into memory, written in their turn. A segment that
// does not inflate as the table says sends the entry back to the caller, which reads it whole as
// any other reader would.
//
// Entries ahead take room in the destination beside the old copies they will replace. When an
// entry meets a full disk, the workers and every temporary file they hold are given up, and
// that entry and the rest are restored one at a time on the caller's thread: the run fails for
// want of room only where a restore of one entry at a time would.
#include "single_volume_restore.h"

#include "entry_restore.h"
#include "entry_stream.h"
#include "error.h"
#include "temp_file.h"
#include "worker_window.h"

#include "crush32.h"

#include <algorithm>
#include <optional>

namespace crush {
namespace {

// The steps in which the caller offers progress to the reporter, which raises it by time and by
// bytes.
constexpr uint64_t kProgressStep = 64 * 1024;

}  // namespace

void RunSingleVolumeRestore(Io& io, const Job& job, Reporter& reporter, ArchiveDirectory& directory) {
    const std::vector<const ArchiveEntry*> entries = MatchQueuedEntries(directory.entries(), job);
    // Entries the caller reads itself go through the handle that read the directory.
    EntryReader reader(directory.file());
    // Gone once an entry met a full disk; the rest of the run is then one entry at a time.
    std::optional<WorkerWindow> window;
    window.emplace(io, reporter, directory.file(), entries, job);

    for (size_t i = 0; i < job.extracts.size(); ++i) {
        reporter.idle();
        const QueuedExtract& q = job.extracts[i];
        const ArchiveEntry* entry = entries[i];
        if (!entry) throw CrushError(CRUSH_E_ARG, "no entry " + q.entryName + " in " + job.archive);
        const EntryTarget target = BeginQueuedEntry(io, reporter, *entry, q.destDir, entry->disk);
        const std::string& dest = target.dest;
        if (!target.write) {
            if (window) window->release(i);  // what a worker inflated for it is discarded
            reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
            continue;
        }

        // Progress as the worker reports it, and an event whenever the workers have used their
        // share of reading or writing, however little the reading yields.
        auto progress = [&](uint64_t done, bool force = false) {
            reporter.progress(CRUSH_EV_EXTRACT_PROGRESS, done, force);
        };
        progress(0);
        uint64_t raised = 0;
        if (window) {
            try {
                WorkerWindow::Report r;
                for (;;) {
                    r = window->wait(i, raised);
                    if (r.produced == raised && (r.wantEvent || r.quiet)) progress(raised, true);
                    while (raised < r.produced) {
                        raised = std::min(r.produced, raised + kProgressStep);
                        progress(raised, r.wantEvent && raised == r.produced);
                    }
                    if (r.outcome == WorkerWindow::Outcome::DiskFull) throw DiskFullError(dest);
                    if (r.outcome == WorkerWindow::Outcome::Failed) throw CrushError(r.code, r.text);
                    if (r.outcome == WorkerWindow::Outcome::ReadWhole) break;
                    if (r.outcome == WorkerWindow::Outcome::Done && raised == r.produced) break;
                }
                if (r.outcome == WorkerWindow::Outcome::Done) {
                    CommitEntry(reporter, r.file.get(), r.crc, entry->crc, raised, progress, target, job.archive,
                                entry->name);
                    window->release(i);
                    reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
                    continue;
                }
            } catch (const DiskFullError&) {
                // The room may have gone to entries ahead: their temporary files go with the
                // workers, and this entry is done again alone.
                window.reset();
            }
        }
        RestoreHere(
            io, reporter, entry->name, q.destDir, &target, raised, progress,
            [&](const DataSink& sink) {
                reader.extract(*entry, sink, false);
                return entry->crc;
            },
            job.archive);
        if (window) window->release(i);
        reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
    }
}

}  // namespace crush
