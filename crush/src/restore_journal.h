// The journal of a restore: a small file ("~crush" + 8 hex digits + ".jnl") that a restore run
// creates in each destination folder as it starts and holds open until it ends. Held, it keeps
// other jobs' cleaning away from the files the run stages there (RemoveLeftoverTemporaries).
// Before the run replaces the first file it records the files it is about to replace and where
// their old copies go; once every file is replaced it records that; only then do the old copies
// go, and the journal with them. A run that never ended (a kill, a power cut) leaves it behind,
// held by nobody, and the next restore into that folder finishes what it says when every file
// was replaced (removes the old copies), and otherwise puts the old copies back.
//
// The record is UTF-8 text, one line each (names never hold a tab or a line break: a safe entry
// name has no control character):
//   crush restore 1
//   R <tab> target <tab> its old copy, empty when no file was there <tab> size <tab> CRC-32 (hex)
//   E <tab> the number of R lines      the list is whole: written and flushed with it
//   K <tab> target <tab> name          the old copy of that target now has this name
//   D                                  every file was replaced
// Names are of files in the journal's folder. A journal without its E line was cut short before
// any file was replaced.
#ifndef CRUSH_RESTORE_JOURNAL_H
#define CRUSH_RESTORE_JOURNAL_H

#include "io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crush {

struct JournalEntry {
    std::string target;   // the file's name in the folder
    std::string oldCopy;  // the name its old copy takes while files are replaced; empty: none was there
    uint64_t size = 0;    // the new file's size and CRC-32: a file of both is the run's own
    uint32_t crc = 0;
};

class Journal {
public:
    // Creates the journal in `folder`, held while it is open; throws CrushError (CRUSH_E_OPEN).
    Journal(Io& io, const std::string& folder);
    // Closes it and removes it, unless keep() was called.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Each writes its lines and, where an old file is at stake (an entry with an old copy),
    // commits them to the medium before it returns; throws CrushError (CRUSH_E_IO) naming the
    // journal when it cannot. A run that only adds files writes its record without that wait: a
    // kill still leaves it for the next restore, and a power cut can cost only files the run
    // brought.
    void record(const std::vector<JournalEntry>& entries);
    void kept(const std::string& target, const std::string& name);
    void done();
    // The file stays when closed: what it says is for the next restore into the folder to do.
    void keep() { keep_ = true; }
    const std::string& path() const { return path_; }

private:
    void append(const std::string& text);

    Io& io_;
    std::string path_;
    std::unique_ptr<File> file_;
    bool keep_ = false;
    bool durable_ = false;  // an old file is at stake
};

// Before a restore writes into `folder`: finishes or undoes what every journal that no running
// job holds says, then removes the temporary files runs that never ended left there (unless a
// restore runs in the folder). Undoing never removes a file that is not the run's own (its size
// and CRC-32), nor an old copy that is the only one left: an old copy that cannot take its
// target's name again gets a name that says what it is (OldCopyName). Throws CrushError naming a
// file it cannot put back (held by another program); that journal then stays for the next try.
void PrepareRestoreFolder(Io& io, const std::string& folder);

// A name in `folder` that no file has, which says that it holds the old copy of `target`:
// "X.DAT.old", else "X.DAT.old2", "X.DAT.old3", ...
std::string OldCopyName(Io& io, const std::string& folder, const std::string& target);

}  // namespace crush

#endif
