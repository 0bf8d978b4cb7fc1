// Reads a spanned set from its first disk on, as one stream of bytes, asking for each disk in
// turn with event 40.
#ifndef CRUSH_SET_READER_H
#define CRUSH_SET_READER_H

#include "archive_listing.h"
#include "archive_directory.h"
#include "entry_stream.h"
#include "disk_set.h"
#include "io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crush {

class Reporter;

// Where a piece ends it asks for the next disk (40) and takes it only when it looks like that
// disk of this set; a wrong disk is asked for again, at most kMaxDiskTries times in a row.
class SetReader : public ByteSource {
public:
    // What the next bytes must be: on a fresh disk they say whether it is the right one.
    enum class Next { Header, Descriptor, Data };

    SetReader(Io& io, const std::string& path, Reporter& reporter, const SetView& view);

    void openFirstDisk() { waitFor(0, false); }
    void expect(Next next, uint32_t index = 0) {
        next_ = next;
        nextIndex_ = index;
    }
    // At least one byte of the set from here on; `*avail` says how many are at hand.
    const uint8_t* peek(size_t* avail) override;
    void consume(size_t n) override { pos_ += n; }
    void read(void* out, size_t n);
    // Where the next byte is.
    Position here();

private:
    struct Seen {
        uint64_t size;
        std::string head;
    };

    void nextDisk();
    // The piece read so far is closed before the prompt: the disk may be taken out, and a handle
    // must not outlive its medium. The disk put in is opened only after the prompt returned.
    void waitFor(uint32_t disk, bool ask);
    // The archive file in the drive, open, when it is disk `disk` (0 = first) of this set.
    std::unique_ptr<File> probe(uint32_t disk);

    Io& io_;
    const std::string& path_;
    Reporter& reporter_;
    const SetView& view_;
    std::unique_ptr<File> file_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    uint64_t pieceOffset_ = 0;
    uint32_t disk_ = 0;
    Next next_ = Next::Header;
    uint32_t nextIndex_ = 0;
    std::vector<Seen> seen_;
};

}  // namespace crush

#endif
