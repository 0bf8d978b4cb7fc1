#include "parallel_deflate.h"

#include "codec.h"
#include "tuning.h"

#include "crush32.h"

#include <algorithm>
#include <new>

namespace crush {
namespace {

// A worker looks at the cancel flag between pieces of this size: a stop waits for no more.
constexpr size_t kPiece = 64 * 1024;

// Level 6 with shorter match chains and a longer lazy search than zlib gives it. On the files a
// backup meets (fixed-length records, index pages) this measured about 35% faster than plain
// level 6 for 0.4% more output, still within 1% of what `zip -6` makes.
void Tune(z_stream& z, int level) {
    if (level == kDefaultLevel) deflateTune(&z, 8, 32, 128, 40);
}

}  // namespace

bool DeflateOneBlock(z_stream& z, int level, DeflateBlock& b, const std::atomic<bool>* cancel) {
    const size_t n = b.data.size();
    const uint8_t* in = b.data.data();
    b.crc = Crc32(0, in, n);
    b.packed.clear();
    b.restartsPacked.clear();
    b.pieceCrcs.clear();
    b.deflated = false;
    if (!b.first && b.stored && b.stored->load(std::memory_order_relaxed)) return true;

    deflateReset(&z);  // also puts back the level's own tuning
    Tune(z, level);
    const bool freshStart = !b.restarts.empty() && b.restarts.front() == 0;
    if (!b.dictionary.empty() && !freshStart)
        deflateSetDictionary(&z, b.dictionary.data(), uInt(b.dictionary.size()));
    b.packed.resize(deflateBound(&z, uLong(n)) + 64);
    z.next_out = b.packed.data();
    z.avail_out = uInt(b.packed.size());

    // The CRC-32 of the piece of data before a restart point, or of the last piece.
    size_t pieceStart = 0;
    auto endPiece = [&](size_t at) {
        b.pieceCrcs.push_back(pieceStart == 0 && at == n ? b.crc : Crc32(0, in + pieceStart, at - pieceStart));
        pieceStart = at;
    };
    size_t nextRestart = 0;
    if (freshStart) {
        endPiece(0);
        b.restartsPacked.push_back(0);
        ++nextRestart;
    }

    // A first block that is the whole (small) file is judged on its final size; any other first
    // block on its first 64 KiB, sync-flushed so that its deflated size is exact.
    const bool whole = b.first && b.last && n < kTrialSize;
    const size_t trialEnd = b.first && !whole ? std::min(n, kTrialSize) : SIZE_MAX;
    size_t pos = 0;
    do {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        size_t stop = std::min(pos + kPiece, n);
        const bool restart = nextRestart < b.restarts.size() && b.restarts[nextRestart] <= stop;
        if (restart) stop = b.restarts[nextRestart];
        if (pos < trialEnd && trialEnd < stop) stop = trialEnd;
        // A restart point is a full flush: byte aligned, and nothing after it refers to before.
        const bool end = stop == n;
        const int flush = end ? (b.last ? Z_FINISH : Z_SYNC_FLUSH)
                        : restart && stop == b.restarts[nextRestart] ? Z_FULL_FLUSH
                        : stop == trialEnd ? Z_SYNC_FLUSH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(in + pos);
        z.avail_in = uInt(stop - pos);
        for (;;) {
            if (z.avail_out == 0) {
                const size_t used = b.packed.size();
                b.packed.resize(used + used / 2 + kPiece);
                z.next_out = b.packed.data() + used;
                z.avail_out = uInt(b.packed.size() - used);
            }
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) throw std::bad_alloc();
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
        }
        pos = stop;
        if (flush == Z_FULL_FLUSH) {
            endPiece(pos);
            b.restartsPacked.push_back(z.total_out);
            ++nextRestart;
        }
        if (pos == trialEnd && !DeflatePays(pos, size_t(z.total_out), false)) {
            // Stored: the rest of this block and the file's later blocks need only their CRC-32.
            if (b.stored) b.stored->store(true, std::memory_order_relaxed);
            b.packed.clear();
            return true;
        }
    } while (pos < n);
    endPiece(n);
    b.packed.resize(size_t(z.total_out));
    b.deflated = !whole || DeflatePays(n, b.packed.size(), true);
    if (b.first && !b.deflated && b.stored) b.stored->store(true, std::memory_order_relaxed);
    return true;
}

ParallelDeflater::ParallelDeflater(int level, unsigned threads) : level_(level) {
    threads = std::max(1u, threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ParallelDeflater::~ParallelDeflater() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ParallelDeflater::submit(std::unique_ptr<DeflateBlock> b, bool ready) {
    auto job = std::make_shared<Job>();
    bytes_ += b->data.size();
    job->block = std::move(b);
    job->state = ready ? State::Done : State::Waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    if (!ready) wake_.notify_one();
}

std::unique_ptr<DeflateBlock> ParallelDeflater::takeOldest() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return jobs_.front()->state == State::Done; });
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    bytes_ -= job->block->data.size();
    if (taken_++ == g_flipBitInBlockForTesting) {
        std::vector<uint8_t>& out = job->block->packed.empty() ? job->block->data : job->block->packed;
        if (!out.empty()) out[out.size() / 2] ^= 0x10;
    }
    return std::move(job->block);
}

void ParallelDeflater::work() {
    z_stream z{};
    const bool ok = deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        wake_.wait(lock, [&] {
            if (ending_) return true;
            for (auto& j : jobs_)
                if (j->state == State::Waiting) return true;
            return false;
        });
        if (ending_) break;
        for (auto& j : jobs_)
            if (j->state == State::Waiting) {
                job = j;
                break;
            }
        job->state = State::Running;
        lock.unlock();
        DeflateBlock& b = *job->block;
        try {
            if (!ok) throw std::bad_alloc();
            if (!DeflateOneBlock(z, level_, b, &cancel_)) {
                lock.lock();
                break;
            }
        } catch (...) {
            b.errorCode = CRUSH_E_MEMORY;
            b.errorText = "out of memory";
        }
        lock.lock();
        job->state = State::Done;
        done_.notify_all();
    }
    lock.unlock();
    if (ok) deflateEnd(&z);
}

}  // namespace crush
