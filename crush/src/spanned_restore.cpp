#include "spanned_restore.h"

#include "entry_frame.h"
#include "entry_restore.h"
#include "entry_stream.h"
#include "error.h"
#include "replacements.h"
#include "set_reader.h"

#include "crush32.h"

#include <cstdint>

namespace crush {
namespace {

// For each entry of the set, the queued extraction that takes it (`matched`, as
// MatchQueuedEntries gives it), or -1. A queued name the set lacks ends the run before it reads a
// disk.
std::vector<int> QueuedEntries(const Job& job, const SetView& view, const std::vector<const ArchiveEntry*>& matched) {
    std::vector<int> queued(view.entries.size(), -1);
    for (size_t q = 0; q < matched.size(); ++q) {
        if (!matched[q]) NoSuchEntry(job, job.extracts[q]);
        queued[size_t(matched[q] - view.entries.data())] = int(q);
    }
    return queued;
}

// One reading of the set from its first disk on, entry after entry.
class SetPass {
public:
    SetPass(Io& disks, const std::string& path, Reporter& reporter, const SetView& view)
        : path_(path), view_(view), in_(disks, path, reporter, view) {
        in_.openFirstDisk();
        uint8_t sig[4];
        in_.read(sig, 4);
    }

    // Reads the local header of entry `i` (the next one) and gives the decoder of its data, to be
    // called once, which checks the data and its descriptor against each other and against the
    // directory; `*disk` is where the header is.
    EntryDecoder next(size_t i, uint32_t* disk) {
        const ArchiveEntry& known = view_.entries[i];
        in_.expect(SetReader::Next::Header, uint32_t(i));
        FrameRules rules;
        rules.setMember = true;
        rules.setId = view_.setId;
        rules.index = uint32_t(i);
        rules.found = true;
        rules.foundAt = in_.here();
        *disk = rules.foundAt.disk;
        const LocalFrame frame =
            ReadLocalHeader([&](void* buf, size_t n) { in_.read(buf, n); }, known, UINT64_MAX, rules, path_);
        return [this, &known, frame, rules](const DataSink& sink) {
            in_.expect(SetReader::Next::Data);
            // Deflate input the stream never ends is bounded: stored blocks add 5 bytes in 64 KiB.
            const uint64_t maxPacked = known.listedOnly ? known.size + known.size / 8 + 1024 : known.packed;
            const DescriptorRead readDescriptor = [this](uint8_t* d, size_t n) {
                in_.expect(SetReader::Next::Descriptor);
                in_.read(d, n);
                return n;
            };
            return DecodeFramedData(in_, frame, known, maxPacked, sink, readDescriptor, rules, path_);
        };
    }

private:
    const std::string& path_;
    const SetView& view_;
    SetReader in_;
};

}  // namespace

void RunSpannedRestore(CallerIo& door, const Job& job, Reporter& reporter, const SetView& view) {
    const std::string& path = job.archive;
    if (view.setId == 0) throw CrushError(CRUSH_E_FORMAT, path + ": a spanned set of another program", path);
    const std::vector<const ArchiveEntry*> matched = MatchQueuedEntries(view.entries, job);
    const std::vector<int> queued = QueuedEntries(job, view, matched);
    CheckTargetsUnheld(door.io(OnStop::Wait), job, matched);
    Replacements plan(door, reporter, job, matched);
    size_t last = 0;
    for (size_t i = 0; i < queued.size(); ++i)
        if (queued[i] >= 0) last = i;

    // A diskette reads slowly: a stop does not wait for its reads.
    Io& disks = door.io(OnStop::Leave);
    {
        SetPass pass(disks, path, reporter, view);
        for (size_t i = 0; i <= last; ++i) {
            EntryRestore restore(door, reporter, path, plan);
            const ArchiveEntry& known = view.entries[i];
            uint32_t disk = 0;
            const EntryDecoder decode = pass.next(i, &disk);
            // Entries passed over, and those the user keeps, are read and checked all the same;
            // their reading raises events through the reader's tick.
            if (queued[i] < 0) {
                restore.checkHere(decode, known.name);
                continue;
            }
            restore.begin(job, job.extracts[size_t(queued[i])], &known, disk);
            if (restore.writes()) restore.readHere(decode);
            else restore.checkHere(decode, known.name);
        }
    }
    if (plan.staging()) return plan.replaceStaged();

    // One at a time: every disk is asked for again, and the entries written in turn as they come.
    std::vector<const Replacements::Pending*> byEntry(view.entries.size(), nullptr);
    const std::vector<Replacements::Pending> pending = plan.beginOneAtATime();
    for (const Replacements::Pending& p : pending) byEntry[size_t(p.entry - view.entries.data())] = &p;
    SetPass pass(disks, path, reporter, view);
    for (size_t i = 0; i <= last; ++i) {
        reporter.idle();
        uint32_t disk = 0;
        const EntryDecoder decode = pass.next(i, &disk);
        if (byEntry[i]) {
            plan.replaceOne(*byEntry[i], decode);
        } else {
            CheckEntryData(decode, path, view.entries[i].name);
        }
    }
}

}  // namespace crush
