// The library's only door to the platform: files, renames, free space, drive type and the
// ANSI code page. The core speaks UTF-8 paths; io_posix.cpp and io_win32.cpp translate.
#ifndef CRUSH_IO_H
#define CRUSH_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crush {

enum class IoStatus { Ok, NotFound, Exists, DiskFull, InUse, Failed };

// Removable: a drive whose disk can be changed (a floppy, a stick); Optical: a CD or DVD drive.
// Only a fixed disk seeks cheaply.
enum class DriveType { Fixed, Removable, Optical };

struct FileInfo {
    uint64_t size = 0;
    uint32_t dosDateTime = 0;  // modification time, local, MS-DOS date in the high word
    // The same time to the platform's full precision (Windows: 100 ns since 1601; POSIX: ns since
    // 1970): two of a file compare equal only when nothing wrote to it in between.
    uint64_t writeTime = 0;
    bool isDirectory = false;
};

// An open file. Reads and writes are sequential from the current position.
class File {
public:
    virtual ~File() = default;
    // Reads up to n bytes; *got is 0 only at the end of the file.
    virtual IoStatus read(void* buf, size_t n, size_t* got) = 0;
    // Writes all n bytes or fails (DiskFull when the medium has no room left).
    virtual IoStatus write(const void* buf, size_t n) = 0;
    virtual IoStatus seek(uint64_t offset) = 0;
    virtual IoStatus size(uint64_t* size) = 0;
    // The size and modification time of the file this handle has open, whatever its name now.
    virtual IoStatus stat(FileInfo* info) = 0;
    // Cuts a file open for writing to `size` bytes and goes on writing there: what a write that
    // failed half-way on a full disk left beyond a sound point is taken back.
    virtual IoStatus truncate(uint64_t size) = 0;
    // Commits what was written to the medium; the file stays open.
    virtual IoStatus flush() = 0;
    // Closes; with `flush`, first commits written data to the medium, and a file that fails here
    // is not complete. Without it (a file about to be removed) nothing waits for the medium.
    virtual IoStatus close(bool flush = true) = 0;
};

class Io {
public:
    virtual ~Io() = default;
    // Opens a file for reading, sharing it with every other program: they may go on reading and
    // writing it, and rename or remove it, while this handle reads the bytes it opened.
    virtual std::unique_ptr<File> openRead(const std::string& path, IoStatus* status) = 0;
    // Creates a file that must not exist yet (exclusive), for writing. The file is held while it
    // is open, as removeUnheld sees it.
    virtual std::unique_ptr<File> createNew(const std::string& path, IoStatus* status) = 0;
    virtual IoStatus stat(const std::string& path, FileInfo* info) = 0;
    // Renames, replacing an existing file at `to`; a read-only file there may be refused (Windows
    // refuses it, POSIX does not). InUse when another program holds either file open so that
    // the rename is refused (Windows refuses it whatever they share; POSIX never does).
    virtual IoStatus rename(const std::string& from, const std::string& to) = 0;
    // The same, replacing a read-only file at `to` too: for a file the user agreed to replace.
    // When the rename fails, the file at `to` stays as it was, read-only. The renamed file keeps
    // its own attributes, so a file createNew made stays writable.
    virtual IoStatus renameOverReadOnly(const std::string& from, const std::string& to) = 0;
    virtual IoStatus remove(const std::string& path) = 0;
    // Commits to the medium what was written to these files, which are closed. Natively (Linux)
    // one call commits the file system of each folder they are in: one commit for them all,
    // where a commit each would wait for the disk as many times.
    virtual IoStatus flushFiles(const std::vector<std::string>& paths) = 0;
    // The same for a file that may be read-only (Windows refuses to remove one; POSIX does not):
    // the old copy of a file the user agreed to replace.
    virtual IoStatus removeEvenReadOnly(const std::string& path) = 0;
    virtual IoStatus freeSpace(const std::string& folder, uint64_t* bytes) = 0;
    // Removable for a drive whose disk can be changed (a floppy): an archive there spans disks.
    // Anything but Fixed is read by one reader at a time, in order: there a seek is slow.
    virtual DriveType driveType(const std::string& path) = 0;
    // Opens a file that was written and closed for reading from the medium itself, past the
    // system's cache, so that what is read is what the disk holds.
    virtual std::unique_ptr<File> openReadFromMedium(const std::string& path, IoStatus* status) = 0;
    // The names (not paths) of the files directly in `folder`.
    virtual IoStatus listFolder(const std::string& folder, std::vector<std::string>* names) = 0;
    // Removes a temporary file of the library unless a running job (of this process or another)
    // still holds it: Ok when it is gone, InUse when it is held and stays.
    virtual IoStatus removeUnheld(const std::string& path) = 0;
    // Whether another program holds the file open, so that a rename over it would fail: InUse when
    // it does, Ok when nothing holds it (or it is gone); another status when that cannot be told.
    // Nothing is changed. Windows refuses to replace a file anyone has open, whatever they share;
    // natively a file is held when it is locked (flock), as removeUnheld sees it.
    virtual IoStatus checkUnheld(const std::string& path) = 0;
};

// The platform's Io (io_posix.cpp, io_win32.cpp).
Io& PlatformIo();
// The Io every job uses: the platform's, unless a test put its own in place.
#ifdef CRUSH_TUNABLE
Io& CurrentIo();
// Puts `io` behind the library (nullptr restores the platform's). Only in the build for tests
// (tuning.h).
void SetIoForTesting(Io* io);
#else
inline Io& CurrentIo() { return PlatformIo(); }
#endif

// The ANSI code page of the interface, to and from UTF-8 (natively both are the identity).
// Utf8ToAnsi writes '?' for a character the code page does not hold (no look-alike), and sets
// `exact`, when given, to whether the result names the same text: false when a character was
// replaced so.
std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8, bool* exact = nullptr);

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kPathSeparator = '/';
inline bool IsPathSeparator(char c) { return c == '/'; }
#endif

}  // namespace crush

#endif
