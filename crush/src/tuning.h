// The library's switches for tests and the benchmark, in one place. The program never sets them.
#ifndef CRUSH_TUNING_H
#define CRUSH_TUNING_H

#include <atomic>
#include <cstdint>

namespace crush {

// Every 1 MiB block of a deflated entry is deflated alone, so its stream starts afresh (no
// dictionary, byte aligned) at every block. Its central header lists the restart points at the
// multiples of this distance (restart_points.h): at the shipped distance, every block. A distance
// that is no multiple of a block also restarts the stream at its multiples inside blocks; a
// larger one lists fewer. What a block deflated alone costs is measured in codec.h.
constexpr uint64_t kRestartDistance = uint64_t(1) << 20;

// The distance a backup uses; read once when it starts. 0 lists no restart points (the stream is
// the same). Tests and the fuzzer set a few KiB, so that small files get several segments, or a
// few MiB, so that some block starts are not listed; the benchmark sets 0 to time a restore
// that reads each entry in one stream.
extern std::atomic<uint64_t> g_restartDistance;

// Benchmark only: when set, a single-volume backup takes its name without being read back, so
// that the cost of the check can be measured beside it.
extern bool g_skipBackupCheckForBenchmark;

// Benchmark only: when set, a backup deflates with the compressor built for the baseline
// processor even where the processor runs the SSE2 one (codec.h), so that the two can be timed
// side by side.
extern bool g_baselineCompressorForBenchmark;

// Benchmark only: when set, a backup does not read its sources a second time, so that the cost of
// that read can be measured beside it.
extern bool g_skipSourceRecheckForBenchmark;

// Tests only: when not negative, the central header of the entry of this index names an offset
// one byte past its local header, as a fault in the writer would.
extern int g_wrongCentralOffsetForTesting;

// Tests only: when not negative, the block of this index (0 = the first a deflater gives back)
// comes back with one bit of its output flipped after its CRC-32 was taken, as a fault in the
// deflater would leave it.
extern std::atomic<int> g_flipBitInBlockForTesting;

}  // namespace crush

#endif
