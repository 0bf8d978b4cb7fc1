#include "replacements.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "helper_pool.h"

#include "crush32.h"

#include <atomic>
#include <set>
#include <system_error>
#include <thread>

namespace crush {
namespace {

// Room is counted in blocks of this size: a file takes whole blocks on any file system a
// destination is likely to be on.
constexpr uint64_t kBlock = 4096;
// Room wanted beyond the data: for staging, the folder's own growth and the journal; for one
// replacement at a time, a block, so that a run with room for its largest entry and 64 KiB more
// restores one at a time.
constexpr uint64_t kStagingSlack = 64 * 1024;
constexpr uint64_t kReplacementSlack = kBlock;

uint64_t Blocks(uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

// Two paths are one file: on Windows whatever their letter case, elsewhere when they are equal.
std::string TargetKey(const std::string& path) { return kPathSeparator == '\\' ? FoldName(path) : path; }

[[noreturn]] void CannotReplace(const std::string& target, IoStatus s) {
    if (s == IoStatus::InUse) throw CrushError(CRUSH_E_OPEN, "held open by another program: " + target, target);
    throw CrushError(CRUSH_E_IO, "cannot replace " + target, target);
}

// A stop held while it lives.
class StopsHeld {
public:
    explicit StopsHeld(Reporter& reporter) : reporter_(reporter) { reporter_.holdStops(true); }
    ~StopsHeld() { reporter_.holdStops(false); }

private:
    Reporter& reporter_;
};

// Removes `paths` on up to `threads` threads side by side and gives each removal's status.
// Removing a large file frees its pages in the system's cache, which takes its time; the
// removals of several files overlap. A thread that cannot be started leaves its share to the
// others; this thread works too.
std::vector<IoStatus> RemoveSideBySide(Io& io, const std::vector<std::string>& paths, unsigned threads) {
    std::vector<IoStatus> statuses(paths.size(), IoStatus::Ok);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < paths.size();) statuses[i] = io.removeEvenReadOnly(paths[i]);
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < std::min<size_t>(threads, paths.size()); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (std::thread& h : helpers) h.join();
    return statuses;
}

}  // namespace

Replacements::Replacements(CallerIo& door, Reporter& reporter, const Job& job,
                           const std::vector<const ArchiveEntry*>& entries)
    : door_(door), io_(door.plain()), reporter_(reporter), archive_(job.archive) {
    std::map<std::string, uint64_t> bytes;  // to write, by folder
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i] || !IsSafeEntryName(entries[i]->name, nullptr)) continue;
        bytes[FolderOfPath(JoinPath(job.extracts[i].destDir, entries[i]->name))] += Blocks(entries[i]->size);
    }
    door_.run([&] {
        for (auto& [folder, needed] : bytes) {
            journals_[folder] = std::make_unique<Journal>(io_, folder);
            uint64_t free = 0;
            // Where the free space cannot be told, a full disk met while staging decides.
            if (io_.freeSpace(folder, &free) == IoStatus::Ok && free < needed + kStagingSlack) staging_ = false;
        }
    });
}

Replacements::~Replacements() {
    reporter_.holdStops(false);
    items_.clear();  // staged files not in place go before their journals
    journals_.clear();
}

bool Replacements::wanted(const std::string& target, bool* replacing) {
    const std::string key = TargetKey(target);
    auto it = answers_.find(key);
    if (it == answers_.end()) {
        FileInfo existing;
        Answer a;
        a.replacing = door_.io(OnStop::Leave).stat(target, &existing) == IoStatus::Ok;
        if (a.replacing && existing.isDirectory) throw CrushError(CRUSH_E_OPEN, "a folder is in the way: " + target);
        a.write = !a.replacing || reporter_.askOverwrite(target, existing);
        it = answers_.emplace(key, a).first;
    }
    *replacing = it->second.replacing;
    return it->second.write;
}

