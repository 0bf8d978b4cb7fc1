/*
 * Keeps a restore's record of the files it replaces and, on a later run, acts on the records left
 * behind. A running job writes through Journal in a fixed order: record(), then any kept(), then
 * done(). PrepareRestoreFolder() reads each journal that is not held and lets its last line
 * decide: with the D line Finish() drops the old copies, without it Undo() puts them back. Both
 * skip old copies that are no longer there, so a pass that threw halfway can be repeated from the
 * same journal.
 */
#include "restore_journal.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "temp_file.h"

#include "crush32.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace crush {
namespace {

constexpr char kHeading[] = "crush restore 1";
// A journal lists a few lines per file restored; anything longer is no journal of ours.
constexpr uint64_t kLongestJournal = 64ull << 20;

// Empty fields are kept, since the reader tells lines apart by their field count: an R line for a
// new file has two tabs in a row and still splits into five.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

// What a journal left behind says.
struct Left {
    bool whole = false;  // its list ended with its E line: files may have been replaced
    bool done = false;
    std::vector<JournalEntry> entries;
};

// False means that the journal could not be read, and the caller leaves it on disk. True with an
// empty list means that there is nothing to undo, as when the heading itself was cut short.
bool ReadJournal(Io& io, const std::string& path, Left* left) {
    IoStatus s;
    std::unique_ptr<File> f = io.openRead(path, &s);
    uint64_t size = 0;
    if (!f || f->size(&size) != IoStatus::Ok || size > kLongestJournal) return false;
    std::string text(size_t(size), '\0');
    for (size_t at = 0; at < text.size();) {
        size_t got = 0;
        if (f->read(&text[at], text.size() - at, &got) != IoStatus::Ok || got == 0) return false;
        at += got;
    }
    f->close(false);
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    // A last line without its line break was cut short by the end of the run: it does not count.
    if (lines.empty() || lines[0] != kHeading) return true;
    std::map<std::string, std::string> keptAs;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i]);
        // R lines count only before the E line, K and D lines only after it. The first line out of
        // place ends the reading, and what was read up to there stands.
        if (!left->whole && f.size() == 5 && f[0] == "R") {
            JournalEntry e;
            e.target = f[1];
            e.oldCopy = f[2];
            e.size = std::strtoull(f[3].c_str(), nullptr, 10);
            e.crc = uint32_t(std::strtoul(f[4].c_str(), nullptr, 16));
            left->entries.push_back(e);
        } else if (!left->whole && f.size() == 2 && f[0] == "E") {
            // A count that differs from the R lines read leaves the list not whole, so it is
            // dropped below.
            if (std::strtoull(f[1].c_str(), nullptr, 10) != left->entries.size()) break;
            left->whole = true;
        } else if (left->whole && f.size() == 3 && f[0] == "K") {
            keptAs[f[1]] = f[2];
        } else if (left->whole && f.size() == 1 && f[0] == "D") {
            left->done = true;
        } else {
            break;
        }
    }
    if (!left->whole) left->entries.clear();
    for (JournalEntry& e : left->entries) {
        auto k = keptAs.find(e.target);
        // A K line is ignored for an entry without an old copy: the empty name must stay, as it
        // tells Undo() that the target was new.
        if (k != keptAs.end() && !e.oldCopy.empty()) e.oldCopy = k->second;
    }
    return true;
}

bool Exists(Io& io, const std::string& path) {
    FileInfo info;
    return io.stat(path, &info) == IoStatus::Ok && !info.isDirectory;
}

// Whether the file at `path` is the one the run wrote there: its size and CRC-32.
bool IsRunsOwn(Io& io, const std::string& path, const JournalEntry& e) {
    FileInfo info;
    // The size is compared first, which spares reading a file that cannot match. A file that
    // cannot be read counts as not the run's own, so Undo() neither removes nor replaces it.
    if (io.stat(path, &info) != IoStatus::Ok || info.isDirectory || info.size != e.size) return false;
    IoStatus s;
    std::unique_ptr<File> f = io.openRead(path, &s);
    if (!f) return false;
    std::vector<uint8_t> buf(1 << 20);
    uint32_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        if (f->read(buf.data(), buf.size(), &got) != IoStatus::Ok) return false;
        if (got == 0) break;
        crc = Crc32(crc, buf.data(), got);
        total += got;
    }
    f->close(false);
    return total == e.size && crc == e.crc;
}

[[noreturn]] void CannotPutBack(const std::string& target, const std::string& what) {
    throw CrushError(CRUSH_E_IO, "cannot put back " + target + ": " + what, target);
}

// Gives an old copy that cannot take its target's name again a name that says what it is.
void KeepAside(Io& io, const std::string& folder, const std::string& oldPath, const std::string& targetName) {
    // The new name is one no file has, so the rename does not land on another old copy.
    const std::string aside = JoinPath(folder, OldCopyName(io, folder, targetName));
    if (io.rename(oldPath, aside) != IoStatus::Ok) CannotPutBack(JoinPath(folder, targetName), "its old copy stays as " + oldPath);
}

