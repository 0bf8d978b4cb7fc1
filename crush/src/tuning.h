// What a backup may be told to do otherwise, for tests and the benchmark, in one place. The
// shipped library (the DLL, and the native crush_static) is built without CRUSH_TUNABLE: each
// setting is then a constant and no switch is in it. The library built for tests and the
// benchmark (crush_tunable) defines CRUSH_TUNABLE: each setting is a variable they set, and they
// may put an Io (io.h) and a wait clock (wait_clock.h) of their own behind the library.
#ifndef CRUSH_TUNING_H
#define CRUSH_TUNING_H

#include <cstddef>
#include <cstdint>

#ifdef CRUSH_TUNABLE
#include <atomic>
#endif

namespace crush {

// A backup reads each file in blocks of this size and deflates each block alone, on every core
// (parallel_deflate.h).
constexpr size_t kBlockSize = 1 << 20;

// Every 1 MiB block of a deflated entry is deflated alone, so its stream starts afresh (no
// dictionary, byte aligned) at every block. Its central header lists the restart points at the
// multiples of this distance (restart_points.h): at the shipped distance, every block. A distance
// that is no multiple of a block also restarts the stream at its multiples inside blocks; a
// larger one lists fewer. What a block deflated alone costs is measured by the benchmark.
constexpr uint64_t kRestartDistance = uint64_t(1) << 20;

#ifdef CRUSH_TUNABLE

// The distance a backup uses; read once when it starts. 0 lists no restart points (the stream is
// the same). Tests and the fuzzer set a few KiB, so that small files get several segments, or a
// few MiB, so that some block starts are not listed; the benchmark sets 0 to time a restore
// that reads each entry in one stream.
extern std::atomic<uint64_t> g_restartDistance;

// The block a backup uses; read once when it starts. The round-trip fuzzer sets 64 KiB, so that
// files of that size already have several blocks.
extern std::atomic<size_t> g_blockSize;

// When set, a single-volume backup takes its name without being read back, so that the benchmark
// can measure the cost of the check beside it.
extern bool g_skipBackupCheckForBenchmark;

// When set, a backup deflates with the compressor built for the baseline processor even where the
// processor runs the SSE2 one (codec.h), so that the benchmark can time the two side by side.
extern bool g_baselineCompressorForBenchmark;

// When set, a backup does not read its sources a second time, so that the benchmark can measure
// the cost of that read beside it.
extern bool g_skipSourceRecheckForBenchmark;

inline uint64_t RestartDistance() { return g_restartDistance.load(); }
inline size_t BlockSize() { return g_blockSize.load(); }
inline bool ChecksWrittenArchive() { return !g_skipBackupCheckForBenchmark; }
inline bool UsesBaselineCompressor() { return g_baselineCompressorForBenchmark; }
inline bool RechecksSources() { return !g_skipSourceRecheckForBenchmark; }

#else

constexpr uint64_t RestartDistance() { return kRestartDistance; }
constexpr size_t BlockSize() { return kBlockSize; }
constexpr bool ChecksWrittenArchive() { return true; }
constexpr bool UsesBaselineCompressor() { return false; }
constexpr bool RechecksSources() { return true; }

#endif

}  // namespace crush

#endif
