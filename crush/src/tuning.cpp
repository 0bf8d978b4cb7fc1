// The settings of tuning.h, and the Io and wait clock a test puts behind the library: only in the
// build for tests and the benchmark (CRUSH_TUNABLE).
#include "tuning.h"

#include "io.h"
#include "wait_clock.h"

namespace crush {

std::atomic<uint64_t> g_restartDistance{kRestartDistance};
std::atomic<size_t> g_blockSize{kBlockSize};
bool g_skipBackupCheckForBenchmark = false;
bool g_baselineCompressorForBenchmark = false;
bool g_skipSourceRecheckForBenchmark = false;

namespace {

Io* g_io = nullptr;            // null: the platform's
WaitClock* g_clock = nullptr;  // null: the system's

}  // namespace

Io& CurrentIo() { return g_io ? *g_io : PlatformIo(); }
void SetIoForTesting(Io* io) { g_io = io; }

WaitClock& CurrentWaitClock() { return g_clock ? *g_clock : SystemWaitClock(); }
void SetWaitClockForTesting(WaitClock* clock) { g_clock = clock; }

}  // namespace crush
