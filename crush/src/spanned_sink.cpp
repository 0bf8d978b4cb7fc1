#include "spanned_sink.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "reporter.h"
#include "source_recheck.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace crush {
namespace {

uint32_t NewSetId() {
    std::random_device rd;
    uint32_t id = rd() ^ uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return id ? id : 1;
}

std::string SpanSignature() {
    zip::Packer p;
    p.u32(zip::kSpanSig);
    return p.out;
}

}  // namespace

void PieceCopy::append(const void* data, size_t n) {
    if (dropped_) return;
    if (memory_.size() + n > kInMemory) {
        dropped_ = true;
        std::vector<uint8_t>().swap(memory_);
        return;
    }
    const auto p = static_cast<const uint8_t*>(data);
    memory_.insert(memory_.end(), p, p + n);
}

void PieceCopy::clear() {
    memory_.clear();
    dropped_ = false;
}

SpannedSink::SpannedSink(CallerIo& door, const std::string& archivePath, Reporter& reporter,
                         std::vector<CatalogItem> catalog, std::vector<std::string> sources)
    : door_(door), path_(archivePath), folder_(FolderOfPath(archivePath)), reporter_(reporter), setId_(NewSetId()),
      catalog_(std::move(catalog)), sources_(std::move(sources)) {
    // The first disk is the one in the drive; one that cannot take a file at all fails the run
    // as a single volume would. One without room, the previous archive's counted in, counts as
    // full before the first block.
    door_.run([&] { RemoveLeftoverTemporaries(door_.plain(), folder_); });
    piece_ = std::make_unique<TempFile>(door_, folder_);
    if (door_.io(OnStop::Wait).freeSpace(folder_, &capacity_) == IoStatus::Ok)
        reclaimable_ = previousFileSize();
    else
        capacity_ = 0;
    if (capacity_ + reclaimable_ < kMinRoom) capacity_ = reclaimable_ = 0;
}

void SpannedSink::confirm(const void* data, size_t n) {
    if (head_.size() < kFingerprintHead)
        head_.append(static_cast<const char*>(data), std::min(n, kFingerprintHead - head_.size()));
    written_ += n;
    crc_ = Crc32(crc_, data, n);
    copy_.append(data, n);
}

Position SpannedSink::writeBlock(const std::function<std::string(Position)>& build) {
    for (;;) {
        const bool opensSet = disk_ == 0 && written_ == 0;
        const std::string prefix = opensSet ? SpanSignature() : std::string();
        Position at{disk_, written_ + prefix.size()};
        const std::string bytes = prefix + build(at);
        if (bytes.size() > room()) {
            if (!growIntoPrevious(bytes.size())) changeDisk(bytes.size());
            continue;
        }
        IoStatus s = piece_->tryWrite(bytes.data(), bytes.size());
        if (s == IoStatus::Ok) {
            confirm(bytes.data(), bytes.size());
            return at;
        }
        if (s != IoStatus::DiskFull) throw CrushError(CRUSH_E_IO, "cannot write " + path_);
        // A block is never cut: whatever part of it reached the disk is taken back.
        if (piece_->truncate(written_) != IoStatus::Ok) throw CrushError(CRUSH_E_IO, "cannot write " + path_);
        if (!growIntoPrevious(bytes.size())) changeDisk(bytes.size());
    }
}

void SpannedSink::writeData(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (room() == 0) {
            if (!growIntoPrevious(1)) changeDisk(1);
            continue;
        }
        const size_t k = size_t(std::min<uint64_t>(n, room()));
        IoStatus s = piece_->tryWrite(data, k);
        if (s == IoStatus::Ok) {
            confirm(data, k);
            data += k;
            n -= k;
            continue;
        }
        if (s != IoStatus::DiskFull) throw CrushError(CRUSH_E_IO, "cannot write " + path_);
        // Entry data may end a piece anywhere: what reached the disk stays, the rest goes on
        // the next disk.
        uint64_t now = 0;
        if (piece_->size(&now) != IoStatus::Ok || now < written_) throw CrushError(CRUSH_E_IO, "cannot write " + path_);
        const size_t kept = size_t(std::min<uint64_t>(now - written_, k));
        if (now != written_ + kept && piece_->truncate(written_ + kept) != IoStatus::Ok)
            throw CrushError(CRUSH_E_IO, "cannot write " + path_);
        confirm(data, kept);
        data += kept;
        n -= kept;
        if (!growIntoPrevious(1)) changeDisk(1);
    }
}

void SpannedSink::endPiece(const std::function<void()>& beforeName) {
    for (int refused = 0;; ++refused) {
        if (refused > 0) {
            // Only a piece kept whole can be written again; a larger one, already removed from
            // the disk that did not hold it, ends the run.
            if (!copy_.whole())
                throw CrushError(CRUSH_E_IO, "disk " + std::to_string(disk_ + 1) + " does not read back what was written to it");
            if (refused == kMaxDiskTries)
                throw CrushError(CRUSH_E_IO, "no disk put in for disk " + std::to_string(disk_ + 1) + " held what was written");
            waitForDisk(written_, true);
            if (!rewritePiece()) {
                dropPiece();
                continue;
            }
        }
        if (closeAndReadBack()) break;
        dropPiece();
    }
    if (beforeName) beforeName();
    door_.run([&] { piece_->renameTo(path_); });
    piece_.reset();
    done_.push_back({written_, head_});
}