void Replacements::add(Item item) {
    item.folder = FolderOfPath(item.target);
    item.name = FileNameOfPath(item.target);
    const std::string key = TargetKey(item.target);
    auto it = byTarget_.find(key);
    if (it != byTarget_.end()) {
        items_[it->second] = std::move(item);  // what was staged for it before goes
    } else {
        byTarget_.emplace(key, items_.size());
        items_.push_back(std::move(item));
    }
}

void Replacements::stage(const std::string& target, const ArchiveEntry& entry, bool replacing,
                         std::shared_ptr<TempFile> file) {
    try {
        door_.run([&] { file->close(target, false); });  // committed to the medium with the others (replaceStaged)
    } catch (const DiskFullError&) {
        file.reset();
        fallBack();
        checked(target, entry);
        return;
    }
    Item item;
    item.target = target;
    item.entry = &entry;
    item.replacing = replacing;
    item.file = std::move(file);
    add(std::move(item));
}

void Replacements::checked(const std::string& target, const ArchiveEntry& entry) {
    Item item;
    item.target = target;
    item.entry = &entry;
    add(std::move(item));
}

void Replacements::fallBack() {
    staging_ = false;
    for (Item& item : items_) item.file.reset();
}

void Replacements::replaceStaged() {
    if (items_.empty()) return;
    // The new files that take the place of old ones are on the medium before any old one goes:
    // in one go, where a commit of each as it was staged would wait for the disk as many times.
    // That, and the look at every target, may wait on the medium: through the door.
    std::map<std::string, std::vector<JournalEntry>> lists;
    door_.run([&] {
        std::vector<std::string> replacing;
        for (const Item& item : items_)
            if (item.replacing) replacing.push_back(item.file->path());
        if (!replacing.empty() && io_.flushFiles(replacing) != IoStatus::Ok)
            throw CrushError(CRUSH_E_IO, "cannot commit the restored files to the medium", replacing.front());
        // Every target once more, as it is now: one that another program opened since the run
        // began, or a file that came where there was none (it was never asked about), replaces
        // nothing.
        std::set<std::string> taken;
        for (Item& item : items_) {
            FileInfo info;
            const bool there = io_.stat(item.target, &info) == IoStatus::Ok;
            if (there && !item.replacing)
                throw CrushError(CRUSH_E_OPEN, "a file came during the restore: " + item.target, item.target);
            if (there && io_.checkUnheld(item.target) == IoStatus::InUse) CannotReplace(item.target, IoStatus::InUse);
            item.replacing = there;
            if (there) {
                do item.oldCopy = FreeLibraryName(io_, item.folder, ".old");
                while (!taken.insert(TargetKey(JoinPath(item.folder, item.oldCopy))).second);
            }
            lists[item.folder].push_back({item.name, item.oldCopy, item.entry->size, item.entry->crc});
        }
    });
    StopsHeld held(reporter_);
    door_.run([&] {
        for (auto& [folder, list] : lists) journalOf(folder).record(list);
        replaceAll();
    });
}

void Replacements::replaceAll() {
    size_t made = 0;
    try {
        for (; made < items_.size(); ++made) {
            if (reporter_.stopAsked()) throw StopRequested();
            replace(items_[made]);
        }
        for (auto& [folder, journal] : journals_) journal->done();
    } catch (...) {
        undo(made);
        throw;
    }
    removeOldCopies();
}

void Replacements::replace(Item& item) {
    if (item.replacing) {
        const IoStatus s = io_.rename(item.target, JoinPath(item.folder, item.oldCopy));
        if (s == IoStatus::Ok) item.oldAside = true;
        else if (s != IoStatus::NotFound) CannotReplace(item.target, s);  // gone since: nothing to keep
    }
    const IoStatus s = item.file->tryRenameTo(item.target);
    if (s != IoStatus::Ok) CannotReplace(item.target, s);
    item.inPlace = true;
}

