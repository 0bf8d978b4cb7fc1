// The reporter through which a run raises its events on the caller's thread (caller_io.h says
// which thread runs what).
#ifndef CRUSH_REPORTER_H
#define CRUSH_REPORTER_H

#include "io.h"

#include "crush32.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace crush {

// Writes `size` into the record: whole into size64, and into size clamped to 0xFFFFFFFF, which
// says that it does not fit 32 bits.
void SetRecordSize(EngineFileRecord& record, uint64_t size);

// Raises events through the status slot using the job's own record, and asks the overwrite
// slot. A callback that leaves CRUSH_STOP in the control word makes the next call here throw
// StopRequested, so a run stops within one chunk of work.
//
// Progress is raised by time as well as by bytes: an item's first and last progress event always,
// between them one when 1 MiB was done since the last event or 10 ms passed since the last
// callback returned. A fast run then raises no more events than a window can follow, and a
// window that repaints on each is not what the run waits for.
class Reporter {
public:
    Reporter(EngineFileRecord& record, EngineCallback status, EngineCallback overwrite);

    // The file or entry now in progress (UTF-8 name), its size, and for an entry its details.
    void startItem(const std::string& name, uint64_t size);
    void setEntryDetails(uint64_t packed, uint32_t crc, uint32_t dosDateTime, uint32_t disk);
    // `force` raises the event whatever the rate (a restore's workers wait for one).
    void progress(int32_t code, uint64_t done, bool force = false);
    void finished(int32_t code, uint64_t size);
    void idle();
    // Told of every read of input: once 1 MiB was read since the last event, or 64 KiB and 10 ms
    // passed, raises the item's progress event again, or 50 between items. However little a
    // damaged archive yields, the caller keeps pumping messages and a stop is honoured.
    void readTick(uint64_t bytes);
    // Raises the item's progress event again with its current figure, or 50 between items: for a
    // wait in which nothing progressed.
    void repeat();
    // When the last event's callback returned (or the reporter was made, before any event).
    std::chrono::steady_clock::time_point lastEventAt() const { return lastEvent_; }
    // How long a wait of the caller's thread lasts before it raises repeat() (caller_io.h).
    static constexpr std::chrono::milliseconds kWaitTick{20};
    // What a run reads, and what it inflates, between two events at most: the one budget of the
    // backup's check and of the restore's workers.
    static constexpr uint64_t kBytesPerEvent = 1 << 20;
    // Spanning: 39 (put in a new disk, `number` 1 = first), -31 (the disk is full or was not
    // changed; a 39 follows), 40 (put in disk `number` of the set to read it). Each may stop.
    void newDisk(uint32_t number);
    // A backup starts over (start `number`, 2 or 3) because `source` (UTF-8 path) changed.
    void startingOver(uint32_t number, const std::string& source);
    void diskFull();
    void askForDisk(uint32_t number);
    // Slot 101 with the existing file's record; true to replace it. No callback: replace.
    bool askOverwrite(const std::string& path, const FileInfo& existing);
    // The last event of a failed run; never throws. A `fault` (UTF-8 path) is the file the run
    // failed on: the record then names it, with the sizes of the item in progress cleared.
    void error(int32_t code, const std::string& fault = std::string());
    // While held, a stop written by the status callback does not throw: stopAsked() tells of it,
    // on any thread, and the run answers it where it can (the replacements of a restore).
    void holdStops(bool hold) { holdStops_ = hold; }
    bool stopAsked() const { return stopAsked_.load(); }
    // Called just before each callback of the status slot, and just after it returned (also when
    // it asked for a stop); empty functions for none.
    bool raisesEvents() const { return status_ != nullptr; }
    void setEventHooks(std::function<void()> before, std::function<void()> after) {
        beforeEvent_ = std::move(before);
        afterEvent_ = std::move(after);
    }

private:
    void raise(int32_t code, uint32_t value);
    void setName(const std::string& utf8);
    void checkStop();
    EngineFileRecord& record_;
    EngineCallback status_;
    EngineCallback overwrite_;
    bool due(uint64_t bytesSince, uint64_t least) const;
    int32_t progressCode_ = 0;  // of the item in progress; 0 between items
    uint64_t readSinceEvent_ = 0;
    uint64_t doneAtEvent_ = 0;  // of the item in progress, at its last progress event
    std::chrono::steady_clock::time_point lastEvent_ = std::chrono::steady_clock::now();
    std::function<void()> beforeEvent_, afterEvent_;
    bool holdStops_ = false;
    std::atomic<bool> stopAsked_{false};
};

}  // namespace crush

#endif
