#include "fuzz_targets.h"

#include "../mem_io.h"

#include "crush32.h"
#include "tuning.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

const char* const kDrive = "/A";
const char* const kSetPath = "/A/SET.BAK";

// What a run's callbacks do and saw. The callbacks are plain functions, so they reach it here.
struct RunState {
    std::function<void(EngineFileRecord*, int32_t, uint32_t)> onEvent;
    std::vector<int32_t> codes;
};
RunState* g_run = nullptr;

int32_t CRUSH_CALL OnStatus(EngineFileRecord* record, int32_t code, uint32_t value) {
    g_run->codes.push_back(code);
    if (g_run->onEvent) g_run->onEvent(record, code, value);
    return 0;
}

int32_t CRUSH_CALL ReplaceAll(EngineFileRecord*, int32_t, uint32_t) { return 1; }

// The library's files for the life of one input.
class Scope {
public:
    explicit Scope(MemIo& io) { crush::SetIoForTesting(&io); }
    ~Scope() {
        crush::SetIoForTesting(nullptr);
        g_run = nullptr;
    }
};

// Reads the fields of a fuzz input; past its end every field reads 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t u8() { return pos_ < n_ ? p_[pos_++] : 0; }
    uint16_t u16() { uint16_t lo = u8(); return uint16_t(lo | (u8() << 8)); }
    std::string bytes(size_t n) {
        n = std::min(n, n_ - pos_);
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string rest() { return bytes(n_ - pos_); }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// The names a catalogue lists (at most `limit`); the handle's result in *handle.
std::vector<std::string> ListNames(const char* path, size_t limit, int32_t* handle) {
    std::vector<std::string> names;
    EngineBegin();
    *handle = EngineOpenCatalog(path, CRUSH_MODE_STANDARD);
    if (*handle >= 0) {
        EngineFileRecord rec;
        std::memset(&rec, 0, sizeof rec);
        rec.handle = *handle;
        for (uint16_t r = EngineFindFirst(&rec); r == 0 && names.size() < limit; r = EngineFindNext(&rec))
            names.push_back(rec.name);
        EngineCloseCatalog(*handle);
    }
    EngineEnd();
    return names;
}

// One job through the interface as the program runs it; returns EngineRun's result.
int32_t RunJob(RunState& run, const char* archive, const std::function<void()>& queue) {
    g_run = &run;
    EngineBegin();
    EngineSetArchive(archive, CRUSH_MODE_STANDARD);
    queue();
    EngineSetCallback(CRUSH_SLOT_STATUS, OnStatus);
    EngineSetCallback(CRUSH_SLOT_OVERWRITE, ReplaceAll);
    const int32_t rc = EngineRun();
    EngineCloseArchive();
    EngineEnd();
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
    EngineSetCallback(CRUSH_SLOT_OVERWRITE, nullptr);
    return rc;
}

// Restores `names` into /dest. Every name a catalogue lists can be queued: *queued says whether
// each was taken.
int32_t Restore(RunState& run, const char* archive, const std::vector<std::string>& names, bool* queued) {
    *queued = true;
    return RunJob(run, archive, [&] {
        for (const std::string& n : names)
            if (EngineAddExtract(n.c_str(), "/dest") != CRUSH_OK) *queued = false;
    });
}

// A run's result agrees with its events: OK, a stop, or exactly one -15, its last event,
// carrying the result.
std::string CheckOutcome(const RunState& run, int32_t rc, const char* what) {
    const auto errors = std::count(run.codes.begin(), run.codes.end(), CRUSH_EV_ERROR);
    if (rc == CRUSH_OK || rc == CRUSH_E_STOPPED) {
        if (errors) return std::string(what) + ": an error event in a run that did not fail";
        return "";
    }
    if (rc > 0) return std::string(what) + ": a positive result";
    if (errors != 1 || run.codes.back() != CRUSH_EV_ERROR) return std::string(what) + ": a failure without one final -15";
    return "";
}

// Nothing but restored files in /dest, no temporary file anywhere, and the files in `kept`
// (path, bytes) as they were.
std::string CheckFiles(const MemIo& io, const std::map<std::string, std::string>& kept) {
    for (const std::string& f : io.files()) {
        if (f.find("~crush") != std::string::npos) return "temporary file left: " + f;
        if (f.rfind("/dest/", 0) != 0 && !kept.count(f)) return "written outside the destination: " + f;
    }
    // The files of the disk in the drive are among io.files(); the others are read where they lie.
    for (const MemIo::Disk& disk : io.disks)
        for (auto& [path, node] : disk.files)
            if (path.find("~crush") != std::string::npos) return "temporary file left on a disk: " + path;
    for (auto& [path, bytes] : kept)
        if (!io.exists(path) || io.get(path) != bytes) return "changed: " + path;
    return "";
}

}  // namespace

