#include "error.h"
#include "reporter.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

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
    SetRecordSize(record_, size);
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

// One thread that runs the steps during() hands it, one at a time, for the whole job: a
// read-back of a large piece runs thousands of steps, and a thread for each would cost more
// than the reads (under Wine above all). What it shares with the caller lives as long as either
// needs it: destroyed while a step still runs (one left on a stop), it lets the thread go, and
// the thread ends once the step has.
class Reporter::StepThread {
public:
    StepThread() : state_(std::make_shared<State>()), thread_([state = state_] { Serve(*state); }) {}
    ~StepThread() {
        bool running;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->quit = true;
            running = !state_->done;
        }
        state_->changed.notify_all();
        if (running) thread_.detach();
        else thread_.join();
    }
    void start(const std::function<void()>& step) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->step = step;
        state_->done = false;
        state_->failure = nullptr;
        state_->changed.notify_all();
    }
    // Waits up to `tick` for the step to end; true when it has.
    bool waitFor(std::chrono::milliseconds tick) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, tick, [&] { return state_->done; });
    }
    // Waits for the step to end, whatever it takes; what it threw, if anything.
    std::exception_ptr finish() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->done; });
        return state_->failure;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> step;  // handed over, not yet taken
        bool done = true, quit = false;
        std::exception_ptr failure;
    };
    static void Serve(State& s) {
        std::unique_lock<std::mutex> lock(s.mutex);
        for (;;) {
            s.changed.wait(lock, [&] { return s.quit || s.step; });
            if (s.quit) return;  // a step left before it began goes with the state, unrun
            std::function<void()> step = std::move(s.step);
            s.step = nullptr;
            lock.unlock();
            std::exception_ptr failure;
            try {
                step();
            } catch (...) {
                failure = std::current_exception();
            }
            step = nullptr;  // what a step left on a stop owns goes here, on this thread
            lock.lock();
            s.failure = failure;
            s.done = true;
            s.changed.notify_all();
        }
    }
    std::shared_ptr<State> state_;
    std::thread thread_;  // last: it starts once the rest is set up
};

Reporter::Reporter(EngineFileRecord& record, EngineCallback status, EngineCallback overwrite)
    : record_(record), status_(status), overwrite_(overwrite) {}

Reporter::~Reporter() = default;

void Reporter::during(const std::function<void()>& step, bool leaveOnStop) {
    if (!status_) return step();
    if (!steps_) steps_ = std::make_unique<StepThread>();
    steps_->start(step);
    try {
        while (!steps_->waitFor(kWaitTick)) repeat();
    } catch (...) {
        if (leaveOnStop) steps_.reset();  // the step owns what it uses; the next one gets a new thread
        else steps_->finish();            // `step` uses what the caller's frames own
        throw;
    }
    if (std::exception_ptr failure = steps_->finish()) std::rethrow_exception(failure);
}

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
    record_.control = control;
    checkStop();
    return answer == 1;
}

void Reporter::error(int32_t code, const std::string& fault) {
    if (!fault.empty()) startItem(fault, 0);
    if (status_) status_(&record_, CRUSH_EV_ERROR, uint32_t(code));
}

}  // namespace crush
