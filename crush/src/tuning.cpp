#include "tuning.h"

namespace crush {

std::atomic<uint64_t> g_restartDistance{kRestartDistance};
bool g_skipBackupCheckForBenchmark = false;
bool g_baselineCompressorForBenchmark = false;
bool g_skipSourceRecheckForBenchmark = false;
int g_wrongCentralOffsetForTesting = -1;
std::atomic<int> g_flipBitInBlockForTesting{-1};

}  // namespace crush
