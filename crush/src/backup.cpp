// A backup run: every queued file, read in 64 KiB chunks, deflated (or stored when deflate does
// not pay) into one archive that takes its real name only when complete.
#include "archive_writer.h"
#include "codec.h"
#include "entry_names.h"
#include "error.h"
#include "job.h"
#include "volume_sink.h"
#include "zip_format.h"

namespace crush {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Reads until `buf` is full or the file ends.
size_t ReadChunk(File& f, std::vector<uint8_t>& buf, const std::string& path) {
    size_t have = 0;
    while (have < buf.size()) {
        size_t got = 0;
        if (f.read(buf.data() + have, buf.size() - have, &got) != IoStatus::Ok)
            throw CrushError(CRUSH_E_IO, "cannot read " + path);
        if (got == 0) break;
        have += got;
    }
    return have;
}

// Whether deflate pays for a file whose first chunk deflated to `packed` bytes: it must save at
// least 1/64 of a chunk that is not the whole file, or anything at all for a file that is.
bool DeflatePays(size_t plain, size_t packed, bool wholeFile) {
    return wholeFile ? packed < plain : packed + plain / 64 < plain;
}

}  // namespace

void RunBackup(const Job& job, Reporter& reporter) {
    Io& io = CurrentIo();
    SingleVolumeSink sink(io, job.archive);
    ArchiveWriter writer(sink);
    Deflater deflater, trial;
    std::vector<uint8_t> chunk(kChunk), packed, trialOut;

    for (const std::string& path : job.files) {
        reporter.idle();
        IoStatus status;
        std::unique_ptr<File> file = io.openRead(path, &status);
        FileInfo info;
        if (!file || io.stat(path, &info) != IoStatus::Ok) throw CrushError(CRUSH_E_OPEN, "cannot open " + path);
        reporter.startItem(path, info.size);

        size_t got = ReadChunk(*file, chunk, path);
        bool last = got < chunk.size();
        bool precomputed = false;
        deflater.reset();
        uint16_t method;
        if (last) {
            // The whole file is in hand: its deflated form is final, and the choice exact.
            deflater.compress(chunk.data(), got, true, packed);
            precomputed = true;
            method = DeflatePays(got, packed.size(), true) ? zip::kMethodDeflate : zip::kMethodStored;
        } else {
            trial.reset();
            trial.compress(chunk.data(), got, true, trialOut);
            method = DeflatePays(got, trialOut.size(), false) ? zip::kMethodDeflate : zip::kMethodStored;
        }
        const int32_t code = method == zip::kMethodDeflate ? CRUSH_EV_DEFLATE_PROGRESS : CRUSH_EV_STORE_PROGRESS;
        writer.beginEntry(FileNameOfPath(path), info.dosDateTime, method, info.size);
        reporter.progress(code, 0);

        uint32_t crc = 0;
        uint64_t done = 0;
        for (;;) {
            crc = Crc32(crc, chunk.data(), got);
            done += got;
            if (method == zip::kMethodDeflate) {
                if (!precomputed) deflater.compress(chunk.data(), got, last, packed);
                precomputed = false;
                writer.data(packed.data(), packed.size());
            } else {
                writer.data(chunk.data(), got);
            }
            reporter.progress(code, done);
            if (last) break;
            got = ReadChunk(*file, chunk, path);
            last = got < chunk.size();
            if (got == 0 && method == zip::kMethodDeflate) {
                deflater.compress(chunk.data(), 0, true, packed);
                writer.data(packed.data(), packed.size());
                break;
            }
            if (got == 0) break;
        }
        writer.endEntry(crc, done);
        file.reset();
        reporter.finished(CRUSH_EV_FILE_COMPRESSED, done);
    }
    reporter.idle();
    writer.finish([&] { reporter.idle(); });
    sink.commit();
}

}  // namespace crush