bool SpannedSink::closeAndReadBack() {
    try {
        door_.run([&] { piece_->close(path_); });
    } catch (const CrushError&) {
        return false;
    }
    IoStatus s;
    std::unique_ptr<File> f = door_.io(OnStop::Leave).openReadFromMedium(piece_->path(), &s);
    if (!f) return false;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t size = 0;
    uint32_t crc = 0;
    for (;;) {
        // A diskette reads slowly: the caller hears from the run at every block.
        reporter_.idle();
        size_t got = 0;
        if (f->read(buf.data(), buf.size(), &got) != IoStatus::Ok) return false;
        if (got == 0) break;
        crc = Crc32(crc, buf.data(), got);
        size += got;
    }
    f->close(false);
    return size == written_ && crc == crc_;
}

bool SpannedSink::rewritePiece() {
    // The disk's own file of the archive's name makes way when the piece needs its room.
    if (capacity_ < written_) removePrevious();
    const std::vector<uint8_t>& bytes = copy_.bytes();
    return bytes.empty() || piece_->tryWrite(bytes.data(), bytes.size()) == IoStatus::Ok;
}

void SpannedSink::dropPiece() {
    door_.run([&] { piece_.reset(); });
}

uint64_t SpannedSink::previousFileSize() {
    FileInfo info;
    if (door_.io(OnStop::Leave).stat(path_, &info) != IoStatus::Ok || info.isDirectory) return 0;
    return info.size;
}

bool SpannedSink::removePrevious() {
    if (reclaimable_ == 0) return false;
    reclaimable_ = 0;
    const IoStatus s = door_.io(OnStop::Wait).remove(path_);
    if (s != IoStatus::Ok && s != IoStatus::NotFound) throw CrushError(CRUSH_E_IO, "cannot remove " + path_);
    return true;
}

bool SpannedSink::growIntoPrevious(uint64_t need) {
    // Only for room that takes what is to be written next: a block that would not fit even then
    // ends the piece with the previous file still there (the piece's rename replaces it).
    if (reclaimable_ == 0 || capacity_ + reclaimable_ < written_ + need) return false;
    removePrevious();
    uint64_t free = 0;
    if (door_.io(OnStop::Wait).freeSpace(folder_, &free) != IoStatus::Ok) free = 0;
    capacity_ = written_ + free;
    return true;
}

bool SpannedSink::holdsPieceOfThisSet() {
    Io& disk = door_.io(OnStop::Leave);
    FileInfo info;
    if (disk.stat(path_, &info) != IoStatus::Ok || info.isDirectory) return false;
    for (const Piece& piece : done_) {
        if (piece.size != info.size) continue;
        IoStatus s;
        std::unique_ptr<File> f = disk.openRead(path_, &s);
        if (!f) return false;
        std::string head(piece.head.size(), '\0');
        size_t have = 0, got = 0;
        while (have < head.size() && f->read(&head[have], head.size() - have, &got) == IoStatus::Ok && got > 0)
            have += got;
        if (have == head.size() && head == piece.head) return true;
    }
    return false;
}

void SpannedSink::changeDisk(uint64_t need) {
    // A disk that took nothing of the set (it had no room, or its first write failed) was refused;
    // one that holds a piece is finished, whether it ran out of the room it showed or a write
    // found it full. The caller numbers its prompts by the 39s that no -31 went before: a refused
    // disk is asked for again with -31 and keeps its number, a finished one is followed by 39 alone.
    const bool refused = written_ == 0;
    if (refused) {
        dropPiece();
    } else {
        endPiece();
        ++disk_;
    }
    written_ = 0;
    head_.clear();
    crc_ = 0;
    copy_.clear();
    capacity_ = reclaimable_ = 0;
    waitForDisk(need, refused);
}

void SpannedSink::waitForDisk(uint64_t need, bool refused) {
    // Every refusal (a disk of this set, one without room, no disk or one that cannot be read or
    // written) raises -31 before the next 39.
    for (int tries = 0;; ++tries) {
        if (tries == kMaxDiskTries)
            throw CrushError(CRUSH_E_IO, "no disk with room was put in for disk " + std::to_string(disk_ + 1));
        if (refused) reporter_.diskFull();
        reporter_.newDisk(disk_ + 1);
        refused = true;
        // What runs that never ended left on this disk takes room the set needs.
        door_.run([&] { RemoveLeftoverTemporaries(door_.plain(), folder_); });
        uint64_t free = 0;
        if (holdsPieceOfThisSet()) continue;
        if (door_.io(OnStop::Wait).freeSpace(folder_, &free) != IoStatus::Ok) continue;
        // A file of the archive's name that is no piece of this set (an older set's) is room.
        const uint64_t previous = previousFileSize();
        if (free + previous < std::max(need, kMinRoom)) continue;
        try {
            piece_ = std::make_unique<TempFile>(door_, folder_);
        } catch (const CrushError&) {
            continue;
        }
        capacity_ = free;
        reclaimable_ = previous;
        return;
    }
}

std::string SpannedSink::localMark(size_t index, size_t room) {
    return EncodeSetMark(setId_, uint32_t(index), index == 0 ? &catalog_ : nullptr, room);
}

std::string SpannedSink::centralMark(size_t index) {
    // The list fits the extra field for some 5000 disks; a set of more goes without it.
    if (index != 0 || done_.size() > 5000) return EncodeSetMark(setId_, uint32_t(index), nullptr, zip::kMaxExtra);
    std::vector<PieceFingerprint> pieces;
    for (const Piece& p : done_) pieces.push_back({p.size, Crc32(0, p.head.data(), p.head.size())});
    return EncodePiecesMark(setId_, pieces);
}

void SpannedSink::checkEntrySize(size_t index, uint64_t size) {
    if (index >= catalog_.size() || catalog_[index].size != size)
        ThrowSourceChanged(index < sources_.size() ? sources_[index] : std::string());
}

void SpannedSink::commit(const std::function<void(const std::string& path)>&,
                         const std::function<void()>& beforeName) {
    endPiece(beforeName);
}

}  // namespace crush
