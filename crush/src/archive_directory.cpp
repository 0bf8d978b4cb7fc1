#include "archive_directory.h"

#include "entry_names.h"
#include "error.h"
#include "set_mark.h"
#include "zip_format.h"

#include "crush32.h"

#include <algorithm>
#include <cstring>

namespace crush {
namespace {

// The central directory is read in pieces of this size: a slow medium costs a few reads, not
// two for every entry.
constexpr size_t kDirectoryChunk = 1024 * 1024;

// The disk fields of an archive's end records: the disk the end record (or the ZIP64 end record)
// says this file is, and the disk its central directory starts on; and of the ZIP64 locator, the
// disk it puts the ZIP64 end record on and the count of disks.
struct EndDisks {
    uint64_t thisDisk = 0, directoryDisk = 0;
    bool locator = false;
    uint32_t locatorDisk = 0, locatorDisks = 0;

    // The one rule for "this file is a piece of a split set": any of the fields names a disk
    // other than the first, or the locator counts more than one disk. Other readers refuse such
    // a file as a split archive; so does this one, unless it is the last disk of a set it may
    // read.
    bool split() const { return thisDisk != 0 || directoryDisk != 0 || locatorSplit(); }
    bool locatorSplit() const { return locator && (locatorDisk != 0 || locatorDisks > 1); }
};

}  // namespace

ArchiveDirectory::ArchiveDirectory(Io& io, const std::string& path, bool acceptLastDisk, ReadTick tick)
    : file_(io, path, std::move(tick)), path_(path), acceptLastDisk_(acceptLastDisk) {
    readDirectory();
}

void ArchiveDirectory::readDirectory() {
    if (file_.size() < zip::kEndSize) Damaged(path_, "not a ZIP archive");

    // The end record sits in the last 64 KiB + 22 bytes; the one whose comment ends exactly at
    // the end of the file is the real one, whatever a comment may contain. Failing that, the last
    // one followed by zeros alone: a writer that fills its output up to whole blocks (an archiver
    // writing to a pipe pads to 10,240 bytes) leaves them after it.
    const size_t tailSize = size_t(std::min<uint64_t>(file_.size(), zip::kEndSize + 0xFFFF));
    const uint64_t tailStart = file_.size() - tailSize;
    std::vector<uint8_t> tail(tailSize);
    file_.readAt(tailStart, tail.data(), tailSize);
    size_t zerosFrom = tailSize;
    while (zerosFrom > 0 && tail[zerosFrom - 1] == 0) --zerosFrom;
    size_t endPos = SIZE_MAX, paddedPos = SIZE_MAX;
    // The signature's first byte is sought with memchr: the tail of a disk that holds no end
    // record (every disk of a spanned set but the last) is scanned whole, and most positions
    // fail on that byte. Of the candidates, in file order, the last of each kind counts.
    const size_t lastStart = tailSize - zip::kEndSize;
    for (size_t i = 0; i <= lastStart; ++i) {
        const void* hit = std::memchr(&tail[i], uint8_t(zip::kEndSig), lastStart + 1 - i);
        if (!hit) break;
        i = size_t(static_cast<const uint8_t*>(hit) - tail.data());
        zip::Unpacker u(&tail[i], tailSize - i);
        if (u.u32() != zip::kEndSig) continue;
        u.skip(16);
        const size_t commentEnd = i + zip::kEndSize + u.u16();
        if (commentEnd == tailSize) endPos = i;
        else if (commentEnd < tailSize && commentEnd >= zerosFrom) paddedPos = i;
    }
    if (endPos == SIZE_MAX) endPos = paddedPos;
    if (endPos == SIZE_MAX) Damaged(path_, "not a ZIP archive");
    const uint64_t endOffset = tailStart + endPos;

    zip::Unpacker end(&tail[endPos], zip::kEndSize);
    end.u32();
    EndDisks disks;
    disks.thisDisk = end.u16();
    disks.directoryDisk = end.u16();
    uint64_t onDisk = end.u16(), count = end.u16();
    uint64_t cdSize = end.u32(), cdOffset = end.u32();
    uint64_t cdEnd = endOffset;

    if (endOffset >= zip::kEnd64LocatorSize) {
        uint8_t loc[zip::kEnd64LocatorSize];
        file_.readAt(endOffset - zip::kEnd64LocatorSize, loc, sizeof loc);
        zip::Unpacker l(loc, sizeof loc);
        if (l.u32() == zip::kEnd64LocatorSig) {
            disks.locator = true;
            disks.locatorDisk = l.u32();
            uint64_t end64Offset = l.u64();
            disks.locatorDisks = l.u32();
            if (end64Offset > endOffset - zip::kEnd64LocatorSize ||
                endOffset - zip::kEnd64LocatorSize - end64Offset < zip::kEnd64Size)
                Damaged(path_, "bad ZIP64 end record");
            uint8_t rec[zip::kEnd64Size];
            file_.readAt(end64Offset, rec, sizeof rec);
            // With data put in front (see below) the locator's offset is short too; the record
            // is then where writers put it, right before the locator.
            const uint64_t usual = endOffset - zip::kEnd64LocatorSize - zip::kEnd64Size;
            if (zip::Unpacker(rec, sizeof rec).u32() != zip::kEnd64Sig && !disks.locatorSplit() &&
                end64Offset < usual) {
                end64Offset = usual;
                file_.readAt(end64Offset, rec, sizeof rec);
            }
            zip::Unpacker z(rec, sizeof rec);
            if (z.u32() != zip::kEnd64Sig) Damaged(path_, "bad ZIP64 end record");
            z.skip(12);
            disks.thisDisk = z.u32();
            disks.directoryDisk = z.u32();
            onDisk = z.u64();
            count = z.u64();
            cdSize = z.u64();
            cdOffset = z.u64();
            cdEnd = end64Offset;
        }
    }
    if (disks.split()) {
        // Only a set's last disk is read, and only when asked for: its records name it, and its
        // central directory is all on it.
        if (!acceptLastDisk_ || disks.thisDisk == 0) Damaged(path_, "archive spans several disks");
        if (disks.locator && (disks.locatorDisk != disks.thisDisk || disks.locatorDisks != disks.thisDisk + 1))
            Damaged(path_, "bad ZIP64 end record");
        if (disks.directoryDisk != disks.thisDisk || onDisk != count)
            Damaged(path_, "central directory is not all on the last disk");
    } else if (onDisk != count) {
        Damaged(path_, "archive spans several disks");
    }
    if (disks.thisDisk > 0xFFFF) Damaged(path_, "bad ZIP64 end record");
    lastDisk_ = uint32_t(disks.thisDisk);
    // Data put in front of a single volume without its offsets moved (a stub joined with the
    // archive) leaves every offset short by its size: the directory ends where the end record
    // starts, and how far it lies beyond where it claims to start is the shift.
    uint64_t shift = 0;
    if (lastDisk_ == 0 && cdSize <= cdEnd && cdOffset < cdEnd - cdSize) {
        shift = cdEnd - cdSize - cdOffset;
        cdOffset += shift;
    }
    if (cdOffset > cdEnd || cdEnd - cdOffset != cdSize) Damaged(path_, "central directory out of place");

    // The central directory is read in pieces of kDirectoryChunk (a header that crosses the end
    // of one is read again whole with the next); an entry needs at least 46 bytes of it, so the
    // claimed count cannot make the list grow beyond what the file holds.
    std::vector<uint8_t> window;
    uint64_t windowAt = cdOffset, pos = cdOffset;
    auto take = [&](size_t n) -> const uint8_t* {
        if (n > cdEnd - pos) Damaged(path_, "central directory entry overruns the directory");
        if (pos + n > windowAt + window.size()) {
            window.resize(size_t(std::min<uint64_t>(cdEnd - pos, std::max(n, kDirectoryChunk))));
            windowAt = pos;
            file_.readAt(pos, window.data(), window.size());
        }
        const uint8_t* p = window.data() + (pos - windowAt);
        pos += n;
        return p;
    };
    for (uint64_t i = 0; i < count; ++i) {
        zip::Unpacker c(take(zip::kCentralSize), zip::kCentralSize);
        if (c.u32() != zip::kCentralSig) Damaged(path_, "bad central directory entry");
        ArchiveEntry e;
        e.versionMadeBy = c.u16();
        c.u16();
        e.flags = c.u16();
        e.method = c.u16();
        e.dosDateTime = c.u32();
        e.crc = c.u32();
        e.packed = c.u32();
        e.size = c.u32();
        uint16_t nameLen = c.u16(), extraLen = c.u16(), commentLen = c.u16();
        e.disk = c.u16();
        c.skip(6);
        e.offset = c.u32();
        const uint8_t* var = take(size_t(nameLen) + extraLen + commentLen);
        e.rawName.assign(reinterpret_cast<const char*>(var), nameLen);
        std::string extra(reinterpret_cast<const char*>(var) + nameLen, extraLen);
        if (!zip::ExtraFieldsWellFormed(extra)) Damaged(path_, "bad extra field in the central directory");
        if (!zip::ApplyZip64(extra, &e.size, &e.packed, &e.offset, &e.disk)) Damaged(path_, "bad ZIP64 field");
        if (shift) {
            if (e.offset > cdOffset - shift) Damaged(path_, "entry beyond the central directory");
            e.offset += shift;
        }
        if (e.disk > lastDisk_) Damaged(path_, lastDisk_ == 0 ? "archive spans several disks" : "entry on a disk after the last");
        SetMark mark;
        if (lastDisk_ > 0 && FindSetMark(extra, &mark)) {
            if ((i > 0 && mark.setId != setId_) || mark.index != i) Damaged(path_, "entries of two sets");
            setId_ = mark.setId;
            if (i == 0) pieces_ = mark.pieces;
        } else if (lastDisk_ > 0 && setId_ != 0) {
            Damaged(path_, "entries of two sets");
        }
        e.name = DecodeEntryName(e.rawName, e.flags, e.versionMadeBy, extra);
        e.isFolder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        if (e.method == zip::kMethodStored && e.packed != e.size && !(e.flags & zip::kFlagEncrypted))
            Damaged(path_, "stored entry with two sizes: " + e.name);
        if (e.method == zip::kMethodDeflate && e.size / zip::kMaxDeflateRatio > e.packed + 1)
            Damaged(path_, "entry claims more than deflate can give: " + e.name);
        // A table that is not well formed only costs the speed of reading the entry in one stream.
        if (e.method == zip::kMethodDeflate) e.segments = ParseRestartField(extra, e.packed, e.size);
        entries_.push_back(std::move(e));
    }
    if (pos != cdEnd) Damaged(path_, "central directory size does not match its entries");
    // Another program's split set, opened at its last piece: its other pieces are files of other
    // names, which the disk-by-disk restore of a set never reads.
    if (lastDisk_ > 0 && setId_ == 0)
        throw CrushError(CRUSH_E_FORMAT, path_ + ": a split archive of another program; join its pieces into one file first");

    // Each entry owns the bytes from its local header to the next entry; none may overlap
    // another or reach into the central directory. Of a spanned set, this file holds the entries
    // of its last disk.
    std::vector<ArchiveEntry*> byOffset;
    for (auto& e : entries_)
        if (e.disk == lastDisk_) byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) { return a->offset < b->offset; });
    for (size_t i = 0; i < byOffset.size(); ++i) {
        ArchiveEntry& e = *byOffset[i];
        e.limit = i + 1 < byOffset.size() ? byOffset[i + 1]->offset : cdOffset;
        uint64_t least = zip::kLocalSize + e.rawName.size() + ((e.flags & zip::kFlagDescriptor) ? 12 : 0);
        if (e.offset > e.limit || e.limit - e.offset < least || e.limit - e.offset - least < e.packed)
            Damaged(path_, "entries overlap: " + e.name);
    }
    // A shift that does not land on a local header was no stub but damage.
    if (shift && !byOffset.empty()) {
        uint8_t sig[4];
        file_.readAt(byOffset[0]->offset, sig, sizeof sig);
        if (zip::Unpacker(sig, sizeof sig).u32() != zip::kLocalSig) Damaged(path_, "central directory out of place");
    }
}

}  // namespace crush
