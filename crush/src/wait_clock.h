// The clock a run waits by when it pauses on purpose (a backup that starts over waits for its
// sources to settle). Tests put a clock of their own in its place, so that none waits for a time.
#ifndef CRUSH_WAIT_CLOCK_H
#define CRUSH_WAIT_CLOCK_H

#include <chrono>

namespace crush {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Sleeps for about `d`.
    virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

// The system's clock.
WaitClock& SystemWaitClock();
// The clock every job uses: the system's, unless a test put its own in place.
#ifdef CRUSH_TUNABLE
WaitClock& CurrentWaitClock();
// Puts `clock` in place (nullptr restores the system's). Only in the build for tests (tuning.h).
void SetWaitClockForTesting(WaitClock* clock);
#else
inline WaitClock& CurrentWaitClock() { return SystemWaitClock(); }
#endif

}  // namespace crush

#endif
