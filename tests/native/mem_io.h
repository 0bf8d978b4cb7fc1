// An in-memory filesystem behind the library's I/O interface, for tests and the fuzzer: a
// capacity to run out of, files that fail to read, generated files larger than memory,
// counters of the bytes that pass, and a removable drive whose disks a test swaps.
#ifndef CRUSH_TESTS_MEM_IO_H
#define CRUSH_TESTS_MEM_IO_H

#include "io.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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
        uint64_t writeTime = 1;   // full precision; a test that writes to a file moves it on
        bool generated = false;   // reads give `size` zero bytes without storing them
        uint64_t failReadAt = UINT64_MAX;  // a read at or past this offset fails
        bool keep = true;         // written bytes are stored (else only size and crc)
        bool readOnly = false;    // rename refuses to replace it and remove to remove it, as Windows does
    };

    MemIo();  // with the folder "/"
    void addFolder(const std::string& path);
    void put(const std::string& path, const std::string& data);
    void putGenerated(const std::string& path, uint64_t size);
    bool exists(const std::string& path) const { return nodes.count(path) != 0; }
    const std::string& get(const std::string& path) const;
    // The paths of the files (not folders), sorted.
    std::vector<std::string> files() const;
    // The library's temporary files ("~crush*") left anywhere: in the file system and on every
    // disk, in the drive or not.
    std::vector<std::string> temporaryFiles() const;
    uint64_t used() const { return used_; }

    // Held by every call of the library's I/O: restore workers write temporary files while the
    // caller's thread reads and renames. A test that touches `nodes` while a run is under way
    // holds it too.
    mutable std::recursive_mutex mutex;
    std::map<std::string, Node> nodes;
    uint64_t capacity = UINT64_MAX;  // bytes all files together may hold
    std::string discardFolder;       // files written in it keep only size and crc
    // A fault between the writer and the medium, which the writer cannot see: every file written
    // in the folder `damageFolder` keeps the byte written at offset `damageAt` with one bit flipped.
    std::string damageFolder;
    uint64_t damageAt = UINT64_MAX;
    std::atomic<uint64_t> bytesRead{0}, bytesWritten{0};  // the check of a backup reads on several threads
    crush::DriveType drive = crush::DriveType::Fixed;

    // A removable drive: the files under the folder `drivePath` live on the disk in it. A write
    // there that does not fit writes what does, then fails with DiskFull (as WriteFile does on
    // a full floppy). `overReport` bytes more than the disk holds are reported free, as a file
    // system's own use of a disk can make the free space a promise it does not keep.
    // A disk whose `lieAt` is set gives, read from the medium (openReadFromMedium), the byte at
    // that offset of any of its files with one bit flipped: it does not hold what was written,
    // though the cache (openRead) still shows it.
    struct Disk {
        std::map<std::string, Node> files;  // while the disk is out of the drive
        uint64_t capacity = 0;
        uint64_t overReport = 0;
        uint64_t lieAt = UINT64_MAX;
    };
    std::string drivePath;
    std::vector<Disk> disks;
    int inserted = -1;  // the disk in the drive; -1: none
    int addDisk(uint64_t capacity);  // an empty disk, not inserted; returns its number
    void insert(int disk);           // takes out the disk in the drive, puts in `disk` (-1: none)
    bool onDrive(const std::string& path) const;  // the drive's folder or anything in it
    bool onDisk(const std::string& path) const;   // a file or folder on the disk in the drive
    uint64_t diskUsed() const;       // bytes of the files on the disk in the drive
    // The files of a disk (in the drive or not), by path.
    std::map<std::string, Node> diskFiles(int disk) const;

    // Files held open, by path, with the number of handles: those the library has open for
    // writing, and those a test holds as another process would. removeUnheld leaves them,
    // checkUnheld finds them, and a rename of one or over one fails (InUse), as on Windows.
    std::map<std::string, int> held;
    // Every handle open, for reading or writing, by path; and whether one is open on the drive.
    std::map<std::string, int> open;
    bool openOnDrive() const;
    // Whether removing a path fails, as for a file a scanner holds or one on a read-only medium.
    std::function<bool(const std::string&)> failRemove;
    // Bytes read from the medium.
    uint64_t mediumReads = 0;
    // Called on the reading thread before every read of a file (its path, the offset, the bytes
    // asked for), and before a file written is closed with its data committed to the medium (or
    // committed by flushFiles);
    // outside `mutex`, so either may block until the test lets it go on.
    std::function<void(const std::string& path, uint64_t offset, size_t n)> onRead;
    std::function<void(const std::string& path)> onFlush;
    // Called before every rename, outside `mutex`: a test changes the files at that moment.
    std::function<void(const std::string& from, const std::string& to)> onRename;
    // Called before every look at the file system that reads no file: a stat ("stat"), a free
    // space ("freeSpace") and a listing ("listFolder") of `path`; outside `mutex`, so that it may
    // block.
    std::function<void(const char* call, const std::string& path)> onLook;
    // Called before every creation of a file, outside `mutex`, so that it may block.
    std::function<void(const std::string& path)> onCreate;
    // Waits until no handle is open on `path`: a read the library left on a stop still runs.
    void waitUntilClosed(const std::string& path);

    std::unique_ptr<crush::File> openRead(const std::string& path, crush::IoStatus* status) override;
    std::unique_ptr<crush::File> createNew(const std::string& path, crush::IoStatus* status) override;
    crush::IoStatus stat(const std::string& path, crush::FileInfo* info) override;
    crush::IoStatus rename(const std::string& from, const std::string& to) override;
    crush::IoStatus renameOverReadOnly(const std::string& from, const std::string& to) override;
    crush::IoStatus remove(const std::string& path) override;
    crush::IoStatus removeEvenReadOnly(const std::string& path) override;
    crush::IoStatus flushFiles(const std::vector<std::string>& paths) override;
    crush::IoStatus freeSpace(const std::string& folder, uint64_t* bytes) override;
    crush::DriveType driveType(const std::string& path) override {
        return onDrive(path) ? crush::DriveType::Removable : drive;
    }
    std::unique_ptr<crush::File> openReadFromMedium(const std::string& path, crush::IoStatus* status) override;
    crush::IoStatus listFolder(const std::string& folder, std::vector<std::string>* names) override;
    crush::IoStatus removeUnheld(const std::string& path) override;
    crush::IoStatus checkUnheld(const std::string& path) override;

private:
    friend class MemFileAccess;
    void adjustUsed(const std::map<std::string, Node>& files, bool add);
    crush::IoStatus move(const std::string& from, const std::string& to, bool overReadOnly);
    crush::IoStatus erase(const std::string& path, bool evenReadOnly);
    uint64_t used_ = 0;  // bytes of the stored and written files, generated ones not counted
    std::condition_variable_any closed_;
};

// Puts a MemIo behind the library for the life of the scope.
class ScopedIo {
public:
    explicit ScopedIo(crush::Io& io) { crush::SetIoForTesting(&io); }
    ~ScopedIo() { crush::SetIoForTesting(nullptr); }
};

#endif