// Every file replaced: the old copies go, each only while its target is there.
void Finish(Io& io, const std::string& folder, const Left& left) {
    for (const JournalEntry& e : left.entries) {
        if (e.oldCopy.empty()) continue;
        const std::string oldPath = JoinPath(folder, e.oldCopy), target = JoinPath(folder, e.target);
        if (!Exists(io, oldPath)) continue;
        // With the target gone, the old copy is the only one left, so it is renamed instead of
        // removed.
        if (!Exists(io, target)) KeepAside(io, folder, oldPath, e.target);
        else if (io.removeEvenReadOnly(oldPath) != IoStatus::Ok)
            throw CrushError(CRUSH_E_IO, "cannot remove the old copy " + oldPath, oldPath);
    }
}

// Not every file was replaced: the old copies go back, in the reverse order of the list, and a
// file the run brought where none was goes. Only the run's own files are replaced or removed.
void Undo(Io& io, const std::string& folder, const Left& left) {
    for (auto it = left.entries.rbegin(); it != left.entries.rend(); ++it) {
        const JournalEntry& e = *it;
        const std::string target = JoinPath(folder, e.target);
        if (e.oldCopy.empty()) {
            // A file that someone else has put there since fails the check and is left alone.
            if (IsRunsOwn(io, target, e) && io.remove(target) != IoStatus::Ok) CannotPutBack(target, "cannot remove it");
            continue;
        }
        const std::string oldPath = JoinPath(folder, e.oldCopy);
        // Either this file was not moved yet when the run ended, or an earlier pass has already
        // put it back.
        if (!Exists(io, oldPath)) continue;
        if (Exists(io, target) && !IsRunsOwn(io, target, e)) {
            KeepAside(io, folder, oldPath, e.target);
            continue;
        }
        // Here the target is either absent or the run's own file, so no foreign content is lost.
        const IoStatus s = io.rename(oldPath, target);
        if (s != IoStatus::Ok)
            CannotPutBack(target, (s == IoStatus::InUse ? "held open by another program; its old copy is "
                                                        : "its old copy is ") + oldPath);
    }
}

}  // namespace

// CreateLibraryFile() fills path_ while file_ is being initialised, so path_ must stay declared
// before file_ in the class.
Journal::Journal(Io& io, const std::string& folder) : io_(io), file_(CreateLibraryFile(io, folder, ".jnl", &path_)) {}

Journal::~Journal() {
    if (file_) file_->close(false);
    // The file is let go before the removal below, because the journal is held for as long as it
    // is open.
    file_.reset();
    if (!keep_) io_.remove(path_);
}

void Journal::append(const std::string& text) {
    if (file_->write(text.data(), text.size()) != IoStatus::Ok || (durable_ && file_->flush() != IoStatus::Ok))
        throw CrushError(CRUSH_E_IO, "cannot write " + path_, path_);
}

void Journal::record(const std::vector<JournalEntry>& entries) {
    std::string text = std::string(kHeading) + "\n";
    for (const JournalEntry& e : entries) {
        // Set before append(), so that the record itself is flushed. It stays set, so later K and
        // D lines are flushed too.
        durable_ = durable_ || !e.oldCopy.empty();
        char numbers[48];
        // The longest text is 20 digits, 8 hex digits, two tabs, a line break and the closing
        // zero: 32 of the 48 bytes. A size of 1234 with CRC 0xAB gives 1234 and 000000ab, which
        // the reader parses in base 10 and base 16.
        std::snprintf(numbers, sizeof numbers, "\t%llu\t%08x\n", static_cast<unsigned long long>(e.size), unsigned(e.crc));
        text += "R\t" + e.target + "\t" + e.oldCopy + numbers;
    }
    text += "E\t" + std::to_string(entries.size()) + "\n";
    append(text);
}

void Journal::kept(const std::string& target, const std::string& name) { append("K\t" + target + "\t" + name + "\n"); }

void Journal::done() { append("D\n"); }

void PrepareRestoreFolder(Io& io, const std::string& folder) {
    std::vector<std::string> names;
    if (io.listFolder(folder, &names) != IoStatus::Ok) return;
    for (const std::string& name : names) {
        if (!IsLibraryName(name, ".jnl")) continue;
        const std::string path = JoinPath(folder, name);
        if (io.checkUnheld(path) == IoStatus::InUse) continue;  // a restore runs there now
        Left left;
        if (!ReadJournal(io, path, &left)) continue;
        if (left.done) Finish(io, folder, left);
        else Undo(io, folder, left);
        // Reached only when Finish() or Undo() did not throw. Otherwise the journal stays, and the
        // temporaries are not cleaned up in this pass either.
        io.remove(path);
    }
    RemoveLeftoverTemporaries(io, folder, names);
}

std::string OldCopyName(Io& io, const std::string& folder, const std::string& target) {
    for (int n = 1;; ++n) {
        const std::string name = target + ".old" + (n == 1 ? std::string() : std::to_string(n));
        FileInfo info;
        // Only a clear NotFound makes a name free; with any other answer the next number is tried.
        if (io.stat(JoinPath(folder, name), &info) == IoStatus::NotFound) return name;
    }
}

}  // namespace crush
