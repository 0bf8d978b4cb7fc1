#include "error.h"
#include "job.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace crush {
namespace {
// Progress is offered in steps of at most 64 KiB: raising once 960 KiB were done keeps every
// two events, the last included, within 1 MiB.
constexpr uint64_t kBytesPerEvent = 1024 * 1024 - 64 * 1024;
constexpr uint64_t kReadPerEvent = 64 * 1024;  // read before the time may raise an event
constexpr auto kEventInterval = std::chrono::milliseconds(10);
}  // namespace

void Reporter::setName(const std::string& utf8) {
    std::string ansi = Utf8ToAnsi(utf8);
    size_t n = std::min(ansi.size(), sizeof record_.name - 1);
    std::memcpy(record_.name, ansi.data(), n);
    record_.name[n] = '\0';
}

void Reporter::setSize(uint64_t size) {
    record_.size64 = size;
    record_.size = size >= 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
}

void Reporter::startItem(const std::string& name, uint64_t size) {
    setName(name);
    setSize(size);
    record_.done64 = 0;
    record_.packedSize64 = 0;
    record_.crc32 = 0;
    record_.dosDateTime = 0;
    record_.diskNumber = 1;
    progressCode_ = 0;
    doneAtEvent_ = 0;
}

void Reporter::setEntryDetails(uint64_t packed, uint32_t crc, uint32_t dosDateTime, uint32_t disk) {
    record_.packedSize64 = packed;
    record_.crc32 = crc;
    record_.dosDateTime = dosDateTime;
    record_.diskNumber = disk + 1;
}

void Reporter::checkStop() {
    if (record_.control == CRUSH_STOP) throw StopRequested();
}

bool Reporter::due(uint64_t bytesSince, uint64_t least) const {
    return bytesSince >= kBytesPerEvent ||
           (bytesSince >= least && std::chrono::steady_clock::now() - lastEvent_ >= kEventInterval);
}

void Reporter::raise(int32_t code, uint32_t value) {
    if (!status_) return;
    readSinceEvent_ = 0;
    if (beforeEvent_) beforeEvent_();
    status_(&record_, code, value);
    if (afterEvent_) afterEvent_();
    lastEvent_ = std::chrono::steady_clock::now();
    checkStop();
}

void Reporter::progress(int32_t code, uint64_t done, bool force) {
    record_.done64 = done;
    progressCode_ = code;
    const bool firstOrLast = done == 0 || done == record_.size64;
    if (!force && !firstOrLast && !due(done - doneAtEvent_, 1)) return;
    doneAtEvent_ = done;
    raise(code, uint32_t(done));
}

void Reporter::finished(int32_t code, uint64_t size) {
    record_.done64 = size;
    setSize(size);
    progressCode_ = 0;
    raise(code, uint32_t(size));
}

void Reporter::idle() { raise(CRUSH_EV_IDLE, 0); }

void Reporter::readTick(uint64_t bytes) {
    if (due(readSinceEvent_ += bytes, kReadPerEvent)) repeat();
}

void Reporter::repeat() {
    if (progressCode_ != 0) raise(progressCode_, uint32_t(record_.done64));
    else idle();
}

void Reporter::during(const std::function<void()>& step) {
    if (!status_) return step();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    std::thread helper([&] {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_one();
    });
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, kWaitTick, [&] { return done; })) {
            lock.unlock();
            repeat();
            lock.lock();
        }
    } catch (...) {
        helper.join();  // `step` uses what the caller's frames own
        throw;
    }
    helper.join();
    if (failure) std::rethrow_exception(failure);
}

void Reporter::newDisk(uint32_t number) { raise(CRUSH_EV_NEW_DISK, number); }

void Reporter::diskFull() { raise(CRUSH_EV_DISK_FULL, 0); }

void Reporter::askForDisk(uint32_t number) { raise(CRUSH_EV_NEXT_DISK, number); }

bool Reporter::askOverwrite(const std::string& path, const FileInfo& existing) {
    if (!overwrite_) return true;
    EngineFileRecord saved = record_;
    setName(path);
    setSize(existing.size);
    record_.dosDateTime = existing.dosDateTime;
    int32_t answer = overwrite_(&record_, 0, 0);
    uint16_t control = record_.control;
    record_ = saved;
    record_.control = control;
    checkStop();
    return answer == 1;
}

void Reporter::error(int32_t code) {
    if (status_) status_(&record_, CRUSH_EV_ERROR, uint32_t(code));
}

}  // namespace crush
