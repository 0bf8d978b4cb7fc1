#include "spanned_restore.h"

#include "entry_frame.h"
#include "entry_restore.h"
#include "entry_stream.h"
#include "error.h"
#include "set_mark.h"
#include "set_reader.h"
#include "zip_format.h"

#include "crush32.h"

namespace crush {
namespace {

// For each entry of the set, the queued extraction that takes it (MatchQueuedEntries), or -1.
// A queued name the set lacks ends the run before it reads a disk.
std::vector<int> QueuedEntries(const Job& job, const SetView& view) {
    const std::vector<const ArchiveEntry*> matched = MatchQueuedEntries(view.entries, job);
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
    if (view.setId == 0) throw CrushError(CRUSH_E_FORMAT, path + ": a spanned set of another program");
    const std::vector<int> queued = QueuedEntries(job, view);
    size_t last = 0;
    for (size_t i = 0; i < queued.size(); ++i)
        if (queued[i] >= 0) last = i;

    SetReader in(io, path, reporter, view);
    in.openFirstDisk();
    uint8_t sig[4];
    in.read(sig, 4);
    std::vector<uint8_t> fixed(zip::kLocalSize);

    for (size_t i = 0; i <= last; ++i) {
        EntryRestore restore(io, reporter, path);
        const ArchiveEntry& known = view.entries[i];
        const bool fromDirectory = !known.listedOnly;

        in.expect(SetReader::Next::Header, uint32_t(i));
        const Position at = in.here();
        in.read(fixed.data(), fixed.size());
        zip::Unpacker l(fixed.data(), fixed.size());
        l.skip(26);
        std::string header(fixed.begin(), fixed.end());
        header.resize(zip::kLocalSize + l.u16() + l.u16());
        in.read(&header[zip::kLocalSize], header.size() - zip::kLocalSize);
        zip::LocalHeader h;
        SetMark mark;
        if (!zip::ParseLocalHeader(header, 0, &h) || !FindSetMark(h.extra, &mark) || mark.setId != view.setId ||
            mark.index != i || h.name != known.rawName)
            Damaged(path, "bad local header: " + known.name);
        if (fromDirectory && (at.disk != known.disk || at.offset != known.offset || h.method != known.method))
            Damaged(path, "local and central headers disagree: " + known.name);
        RequireExtractable(h.flags, h.method, known.name);
        if (!(h.flags & zip::kFlagDescriptor)) Damaged(path, "entry without a data descriptor: " + known.name);

        // The data and its descriptor, checked against each other and against the directory.
        auto decode = [&](const DataSink& sink) {
            in.expect(SetReader::Next::Data);
            // Deflate input the stream never ends is bounded: stored blocks add 5 bytes in 64 KiB.
            const uint64_t maxPacked = fromDirectory ? known.packed : known.size + known.size / 8 + 1024;
            uint64_t produced = 0;
            const uint64_t packed =
                DecodeEntryData(in, h.method, known.size, maxPacked, sink, &produced, path, known.name);
            in.expect(SetReader::Next::Descriptor);
            const bool wide = zip::HasZip64Extra(h.extra);
            uint8_t b[24];
            in.read(b, wide ? 24 : 16);
            const DataDescriptor d = ParseDataDescriptor(b, wide ? 24 : 16, wide);
            if (!d.hasSignature || d.packed != packed || d.size != produced || produced != known.size ||
                (fromDirectory && packed != known.packed))
                Damaged(path, "entry's sizes do not match: " + known.name);
            if (fromDirectory && d.crc != known.crc)
                throw CrushError(CRUSH_E_CRC, path + ": CRC-32 does not match: " + known.name);
            return d.crc;
        };
        // Entries passed over, and those the user keeps, are read and checked all the same; their
        // reading raises events through the reader's tick.
        if (queued[i] < 0) {
            restore.checkHere(decode, known.name);
            continue;
        }
        restore.begin(job, job.extracts[size_t(queued[i])], &known, at.disk);
        if (restore.writes()) restore.readHere(decode);
        else restore.checkHere(decode, known.name);
    }
}

}  // namespace crush
