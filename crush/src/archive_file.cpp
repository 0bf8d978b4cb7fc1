/*
 * Serves bounded reads from an open archive: a constructor fixes the size, and readAt checks the
 * range against it, calls tick_, seeks, and loops until the buffer is full or throws.
 */
#include "archive_file.h"

#include "error.h"

#include "crush32.h"

namespace crush {

ArchiveFile::ArchiveFile(Io& io, const std::string& path, ReadTick tick) : path_(path), tick_(std::move(tick)) {
    IoStatus s;
    file_ = io.openRead(path, &s);
    if (!file_) throw CrushError(CRUSH_E_OPEN, "cannot open " + path);
    if (file_->size(&size_) != IoStatus::Ok) throw CrushError(CRUSH_E_OPEN, "cannot read " + path);
}

// The size is copied, not asked of the new handle, so both handles check against the same bounds.
ArchiveFile::ArchiveFile(Io& io, const ArchiveFile& from, ReadTick tick, ReadTick readDone)
    : path_(from.path_), size_(from.size_), tick_(std::move(tick)), readDone_(std::move(readDone)) {
    IoStatus s;
    file_ = io.openRead(path_, &s);
    if (!file_) throw CrushError(CRUSH_E_OPEN, "cannot open " + path_);
}

void ArchiveFile::readAt(uint64_t offset, void* buf, size_t n) {
    // Subtracting avoids a sum that could wrap: with size_ 100 and offset 90, n = 20 is refused
    // because 20 > 10.
    if (offset > size_ || n > size_ - offset) Damaged(path_, "a record lies beyond the end of the file");
    // Told before the read: a reader on a worker thread may wait there for the caller's event.
    if (tick_ && n) tick_(n);
    // Built after tick_ returns, so a tick_ that throws leaves readDone_ uncalled.
    struct Done {
        const ReadTick& f;
        size_t n;
        ~Done() { if (f && n) f(n); }  // also when the read fails
    } done{readDone_, n};
    if (file_->seek(offset) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot read " + path_);
    auto p = static_cast<uint8_t*>(buf);
    for (size_t left = n; left > 0;) {
        size_t got = 0;
        if (file_->read(p, left, &got) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot read " + path_);
        // A short read just goes round again, but zero bytes would leave `left` unchanged and loop
        // forever.
        if (got == 0) Damaged(path_, "the file ends early");
        p += got;
        left -= got;
    }
}

}  // namespace crush
