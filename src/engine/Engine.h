#pragma once
// The program's side of the compression library: the calls (imported by ordinal from
// CRUSH32.dll), the two callbacks, and the run of one job with them in place.
#include <crush32.h>

#include "RunState.h"

// Removes, translates and dispatches every pending message of the thread, then returns. Keys do
// not pass through the dialog's keyboard handling; a quit message is dispatched like any other.
void DrainMessageQueue();

// Slot 100: progress bars, status line, diskette and error messages, the stop request.
int32_t CRUSH_CALL EngineStatusProc(EngineFileRecord* record, int32_t code, uint32_t value);
// Slot 101: asks whether the existing file of the record may be replaced; 1 yes, 0 no.
int32_t CRUSH_CALL EngineOverwriteProc(EngineFileRecord* record, int32_t code, uint32_t value);

// The record's size and the bytes done of a progress event, in 64 bits: the 32-bit fields
// are used where they hold the whole number.
unsigned long long RecordSize(const EngineFileRecord& record);
unsigned long long RecordDone(const EngineFileRecord& record, uint32_t value);
// Percentage for a bar: done * 100 / total, without remainder; -1 when total is 0.
int Percent(unsigned long long done, unsigned long long total);

// Runs the job queued with the library, `animation` playing `clip` and the status callback in
// place; then empties the status line, ends the job and stops and hides the clip.
void RunEngineJob(CRunState& run, CAnimateCtrl& animation, UINT clip);

// Keeps a second library job from beginning inside the first (the message pump runs handlers
// while a job is open). Construct at the start of a handler that opens a job; if !acquired(),
// return at once.
class EngineJobGuard {
public:
    explicit EngineJobGuard(bool& busy) : m_busy(busy), m_acquired(!busy) { if (m_acquired) m_busy = true; }
    ~EngineJobGuard() { if (m_acquired) m_busy = false; }
    EngineJobGuard(const EngineJobGuard&) = delete;
    EngineJobGuard& operator=(const EngineJobGuard&) = delete;
    bool acquired() const { return m_acquired; }

private:
    bool& m_busy;
    bool m_acquired;
};
