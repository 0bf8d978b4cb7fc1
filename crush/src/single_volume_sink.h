// The sink of a backup to one file.
#ifndef CRUSH_SINGLE_VOLUME_SINK_H
#define CRUSH_SINGLE_VOLUME_SINK_H

#include "caller_io.h"
#include "temp_file.h"
#include "volume_sink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crush {

class Reporter;

// One file. Until commit() it lives under a temporary name in the archive's folder, and a
// sink destroyed before then removes it, leaving a previous archive untouched. Its flush to the
// medium in commit() raises 50 before it and goes on raising it while the flush lasts (through
// the door).
class SingleVolumeSink : public VolumeSink {
public:
    SingleVolumeSink(CallerIo& door, const std::string& archivePath, Reporter& reporter);
    Position writeBlock(const std::function<std::string(Position)>& build) override;
    void writeData(const uint8_t* data, size_t n) override;
    uint32_t disk() const override { return 0; }
    uint64_t offset() const override { return offset_; }
    void commit(const std::function<void(const std::string& path)>& check,
                const std::function<void()>& beforeName) override;

private:
    void flush();
    CallerIo& door_;
    std::string archivePath_;
    Reporter& reporter_;
    TempFile file_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;
};

}  // namespace crush

#endif
