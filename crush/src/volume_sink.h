// Where the archive writer's bytes go. A record (a header or a data descriptor) is written
// whole to one volume; entry data may be cut anywhere. The single-volume sink writes one
// temporary file beside the archive and gives it the archive's name when committed; a sink
// for removable disks can switch disks before a record that would not fit.
#ifndef CRUSH_VOLUME_SINK_H
#define CRUSH_VOLUME_SINK_H

#include "io.h"
#include "temp_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crush {

class VolumeSink {
public:
    virtual ~VolumeSink() = default;
    virtual void writeRecord(const std::string& bytes) = 0;
    virtual void writeData(const uint8_t* data, size_t n) = 0;
    // The disk (0 = first) and offset on it where the next byte goes.
    virtual uint32_t disk() const = 0;
    virtual uint64_t offset() const = 0;
    // The archive is complete: flush, close and give it its real name.
    virtual void commit() = 0;
};

// One file. Until commit() it lives under a temporary name in the archive's folder, and a
// sink destroyed before then removes it, leaving a previous archive untouched.
class SingleVolumeSink : public VolumeSink {
public:
    SingleVolumeSink(Io& io, const std::string& archivePath);
    void writeRecord(const std::string& bytes) override;
    void writeData(const uint8_t* data, size_t n) override;
    uint32_t disk() const override { return 0; }
    uint64_t offset() const override { return offset_; }
    void commit() override;

private:
    void flush();
    std::string archivePath_;
    TempFile file_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;
};

}  // namespace crush

#endif