std::string FuzzArchive(const uint8_t* data, size_t size) {
    MemIo io;
    Scope scope(io);
    io.addFolder("/dest");
    const std::string zip(reinterpret_cast<const char*>(data), size);
    io.put("/a.zip", zip);
    int32_t handle = 0;
    const std::vector<std::string> names = ListNames("/a.zip", 64, &handle);
    if (handle < 0 && handle != CRUSH_E_FORMAT && handle != CRUSH_E_OPEN) return "catalogue: unexpected result";
    if (!names.empty()) {
        RunState run;
        bool queued;
        const int32_t rc = Restore(run, "/a.zip", names, &queued);
        if (!queued) return "restore: a listed name cannot be queued";
        const std::string why = CheckOutcome(run, rc, "restore");
        if (!why.empty()) return why;
    }
    return CheckFiles(io, {{"/a.zip", zip}});
}

// The block of a round trip's backup unless it runs as the library ships: files of a few dozen
// KiB already have several blocks.
constexpr size_t kRoundTripBlock = 64 * 1024;
// How much larger files are when it runs as the library ships (FuzzRoundTrip).
constexpr size_t kShippedSizeScale = 4;

// A file's size field: its low 12 bits, shifted left by the shift its top 4 bits pick. Most
// files are small, as nearly every path of a round trip needs no more; the shifts grow towards
// the middle values, up to files of 128 KiB (two of the round trip's blocks, or whole blocks),
// so that the values the fuzzer favours (all zeros, all ones, small numbers) make small files.
// Larger files on these blocks would reach nothing more, yet the fuzzer, which counts how often
// each branch runs, would keep them for their longer loops and spend its time deflating them.
size_t RoundTripFileSize(uint16_t field) {
    static const unsigned kShifts[16] = {0, 0, 0, 1, 1, 2, 3, 5, 4, 3, 2, 1, 1, 0, 0, 0};
    return size_t(field & 0xFFF) << kShifts[field >> 12];
}

uint16_t EncodeRoundTripFileSize(size_t bytes) {
    uint16_t best = 0;
    for (unsigned field = 0; field <= 0xFFFF; ++field) {
        const size_t size = RoundTripFileSize(uint16_t(field));
        if (size <= bytes && size > RoundTripFileSize(best)) best = uint16_t(field);
    }
    return best;
}

std::string EncodeSpannedInput(const std::string* pieces, size_t count, bool fromLastDisk) {
    std::string out(1, char((count - 1) | (fromLastDisk ? 4 : 0)));
    for (size_t i = 0; i + 1 < count; ++i) {
        out += char(pieces[i].size() & 0xFF);
        out += char(pieces[i].size() >> 8);
    }
    for (size_t i = 0; i < count; ++i) out += pieces[i];
    return out;
}

std::string FuzzSpannedSet(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t head = in.u8();
    const size_t count = size_t(head & 3) + 1;
    const bool fromLast = (head & 4) != 0;
    std::vector<size_t> sizes;
    for (size_t i = 0; i + 1 < count; ++i) sizes.push_back(in.u16());
    std::vector<std::string> pieces;
    for (size_t s : sizes) pieces.push_back(in.bytes(s));
    pieces.push_back(in.rest());

    MemIo io;
    Scope scope(io);
    io.addFolder("/dest");
    io.addFolder(kDrive);
    io.drivePath = kDrive;
    for (const std::string& p : pieces) {
        io.insert(io.addDisk(1 << 20));
        if (!p.empty()) io.put(kSetPath, p);
    }
    io.insert(fromLast ? int(count) - 1 : 0);
    int32_t handle = 0;
    const std::vector<std::string> names = ListNames(kSetPath, 64, &handle);
    if (!names.empty()) {
        RunState run;
        int prompts = 0;
        run.onEvent = [&](EngineFileRecord* record, int32_t code, uint32_t value) {
            if (code != CRUSH_EV_NEXT_DISK) return;
            // A restore asks for each disk a few times at most; a thousand requests is a loop.
            if (++prompts > 1000) record->control = CRUSH_STOP;
            io.insert(value >= 1 && value <= count ? int(value) - 1 : -1);
        };
        bool queued;
        const int32_t rc = Restore(run, kSetPath, names, &queued);
        if (!queued) return "spanned restore: a listed name cannot be queued";
        if (prompts > 1000) return "restore: asks for disks without end";
        const std::string why = CheckOutcome(run, rc, "spanned restore");
        if (!why.empty()) return why;
    }
    io.insert(-1);
    for (size_t d = 0; d < count; ++d) {
        const auto& files = io.disks[d].files;
        const bool has = files.count(kSetPath) != 0;
        if (has != !pieces[d].empty() || (has && files.at(kSetPath).data != pieces[d]))
            return "a disk of the set changed";
        if (files.size() != (has ? 1u : 0u)) return "a file was written on a disk";
    }
    return CheckFiles(io, {});
}