void Replacements::undo(size_t made) {
    // The item that failed may have its old file aside already: it is undone with the others.
    std::string failure, failed;
    for (size_t k = std::min(made + 1, items_.size()); k-- > 0;) {
        Item& item = items_[k];
        if (!item.oldAside && !item.inPlace) continue;
        const std::string oldPath = JoinPath(item.folder, item.oldCopy);
        // The old file back over the new one, or the new one gone where no file was.
        const IoStatus s = item.oldAside ? io_.rename(oldPath, item.target) : io_.remove(item.target);
        if (s == IoStatus::Ok) {
            item.oldAside = item.inPlace = false;
            continue;
        }
        Journal& journal = journalOf(item.folder);
        journal.keep();  // the next restore into the folder tries again
        const std::string why = s == IoStatus::InUse ? " (held open by another program)" : "";
        std::string what = "cannot remove " + item.target + why + ", restored where no file was";
        if (item.oldAside) {
            std::string kept = oldPath;
            const std::string aside = OldCopyName(io_, item.folder, item.name);
            if (io_.rename(oldPath, JoinPath(item.folder, aside)) == IoStatus::Ok) {
                kept = JoinPath(item.folder, aside);
                try {
                    journal.kept(item.name, aside);
                } catch (const CrushError&) {
                    // Unrecorded, the next restore leaves the new file in place; the old copy is
                    // there under its name all the same, and the error below names it.
                }
            }
            what = "cannot put back " + item.target + why + ": its old copy is " + kept;
        }
        if (failure.empty()) {
            failure = what;
            failed = item.target;
        }
    }
    if (!failure.empty()) throw CrushError(CRUSH_E_IO, failure, failed);
}

void Replacements::removeOldCopies() {
    std::vector<std::string> paths;
    std::vector<const Item*> owners;
    for (const Item& item : items_) {
        if (!item.replacing || item.oldCopy.empty()) continue;
        paths.push_back(JoinPath(item.folder, item.oldCopy));
        owners.push_back(&item);
    }
    const std::vector<IoStatus> statuses = RemoveSideBySide(io_, paths, HelperThreads());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (statuses[i] == IoStatus::Ok || statuses[i] == IoStatus::NotFound) continue;
        NoteUnremoved(paths[i]);
        journalOf(owners[i]->folder).keep();  // says every file was replaced: the next restore removes it
    }
}

std::vector<Replacements::Pending> Replacements::beginOneAtATime() {
    reporter_.holdStops(true);
    std::vector<Pending> pending;
    door_.run([&] {
        std::map<std::string, uint64_t> room;
        for (const Item& item : items_) {
            auto r = room.find(item.folder);
            if (r == room.end()) {
                uint64_t free = UINT64_MAX;
                if (io_.freeSpace(item.folder, &free) != IoStatus::Ok) free = UINT64_MAX;
                r = room.emplace(item.folder, free).first;
            }
            FileInfo old;
            const uint64_t oldBytes = io_.stat(item.target, &old) == IoStatus::Ok ? Blocks(old.size) : 0;
            if (oldBytes && io_.checkUnheld(item.target) == IoStatus::InUse) CannotReplace(item.target, IoStatus::InUse);
            const uint64_t need = Blocks(item.entry->size);
            if (r->second != UINT64_MAX) {
                if (need + kReplacementSlack > r->second)
                    throw CrushError(CRUSH_E_IO, "no room in " + item.folder + " to replace " + item.target, item.target);
                r->second = r->second - need + oldBytes;
            }
            pending.push_back({item.target, item.entry});
        }
    });
    return pending;
}

void Replacements::replaceOne(const Pending& p, const EntryDecoder& decode) {
    reporter_.startItem(p.entry->name, p.entry->size);
    TempFile file(door_, FolderOfPath(p.target));
    uint32_t crc = 0;
    const uint32_t want = decode([&](const uint8_t* data, size_t n) {
        crc = Crc32(crc, data, n);
        file.write(data, n, p.target);
        reporter_.readTick(n);
    });
    ExpectEntryCrc(crc, want, archive_, p.entry->name);
    FileInfo old;
    const bool replacing = door_.io(OnStop::Leave).stat(p.target, &old) == IoStatus::Ok;
    door_.run([&] { file.commitAs(p.target, p.target, replacing); });
}

}  // namespace crush
