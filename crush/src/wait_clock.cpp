#include "wait_clock.h"

#include <thread>

namespace crush {
namespace {

class SystemClock : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

SystemClock g_systemClock;
#ifdef CRUSH_TUNABLE
WaitClock* g_clock = &g_systemClock;
#endif

}  // namespace

#ifdef CRUSH_TUNABLE
WaitClock& CurrentWaitClock() { return *g_clock; }
void SetWaitClockForTesting(WaitClock* clock) { g_clock = clock ? clock : &g_systemClock; }
#else
WaitClock& CurrentWaitClock() { return g_systemClock; }
#endif

}  // namespace crush
