// An in-memory filesystem behind the library's I/O interface, for tests and the fuzzer: a
// capacity to run out of, files that fail to read, generated files larger than memory, and
// counters of the bytes that pass.
#ifndef CRUSH_TESTS_MEM_IO_H
#define CRUSH_TESTS_MEM_IO_H

#include "io.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MemIo : public crush::Io {
public:
    struct Node {
        bool folder = false;
        std::string data;
        uint64_t size = 0;        // can exceed data.size() for generated or unkept content
        uint32_t crc = 0;         // of everything written, kept or not
        uint32_t dosDateTime = (41u << 25) | (6u << 21) | (15u << 16) | (12u << 11);  // 2021-06-15 12:00
        bool generated = false;   // reads give `size` zero bytes without storing them
        uint64_t failReadAt = UINT64_MAX;  // a read at or past this offset fails
        bool keep = true;         // written bytes are stored (else only size and crc)
    };

    MemIo();  // with the folder "/"
    void addFolder(const std::string& path);
    void put(const std::string& path, const std::string& data);
    void putGenerated(const std::string& path, uint64_t size);
    bool exists(const std::string& path) const { return nodes.count(path) != 0; }
    const std::string& get(const std::string& path) const;
    // The paths of the files (not folders), sorted.
    std::vector<std::string> files() const;
    uint64_t used() const { return used_; }

    std::map<std::string, Node> nodes;
    uint64_t capacity = UINT64_MAX;  // bytes all files together may hold
    std::string discardFolder;       // files written in it keep only size and crc
    uint64_t bytesRead = 0, bytesWritten = 0;
    crush::DriveType drive = crush::DriveType::Fixed;

    std::unique_ptr<crush::File> openRead(const std::string& path, crush::IoStatus* status) override;
    std::unique_ptr<crush::File> createNew(const std::string& path, crush::IoStatus* status) override;
    crush::IoStatus stat(const std::string& path, crush::FileInfo* info) override;
    crush::IoStatus rename(const std::string& from, const std::string& to) override;
    crush::IoStatus remove(const std::string& path) override;
    crush::IoStatus freeSpace(const std::string& folder, uint64_t* bytes) override;
    crush::DriveType driveType(const std::string&) override { return drive; }

private:
    friend class MemFileAccess;
    uint64_t used_ = 0;  // bytes of the stored and written files, generated ones not counted
};

// Puts a MemIo behind the library for the life of the scope.
class ScopedIo {
public:
    explicit ScopedIo(crush::Io& io) { crush::SetIoForTesting(&io); }
    ~ScopedIo() { crush::SetIoForTesting(nullptr); }
};

#endif
