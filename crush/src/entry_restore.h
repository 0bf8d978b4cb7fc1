// The restore of one queued entry, shared by the single-volume and the spanned restore: which
// entry a queued name takes, the checks and the question before anything is written, and the
// reading into a temporary file that takes the entry's name once its CRC-32 matched.
#ifndef CRUSH_ENTRY_RESTORE_H
#define CRUSH_ENTRY_RESTORE_H

#include "archive_entry.h"
#include "io.h"
#include "job.h"
#include "reporter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crush {

// The entry of `entries` each queued extraction stands for, in queue order (null when there is
// none). An archive may hold two entries of one name (files of one name from two folders); the
// n-th queuing of a name in a job takes its n-th entry, letter case ignored.
std::vector<const ArchiveEntry*> MatchQueuedEntries(const std::vector<ArchiveEntry>& entries, const Job& job);

// Where a queued entry goes, and whether it is written there.
struct EntryTarget {
    std::string dest;
    bool replacing = false;  // a file is there
    bool write = true;       // false: the user keeps that file
};

// Begins a queued entry on the caller's thread: raises its item and details (its local header on
// `disk`), refuses an unsafe name (CRUSH_E_UNSAFE) and a folder in its place (CRUSH_E_OPEN), and
// asks before replacing a file there (101). Both restores check every entry they write here.
EntryTarget BeginQueuedEntry(Io& io, Reporter& reporter, const ArchiveEntry& entry, const std::string& destDir,
                             uint32_t disk);

// Reads one entry on the caller's thread. `decode` streams the entry's data to the sink it is
// given, checking what the archive says of it, and returns the CRC-32 the archive gives. With a
// `target` to write, the data goes into a temporary file in `folder`, its progress is raised
// beyond `raised` (what was raised for it before; bytes read again below it raise
// `progress(raised, true)` every MiB), and once its CRC-32 matches the file takes the target's
// name, replacing a file there even when read-only (committed to the medium first, while
// `reporter` raises its events); without, the data is only checked.
using EntryDecoder = std::function<uint32_t(const std::function<void(const uint8_t*, size_t)>& sink)>;
using EntryProgress = std::function<void(uint64_t done, bool force)>;
void RestoreHere(Io& io, Reporter& reporter, const std::string& name, const std::string& folder,
                 const EntryTarget* target, uint64_t raised, const EntryProgress& progress,
                 const EntryDecoder& decode, const std::string& archive);

class TempFile;
// The end of every entry read: its CRC-32 checked, then its temporary file, if written, given its
// name.
void CommitEntry(Reporter& reporter, TempFile* temp, uint32_t crc, uint32_t want, uint64_t done,
                 const EntryProgress& progress, const EntryTarget& target,
                 const std::string& archive, const std::string& name);

}  // namespace crush

#endif
