/*
 * Measures and sleeps in real time through one stateless clock object that callers share by
 * reference.
 */
#include "wait_clock.h"

#include <thread>

namespace crush {
namespace {

class SystemClock : public WaitClock {
public:
    // Monotonic, so setting the system's time does not disturb a measured wait.
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

SystemClock g_systemClock;

}  // namespace

WaitClock& SystemWaitClock() { return g_systemClock; }

}  // namespace crush
