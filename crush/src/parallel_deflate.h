// Deflate on every core: a file's data cut into 1 MiB blocks, each deflated alone by a worker
// thread (libdeflate, no dictionary) into a piece of one raw deflate stream. A block that is not
// the file's last has no final block and ends on a byte boundary (PieceDeflater), so the pieces
// simply follow one another; the last ends the stream. Every block start is therefore a restart
// point (restart_points.h): a reader can begin inflating there. A restart point inside a block
// (a shorter distance, for tests and the fuzzer) cuts it into pieces deflated alone the same way.
// The worker also takes the CRC-32 of the block and of each piece; the caller joins them with
// Crc32Combine.
//
// The workers only compute. Blocks come back in the order they were given, on the caller's
// thread (which thread runs what: caller_io.h).
#ifndef CRUSH_PARALLEL_DEFLATE_H
#define CRUSH_PARALLEL_DEFLATE_H

#include "codec.h"
#include "tuning.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crush {

// Whether a file is deflated or stored is decided from this much of its start, deflated at
// kTrialLevel: the trial only tells data that deflates from data that does not, which the
// fastest level tells as well as the backup's own at a fraction of its cost.
constexpr size_t kTrialSize = 64 * 1024;
constexpr int kTrialLevel = 1;

// Whether deflate pays for `plain` bytes that deflated to `packed`: it must save at least 1/64 of
// a trial that is not the whole file, or anything at all for a file that is.
inline bool DeflatePays(size_t plain, size_t packed, bool wholeFile) {
    return wholeFile ? packed < plain : packed + plain / 64 < plain;
}

// One block of a file, in and out.
struct DeflateBlock {
    // In.
    Buffer data;
    // Restart points inside `data` (after 0), increasing: the pieces they cut it into are
    // deflated alone. The block's start is always one.
    std::vector<size_t> restarts;
    bool first = false;               // decide the file's method from this block's start
    bool last = false;                // ends the stream
    // Shared by the blocks of one file: set once the file is known to be stored, so that its
    // later blocks only need their CRC-32.
    std::shared_ptr<std::atomic<bool>> stored;
    // Out.
    Buffer packed;                // this block's piece of the stream (when the file is deflated)
    uint32_t crc = 0;             // CRC-32 of `data`
    // When deflated: where each piece starts in `packed` (the first at 0, then one for each of
    // `restarts`), and the CRC-32 of each piece of `data`.
    std::vector<uint64_t> piecesPacked;
    std::vector<uint32_t> pieceCrcs;
    bool deflated = false;        // first block: the file is deflated (else stored)
    // The caller's own: which file and where in it, or a failure met while reading it.
    size_t file = 0;
    uint64_t offset = 0;
    int32_t errorCode = 0;
    std::string errorText;
    std::string errorSubject;  // the file at fault (CrushError::subject)
    bool sourceChanged = false;  // the failure is a source that changed (SourceChanged)
};

// A worker's deflaters: the backup's level, and the trial's.
struct BlockDeflaters {
    explicit BlockDeflaters(int level, Compressor which = FastestCompressor())
        : block(level, which), trial(kTrialLevel, which) {}
    PieceDeflater block, trial;
};

// Deflates one block as a worker does (see above). Returns false when `cancel` was seen set
// between two pieces.
bool DeflateOneBlock(BlockDeflaters& deflaters, DeflateBlock& b, const std::atomic<bool>* cancel);

// Worker threads deflating the blocks handed to them; blocks come back in the order given.
// Destroying it stops the workers within one 64 KiB piece and drops what is in flight.
class ParallelDeflater {
public:
    // Up to `threads` workers (at least one) at `level`, started as blocks wait for them.
    ParallelDeflater(int level, unsigned threads);
    ~ParallelDeflater();
    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;

    // Hands a block over; `ready` blocks (a failure to report) skip the workers.
    void submit(std::unique_ptr<DeflateBlock> b, bool ready = false);
    // Waits for the oldest block handed over and returns it. Only when inFlight() > 0.
    std::unique_ptr<DeflateBlock> takeOldest();
    size_t inFlight() const { return jobs_.size(); }
    size_t bytesInFlight() const { return bytes_; }
    // The most workers it starts.
    unsigned threads() const { return capacity_; }

private:
    enum class State { Waiting, Running, Done };
    struct Job {
        std::unique_ptr<DeflateBlock> block;
        State state = State::Waiting;
    };
    void work();

    const int level_;
    const Compressor compressor_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a worker may find work, or must end
    std::condition_variable done_;  // a block is done
    std::deque<std::shared_ptr<Job>> jobs_;  // in flight, in the order given
    size_t bytes_ = 0;
    std::atomic<bool> cancel_{false};
    bool ending_ = false;
    const unsigned capacity_;
    size_t waiting_ = 0;  // blocks handed over that no worker has taken yet
    size_t idle_ = 0;     // workers waiting for a block
    std::vector<std::thread> workers_;
};

}  // namespace crush

#endif
