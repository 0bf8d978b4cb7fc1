// The C interface: the one job of the process, its record and callbacks, the catalogues, and
// the last error. Strings cross here from the ANSI code page to UTF-8 and back.
#include "archive_entry.h"
#include "archive_listing.h"
#include "backup.h"
#include "caller_io.h"
#include "entry_names.h"
#include "error.h"
#include "job.h"
#include "reporter.h"
#include "restore.h"
#include "restore_journal.h"
#include "temp_file.h"

#include "crush32.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace crush {
namespace {

static_assert(sizeof(EngineFileRecord) == CRUSH_RECORD_SIZE, "record size");
static_assert(offsetof(EngineFileRecord, handle) == 4, "record layout");
static_assert(offsetof(EngineFileRecord, size) == 44, "record layout");
static_assert(offsetof(EngineFileRecord, control) == 82, "record layout");
static_assert(offsetof(EngineFileRecord, name) == 84, "record layout");

struct Catalog {
    std::vector<ArchiveEntry> entries;
    size_t next = 0;
};

struct Engine {
    bool jobOpen = false;
    Job job;
    EngineFileRecord record{};
    EngineCallback status = nullptr;
    EngineCallback overwrite = nullptr;
    std::vector<std::unique_ptr<Catalog>> catalogs;  // the handle is the index
    std::string lastError;
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

int32_t Fail(int32_t code, const std::string& text) {
    TheEngine().lastError = text;
    return code;
}

bool FitsRecord(const char* s) { return std::strlen(s) < sizeof(EngineFileRecord::name); }

// Runs `body`, turning anything it throws into a result (ResultOf); nothing may leave through
// the C interface.
template <class F>
int32_t Guarded(F body) {
    try {
        return body();
    } catch (...) {
        const Result result = ResultOf(std::current_exception());
        return Fail(result.code, result.text);
    }
}

// Writes the catalogue's next listable entry into the record; 0 when there was one.
uint16_t WriteNextEntry(EngineFileRecord* record) {
    Engine& en = TheEngine();
    if (!record || record->handle < 0 || size_t(record->handle) >= en.catalogs.size() ||
        !en.catalogs[size_t(record->handle)])
        return 1;
    Catalog& c = *en.catalogs[size_t(record->handle)];
    while (c.next < c.entries.size()) {
        const ArchiveEntry& e = c.entries[c.next++];
        bool exact = false;
        std::string name = Utf8ToAnsi(e.name, &exact);
        // Folders are no files to restore. A name the ANSI code page cannot spell exactly, one
        // with a NUL in it, or one longer than the record holds, could not be asked for again:
        // it would come back as "??.DAT", cut short, or as another entry's name. What EngineRun
        // refuses (a name with a folder part or otherwise unsafe, encrypted data, another
        // method) is left out too: a listed entry is one the run restores.
        if (e.isFolder || !exact || name.empty() || name.size() >= sizeof record->name ||
            name.find('\0') != std::string::npos || !IsSafeEntryName(e.name, nullptr) || !IsExtractable(e))
            continue;
        std::memcpy(record->name, name.c_str(), name.size() + 1);
        SetRecordSize(*record, e.size);
        record->done64 = 0;
        record->packedSize64 = e.packed;
        record->crc32 = e.crc;
        record->dosDateTime = e.dosDateTime;
        record->diskNumber = e.listedOnly ? 0 : e.disk + 1;
        return 0;
    }
    return 1;
}

}  // namespace
}  // namespace crush

using namespace crush;

