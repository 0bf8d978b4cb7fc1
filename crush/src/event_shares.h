// What helper threads together may read, and inflate, between two events of the caller's
// thread: one share of Reporter::kBytesPerEvent of each, renewed as each event begins. The
// backup's check and the restore's workers both work within them, so that the caller raises an
// event at least every MiB read or inflated, however little the reading yields (a MiB of zeros
// inflates from about a KiB), and a stop written by a callback is followed by at most a share of
// each.
//
// A helper takes its bytes before it reads or writes them; a helper that finds a share spent asks
// the caller for an event and waits for it. It asks already when three quarters are used, so
// that the others go on with the rest while the caller wakes up. What is under way when an event
// begins ends after it, and counts against the next share. No read begins while a callback runs.
//
// The shares belong to a HelperPool, which owns the lock they are kept under and the helpers
// that take them.
#ifndef CRUSH_EVENT_SHARES_H
#define CRUSH_EVENT_SHARES_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace crush {

class Reporter;

class EventShares {
public:
    enum Kind { kRead, kInflated };
    // Thrown to a helper whose work is given up while it waits.
    struct GivenUp {};

    // `mutex` is the pool's lock, which guards the shares together with whatever the caller waits
    // for beside them; `wakeCaller` is called under it when a helper asks for an event. The
    // shares follow the reporter's events from here on; a reporter that raises none shares
    // nothing out. With `gateFirst`, no read begins before the first event.
    EventShares(Reporter& reporter, std::mutex& mutex, std::function<void()> wakeCaller, bool gateFirst);
    ~EventShares();
    EventShares(const EventShares&) = delete;
    EventShares& operator=(const EventShares&) = delete;

    // On a helper, under the lock: takes `n` bytes of the share of `kind`, waiting while they do
    // not fit it. Throws GivenUp once `givenUp()` (asked under the lock) is true; call changed()
    // when it may have turned.
    void take(std::unique_lock<std::mutex>& lock, Kind kind, size_t n, const std::function<bool()>& givenUp);
    // Under the lock: `n` bytes taken of `kind` have been read or written.
    void ended(Kind kind, size_t n);
    // Under the lock: whether a helper asked for an event since the last one began.
    bool wantsEvent() const { return wantEvent_; }
    // Under the lock: wakes the helpers that wait here, to look at their `givenUp` again.
    void changed();

private:
    void eventBegins();
    void eventEnds();

    Reporter& reporter_;
    std::mutex& mutex_;
    std::function<void()> wakeCaller_;
    std::condition_variable cv_;
    int waiting_ = 0;
    uint64_t since_[2] = {0, 0};     // taken since the last event began
    uint64_t inFlight_[2] = {0, 0};  // taken, not yet ended
    uint64_t changes_ = 0;           // counts changed()
    bool wantEvent_ = false;
    bool inEvent_;       // a callback of the caller may be running
    bool shared_ = true;  // whether shares apply: not when the caller takes no events
};

}  // namespace crush

#endif
