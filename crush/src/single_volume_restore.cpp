// Entries are independent, so while the run stages, a single-volume archive is inflated on worker
// threads, a few entries ahead of the caller, each into its own temporary file. Everything the
// caller sees stays on its thread and in queue order: the events, the overwrite question, the
// staging, and the failure of an entry, raised only when the caller reaches it. The caller
// raises the current entry's progress as its worker reports it. A run without room to stage
// checks every entry on the caller's thread, then writes them one at a time.
//
// A large entry whose central header lists restart points is inflated segment by segment: the
// worker on it writes each segment to its temporary file as it inflates it, and workers with no
// entry left to start inflate later segments into memory, written in their turn. A segment that
// does not inflate as the table says sends the entry back to the caller, which reads it whole as
// any other reader would.
//
// Entries ahead take room in the destination beside the old copies they will replace. When an
// entry meets a full disk, the workers and every temporary file they hold are given up with what
// was staged, and the rest is checked one entry at a time on the caller's thread, for the run to
// replace the files one at a time (replacements.h).
#include "single_volume_restore.h"

#include "entry_restore.h"
#include "entry_stream.h"
#include "error.h"
#include "replacements.h"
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

void RunSingleVolumeRestore(CallerIo& door, const Job& job, Reporter& reporter, ArchiveDirectory& directory) {
    const std::vector<const ArchiveEntry*> entries = MatchQueuedEntries(directory.entries(), job);
    CheckTargetsUnheld(door.io(OnStop::Wait), job, entries);
    Replacements plan(door, reporter, job, entries);
    // Entries the caller reads itself go through the handle that read the directory.
    EntryReader reader(directory.file());
    // Only while the run stages: gone once an entry met a full disk.
    std::optional<WorkerWindow> window;
    if (plan.staging()) window.emplace(door, reporter, directory.file(), entries, job);

    for (size_t i = 0; i < job.extracts.size(); ++i) {
        EntryRestore restore(door, reporter, job.archive, plan);
        const ArchiveEntry* entry = entries[i];
        restore.begin(job, job.extracts[i], entry);
        if (!restore.writes()) {
            if (window) window->release(i);  // what a worker inflated for it is discarded
            continue;
        }
        // Progress as the worker reports it, and an event whenever the workers have used their
        // share of reading or writing, however little the reading yields.
        uint64_t raised = 0;
        if (window) {
            try {
                WorkerWindow::Report r;
                for (;;) {
                    r = window->wait(i, raised);
                    if (r.produced == raised && (r.wantEvent || r.quiet)) restore.progress(raised, true);
                    while (raised < r.produced) {
                        raised = std::min(r.produced, raised + kProgressStep);
                        restore.progress(raised, r.wantEvent && raised == r.produced);
                    }
                    if (r.outcome == WorkerWindow::Outcome::DiskFull) throw DiskFullError(restore.target());
                    if (r.outcome == WorkerWindow::Outcome::Failed) throw CrushError(r.failure.code, r.failure.text);
                    if (r.outcome == WorkerWindow::Outcome::ReadWhole) break;
                    if (r.outcome == WorkerWindow::Outcome::Done && raised == r.produced) break;
                }
                if (r.outcome == WorkerWindow::Outcome::Done) {
                    window->release(i);
                    restore.commit(std::move(r.file), r.crc, raised);
                    if (!plan.staging()) window.reset();  // its commit met a full disk
                    continue;
                }
            } catch (const DiskFullError&) {
                // The room may have gone to entries ahead: their temporary files go with the
                // workers and what was staged, and this entry and the rest are only checked.
                window.reset();
                plan.fallBack();
            }
        }
        restore.readHere(
            [&](const DataSink& sink) {
                reader.extract(*entry, sink, false);
                return entry->crc;
            },
            raised);
        if (window) {
            window->release(i);
            if (!plan.staging()) window.reset();  // this entry met a full disk
        }
    }

    if (plan.staging()) return plan.replaceStaged();
    for (const Replacements::Pending& p : plan.beginOneAtATime())
        plan.replaceOne(p, [&](const DataSink& sink) {
            reader.extract(*p.entry, sink, false);
            return p.entry->crc;
        });
}

}  // namespace crush
