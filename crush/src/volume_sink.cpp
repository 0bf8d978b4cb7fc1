#include "volume_sink.h"

#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "job.h"
#include "zip_format.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace crush {
namespace {

constexpr size_t kBufferSize = 256 * 1024;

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

SingleVolumeSink::SingleVolumeSink(Io& io, const std::string& archivePath)
    : archivePath_(archivePath), file_(io, FolderOfPath(archivePath)) {
    buffer_.reserve(kBufferSize);
}

Position SingleVolumeSink::writeBlock(const std::function<std::string(Position)>& build) {
    Position at{0, offset_};
    std::string bytes = build(at);
    writeData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return at;
}

void SingleVolumeSink::writeData(const uint8_t* data, size_t n) {
    offset_ += n;
    if (buffer_.size() + n > kBufferSize) flush();
    if (n >= kBufferSize) {
        file_.write(data, n, archivePath_);
        return;
    }
    buffer_.insert(buffer_.end(), data, data + n);
}

void SingleVolumeSink::flush() {
    if (buffer_.empty()) return;
    file_.write(buffer_.data(), buffer_.size(), archivePath_);
    buffer_.clear();
}

void SingleVolumeSink::commit() {
    flush();
    file_.commitAs(archivePath_, archivePath_);
}

SpannedSink::SpannedSink(Io& io, const std::string& archivePath, Reporter& reporter, std::vector<CatalogItem> catalog)
    : io_(io), path_(archivePath), folder_(FolderOfPath(archivePath)), reporter_(reporter), setId_(NewSetId()),
      catalog_(std::move(catalog)) {
    // The first disk is the one in the drive; one that cannot take a file at all fails the run
    // as a single volume would. One without room counts as full before the first block.
    piece_ = std::make_unique<TempFile>(io_, folder_);
    if (io_.freeSpace(folder_, &capacity_) != IoStatus::Ok || capacity_ < kMinRoom) capacity_ = 0;
}

void SpannedSink::confirm(const void* data, size_t n) {
    if (head_.size() < kFingerprintHead)
        head_.append(static_cast<const char*>(data), std::min(n, kFingerprintHead - head_.size()));
    written_ += n;
}

Position SpannedSink::writeBlock(const std::function<std::string(Position)>& build) {
    for (;;) {
        const bool opensSet = disk_ == 0 && written_ == 0;
        const std::string prefix = opensSet ? SpanSignature() : std::string();
        Position at{disk_, written_ + prefix.size()};
        const std::string bytes = prefix + build(at);
        if (bytes.size() > room()) {
            changeDisk(false, bytes.size());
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
        changeDisk(true, bytes.size());
    }
}

void SpannedSink::writeData(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (room() == 0) {
            changeDisk(false, 1);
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
        changeDisk(true, 1);
    }
}

void SpannedSink::endPiece() {
    piece_->commitAs(path_, path_);
    piece_.reset();
    done_.push_back({written_, head_});
}

bool SpannedSink::holdsPieceOfThisSet() {
    FileInfo info;
    if (io_.stat(path_, &info) != IoStatus::Ok || info.isDirectory) return false;
    for (const Piece& piece : done_) {
        if (piece.size != info.size) continue;
        IoStatus s;
        std::unique_ptr<File> f = io_.openRead(path_, &s);
        if (!f) return false;
        std::string head(piece.head.size(), '\0');
        size_t have = 0, got = 0;
        while (have < head.size() && f->read(&head[have], head.size() - have, &got) == IoStatus::Ok && got > 0)
            have += got;
        if (have == head.size() && head == piece.head) return true;
    }
    return false;
}

void SpannedSink::changeDisk(bool full, uint64_t need) {
    if (written_ == 0) {
        // Nothing of the set went on this disk: it is no piece; ask for a disk of this number again.
        piece_.reset();
        full = true;
    } else {
        endPiece();
        ++disk_;
    }
    written_ = 0;
    head_.clear();
    capacity_ = 0;
    // Every refusal (a disk of this set, one without room, no disk or one that cannot be read or
    // written) raises -31 before the next 39: the caller numbers its prompts by the 39s that no
    // -31 went before, so a disk asked for again keeps its number.
    for (int tries = 0;; ++tries) {
        if (tries == kMaxDiskTries)
            throw CrushError(CRUSH_E_IO, "no disk with room was put in for disk " + std::to_string(disk_ + 1));
        if (full) reporter_.diskFull();
        reporter_.newDisk(disk_ + 1);
        full = true;
        uint64_t free = 0;
        if (holdsPieceOfThisSet()) continue;
        if (io_.freeSpace(folder_, &free) != IoStatus::Ok) continue;
        if (free < std::max(need, kMinRoom)) continue;
        try {
            piece_ = std::make_unique<TempFile>(io_, folder_);
        } catch (const CrushError&) {
            continue;
        }
        capacity_ = free;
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
        throw CrushError(CRUSH_E_IO, "a file changed size while it was backed up: " +
                                         (index < catalog_.size() ? catalog_[index].name : std::string("?")));
}

void SpannedSink::commit() { endPiece(); }

std::unique_ptr<VolumeSink> OpenArchiveSink(Io& io, const Job& job, Reporter& reporter) {
    if (job.mode != CRUSH_MODE_STANDARD || io.driveType(job.archive) != DriveType::Removable)
        return std::make_unique<SingleVolumeSink>(io, job.archive);
    std::vector<CatalogItem> catalog;
    for (const std::string& path : job.files) {
        FileInfo info;
        if (io.stat(path, &info) != IoStatus::Ok || info.isDirectory) throw CrushError(CRUSH_E_OPEN, "cannot open " + path);
        catalog.push_back({FileNameOfPath(path), info.size, info.dosDateTime});
    }
    return std::make_unique<SpannedSink>(io, job.archive, reporter, std::move(catalog));
}

}  // namespace crush
