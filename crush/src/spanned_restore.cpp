#include "spanned_restore.h"

#include "background_io.h"
#include "entry_frame.h"
#include "entry_restore.h"
#include "entry_stream.h"
#include "error.h"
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

}  // namespace

void RunSpannedRestore(Io& io, const Job& job, Reporter& reporter, const SetView& view) {
    const std::string& path = job.archive;
    if (view.setId == 0) throw CrushError(CRUSH_E_FORMAT, path + ": a spanned set of another program", path);
    const std::vector<const ArchiveEntry*> matched = MatchQueuedEntries(view.entries, job);
    const std::vector<int> queued = QueuedEntries(job, view, matched);
    CheckTargetsUnheld(io, job, matched);
    size_t last = 0;
    for (size_t i = 0; i < queued.size(); ++i)
        if (queued[i] >= 0) last = i;

    // A diskette reads slowly: its reads run beside the events, and a stop does not wait for them.
    BackgroundIo disks(io, reporter);
    SetReader in(disks, path, reporter, view);
    in.openFirstDisk();
    uint8_t sig[4];
    in.read(sig, 4);

    for (size_t i = 0; i <= last; ++i) {
        EntryRestore restore(io, reporter, path);
        const ArchiveEntry& known = view.entries[i];

        in.expect(SetReader::Next::Header, uint32_t(i));
        FrameRules rules;
        rules.setMember = true;
        rules.setId = view.setId;
        rules.index = uint32_t(i);
        rules.found = true;
        rules.foundAt = in.here();
        const LocalFrame frame =
            ReadLocalHeader([&](void* buf, size_t n) { in.read(buf, n); }, known, UINT64_MAX, rules, path);

        // The data and its descriptor, checked against each other and against the directory.
        auto decode = [&](const DataSink& sink) {
            in.expect(SetReader::Next::Data);
            // Deflate input the stream never ends is bounded: stored blocks add 5 bytes in 64 KiB.
            const uint64_t maxPacked = known.listedOnly ? known.size + known.size / 8 + 1024 : known.packed;
            uint64_t produced = 0;
            const uint64_t packed =
                DecodeEntryData(in, frame.method, known.size, maxPacked, sink, &produced, path, known.name);
            in.expect(SetReader::Next::Descriptor);
            uint8_t d[24];
            in.read(d, frame.descriptorSize());
            return CheckDataDescriptor(d, frame.descriptorSize(), frame, known, packed, produced, rules, path);
        };
        // Entries passed over, and those the user keeps, are read and checked all the same; their
        // reading raises events through the reader's tick.
        if (queued[i] < 0) {
            restore.checkHere(decode, known.name);
            continue;
        }
        restore.begin(job, job.extracts[size_t(queued[i])], &known, rules.foundAt.disk);
        if (restore.writes()) restore.readHere(decode);
        else restore.checkHere(decode, known.name);
    }
}

}  // namespace crush
