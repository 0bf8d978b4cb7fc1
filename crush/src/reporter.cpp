/*
 * Turns the steps of a run into callbacks on one shared record: the methods that name an item or
 * report on it fill the record, and raise() hands it to the status slot with a code and a value.
 * Progress and input reads pass through due() first, which thins them out by bytes and time. The
 * control word is checked after each callback made by raise(), so a stop leaves these methods as
 * StopRequested unless stops are held.
 */
#include "error.h"
#include "reporter.h"

#include <cstring>

namespace crush {
namespace {
// Progress is offered in steps of at most 64 KiB: raising once 960 KiB were done keeps every
// two events, the last included, within 1 MiB.
constexpr uint64_t kProgressPerEvent = Reporter::kBytesPerEvent - 64 * 1024;
// Read since the last event before the time alone may raise one.
constexpr uint64_t kReadBeforeTimedEvent = 64 * 1024;
constexpr auto kEventInterval = std::chrono::milliseconds(10);
}  // namespace

void Reporter::setName(const std::string& utf8) {
    std::string ansi = Utf8ToAnsi(utf8);
    size_t n = std::min(ansi.size(), sizeof record_.name - 1);
    std::memcpy(record_.name, ansi.data(), n);
    record_.name[n] = '\0';
}

void SetRecordSize(EngineFileRecord& record, uint64_t size) {
    record.size64 = size;
    record.size = size >= 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}

void Reporter::startItem(const std::string& name, uint64_t size) {
    setName(name);
    SetRecordSize(record_, size);
    record_.done64 = 0;
    record_.packedSize64 = 0;
    record_.crc32 = 0;
    record_.dosDateTime = 0;
    record_.diskNumber = 1;
    // Until the item's first progress(), repeat() finds no code here and raises the idle event.
    progressCode_ = 0;
    doneAtEvent_ = 0;
}

void Reporter::setEntryDetails(uint64_t packed, uint32_t crc, uint32_t dosDateTime, uint32_t disk) {
    record_.packedSize64 = packed;
    record_.crc32 = crc;
    record_.dosDateTime = dosDateTime;
    // Disks come in counted from 0 and go out counted from 1. startItem() resets this to 1, so the
    // details must be set after it.
    record_.diskNumber = disk + 1;
}

void Reporter::checkStop() {
    if (record_.control != CRUSH_STOP) return;
    if (!holdStops_) throw StopRequested();
    stopAsked_ = true;
}

bool Reporter::due(uint64_t bytesSince, uint64_t least) const {
    return bytesSince >= kProgressPerEvent ||
           (bytesSince >= least && std::chrono::steady_clock::now() - lastEvent_ >= kEventInterval);
}

void Reporter::raise(int32_t code, uint32_t value) {
    if (!status_) return;
    readSinceEvent_ = 0;
    if (beforeEvent_) beforeEvent_();
    status_(&record_, code, value);
    if (afterEvent_) afterEvent_();
    lastEvent_ = std::chrono::steady_clock::now();
    // Last because it may throw: the after hook has run and the time is taken by then.
    checkStop();
}

void Reporter::progress(int32_t code, uint64_t done, bool force) {
    record_.done64 = done;
    progressCode_ = code;
    const bool firstOrLast = done == 0 || done == record_.size64;
    // The least of 1 keeps an unchanged figure from raising an event, however much time went by.
    if (!force && !firstOrLast && !due(done - doneAtEvent_, 1)) return;
    doneAtEvent_ = done;
    // The value carries the low 32 bits only: 5 GiB done arrives as 1 GiB, while done64 holds the
    // whole figure.
    raise(code, uint32_t(done));
}

void Reporter::finished(int32_t code, uint64_t size) {
    record_.done64 = size;
    SetRecordSize(record_, size);
    // Cleared before the event, so that a later repeat() does not raise progress for an item that
    // has ended.
    progressCode_ = 0;
    raise(code, uint32_t(size));
}

void Reporter::idle() { raise(CRUSH_EV_IDLE, 0); }

void Reporter::readTick(uint64_t bytes) {
    if (due(readSinceEvent_ += bytes, kReadBeforeTimedEvent)) repeat();
}

void Reporter::repeat() {
    if (progressCode_ != 0) raise(progressCode_, uint32_t(record_.done64));
    else idle();
}

Reporter::Reporter(EngineFileRecord& record, EngineCallback status, EngineCallback overwrite)
    : record_(record), status_(status), overwrite_(overwrite) {}


void Reporter::newDisk(uint32_t number) { raise(CRUSH_EV_NEW_DISK, number); }

void Reporter::startingOver(uint32_t number, const std::string& source) {
    startItem(source, 0);
    raise(CRUSH_EV_START_OVER, number);
}

void Reporter::diskFull() { raise(CRUSH_EV_DISK_FULL, 0); }

void Reporter::askForDisk(uint32_t number) { raise(CRUSH_EV_NEXT_DISK, number); }

bool Reporter::askOverwrite(const std::string& path, const FileInfo& existing) {
    if (!overwrite_) return true;
    EngineFileRecord saved = record_;
    setName(path);
    SetRecordSize(record_, existing.size);
    record_.dosDateTime = existing.dosDateTime;
    int32_t answer = overwrite_(&record_, 0, 0);
    uint16_t control = record_.control;
    record_ = saved;
    // The callback may have written a stop, so its control word outlives the restored record. The
    // check waits until the record describes the item in progress again.
    record_.control = control;
    checkStop();
    return answer == 1;
}

void Reporter::error(int32_t code, const std::string& fault) {
    if (!fault.empty()) startItem(fault, 0);
    // Calls the slot directly: raise() would check the control word and throw on a stop still
    // standing there.
    if (status_) status_(&record_, CRUSH_EV_ERROR, uint32_t(code));
}

}  // namespace crush
