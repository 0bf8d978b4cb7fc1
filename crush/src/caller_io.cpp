#include "caller_io.h"

#include "codec.h"
#include "reporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace crush {

// One thread that runs the calls of the door, one at a time, for the whole run: a read-back of a
// large piece makes thousands of calls, and a thread for each would cost more than the reads
// (under Wine above all). What it shares with the caller lives as long as either needs it:
// destroyed while a call still runs (one left on a stop), it lets the thread go, and the thread
// ends once the call has.
//
// A run's calls come one after another, most ending within microseconds. Each side therefore
// looks for the other's answer a short while (kSpin) before it sleeps, and wakes the other only
// when it sleeps: a thread put to sleep and woken again costs more than most calls.
class CallerIo::StepThread {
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
        state_->done.store(false, std::memory_order_relaxed);
        state_->failure = nullptr;
        state_->posted.store(true, std::memory_order_release);
        if (state_->serverSleeps) state_->changed.notify_all();
    }
    // Waits until `deadline` at most for the step to end; true when it has.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        Spin(state_->done, std::min(deadline, std::chrono::steady_clock::now() + kSpin));
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->callerSleeps = true;
        const bool done = state_->changed.wait_until(lock, deadline, [&] { return state_->done.load(); });
        state_->callerSleeps = false;
        return done;
    }
    // Waits for the step to end, whatever it takes; what it threw, if anything.
    std::exception_ptr finish() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->callerSleeps = true;
        state_->changed.wait(lock, [&] { return state_->done.load(); });
        state_->callerSleeps = false;
        return state_->failure;
    }

