/*
 * Reads the pieces of a spanned set as one run of bytes, asking for the next disk where a piece
 * ends. Data flows from the file through buf_ to peek(), on which read() and here() are built. At
 * the end of a piece peek() calls nextDisk(), and waitFor() asks until probe() accepts what is in
 * the drive. waitFor() must have opened a disk before the first peek(). The fields next_ and
 * nextIndex_ tell probe() what the new disk should begin with, so they must be right before a read
 * crosses over.
 */
#include "set_reader.h"

#include "codec.h"
#include "error.h"
#include "reporter.h"
#include "set_mark.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>

namespace crush {

SetReader::SetReader(Io& io, const std::string& path, Reporter& reporter, const SetView& view)
    : io_(io), path_(path), reporter_(reporter), view_(view), buf_(kChunk) {}

// Returns at least one unread byte, valid until the buffer is filled again. A read of zero bytes
// means the piece has ended; the new disk leaves the buffer empty, so the loop reads once more.
const uint8_t* SetReader::peek(size_t* avail) {
    while (pos_ == end_) {
        size_t got = 0;
        if (file_->read(buf_.data(), buf_.size(), &got) != IoStatus::Ok)
            throw CrushError(CRUSH_E_IO, "cannot read disk " + std::to_string(disk_ + 1) + " of " + path_);
        pos_ = 0;
        end_ = got;
        pieceOffset_ += got;
        reporter_.readTick(got);
        if (got == 0) nextDisk();
    }
    *avail = end_ - pos_;
    return buf_.data() + pos_;
}

void SetReader::read(void* out, size_t n) {
    auto p = static_cast<uint8_t*>(out);
    while (n > 0) {
        size_t avail;
        const uint8_t* q = peek(&avail);
        size_t k = std::min(n, avail);
        std::copy(q, q + k, p);
        consume(k);
        p += k;
        n -= k;
    }
}

Position SetReader::here() {
    size_t avail;
    // Moves on to the next disk first when this piece is used up, so a position is never the end
    // of a piece. The offset then leaves out what is buffered but unread: 1000 bytes read with 600
    // unread give 400.
    peek(&avail);
    return {disk_, pieceOffset_ - (end_ - pos_)};
}

void SetReader::nextDisk() {
    // Disks count from 0, and view_.disks is 0 while their number is unknown. In a set of 3,
    // running out on disk 2 ends the set.
    if (view_.disks != 0 && disk_ + 1 >= view_.disks) Damaged(path_, "the set ends before its last entry");
    waitFor(disk_ + 1, true);
}

void SetReader::waitFor(uint32_t disk, bool ask) {
    // The old file is let go before the user is asked to change the disk.
    file_.reset();
    for (int tries = 0;; ++tries) {
        if (tries == kMaxDiskTries)
            throw CrushError(CRUSH_E_OPEN, "disk " + std::to_string(disk + 1) + " of " + path_ + " was not put in");
        // Without `ask` the first try is silent, for a disk that may already be in the drive; the
        // user is asked once that fails.
        if (ask || tries > 0) reporter_.askForDisk(disk + 1);
        if (std::unique_ptr<File> f = probe(disk)) {
            if (f->seek(0) != IoStatus::Ok) continue;
            file_ = std::move(f);
            disk_ = disk;
            pos_ = end_ = 0;
            pieceOffset_ = 0;
            return;
        }
    }
}

// Returns the open file only if nothing contradicts its being the wanted disk. A null result makes
// waitFor() ask again, so a wrong disk is not an error.
std::unique_ptr<File> SetReader::probe(uint32_t disk) {
    IoStatus s;
    std::unique_ptr<File> f = io_.openRead(path_, &s);
    uint64_t size = 0;
    if (!f || f->size(&size) != IoStatus::Ok || size == 0) return nullptr;
    const std::string start = ReadSome(*f, 0, size_t(std::min<uint64_t>(size, kProbeSize)));
    const std::string head = start.substr(0, kFingerprintHead);
    // Known from the last disk: the piece's size and first bytes.
    if (disk < view_.pieces.size() &&
        (view_.pieces[disk].size != size || view_.pieces[disk].headCrc != Crc32(0, head.data(), head.size())))
        return nullptr;
    SetMark first;
    const bool isFirst = FirstDiskMark(start, &first);
    if (disk == 0) {
        if (!isFirst || first.setId != view_.setId) return nullptr;
    } else {
        if (isFirst) return nullptr;
        // The disk just read, left in the drive, or another one read before.
        for (const Seen& s : seen_)
            if (s.size == size && s.head == head) return nullptr;
        // A last disk names itself in its end record.
        bool last = false;
        try {
            // A disk before the last has no directory to read, so the CrushError this raises is an
            // expected answer and is swallowed below.
            ArchiveDirectory end(io_, path_, true, [this](size_t n) { reporter_.readTick(n); });
            if (end.lastDisk() != disk || end.setId() != view_.setId) return nullptr;
            last = true;
        } catch (const CrushError&) {
        }
        // When the number of disks is known, the last one must have shown its end record.
        if (!last && view_.disks != 0 && disk + 1 == view_.disks) return nullptr;
        zip::Unpacker u(reinterpret_cast<const uint8_t*>(start.data()), start.size());
        const uint32_t sig = u.u32();
        zip::LocalHeader h;
        SetMark mark;
        // A disk that starts between two entries must open with the header of the entry due next,
        // in this set. One that starts inside an entry's data has no such sign, and the earlier
        // tests must do.
        if (next_ == Next::Header && !(zip::ParseLocalHeader(start, 0, &h) && FindSetMark(h.extra, &mark) &&
                                       mark.setId == view_.setId && mark.index == nextIndex_))
            return nullptr;
        if (next_ == Next::Descriptor && sig != zip::kDescriptorSig) return nullptr;
    }
    // From the last disk the directory says where headers start on this disk.
    if (view_.kind == SetView::Kind::LastDisk) {
        for (size_t i = 0; i < view_.entries.size(); ++i) {
            const ArchiveEntry& e = view_.entries[i];
            if (e.disk != disk) continue;
            zip::LocalHeader h;
            SetMark mark;
            if (!(zip::ParseLocalHeader(ReadSome(*f, e.offset, kProbeSize), 0, &h) && FindSetMark(h.extra, &mark) &&
                  mark.setId == view_.setId && mark.index == i))
                return nullptr;
            // The first entry listed for this disk is enough; its mark must carry its place in the
            // directory.
            break;
        }
    }
    // Noted only once accepted, so a disk refused now can still be taken when its own number is
    // asked for.
    seen_.push_back({size, head});
    return f;
}

}  // namespace crush
