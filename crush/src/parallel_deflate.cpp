#include "parallel_deflate.h"

#include "codec.h"
#include "tuning.h"

#include "crush32.h"

#include <algorithm>
#include <new>

namespace crush {

bool DeflateOneBlock(BlockDeflaters& deflaters, DeflateBlock& b, const std::atomic<bool>* cancel) {
    const size_t n = b.data.size();
    const uint8_t* in = b.data.data();
    b.crc = Crc32(0, in, n);
    b.packed.clear();
    b.piecesPacked.clear();
    b.pieceCrcs.clear();
    b.deflated = false;
    if (!b.first && b.stored && b.stored->load(std::memory_order_relaxed)) return true;

    // A first block that is the whole (small) file is judged on its final size; any other first
    // block on its first 64 KiB, deflated alone as a trial at the trial's level. The trial's
    // bytes are deflated again with the rest: a restart of the stream at 64 KiB would cost more
    // in size than the trial costs in time.
    const bool whole = b.first && b.last && n < kTrialSize;
    if (b.first && !whole) {
        const size_t trial = std::min(n, kTrialSize);
        deflaters.trial.compress(in, trial, false, b.packed);
        const bool pays = DeflatePays(trial, b.packed.size(), false);
        b.packed.clear();
        if (!pays) {
            // Stored: the rest of this block and the file's later blocks need only their CRC-32.
            if (b.stored) b.stored->store(true, std::memory_order_relaxed);
            return true;
        }
    }
    size_t from = 0;
    for (size_t i = 0; i <= b.restarts.size(); ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        const size_t to = i < b.restarts.size() ? b.restarts[i] : n;
        b.piecesPacked.push_back(b.packed.size());
        b.pieceCrcs.push_back(from == 0 && to == n ? b.crc : Crc32(0, in + from, to - from));
        deflaters.block.compress(in + from, to - from, b.last && to == n, b.packed);
        from = to;
    }
    b.deflated = !whole || DeflatePays(n, b.packed.size(), true);
    if (b.first && !b.deflated && b.stored) b.stored->store(true, std::memory_order_relaxed);
    return true;
}

ParallelDeflater::ParallelDeflater(int level, unsigned threads)
    : level_(level),
      compressor_(UsesBaselineCompressor() ? Compressor::Baseline : FastestCompressor()),
      capacity_(std::max(1u, threads)) {}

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
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(job);
    if (ready) return;
    // A worker is started only when no idle one is left to take the block: a backup of small
    // files starts one worker and one pair of deflaters, not one for every core.
    if (++waiting_ > idle_ && workers_.size() < capacity_) {
        try {
            workers_.emplace_back([this] { work(); });
            return;
        } catch (...) {
            if (workers_.empty()) {
                // No worker would ever take the block: it is not handed over.
                jobs_.pop_back();
                --waiting_;
                bytes_ -= job->block->data.size();
                throw;
            }
        }
    }
    wake_.notify_one();
}

std::unique_ptr<DeflateBlock> ParallelDeflater::takeOldest() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return jobs_.front()->state == State::Done; });
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    bytes_ -= job->block->data.size();
    return std::move(job->block);
}

void ParallelDeflater::work() {
    std::unique_ptr<BlockDeflaters> deflater;
    try {
        deflater = std::make_unique<BlockDeflaters>(level_, compressor_);
    } catch (const std::bad_alloc&) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        ++idle_;
        wake_.wait(lock, [&] {
            if (ending_) return true;
            for (auto& j : jobs_)
                if (j->state == State::Waiting) return true;
            return false;
        });
        --idle_;
        if (ending_) break;
        for (auto& j : jobs_)
            if (j->state == State::Waiting) {
                job = j;
                break;
            }
        job->state = State::Running;
        --waiting_;
        lock.unlock();
        DeflateBlock& b = *job->block;
        try {
            if (!deflater) throw std::bad_alloc();
            if (!DeflateOneBlock(*deflater, b, &cancel_)) {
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
}

}  // namespace crush
