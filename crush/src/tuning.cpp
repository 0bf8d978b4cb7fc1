#include "tuning.h"

namespace crush {

#ifdef CRUSH_TUNABLE
std::atomic<uint64_t> g_restartDistance{kRestartDistance};
bool g_skipBackupCheckForBenchmark = false;
bool g_baselineCompressorForBenchmark = false;
bool g_skipSourceRecheckForBenchmark = false;
#endif

}  // namespace crush