namespace {

// The bytes of one source file of a round trip, from a generator of its own compiled without the
// fuzzer's coverage or the address checks: a standard engine instrumented with the rest would cost
// more than the library's work on small files, its branches are nothing the fuzzer should steer
// by, and it writes only within the string it sized.
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "address")))
#endif
std::string MakeSource(uint8_t kind, size_t length, uint8_t seed, Input& in) {
    if (kind > 3) return in.bytes(length);
    uint64_t state = seed;
    auto next = [&state] {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    };
    std::string bytes(length, '\0');
    char* const out = bytes.data();
    if (kind == 1) {
        for (size_t at = 0; at < length; at += 8) {
            const uint64_t r = next();
            std::memcpy(out + at, &r, std::min<size_t>(8, length - at));
        }
    } else if (kind == 2) {
        static const char* const kWords[] = {"record ", "index ", "page ", "client ", "order\n"};
        for (size_t at = 0; at < length;) {
            const char* word = kWords[next() % 5];
            const size_t n = std::min(std::strlen(word), length - at);
            std::memcpy(out + at, word, n);
            at += n;
        }
    } else if (kind == 3) {
        for (size_t at = 0; at < length;) {
            const size_t run = 1 + next() % 4000;
            std::memset(out + at, char(next()), std::min(run, length - at));
            at += run;
        }
    }
    return bytes;
}

}  // namespace

