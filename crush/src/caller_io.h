// The run's one door to the medium from the caller's thread, and the map of the run's threads.
//
// Who runs what:
// - The caller's thread runs the job: it raises every event and asks every question (Reporter),
//   changes disks, writes the archive and the restored files, and makes every call that may
//   block on the medium (open, read, stat, listing, free space, flush, close, rename, remove)
//   through the CallerIo of the run. The door runs the call on its step thread while the
//   caller's thread raises the item's progress again (or 50 between items) every
//   Reporter::kWaitTick until it ended, so that a network drive or a diskette that answers slowly
//   holds no event up.
// - The step thread runs one call of the door at a time, for the whole run.
// - Helpers (helper_pool.h: the restore's workers, the backup's check) read and inflate within
//   the shares the caller's events renew; the second read of the sources (source_recheck.h) reads
//   on a thread of its own. They are built with the plain Io and call it directly.
// - Deflate workers (parallel_deflate.h) compress blocks in memory and touch no file.
//
// What a stop waits for: a stop is answered on the caller's thread, at the next event. A call of
// the door under way is waited for, or left to end on its own, as the place that makes it says
// (OnStop); only opens, reads and stats may be left, and a call left keeps the handle and the
// buffer it uses until it ends. Writes, flushes, closes, renames and removals are always waited
// for. Helpers end at their next read or piece inflated and are waited for; the second read of
// the sources is left. Within the replacements of a restore stops are held: they are answered
// once the replacements end (replacements.h).
#ifndef CRUSH_CALLER_IO_H
#define CRUSH_CALLER_IO_H

#include "io.h"

#include <functional>
#include <memory>

namespace crush {

class Reporter;

// What a stop asked for while a call of the door runs does with the call.
enum class OnStop {
    Leave,  // the run stops at once; the call ends on its own (an open, a read, a stat only)
    Wait,   // the run stops once the call has ended
};

class CallerIo {
public:
    // `plain` must outlive a call left on a stop (the platform's Io does).
    CallerIo(Io& plain, Reporter& reporter);
    ~CallerIo();
    CallerIo(const CallerIo&) = delete;
    CallerIo& operator=(const CallerIo&) = delete;

    // The Io itself, for the threads beside the caller's (given to them as they are built) and
    // for the steps run().
    Io& plain() { return plain_; }
    // The Io of the caller's thread: each of its calls, and each call on a file it opened, runs
    // through the door. Opens, reads and stats are left on a stop or waited for as `onStop`
    // says; every other call is waited for.
    Io& io(OnStop onStop);
    // Runs `step`, several calls of plain() that belong together (a flush and a close, the
    // cleaning of a folder), through the door, waited for on a stop. `step` may refer to what
    // the caller's frames own; it never calls the door itself.
    void run(const std::function<void()>& step);

private:
    class StepThread;
    class PacedIo;
    class PacedFile;
    // Runs `call` on the step thread while the caller's thread raises events; a stop asked
    // meanwhile throws StopRequested, at once with Leave (`call` must then own all it uses), or
    // once the call has ended. What `call` threw is thrown here. Without a status slot, and while
    // the caller's thread unwinds (a destructor cleaning up after a failure or a stop, which
    // must not throw), `call` runs here.
    void call(const std::function<void()>& call, OnStop onStop);

    Io& plain_;
    Reporter& reporter_;
    std::unique_ptr<StepThread> steps_;  // started at the first call; a new one after a call left
    std::unique_ptr<PacedIo> leaving_, waiting_;
};

}  // namespace crush

#endif
