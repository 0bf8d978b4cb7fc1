#include "event_shares.h"

#include "reporter.h"

namespace crush {

EventShares::EventShares(Reporter& reporter, std::mutex& mutex, std::function<void()> wakeCaller, bool gateFirst)
    : reporter_(reporter), mutex_(mutex), wakeCaller_(std::move(wakeCaller)), inEvent_(gateFirst) {
    if (reporter_.raisesEvents()) {
        reporter_.setEventHooks([this] { eventBegins(); }, [this] { eventEnds(); });
    } else {
        inEvent_ = false;
        shared_ = false;
    }
}

EventShares::~EventShares() {
    if (shared_) reporter_.setEventHooks(nullptr, nullptr);
}

void EventShares::changed() {
    ++changes_;
    if (waiting_) cv_.notify_all();
}

void EventShares::take(std::unique_lock<std::mutex>& lock, Kind kind, size_t n, const std::function<bool()>& givenUp) {
    constexpr uint64_t limit = Reporter::kBytesPerEvent;
    uint64_t& since = since_[kind];
    for (;;) {
        if (givenUp()) throw GivenUp();
        const bool gated = kind == kRead && inEvent_;
        if (!gated && (!shared_ || since == 0 || since + n <= limit)) break;
        // An event helps only once what is under way leaves room; until then the helper waits for
        // it to end.
        if (!gated && !wantEvent_ && (inFlight_[kind] == 0 || inFlight_[kind] + n <= limit)) {
            wantEvent_ = true;
            wakeCaller_();
        }
        // A waiting helper looks again after any change, not only when the figure it saw differs:
        // the others may have used a new share up to the same figure before it woke.
        const uint64_t seen = changes_;
        ++waiting_;
        cv_.wait(lock, [&] { return changes_ != seen; });
        --waiting_;
    }
    since += n;
    inFlight_[kind] += n;
    if (shared_ && !wantEvent_ && since >= limit / 4 * 3) {
        wantEvent_ = true;
        wakeCaller_();
    }
}

void EventShares::ended(Kind kind, size_t n) {
    inFlight_[kind] -= n;
    changed();
}

void EventShares::eventBegins() {
    std::lock_guard<std::mutex> lock(mutex_);
    inEvent_ = true;
    // What is under way now ends after the event: it counts against the next share.
    for (int k = 0; k < 2; ++k) since_[k] = inFlight_[k];
    wantEvent_ = false;
    changed();
}

void EventShares::eventEnds() {
    std::lock_guard<std::mutex> lock(mutex_);
    inEvent_ = false;
    changed();
}

}  // namespace crush