// The input of FuzzRoundTrip:
//   u8     bit 0: span onto removable disks; bits 1-3: number of files - 1 (1 to 8); bits 5-7:
//          n, blocks of 64 KiB and restart points every 2 KiB << n (4 to 256 KiB), or the block
//          and restart points the library ships for 0
//   per file, 5 bytes:
//     u8   kind: 0 zeros, 1 random, 2 words, 3 runs of one byte, else bytes of the input
//     u16  size (RoundTripFileSize): up to 128 KiB, most far smaller; 4 times as large with the
//          library's own block
//     u8   seed
//     u8   bit 0: in a second folder (two files may then share a name); bit 1, of the first file
//          only: a spanned set is restored starting from its first disk (else from its last)
//   per disk (spanned), u16: its size in 256-byte units above 16 KiB; when the input runs out
//   every further disk is 64 KiB. A disk's free space is reported u8-of-the-header bytes high
//   when bit 4 of the first byte is set, so that a write meets a full disk.
std::string FuzzRoundTrip(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t head = in.u8();
    const bool spanned = (head & 1) != 0;
    const size_t fileCount = size_t((head >> 1) & 7) + 1;
    const uint64_t overReport = (head & 0x10) ? uint64_t(head) * 16 : 0;
    // Files are far smaller than the shipped block and restart distance: they get several blocks
    // and restart points only with smaller ones. n = 0 runs the library as it ships, on files
    // four times as large, up to half its block: they reach what only many bytes reach (a run's
    // share of bytes between two events used up, a write too large for the archive's buffer).
    struct Tuning {
        explicit Tuning(unsigned n) : sizeScale(n ? 1 : kShippedSizeScale) {
            crush::g_restartDistance = n ? uint64_t(2048) << n : crush::kRestartDistance;
            crush::g_blockSize = n ? kRoundTripBlock : crush::kBlockSize;
        }
        ~Tuning() {
            crush::g_restartDistance = crush::kRestartDistance;
            crush::g_blockSize = crush::kBlockSize;
        }
        const size_t sizeScale;
    } tuning(head >> 5);

    MemIo io;
    Scope scope(io);
    io.addFolder("/src");
    io.addFolder("/src2");
    io.addFolder("/dest");
    io.addFolder("/out");
    std::vector<std::string> paths, names;
    std::map<std::string, std::string> sources;
    bool fromFirstDisk = false;
    for (size_t i = 0; i < fileCount; ++i) {
        const uint8_t kind = in.u8();
        const size_t length = RoundTripFileSize(in.u16()) * tuning.sizeScale;
        const uint8_t seed = in.u8();
        const uint8_t flags = in.u8();
        const bool second = flags & 1;
        if (i == 0) fromFirstDisk = flags & 2;
        std::string bytes = MakeSource(kind, length, seed, in);
        const std::string name = "F" + std::to_string(i % 3) + ".DAT";
        const std::string path = (second ? "/src2/" : "/src/") + name;
        if (sources.count(path)) continue;  // the same file twice is stored once
        io.put(path, bytes);
        sources[path] = std::move(bytes);
        paths.push_back(path);
        names.push_back(name);
    }

    // Restores every file into /dest and compares; the n-th queuing of a name takes its n-th entry.
    auto restoreAndCompare = [&](const char* archive, const std::function<void(EngineFileRecord*, int32_t, uint32_t)>& onEvent,
                                 const char* what) -> std::string {
        RunState run;
        run.onEvent = onEvent;
        bool queued;
        const int32_t rc = Restore(run, archive, names, &queued);
        if (!queued || rc != CRUSH_OK) return std::string(what) + ": restore failed: " + EngineLastError();
        std::map<std::string, int> seen;
        for (size_t i = 0; i < paths.size(); ++i) {
            // Of several files of one name, the last restored is the last queued.
            seen[names[i]] = int(i);
        }
        for (auto& [name, index] : seen)
            if (!io.exists("/dest/" + name) || io.get("/dest/" + name) != sources[paths[size_t(index)]])
                return std::string(what) + ": " + name + " did not come back byte for byte";
        for (const std::string& f : io.files())
            if (f.rfind("/dest/", 0) == 0) io.remove(f);
        return "";
    };

    if (!spanned) {
        RunState run;
        const int32_t rc = RunJob(run, "/out/a.bak", [&] {
            for (const std::string& p : paths) EngineAddFile(p.c_str());
        });
        if (rc != CRUSH_OK) return std::string("backup failed: ") + EngineLastError();
        std::string why = restoreAndCompare("/out/a.bak", nullptr, "single volume");
        if (!why.empty()) return why;
        std::map<std::string, std::string> kept = std::move(sources);
        kept["/out/a.bak"] = io.get("/out/a.bak");
        return CheckFiles(io, kept);
    }

    io.addFolder(kDrive);
    io.drivePath = kDrive;
    auto newDisk = [&] {
        const uint16_t units = in.u16();
        io.insert(io.addDisk(units ? 16 * 1024 + uint64_t(units % 1024) * 256 : 64 * 1024));
        io.disks.back().overReport = overReport;
    };
    newDisk();
    // Every disk is 16 KiB at least and takes most of that: far more disks than that allows is a
    // backup that asks for disks without end.
    size_t sourceBytes = 0;
    for (auto& [path, bytes] : sources) sourceBytes += bytes.size();
    const size_t diskLimit = 400 + sourceBytes / 8192;
    RunState run;
    run.onEvent = [&](EngineFileRecord* record, int32_t code, uint32_t) {
        if (code != CRUSH_EV_NEW_DISK) return;
        if (io.disks.size() > diskLimit) record->control = CRUSH_STOP;
        newDisk();
    };
    const int32_t rc = RunJob(run, kSetPath, [&] {
        for (const std::string& p : paths) EngineAddFile(p.c_str());
    });
    if (io.disks.size() > diskLimit) return "backup: asks for disks without end";
    if (rc != CRUSH_OK) return std::string("spanned backup failed: ") + EngineLastError();

    std::vector<int> setDisks;
    io.insert(-1);
    for (int d = 0; d < int(io.disks.size()); ++d)
        if (io.disks[size_t(d)].files.count(kSetPath)) setDisks.push_back(d);
    if (setDisks.empty()) return "spanned backup wrote no piece";
    auto answer = [&](EngineFileRecord*, int32_t code, uint32_t value) {
        if (code == CRUSH_EV_NEXT_DISK) io.insert(value >= 1 && value <= setDisks.size() ? setDisks[value - 1] : -1);
    };
    // Either end: the restore then asks for the other disks in its own order.
    io.insert(fromFirstDisk ? setDisks.front() : setDisks.back());
    const std::string why = restoreAndCompare(kSetPath, answer, fromFirstDisk ? "from the first disk" : "from the last disk");
    if (!why.empty()) return why;
    io.insert(-1);
    return CheckFiles(io, sources);
}
