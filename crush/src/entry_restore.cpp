#include "entry_restore.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "temp_file.h"

#include <memory>
#include <unordered_map>

namespace crush {

std::vector<const ArchiveEntry*> MatchQueuedEntries(const std::vector<ArchiveEntry>& entries, const Job& job) {
    std::unordered_map<std::string, std::vector<const ArchiveEntry*>> byName;
    for (const ArchiveEntry& e : entries)
        if (!e.isFolder) byName[FoldName(e.name)].push_back(&e);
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

EntryTarget BeginQueuedEntry(Io& io, Reporter& reporter, const ArchiveEntry& entry, const std::string& destDir,
                             uint32_t disk) {
    reporter.startItem(entry.name, entry.size);
    reporter.setEntryDetails(entry.packed, entry.crc, entry.dosDateTime, disk);
    std::string why;
    if (!IsSafeEntryName(entry.name, &why))
        throw CrushError(CRUSH_E_UNSAFE, "entry name refused (" + why + "): " + entry.name);
    EntryTarget target;
    target.dest = JoinPath(destDir, entry.name);
    FileInfo existing;
    target.replacing = io.stat(target.dest, &existing) == IoStatus::Ok;
    if (target.replacing) {
        if (existing.isDirectory) throw CrushError(CRUSH_E_OPEN, "a folder is in the way: " + target.dest);
        target.write = reporter.askOverwrite(target.dest, existing);
    }
    return target;
}

void CommitEntry(Reporter& reporter, TempFile* temp, uint32_t crc, uint32_t want, uint64_t done,
                 const EntryProgress& progress, const EntryTarget& target,
                 const std::string& archive, const std::string& name) {
    if (crc != want) throw CrushError(CRUSH_E_CRC, archive + ": CRC-32 does not match: " + name);
    if (!temp) return;
    if (done == 0) progress(0, false);
    // A file that takes the place of an existing one is on the medium before the old one goes; a
    // new file needs no such wait. That wait runs beside the events.
    reporter.during([&] { temp->commitAs(target.dest, target.dest, target.replacing); });
}

void RestoreHere(Io& io, Reporter& reporter, const std::string& name, const std::string& folder, const EntryTarget* target,
                 uint64_t raised, const EntryProgress& progress, const EntryDecoder& decode,
                 const std::string& archive) {
    std::unique_ptr<TempFile> temp;
    if (target) temp = std::make_unique<TempFile>(io, folder);
    uint64_t done = 0, again = 0;
    uint32_t crc = 0;
    const uint32_t want = decode([&](const uint8_t* p, size_t n) {
        crc = Crc32(crc, p, n);
        done += n;
        if (!temp) return;
        temp->write(p, n, target->dest);
        if (done > raised) {
            progress(done, false);
        } else if ((again += n) >= Reporter::kBytesPerEvent) {
            // Bytes raised once already, read again: the event comes all the same.
            again = 0;
            progress(raised, true);
        }
    });
    CommitEntry(reporter, temp.get(), crc, want, done, progress, target ? *target : EntryTarget(), archive, name);
}

}  // namespace crush
