// How a restore run puts what it restores in place: all together or not at all. No file in a
// destination folder changes until every queued entry has been read and checked; what the run
// does then depends on the room it has, chosen as it starts from the free space of each folder.
//
// Staged (room for the new files beside the old ones): each entry is inflated into a temporary
// file in its destination folder, checked, and kept there, closed, until every queued entry has
// been. Then those that will replace a file are committed to the medium, every target is checked
// once more for another program holding it, the journal of each folder records what is about
// to happen, and the targets are replaced one after another, each old file kept beside its
// target under a name of the library's ("~crush" + 8 hex digits + ".old") until all are
// replaced; then the journal says so and the old copies go. The replacements run beside the
// caller's events (idle events, every Reporter::kWaitTick). A failure or a stop among them puts
// back the old copies of those already made; an old copy that cannot take its name again stays
// beside its target under a name that says so (OldCopyName), and the run fails naming the
// target. A kill among them is mended by the next restore into the folder (restore_journal.h).
//
// One at a time (no room for both): each queued entry is read and checked without being written.
// Then, once each replacement in turn is sure to find room beside the files still there, the
// entries are read again, and each is written to a temporary file and takes its target's name in
// turn, over the old file. A stop asked from then on is answered when all are replaced. This way
// is whole against a damaged archive, a stop and a full disk, not against a kill or a read that
// fails the second time.
//
// A staged run that meets a full disk all the same (another program took the room) removes what
// it staged and goes on one at a time: the entries it staged were checked already.
#ifndef CRUSH_REPLACEMENTS_H
#define CRUSH_REPLACEMENTS_H

#include "archive_entry.h"
#include "caller_io.h"
#include "entry_stream.h"
#include "io.h"
#include "job.h"
#include "reporter.h"
#include "restore_journal.h"
#include "temp_file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace crush {

// Streams an entry's data to the sink it is given, checking what the archive says of it, and
// returns the CRC-32 the archive gives for the data.
using EntryDecoder = std::function<uint32_t(const DataSink& sink)>;

class Replacements {
public:
    // Creates the journal of every destination folder of `entries` (the queued extractions of
    // `job`, as MatchQueuedEntries gives them) and chooses the way. Throws CrushError
    // (CRUSH_E_OPEN) naming a folder where no file can be created.
    Replacements(CallerIo& door, Reporter& reporter, const Job& job, const std::vector<const ArchiveEntry*>& entries);
    // What was staged and is not in place is removed; so are the journals, unless what one says
    // is left for the next restore into its folder. A stop held is let go.
    ~Replacements();
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;

    // True while the run stages the new data in temporary files; false one at a time.
    bool staging() const { return staging_; }

    // Whether the entry restored to `target` is written: a file there is offered to slot 101 the
    // first time a queued entry comes to it, and the answer stands for every later one. Throws
    // CrushError (CRUSH_E_OPEN) for a folder in the way. `*replacing` tells whether a file is there.
    bool wanted(const std::string& target, bool* replacing);

    // The data of `entry` for `target`, checked, is in `file`: closed and kept until the
    // replacements. A later entry for the same target takes its place. A full disk met here falls
    // back to one at a time, the entry counted as checked.
    void stage(const std::string& target, const ArchiveEntry& entry, bool replacing, std::shared_ptr<TempFile> file);
    // One at a time: the data of `entry` for `target` was checked; it is written in the second
    // pass.
    void checked(const std::string& target, const ArchiveEntry& entry);
    // A full disk met while staging: every staged file is removed, and the run goes on one at a time.
    void fallBack();

    // Staged, once every queued entry was read: replaces the targets, as above. Throws CrushError
    // or StopRequested with every target as it was (unless putting one back failed: see above).
    void replaceStaged();

    // One at a time, once every queued entry was checked: the entries to write, in turn, each
    // sure to find room; otherwise throws CrushError (CRUSH_E_IO) naming the target that would not
    // fit, nothing changed (CRUSH_E_OPEN for a target another program holds now). From here on a
    // stop is held: the run ends the replacements, then returns.
    struct Pending {
        std::string target;
        const ArchiveEntry* entry = nullptr;
    };
    std::vector<Pending> beginOneAtATime();
    // Writes the entry of `p` through `decode` into a temporary file in its folder and gives the
    // file its target's name, replacing the old file. Idle events only.
    void replaceOne(const Pending& p, const EntryDecoder& decode);

private:
    struct Item {
        std::string target, folder, name;  // name: in the folder
        const ArchiveEntry* entry = nullptr;
        bool replacing = false;           // a file is at the target
        std::shared_ptr<TempFile> file;   // staged data
        std::string oldCopy;              // name in the folder of the old file while replaced
        bool oldAside = false;            // the old file has that name now
        bool inPlace = false;             // the new file has the target's name
    };
    struct Answer {
        bool write = true;
        bool replacing = false;
    };

    void add(Item item);
    // Runs on the door's step thread: the replacements, their undoing on a failure or a
    // stop, and the removal of the old copies.
    void replaceAll();
    void replace(Item& item);
    void undo(size_t made);
    void removeOldCopies();
    Journal& journalOf(const std::string& folder) { return *journals_.at(folder); }

    // The caller's calls go through the door; what the door runs, and the staged files and the
    // journals it runs on, use its plain Io.
    CallerIo& door_;
    Io& io_;
    Reporter& reporter_;
    const std::string archive_;  // named by a failed check
    bool staging_ = true;
    std::vector<Item> items_;
    std::unordered_map<std::string, size_t> byTarget_;
    std::unordered_map<std::string, Answer> answers_;
    std::map<std::string, std::unique_ptr<Journal>> journals_;  // by folder
};

}  // namespace crush

#endif
