// A restore run: each queued entry inflated into a temporary file in its destination folder,
// checked, and only then renamed over its real name.
#include "archive_reader.h"
#include "entry_names.h"
#include "error.h"
#include "job.h"
#include "overlapped_writer.h"
#include "spanned_set.h"
#include "temp_file.h"

namespace crush {
namespace {

// The entry a queued name stands for. An archive may hold two entries of one name (files of
// one name from two folders); the n-th queuing of a name in a job takes its n-th entry.
const ArchiveEntry* FindEntry(const ArchiveReader& reader, const Job& job, size_t queueIndex) {
    const std::string& name = job.extracts[queueIndex].entryName;
    size_t earlier = 0;
    for (size_t i = 0; i < queueIndex; ++i)
        if (SameNameIgnoringCase(job.extracts[i].entryName, name)) ++earlier;
    for (const ArchiveEntry& e : reader.entries())
        if (!e.isFolder && SameNameIgnoringCase(e.name, name) && earlier-- == 0) return &e;
    return nullptr;
}

}  // namespace

void RunRestore(const Job& job, Reporter& reporter) {
    Io& io = CurrentIo();
    const ReadTick tick = [&reporter](size_t n) { reporter.readTick(n); };
    if (job.mode == CRUSH_MODE_STANDARD) {
        const SetView view = ViewArchive(io, job.archive, tick);
        if (view.kind != SetView::Kind::Single) return RunSpannedRestore(job, reporter, view);
    }
    ArchiveReader reader(io, job.archive, false, tick);

    for (size_t i = 0; i < job.extracts.size(); ++i) {
        reporter.idle();
        const QueuedExtract& q = job.extracts[i];
        const ArchiveEntry* entry = FindEntry(reader, job, i);
        if (!entry) throw CrushError(CRUSH_E_ARG, "no entry " + q.entryName + " in " + job.archive);
        reporter.startItem(entry->name, entry->size);
        reporter.setEntryDetails(entry->packed, entry->crc, entry->dosDateTime, entry->disk);

        std::string why;
        if (!IsSafeEntryName(entry->name, &why))
            throw CrushError(CRUSH_E_UNSAFE, "entry name refused (" + why + "): " + entry->name);
        const std::string dest = JoinPath(q.destDir, entry->name);

        FileInfo existing;
        const bool replacing = io.stat(dest, &existing) == IoStatus::Ok;
        if (replacing) {
            if (existing.isDirectory) throw CrushError(CRUSH_E_OPEN, "a folder is in the way: " + dest);
            if (!reporter.askOverwrite(dest, existing)) {
                reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
                continue;
            }
        }

        TempFile temp(io, q.destDir);
        OverlappedWriter out(temp, dest);  // writes while the next bytes are inflated
        uint64_t done = 0;
        reporter.progress(CRUSH_EV_EXTRACT_PROGRESS, 0);
        reader.extract(
            *entry,
            [&](const uint8_t* p, size_t n) {
                out.write(p, n);
                done += n;
                reporter.progress(CRUSH_EV_EXTRACT_PROGRESS, done);
            },
            false);
        out.finish();
        // The writer took the CRC-32 of every byte on its way to the temporary file.
        if (out.crc() != entry->crc) throw CrushError(CRUSH_E_CRC, job.archive + ": CRC-32 does not match: " + entry->name);
        if (done == 0) reporter.progress(CRUSH_EV_EXTRACT_PROGRESS, 0);
        // A file that takes the place of an existing one is on the medium before the old one
        // goes; a new file needs no such wait.
        temp.commitAs(dest, dest, replacing);
        reporter.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
    }
}

}  // namespace crush
