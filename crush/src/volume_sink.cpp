#include "volume_sink.h"

#include "entry_names.h"

#include <cstring>

namespace crush {
namespace {
constexpr size_t kBufferSize = 256 * 1024;
}

SingleVolumeSink::SingleVolumeSink(Io& io, const std::string& archivePath)
    : archivePath_(archivePath), file_(io, FolderOfPath(archivePath)) {
    buffer_.reserve(kBufferSize);
}

void SingleVolumeSink::writeRecord(const std::string& bytes) {
    writeData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void SingleVolumeSink::writeData(const uint8_t* data, size_t n) {
    offset_ += n;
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

void SingleVolumeSink::commit() {
    flush();
    file_.commitAs(archivePath_, archivePath_);
}

}  // namespace crush
