// Helper threads beside the caller's thread, paced by the caller's events, and the one lock they
// share with it. The restore's workers and the backup's check both run on one. Which thread runs
// what, and what a stop waits for: caller_io.h. Within a pool:
// - The caller's thread raises every event. As an event begins and as it ends, the reporter's
//   hooks take the lock to renew the helpers' shares (EventShares): every event the caller raises
//   while the pool stands takes the lock twice.
// - A helper reads and writes within the shares: it takes its bytes under the lock before it
//   reads or writes them, and tells the pool under the lock when the read or write ended. Reads
//   and writes themselves run outside the lock.
// - The lock (mutex()) guards the shares, the pool's waiting flags, and whatever the pool's user
//   keeps for its helpers and its caller beside them (the restore's window of entries, the
//   check's count of helpers ended). A member said to run "under the lock" is called with it held.
// - The caller's own calls of the door (caller_io.h) take no lock of the pool.
#ifndef CRUSH_HELPER_POOL_H
#define CRUSH_HELPER_POOL_H

#include "archive_file.h"
#include "event_shares.h"
#include "io.h"
#include "reporter.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crush {

// The number of helpers a run puts to work on this machine: one per core, within reason. The
// backup's deflater, its check and the restore's workers all take this many.
unsigned HelperThreads();
// The number of readers of the archive at `path`: HelperThreads(), or one off a fixed disk, where
// every switch between readers at different places in the file is a seek.
unsigned ReadersOf(Io& io, const std::string& path);

class HelperPool {
public:
    // The shares follow the reporter's events from now on. With `gateFirstRead`, no read begins
    // before the caller's first event (which ends the reads the caller made itself).
    HelperPool(Reporter& reporter, bool gateFirstRead);
    // Joins what helpers are left: their user must have given them up before.
    ~HelperPool() { join(); }
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    // On the caller: starts `count` helpers, each running `body(index)`. A helper that cannot be
    // started throws here; those started before run on.
    void start(unsigned count, const std::function<void(unsigned index)>& body);
    // On the caller, without the lock: waits for every helper started to end.
    void join();
    // Under the lock: whether helpers were started and not yet joined.
    bool running() const { return running_; }

    std::mutex& mutex() { return mutex_; }

    // On a helper, under the lock: takes `n` bytes of the share of `kind`, waiting while they do
    // not fit it. Throws EventShares::GivenUp once `givenUp()` (asked under the lock) is true.
    void take(std::unique_lock<std::mutex>& lock, EventShares::Kind kind, size_t n,
              const std::function<bool()>& givenUp) {
        shares_.take(lock, kind, n, givenUp);
    }
    // Under the lock: `n` bytes taken of `kind` were read or written (or failed to be).
    void ended(EventShares::Kind kind, size_t n) { shares_.ended(kind, n); }
    // The ticks of a helper's handle on the archive (ArchiveFile): each read within the read share.
    ReadTick beforeRead(std::function<bool()> givenUp);
    ReadTick afterRead();

    // Under the lock: whether a helper asked for an event since the last one began.
    bool wantsEvent() const { return shares_.wantsEvent(); }
    // Under the lock: a helper's give-up condition may have turned, or work appeared: wakes every
    // helper that waits, for a share or for work.
    void changed();
    // Under the lock: wakes the helpers that wait for work.
    void wakeHelpers() {
        if (helpersWaiting_) helperCv_.notify_all();
    }
    // Under the lock: whether the caller waits (callerWait).
    bool callerWaiting() const { return callerWaiting_; }
    // Under the lock: wakes the caller if it waits.
    void wakeCaller() {
        if (callerWaiting_) callerCv_.notify_one();
    }

    // On a helper, under the lock: waits for work, until `ready()`.
    template <class Pred>
    void helperWait(std::unique_lock<std::mutex>& lock, Pred ready) {
        ++helpersWaiting_;
        helperCv_.wait(lock, ready);
        --helpersWaiting_;
    }
    // On the caller, under the lock: waits until `ready()` or a helper asks for an event, for
    // Reporter::kWaitTick at most (a helper's read may block on a slow medium, and the caller
    // raises an event meanwhile all the same). False when the time ran out.
    template <class Pred>
    bool callerWait(std::unique_lock<std::mutex>& lock, Pred ready) {
        callerWaiting_ = true;
        const bool woken = callerCv_.wait_for(lock, Reporter::kWaitTick, [&] { return ready() || shares_.wantsEvent(); });
        callerWaiting_ = false;
        return woken;
    }

private:
    std::mutex mutex_;
    EventShares shares_;
    std::condition_variable callerCv_, helperCv_;
    bool callerWaiting_ = false;
    int helpersWaiting_ = 0;
    bool running_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace crush

#endif
