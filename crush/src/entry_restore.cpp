/*
 * Takes queued names to archive entries, then carries each entry through its events, its checks
 * and the hand-over to the replacement plan. An EntryRestore serves one entry: begin sets the
 * entry, target and replacing flag that the later calls use, so it must come before commit or
 * readHere. Both of these end in finish, the one place where an entry is staged or counted as
 * checked. checkHere needs no begin, as it uses only the archive's name and its arguments.
 */
#include "entry_restore.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "temp_file.h"

#include "crush32.h"

#include <unordered_map>

namespace crush {

std::vector<const ArchiveEntry*> MatchQueuedEntries(const std::vector<ArchiveEntry>& entries, const Job& job) {
    std::unordered_map<std::string, std::vector<const ArchiveEntry*>> byName;
    for (const ArchiveEntry& e : entries)
        if (!e.isFolder) byName[FoldName(e.name)].push_back(&e);
    // Counts the queuings of each folded name. With two entries A.DBF and a.dbf, queuing that name
    // three times gives the first, the second, then null. The pointers refer into `entries`, which
    // must outlive them unchanged.
    std::unordered_map<std::string, size_t> taken;
    std::vector<const ArchiveEntry*> out;
    out.reserve(job.extracts.size());
    for (const QueuedExtract& q : job.extracts) {
        const std::string key = FoldName(q.entryName);
        const size_t n = taken[key]++;
        auto it = byName.find(key);
        out.push_back(it != byName.end() && n < it->second.size() ? it->second[n] : nullptr);
    }
    return out;
}

void CheckTargetsUnheld(Io& io, const Job& job, const std::vector<const ArchiveEntry*>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        // Passed over here because begin() raises the error for both cases when the entry's turn
        // comes.
        if (!entries[i] || !IsSafeEntryName(entries[i]->name, nullptr)) continue;
        const std::string dest = JoinPath(job.extracts[i].destDir, entries[i]->name);
        if (io.checkUnheld(dest) == IoStatus::InUse)
            throw CrushError(CRUSH_E_OPEN, "held open by another program: " + dest, dest);
    }
}

void NoSuchEntry(const Job& job, const QueuedExtract& queued) {
    throw CrushError(CRUSH_E_ARG, "no entry " + queued.entryName + " in " + job.archive);
}

EntryRestore::EntryRestore(CallerIo& door, Reporter& reporter, const std::string& archive, Replacements& plan)
    : door_(door), reporter_(reporter), archive_(archive), plan_(plan) {
    reporter_.idle();
}

void EntryRestore::begin(const Job& job, const QueuedExtract& queued, const ArchiveEntry* entry, uint32_t disk) {
    if (!entry) NoSuchEntry(job, queued);
    entry_ = entry;
    reporter_.startItem(entry->name, entry->size);
    reporter_.setEntryDetails(entry->packed, entry->crc, entry->dosDateTime, disk);
    std::string why;
    // Must precede JoinPath: a name with separators or ".." could lead out of the destination
    // folder.
    if (!IsSafeEntryName(entry->name, &why))
        throw CrushError(CRUSH_E_UNSAFE, "entry name refused (" + why + "): " + entry->name);
    folder_ = queued.destDir;
    dest_ = JoinPath(folder_, entry->name);
    write_ = plan_.wanted(dest_, &replacing_);
    if (write_) progress(0);
    else reporter_.finished(CRUSH_EV_FILE_EXTRACTED, entry->size);
}

void EntryRestore::progress(uint64_t done, bool force) { reporter_.progress(CRUSH_EV_EXTRACT_PROGRESS, done, force); }

void EntryRestore::commit(std::shared_ptr<TempFile> file, uint32_t crc, uint64_t raised) {
    finish(std::move(file), crc, entry_->crc, raised);
}

void EntryRestore::readHere(const EntryDecoder& decode, uint64_t raised) {
    std::shared_ptr<TempFile> file;
    if (plan_.staging()) file = std::make_shared<TempFile>(door_, folder_);
    uint64_t done = 0, again = 0;
    uint32_t crc = 0;
    const uint32_t want = decode([&](const uint8_t* p, size_t n) {
        crc = Crc32(crc, p, n);
        done += n;
        if (file) {
            try {
                file->write(p, n, dest_);
            } catch (const DiskFullError&) {
                // `crc` and `done` already count this piece, so the same decoding goes on as a
                // check only, without being restarted.
                file.reset();
                plan_.fallBack();
            }
        }
        // With `raised` at 3 MiB, the first 3 MiB read again raise 3 MiB each time `again` fills;
        // from the next byte on, `done` itself is raised.
        if (done > raised) {
            progress(done);
        } else if ((again += n) >= Reporter::kBytesPerEvent) {
            // Bytes raised once already, read again: the event comes all the same.
            again = 0;
            progress(raised, true);
        }
    });
    finish(std::move(file), crc, want, done);
}

void CheckEntryData(const EntryDecoder& decode, const std::string& archive, const std::string& name) {
    uint32_t crc = 0;
    const uint32_t want = decode([&](const uint8_t* p, size_t n) { crc = Crc32(crc, p, n); });
    ExpectEntryCrc(crc, want, archive, name);
}

void EntryRestore::checkHere(const EntryDecoder& decode, const std::string& name) { CheckEntryData(decode, archive_, name); }

void EntryRestore::finish(std::shared_ptr<TempFile> file, uint32_t crc, uint32_t want, uint64_t done) {
    // Throws on a mismatch, before the plan is told of the entry.
    ExpectEntryCrc(crc, want, archive_, entry_->name);
    if (done == 0) progress(0);
    if (file) plan_.stage(dest_, *entry_, replacing_, std::move(file));
    else plan_.checked(dest_, *entry_);
    reporter_.finished(CRUSH_EV_FILE_EXTRACTED, entry_->size);
}

}  // namespace crush
