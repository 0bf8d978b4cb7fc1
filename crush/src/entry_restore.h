// The restore of one entry, the same in the single-volume and the spanned restore: which entry a
// queued name takes, the sequence of its events, the checks and the question before anything is
// written, and the hand-over of its checked data to the run's replacements (replacements.h),
// which put every entry in place once all are checked.
//
// The sequence, on the caller's thread, for every entry a restore comes to:
//
//   idle                   EntryRestore's construction; then a set reads the entry's local header
//   begin                  item and details, then a refused name (CRUSH_E_UNSAFE), a folder in
//                          the way (CRUSH_E_OPEN), the question before a file is replaced (101),
//                          once for each target; then finished at once for a file the user
//                          keeps, or progress 0
//   progress               as the data comes (readHere), or as a worker reports it
//   commit, finished       the CRC-32 checked, the data staged (or, one at a time, only checked)
//
// An entry a set passes over on the way, and one whose file the user keeps, are read and checked
// all the same (checkHere): nothing is written for them.
//
// A queued name the archive lacks ends the run with NoSuchEntry (CRUSH_E_ARG). The single-volume
// restore, which goes in queue order, says so when it reaches that name; the spanned one, which
// reads the set in archive order, before it reads a disk.
#ifndef CRUSH_ENTRY_RESTORE_H
#define CRUSH_ENTRY_RESTORE_H

#include "archive_entry.h"
#include "caller_io.h"
#include "entry_stream.h"
#include "io.h"
#include "job.h"
#include "replacements.h"
#include "reporter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crush {

class TempFile;

// The entry of `entries` each queued extraction stands for, in queue order (null when there is
// none). An archive may hold two entries of one name (files of one name from two folders); the
// n-th queuing of a name in a job takes its n-th entry, letter case ignored.
std::vector<const ArchiveEntry*> MatchQueuedEntries(const std::vector<ArchiveEntry>& entries, const Job& job);

// Before anything is replaced: every file that the queued extractions (their `entries`, as
// MatchQueuedEntries gives them) would replace is checked, whatever the overwrite question will
// answer, and the first that another program holds open fails the run with CRUSH_E_OPEN naming it
// (Io::checkUnheld): a data file is not restored beside companions the run could not replace.
void CheckTargetsUnheld(Io& io, const Job& job, const std::vector<const ArchiveEntry*>& entries);

// Throws CrushError (CRUSH_E_ARG): the archive has no entry for `queued`.
[[noreturn]] void NoSuchEntry(const Job& job, const QueuedExtract& queued);

// Reads the data of entry `name` of the archive `archive` through `decode` and checks it against
// its CRC-32 (ExpectEntryCrc), writing nothing.
void CheckEntryData(const EntryDecoder& decode, const std::string& archive, const std::string& name);

class EntryRestore {
public:
    // Raises idle: the first event of every entry a restore comes to. `archive` names the archive
    // in errors; `plan` takes the entry's checked data.
    EntryRestore(CallerIo& door, Reporter& reporter, const std::string& archive, Replacements& plan);

    // Begins the queued extraction `queued` of `job`, which takes `entry` (null: NoSuchEntry),
    // its local header on `disk` of a set (0: a single volume).
    void begin(const Job& job, const QueuedExtract& queued, const ArchiveEntry* entry, uint32_t disk = 0);
    // After begin: whether its data is written. False when the user keeps the file there: the
    // entry is finished already.
    bool writes() const { return write_; }
    // After begin: the path the entry is restored to.
    const std::string& target() const { return dest_; }

    // Raises the entry's progress, by the reporter's rate; `force` raises it whatever the rate.
    void progress(uint64_t done, bool force = false);
    // Ends the entry with its data inflated elsewhere (by a worker) into `file`, of CRC-32 `crc`:
    // checks the CRC-32 against the entry's, stages the file and raises finished. `raised` is the
    // progress raised for it.
    void commit(std::shared_ptr<TempFile> file, uint32_t crc, uint64_t raised);
    // Reads the entry's data here through `decode`, into a temporary file in its destination
    // while the run stages (a full disk met on the way turns the run to one at a time, and the
    // rest is only checked), raises its progress beyond `raised` (what was raised for it before;
    // bytes read again below it raise progress(raised, true) every MiB), then ends it as commit()
    // does.
    void readHere(const EntryDecoder& decode, uint64_t raised = 0);
    // Reads the data of an entry not begun, or one the user keeps, through `decode` and checks it
    // against its CRC-32, writing nothing; its reading raises events through the reader's tick.
    void checkHere(const EntryDecoder& decode, const std::string& name);

private:
    // The CRC-32 checked; then `file` is staged, or without one the entry counted as checked, and
    // finished is raised.
    void finish(std::shared_ptr<TempFile> file, uint32_t crc, uint32_t want, uint64_t done);

    CallerIo& door_;
    Reporter& reporter_;
    const std::string& archive_;
    Replacements& plan_;
    const ArchiveEntry* entry_ = nullptr;
    std::string folder_;
    std::string dest_;
    bool replacing_ = false;  // a file is there
    bool write_ = true;       // false: the user keeps that file
};

}  // namespace crush

#endif
