/*
 * Runs the helper threads and makes the paired ticks around an archive read: one takes its bytes
 * from the share, the other reports the same count ended.
 */
#include "helper_pool.h"

#include <algorithm>

namespace crush {

// hardware_concurrency() may return 0 when unknown: 0 gives 1, 16 gives 8.
unsigned HelperThreads() { return std::min(8u, std::max(1u, std::thread::hardware_concurrency())); }

unsigned ReadersOf(Io& io, const std::string& path) {
    return io.driveType(path) == DriveType::Fixed ? HelperThreads() : 1;
}

HelperPool::HelperPool(Reporter& reporter, bool gateFirstRead)
    : shares_(reporter, mutex_, [this] { wakeCaller(); }, gateFirstRead) {}

void HelperPool::start(unsigned count, const std::function<void(unsigned index)>& body) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = count > 0;
    }
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([body, i] { body(i); });
}

void HelperPool::join() {
    // Joined before locking: a helper may still need the lock to finish.
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

ReadTick HelperPool::beforeRead(std::function<bool()> givenUp) {
    return [this, givenUp = std::move(givenUp)](size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        shares_.take(lock, EventShares::kRead, n, givenUp);
    };
}

ReadTick HelperPool::afterRead() {
    return [this](size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        shares_.ended(EventShares::kRead, n);
    };
}

void HelperPool::changed() {
    // Helpers waiting for a share and those waiting for work sleep on different condition
    // variables.
    shares_.changed();
    wakeHelpers();
}

}  // namespace crush
