// Whether a backup's sources still hold what the run read of it, and the failure when one does not.
//
// The second read of a backup's sources. A database writes its data file and its index together,
// in place, often leaving the size and the last-write time as they were: neither tells that a file
// read earlier in the run has changed since. Once the run has read its last source, every source is
// read again whole, on a thread of its own beside the run, and its size and CRC-32 are compared
// with what the archive holds for it. A match shows that each source still held the stored bytes
// at its second read, so the archive holds the whole set as it was between the two reads. Its
// thread reads through the plain Io it is given, and a stop leaves it (caller_io.h).
#ifndef CRUSH_SOURCE_RECHECK_H
#define CRUSH_SOURCE_RECHECK_H

#include "io.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crush {

class Reporter;

// The one failure of a backup whose source `path` (UTF-8) no longer holds what the run read of
// it: SourceChanged (CRUSH_E_IO) naming it.
[[noreturn]] void ThrowSourceChanged(const std::string& path);

// Whether `f`, opened as `opened` and read to `end`, is still the file it was: it ended at the
// size it had when opened, and it is as long and was not written since.
bool ReadAsOpened(File& f, const FileInfo& opened, uint64_t end);

class SourceRecheck {
public:
    // What the second read found of one source.
    struct Read {
        bool whole = false;  // opened and read to its end
        uint64_t size = 0;
        uint32_t crc = 0;
        // Whether the source still held data of this size and CRC-32, as stored.
        bool holds(uint64_t storedSize, uint32_t storedCrc) const {
            return whole && size == storedSize && crc == storedCrc;
        }
    };

    // Starts reading `paths` in order through `io` (which must outlive a read left on a stop: the
    // platform's does).
    SourceRecheck(Io& io, std::vector<std::string> paths);
    // A second read still under way is given up: it ends at its next read, on its own, and what it
    // uses goes with it; a stop never waits for a slow source.
    ~SourceRecheck();
    SourceRecheck(const SourceRecheck&) = delete;
    SourceRecheck& operator=(const SourceRecheck&) = delete;

    // On the caller: waits for the second read to end, raising the reporter's current event again
    // every Reporter::kWaitTick meanwhile (a stop throws from there). Then what it found of each
    // source, in queue order.
    const std::vector<Read>& finish(Reporter& reporter);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;    // under the lock
        bool givenUp = false;  // under the lock
        std::vector<Read> reads;  // the thread's until `done`
    };
    static void ReadAll(Io& io, const std::vector<std::string>& paths, State& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace crush

#endif
