// The library's switches for tests and the benchmark, in one place. The program never sets them.
#ifndef CRUSH_TUNING_H
#define CRUSH_TUNING_H

#include <atomic>
#include <cstdint>

namespace crush {

// A deflated entry's stream starts afresh (no dictionary, byte aligned) every this many bytes
// of its plain data, and its central header lists those restart points (restart_points.h).
// Each restart costs some 800 bytes (deflate's first 32 KiB after it find no matches before it).
// Archive size against none, on the benchmark's corpus and its file of 1000 MB: 1 MiB +0.16%
// and +0.39%, 2 MiB +0.07% and +0.20%, 4 MiB +0.035% and +0.10%, 8 MiB +0.02% and +0.05%.
// At 4 MiB that file still has 239 segments, many per core for a reader.
constexpr uint64_t kRestartDistance = uint64_t(4) << 20;

// The distance a backup uses; read once when it starts. 0 writes no restart points. Tests and
// the fuzzer set a few KiB, so that small files get several segments; the benchmark sets 0 to
// time a restore without them.
extern std::atomic<uint64_t> g_restartDistance;

// Benchmark only: when set, a single-volume backup takes its name without being read back, so
// that the cost of the check can be measured beside it.
extern bool g_skipBackupCheckForBenchmark;

// Tests only: when not negative, the central header of the entry of this index names an offset
// one byte past its local header, as a fault in the writer would.
extern int g_wrongCentralOffsetForTesting;

// Tests only: when not negative, the block of this index (0 = the first a deflater gives back)
// comes back with one bit of its output flipped after its CRC-32 was taken, as a fault in the
// deflater would leave it.
extern std::atomic<int> g_flipBitInBlockForTesting;

}  // namespace crush

#endif
