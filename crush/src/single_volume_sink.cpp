/*
 * Gathers small writes in memory and passes them on in order to a temporary file, while a running
 * offset gives each block its place in the archive. The commit empties the buffer, closes the
 * file, runs the callbacks and only then renames it to the archive's name.
 */
#include "single_volume_sink.h"

#include "entry_names.h"
#include "reporter.h"
#include "tuning.h"

namespace crush {
namespace {

constexpr size_t kBufferSize = 256 * 1024;

// The archive's folder, rid of what runs that never ended left there before the sink's file goes in.
std::string CleanedFolder(CallerIo& door, const std::string& archivePath) {
    const std::string folder = FolderOfPath(archivePath);
    door.run([&] { RemoveLeftoverTemporaries(door.plain(), folder); });
    return folder;
}

}  // namespace

SingleVolumeSink::SingleVolumeSink(CallerIo& door, const std::string& archivePath, Reporter& reporter)
    : door_(door), archivePath_(archivePath), reporter_(reporter), file_(door, CleanedFolder(door, archivePath)) {
    buffer_.reserve(kBufferSize);
}

Position SingleVolumeSink::writeBlock(const std::function<std::string(Position)>& build) {
    // Taken before writeData moves the offset, so `build` learns where its own bytes will start.
    Position at{0, offset_};
    std::string bytes = build(at);
    writeData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return at;
}

void SingleVolumeSink::writeData(const uint8_t* data, size_t n) {
    offset_ += n;
    // With 200 KiB held, 100 KiB more first writes out the 200; a block of 256 KiB or more then
    // skips the buffer without overtaking earlier bytes.
    if (buffer_.size() + n > kBufferSize) flush();
    if (n >= kBufferSize) {
        file_.write(data, n, archivePath_);
        return;
    }
    buffer_.insert(buffer_.end(), data, data + n);
}

void SingleVolumeSink::flush() {
    if (buffer_.empty()) return;
    file_.write(buffer_.data(), buffer_.size(), archivePath_);
    buffer_.clear();
}

void SingleVolumeSink::commit(const std::function<void(const std::string& path)>& check,
                              const std::function<void()>& beforeName) {
    reporter_.idle();
    door_.run([&] {
        flush();
        file_.close(archivePath_);
    });
    // A throw from here on skips the rename.
    if (check && ChecksWrittenArchive()) check(file_.path());
    if (beforeName) beforeName();
    door_.run([&] { file_.renameTo(archivePath_); });
}

}  // namespace crush
