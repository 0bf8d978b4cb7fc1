/*
 * Tells what an archive is by trying its end first. ViewArchive reads the central directory, and
 * only a format error there makes it look for a first disk's mark at the file's start. ListArchive
 * keeps just the entries, and in no-span mode does without that second look.
 */
#include "archive_listing.h"

#include "disk_set.h"
#include "error.h"
#include "set_mark.h"
#include "zip_format.h"

#include "crush32.h"

namespace crush {

SetView ViewArchive(Io& io, const std::string& path, const ReadTick& tick) {
    SetView view;
    try {
        auto directory = std::make_unique<ArchiveDirectory>(io, path, true, tick);
        view.entries = directory->entries();
        if (directory->lastDisk() > 0) {
            view.kind = SetView::Kind::LastDisk;
            view.setId = directory->setId();
            view.disks = directory->lastDisk() + 1;
            view.pieces = directory->pieces();
            // One fingerprint for each earlier disk or none at all: a lastDisk() of 2 means three
            // disks and needs two pieces.
            if (view.pieces.size() != directory->lastDisk()) view.pieces.clear();
        } else {
            view.directory = std::move(directory);
        }
        return view;
    } catch (const CrushError& e) {
        if (e.code != CRUSH_E_FORMAT) throw;
        std::string start;
        IoStatus s;
        if (std::unique_ptr<File> f = io.openRead(path, &s)) start = ReadSome(*f, 0, kProbeSize);
        SetMark mark;
        // With no mark found, the directory's own error goes on to the caller unchanged.
        if (!FirstDiskMark(start, &mark)) throw;
        if (mark.catalog != SetMark::Catalog::Listed)
            throw CrushError(CRUSH_E_FORMAT, path + ": the first disk of a set too large to list from it; put in its last disk");
        view.kind = SetView::Kind::FirstDisk;
        view.setId = mark.setId;
        for (CatalogItem& item : mark.items) {
            ArchiveEntry entry;
            entry.rawName = entry.name = item.name;
            entry.size = item.size;
            entry.dosDateTime = item.dosDateTime;
            entry.flags = zip::kFlagUtf8 | zip::kFlagDescriptor;
            entry.listedOnly = true;
            view.entries.push_back(std::move(entry));
        }
        return view;
    }
}

std::vector<ArchiveEntry> ListArchive(Io& io, const std::string& path, int32_t mode) {
    // acceptLastDisk stays false, so a last disk is refused here as well; the list is copied out
    // before the temporary directory is destroyed.
    if (mode == CRUSH_MODE_NO_SPAN) return ArchiveDirectory(io, path).entries();
    return ViewArchive(io, path).entries;
}

}  // namespace crush
