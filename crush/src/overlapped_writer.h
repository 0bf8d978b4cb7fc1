// Writes a restored file on a thread of its own, so that inflating the next bytes on the
// caller's thread overlaps writing the last ones. Pieces are gathered into 1 MiB buffers and at
// most two wait to be written: memory stays bounded, and a stop drops what waits, so at most the
// buffer being written reaches the file after it. A file that fits one buffer is written on the
// caller's thread, without a thread at all.
#ifndef CRUSH_OVERLAPPED_WRITER_H
#define CRUSH_OVERLAPPED_WRITER_H

#include "temp_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crush {

class OverlappedWriter {
public:
    // Writes into `file`; `what` names it in an error's text.
    OverlappedWriter(TempFile& file, const std::string& what);
    // Drops what waits and waits for the write in progress.
    ~OverlappedWriter();
    OverlappedWriter(const OverlappedWriter&) = delete;
    OverlappedWriter& operator=(const OverlappedWriter&) = delete;

    // Takes n bytes. Throws CrushError when an earlier write failed.
    void write(const uint8_t* p, size_t n);
    // Writes what is left and waits until all is written; throws CrushError when a write failed.
    void finish();
    // The CRC-32 of everything written, once finish() returned. The thread that writes takes it,
    // off the caller's thread, which is busy inflating.
    uint32_t crc() const { return crc_; }

private:
    void hand(std::vector<uint8_t>& buf);
    void work();

    TempFile& file_;
    const std::string what_;
    std::vector<uint8_t> filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> waiting_;
    std::vector<std::vector<uint8_t>> spare_;
    bool busy_ = false, ending_ = false;
    uint32_t crc_ = 0;   // touched by the writing thread only while it runs
    int32_t errorCode_ = 0;
    std::string errorText_;
    std::thread thread_;
};

}  // namespace crush

#endif