private:
    static constexpr std::chrono::microseconds kSpin{50};
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> step;  // handed over, not yet taken
        bool quit = false;
        bool serverSleeps = false, callerSleeps = false;  // waits on `changed`: wake it
        // Written under the mutex; read without it too, by the side that looks before it sleeps.
        std::atomic<bool> posted{false};  // a step is handed over and not yet taken
        std::atomic<bool> done{true};     // the last step handed over has ended
        std::exception_ptr failure;
    };
    // Looks at `flag` until it is set or `until` passes.
    static void Spin(const std::atomic<bool>& flag, std::chrono::steady_clock::time_point until) {
        while (!flag.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    static void Serve(State& s) {
        for (;;) {
            Spin(s.posted, std::chrono::steady_clock::now() + kSpin);
            std::unique_lock<std::mutex> lock(s.mutex);
            s.serverSleeps = true;
            s.changed.wait(lock, [&] { return s.quit || s.step; });
            s.serverSleeps = false;
            if (s.quit) return;  // a step left before it began goes with the state, unrun
            std::function<void()> step = std::move(s.step);
            s.step = nullptr;
            s.posted.store(false, std::memory_order_relaxed);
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
            s.done.store(true, std::memory_order_release);
            if (s.callerSleeps) s.changed.notify_all();
        }
    }
    std::shared_ptr<State> state_;
    std::thread thread_;  // last: it starts once the rest is set up
};

namespace {

// What a call on the step thread uses, owned together by the file and the call under way: a
// call left on a stop still has its file and buffer, and frees them when it ends.
struct Shared {
    std::unique_ptr<File> file;
    Buffer buffer;  // what a read brings, copied to the caller's buffer; never zeroed first
    size_t got = 0;
    uint64_t size = 0;
    FileInfo info;
    IoStatus status = IoStatus::Failed;
};

}  // namespace

// A file opened through the door. Its reads, sizes and stats are left on a stop or waited for as
// its opening said; its writes, flushes and its close are waited for. A file whose call was left
// fails every later call, and closes when that call ends.
class CallerIo::PacedFile : public File {
public:
    PacedFile(std::shared_ptr<Shared> shared, CallerIo& door, OnStop onStop)
        : shared_(std::move(shared)), door_(door), onStop_(onStop) {}

    IoStatus read(void* buf, size_t n, size_t* got) override {
        *got = 0;
        if (lost_) return IoStatus::Failed;
        reading([n](Shared& s) {
            if (s.buffer.size() < n) s.buffer.resize(n);
            s.got = 0;
            s.status = s.file->read(s.buffer.data(), n, &s.got);
        });
        if (shared_->status != IoStatus::Ok) return shared_->status;
        std::memcpy(buf, shared_->buffer.data(), shared_->got);
        *got = shared_->got;
        return IoStatus::Ok;
    }
    IoStatus size(uint64_t* size) override {
        if (lost_) return IoStatus::Failed;
        reading([](Shared& s) { s.status = s.file->size(&s.size); });
        *size = shared_->size;
        return shared_->status;
    }
    IoStatus stat(FileInfo* info) override {
        if (lost_) return IoStatus::Failed;
        reading([](Shared& s) { s.status = s.file->stat(&s.info); });
        *info = shared_->info;
        return shared_->status;
    }
    // Moving the position waits on nothing.
    IoStatus seek(uint64_t offset) override { return lost_ ? IoStatus::Failed : shared_->file->seek(offset); }
    IoStatus write(const void* buf, size_t n) override {
        return waited([&](File& f) { return f.write(buf, n); });
    }
    IoStatus truncate(uint64_t size) override {
        return waited([&](File& f) { return f.truncate(size); });
    }
    IoStatus flush() override {
        return waited([&](File& f) { return f.flush(); });
    }
    IoStatus close(bool flush) override {
        if (lost_) return IoStatus::Ok;
        return waited([&](File& f) { return f.close(flush); });
    }

private:
    template <class Call>
    void reading(Call call) {
        std::shared_ptr<Shared> shared = shared_;
        try {
            door_.call([shared, call] { call(*shared); }, onStop_);
        } catch (...) {
            lost_ = onStop_ == OnStop::Leave;  // the step thread may still use the file
            throw;
        }
    }
    template <class Call>
    IoStatus waited(Call call) {
        if (lost_) return IoStatus::Failed;
        IoStatus s = IoStatus::Failed;
        File& f = *shared_->file;
        door_.call([&] { s = call(f); }, OnStop::Wait);
        return s;
    }

    std::shared_ptr<Shared> shared_;
    CallerIo& door_;
    const OnStop onStop_;
    bool lost_ = false;
};

// The Io of the caller's thread: every call through the door.
class CallerIo::PacedIo : public Io {
public:
    PacedIo(CallerIo& door, OnStop onStop) : door_(door), onStop_(onStop) {}

    std::unique_ptr<File> openRead(const std::string& path, IoStatus* status) override {
        return open(path, status, false);
    }
    std::unique_ptr<File> openReadFromMedium(const std::string& path, IoStatus* status) override {
        return open(path, status, true);
    }
    IoStatus stat(const std::string& path, FileInfo* info) override {
        auto shared = std::make_shared<Shared>();
        Io& plain = door_.plain();
        door_.call([shared, &plain, path] { shared->status = plain.stat(path, &shared->info); }, onStop_);
        *info = shared->info;
        return shared->status;
    }
    std::unique_ptr<File> createNew(const std::string& path, IoStatus* status) override {
        auto shared = std::make_shared<Shared>();
        door_.call([&] { shared->file = door_.plain().createNew(path, status); }, OnStop::Wait);
        if (!shared->file) return nullptr;
        return std::make_unique<PacedFile>(shared, door_, OnStop::Wait);
    }
    IoStatus rename(const std::string& from, const std::string& to) override {
        return waited([&](Io& io) { return io.rename(from, to); });
    }
    IoStatus renameOverReadOnly(const std::string& from, const std::string& to) override {
        return waited([&](Io& io) { return io.renameOverReadOnly(from, to); });
    }
    IoStatus remove(const std::string& path) override {
        return waited([&](Io& io) { return io.remove(path); });
    }
    IoStatus removeEvenReadOnly(const std::string& path) override {
        return waited([&](Io& io) { return io.removeEvenReadOnly(path); });
    }
    IoStatus flushFiles(const std::vector<std::string>& paths) override {
        return waited([&](Io& io) { return io.flushFiles(paths); });
    }
    IoStatus freeSpace(const std::string& folder, uint64_t* bytes) override {
        return waited([&](Io& io) { return io.freeSpace(folder, bytes); });
    }
    DriveType driveType(const std::string& path) override {
        DriveType type = DriveType::Fixed;
        door_.call([&] { type = door_.plain().driveType(path); }, OnStop::Wait);
        return type;
    }
    IoStatus listFolder(const std::string& folder, std::vector<std::string>* names) override {
        return waited([&](Io& io) { return io.listFolder(folder, names); });
    }
    IoStatus removeUnheld(const std::string& path) override {
        return waited([&](Io& io) { return io.removeUnheld(path); });
    }
    IoStatus checkUnheld(const std::string& path) override {
        return waited([&](Io& io) { return io.checkUnheld(path); });
    }

private:
    std::unique_ptr<File> open(const std::string& path, IoStatus* status, bool fromMedium) {
        auto shared = std::make_shared<Shared>();
        Io& plain = door_.plain();
        door_.call(
            [shared, &plain, path, fromMedium] {
                shared->file = fromMedium ? plain.openReadFromMedium(path, &shared->status)
                                          : plain.openRead(path, &shared->status);
            },
            onStop_);
        *status = shared->status;
        if (!shared->file) return nullptr;
        return std::make_unique<PacedFile>(shared, door_, onStop_);
    }
    template <class Call>
    IoStatus waited(Call call) {
        IoStatus s = IoStatus::Failed;
        door_.call([&] { s = call(door_.plain()); }, OnStop::Wait);
        return s;
    }

    CallerIo& door_;
    const OnStop onStop_;
};

CallerIo::CallerIo(Io& plain, Reporter& reporter)
    : plain_(plain),
      reporter_(reporter),
      leaving_(std::make_unique<PacedIo>(*this, OnStop::Leave)),
      waiting_(std::make_unique<PacedIo>(*this, OnStop::Wait)) {}

CallerIo::~CallerIo() = default;

Io& CallerIo::io(OnStop onStop) { return onStop == OnStop::Leave ? *leaving_ : *waiting_; }

void CallerIo::run(const std::function<void()>& step) { call(step, OnStop::Wait); }

void CallerIo::call(const std::function<void()>& call, OnStop onStop) {
    if (!reporter_.raisesEvents() || std::uncaught_exceptions() > 0) return call();
    if (!steps_) steps_ = std::make_unique<StepThread>();
    steps_->start(call);
    try {
        // The tick counts from the last event, not from this call: calls that each end just
        // within a tick, one after another, hold no event up longer than one tick.
        while (!steps_->waitUntil(reporter_.lastEventAt() + Reporter::kWaitTick)) reporter_.repeat();
    } catch (...) {
        if (onStop == OnStop::Leave) steps_.reset();  // the call owns what it uses; the next gets a new thread
        else steps_->finish();                        // the call uses what the caller's frames own
        throw;
    }
    if (std::exception_ptr failure = steps_->finish()) std::rethrow_exception(failure);
}

}  // namespace crush