extern "C" {

CRUSH_API int32_t CRUSH_CALL EngineBegin(void) {
    Engine& en = TheEngine();
    if (en.jobOpen) return Fail(CRUSH_E_STATE, "a job is already open");
    en.job = Job();
    std::memset(&en.record, 0, sizeof en.record);
    en.lastError.clear();
    en.jobOpen = true;
    return CRUSH_OK;
}

CRUSH_API int32_t CRUSH_CALL EngineEnd(void) {
    Engine& en = TheEngine();
    if (!en.jobOpen) return Fail(CRUSH_E_STATE, "no job is open");
    en.job = Job();
    en.catalogs.clear();
    en.jobOpen = false;
    return CRUSH_OK;
}

CRUSH_API int32_t CRUSH_CALL EngineSetArchive(const char* archivePath, int32_t mode) {
    return Guarded([&] {
        Engine& en = TheEngine();
        if (!en.jobOpen || en.job.ran) return Fail(CRUSH_E_STATE, "EngineSetArchive outside a job");
        if (!archivePath || !*archivePath || !FitsRecord(archivePath)) return Fail(CRUSH_E_ARG, "bad archive path");
        if (mode != CRUSH_MODE_NO_SPAN && mode != CRUSH_MODE_STANDARD) return Fail(CRUSH_E_ARG, "bad mode");
        en.job.archive = AnsiToUtf8(archivePath);
        en.job.mode = mode;
        return CRUSH_OK;
    });
}

CRUSH_API int32_t CRUSH_CALL EngineAddFile(const char* filePath) {
    return Guarded([&] {
        Engine& en = TheEngine();
        if (!en.jobOpen || en.job.ran || !en.job.extracts.empty())
            return Fail(CRUSH_E_STATE, "EngineAddFile outside a backup job");
        if (!filePath || !*filePath || !FitsRecord(filePath)) return Fail(CRUSH_E_ARG, "bad file path");
        std::string path = AnsiToUtf8(filePath);
        if (FileNameOfPath(path).empty()) return Fail(CRUSH_E_ARG, "no file name in " + path);
        if (!en.job.queuedKeys.insert(FoldName(path)).second) return CRUSH_OK;  // queued before
        en.job.files.push_back(path);
        return CRUSH_OK;
    });
}

CRUSH_API int32_t CRUSH_CALL EngineAddExtract(const char* entryName, const char* destDir) {
    return Guarded([&] {
        Engine& en = TheEngine();
        if (!en.jobOpen || en.job.ran || !en.job.files.empty())
            return Fail(CRUSH_E_STATE, "EngineAddExtract outside a restore job");
        if (!entryName || !*entryName || !destDir || !*destDir || !FitsRecord(entryName) || !FitsRecord(destDir))
            return Fail(CRUSH_E_ARG, "bad entry name or folder");
        en.job.extracts.push_back({AnsiToUtf8(entryName), AnsiToUtf8(destDir)});
        return CRUSH_OK;
    });
}

CRUSH_API int32_t CRUSH_CALL EngineRun(void) {
    Engine& en = TheEngine();
    if (!en.jobOpen || en.job.ran || en.job.archive.empty() ||
        (en.job.files.empty() && en.job.extracts.empty()))
        return Fail(CRUSH_E_STATE, "EngineRun without an archive and a queue");
    en.job.ran = true;
    en.record.control = 0;
    Reporter reporter(en.record, en.status, en.overwrite);
    TakeUnremovedTemporaries();
    CallerIo door(CurrentIo(), reporter);
    std::string fault;  // the file the run failed on, when it is known
    int32_t rc = Guarded([&] {
        try {
            if (!en.job.files.empty()) {
                RunBackup(door, en.job, reporter);
            } else {
                // What runs that never ended left in the folders this one writes to is dealt with
                // first: their replacements finished or undone, their temporary files removed (a
                // backup's own folder is cleaned as its sink opens).
                std::unordered_set<std::string> folders;
                for (const QueuedExtract& q : en.job.extracts)
                    if (folders.insert(q.destDir).second)
                        door.run([&] { PrepareRestoreFolder(door.plain(), q.destDir); });
                RunRestore(door, en.job, reporter);
            }
        } catch (const CrushError& e) {
            fault = e.subject;
            throw;
        }
        return CRUSH_OK;
    });
    // A temporary file that could not be removed is said, beside the run's own error if any; it
    // never changes the result.
    const std::vector<std::string> left = TakeUnremovedTemporaries();
    if (!left.empty()) {
        std::string text = "cannot remove the temporary file";
        for (size_t i = 0; i < left.size(); ++i) text += (i ? ", " : " ") + left[i];
        en.lastError = rc == CRUSH_OK ? text : en.lastError + "; " + text;
    }
    if (rc != CRUSH_OK && rc != CRUSH_E_STOPPED) reporter.error(rc, fault);
    return rc;
}

CRUSH_API int32_t CRUSH_CALL EngineCloseArchive(void) { return CRUSH_OK; }

CRUSH_API int32_t CRUSH_CALL EngineOpenCatalog(const char* archivePath, int32_t mode) {
    return Guarded([&] {
        Engine& en = TheEngine();
        if (!en.jobOpen) return Fail(CRUSH_E_STATE, "EngineOpenCatalog outside a job");
        if (!archivePath || !*archivePath) return Fail(CRUSH_E_ARG, "bad archive path");
        if (mode != CRUSH_MODE_NO_SPAN && mode != CRUSH_MODE_STANDARD) return Fail(CRUSH_E_ARG, "bad mode");
        auto catalog = std::make_unique<Catalog>();
        catalog->entries = ListArchive(CurrentIo(), AnsiToUtf8(archivePath), mode);
        size_t handle = 0;
        while (handle < en.catalogs.size() && en.catalogs[handle]) ++handle;
        if (handle == en.catalogs.size()) en.catalogs.emplace_back();
        en.catalogs[handle] = std::move(catalog);
        return int32_t(handle);
    });
}

CRUSH_API uint16_t CRUSH_CALL EngineFindFirst(EngineFileRecord* record) {
    Engine& en = TheEngine();
    if (record && record->handle >= 0 && size_t(record->handle) < en.catalogs.size() &&
        en.catalogs[size_t(record->handle)])
        en.catalogs[size_t(record->handle)]->next = 0;
    return WriteNextEntry(record);
}

CRUSH_API uint16_t CRUSH_CALL EngineFindNext(EngineFileRecord* record) { return WriteNextEntry(record); }

CRUSH_API int32_t CRUSH_CALL EngineCloseCatalog(int32_t handle) {
    Engine& en = TheEngine();
    if (handle < 0 || size_t(handle) >= en.catalogs.size() || !en.catalogs[size_t(handle)])
        return Fail(CRUSH_E_ARG, "no such catalogue");
    en.catalogs[size_t(handle)].reset();
    return CRUSH_OK;
}

CRUSH_API int32_t CRUSH_CALL EngineSetCallback(int32_t slot, EngineCallback fn) {
    Engine& en = TheEngine();
    if (slot == CRUSH_SLOT_STATUS) en.status = fn;
    else if (slot == CRUSH_SLOT_OVERWRITE) en.overwrite = fn;
    else return Fail(CRUSH_E_ARG, "no such callback slot");
    return CRUSH_OK;
}

CRUSH_API const char* CRUSH_CALL EngineLastError(void) { return TheEngine().lastError.c_str(); }

}  // extern "C"
