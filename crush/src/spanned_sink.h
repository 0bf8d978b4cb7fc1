// The sink of a backup spanned over the disks of a removable drive.
#ifndef CRUSH_SPANNED_SINK_H
#define CRUSH_SPANNED_SINK_H

#include "caller_io.h"
#include "set_mark.h"
#include "temp_file.h"
#include "volume_sink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crush {

class Reporter;

// The bytes of a piece while it is written, for writing them again on another disk when the disk
// they went to does not read back what was written. Only a piece of up to kInMemory bytes (a
// diskette's) is kept, in memory; a larger one (a stick's) loses its copy, and does not go
// anywhere else: nothing of a backup is written outside its own drive.
class PieceCopy {
public:
    static constexpr size_t kInMemory = 16u << 20;
    void append(const void* data, size_t n);
    void clear();
    // Whether every byte of the piece is kept.
    bool whole() const { return !dropped_; }
    const std::vector<uint8_t>& bytes() const { return memory_; }

private:
    std::vector<uint8_t> memory_;
    bool dropped_ = false;
};

// A spanned set on a removable drive. Each piece is written under a temporary name, flushed,
// read back from the medium and compared with what was written (size and CRC-32), and takes the
// archive's name when its disk is done; then event 39 asks for the next disk. The first piece
// starts with the spanning signature. A piece ends before its disk runs out (the free space
// when the disk was put in), and where a write fails because the disk is full (then 39 alone,
// as for any finished disk): what the failed write left of a block is cut off, what it left of
// entry data stays. The central directory on the last disk lists the size and first bytes'
// CRC-32 of every earlier piece, so that a restore knows each disk for sure (set_mark.h). A disk
// that already holds a piece of this set, has no room for the next block, or cannot be read or
// written, and an empty drive, are refused with -31 and asked for again with 39, at most
// kMaxDiskTries times in a row. So is a disk that does not read back what was written: its piece
// is removed and written again, whole, on the disk put in for the same number, when it was small
// enough to keep a copy of (PieceCopy); a larger one ends the run.
//
// A file under the archive's name on a disk put in (the previous archive on the first disk, a
// piece of an older set on a later one) counts as free room, but stays until the piece on that
// disk needs its room: an archive that fits beside the previous one replaces it only by the
// rename of its checked last piece, as on a fixed disk.
//
// Destroyed before commit(), the sink removes the piece in progress; pieces finished on earlier
// disks stay there under the archive's name: they are pieces of a set that has no last disk, and
// listing or restoring from them fails cleanly.
class SpannedSink : public VolumeSink {
public:
    // A new disk with less room than this counts as full: so small a piece would help nobody.
    static constexpr uint64_t kMinRoom = 1024;

    // `catalog` lists every entry to come, in order, for the first disk; `sources` the files they
    // are read from, to name one that changed.
    SpannedSink(CallerIo& door, const std::string& archivePath, Reporter& reporter, std::vector<CatalogItem> catalog,
                std::vector<std::string> sources);
    Position writeBlock(const std::function<std::string(Position)>& build) override;
    void writeData(const uint8_t* data, size_t n) override;
    uint32_t disk() const override { return disk_; }
    uint64_t offset() const override { return written_; }
    std::string localMark(size_t index, size_t room) override;
    std::string centralMark(size_t index) override;
    void checkEntrySize(size_t index, uint64_t size) override;
    void commit(const std::function<void(const std::string& path)>& check,
                const std::function<void()>& beforeName) override;

private:
    struct Piece {
        uint64_t size;
        std::string head;  // its first kFingerprintHead bytes
    };
    // Ends the piece in progress (a piece with nothing in it is dropped and its disk refused)
    // and waits for a disk with room for `need` bytes.
    void changeDisk(uint64_t need);
    // Asks for disk disk_ + 1 (after -31 when `refused`) until one with room for `need` bytes
    // is in the drive, and opens a piece on it.
    void waitForDisk(uint64_t need, bool refused);
    // Closes the piece, checks it on its disk and names it, after `beforeName` when given; a disk
    // that does not read back what was written is refused, and the piece goes whole on the disk
    // put in for it.
    void endPiece(const std::function<void()>& beforeName = nullptr);
    bool closeAndReadBack();
    bool rewritePiece();
    bool holdsPieceOfThisSet();
    // The size of the file under the archive's name on the disk in the drive (0 when none).
    uint64_t previousFileSize();
    // Removes the piece in progress, through the door.
    void dropPiece();
    // Removes that file, when it is still there, for the room it takes; false when it is not.
    bool removePrevious();
    // The piece has used up the room beside that file and needs `need` bytes more: the file goes
    // now, and the piece goes on in the room it gave. False when there is none.
    bool growIntoPrevious(uint64_t need);
    void confirm(const void* data, size_t n);
    uint64_t room() const { return capacity_ > written_ ? capacity_ - written_ : 0; }

    // Every call on the disk goes through the door: its reads are left on a stop, the rest waited for.
    CallerIo& door_;
    std::string path_, folder_;
    Reporter& reporter_;
    uint32_t setId_;
    std::vector<CatalogItem> catalog_;
    std::vector<std::string> sources_;
    std::unique_ptr<TempFile> piece_;
    uint32_t disk_ = 0;
    uint64_t written_ = 0, capacity_ = 0;
    uint64_t reclaimable_ = 0;  // the size of the file that removePrevious() would remove
    std::string head_;
    uint32_t crc_ = 0;  // of the piece's bytes written so far
    PieceCopy copy_;
    std::vector<Piece> done_;
};

}  // namespace crush

#endif
