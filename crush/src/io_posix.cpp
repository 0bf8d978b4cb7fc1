// The native platform: POSIX files. Paths and names are UTF-8 as they are.
#include "io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace crush {
namespace {

// Callers pass errno at once, before another call can overwrite it. InUse does not come from here:
// LockAlone makes it from a refused lock. An exceeded quota (EDQUOT) and the file size limit
// (EFBIG) count as DiskFull too.
IoStatus FromErrno(int err) {
    switch (err) {
    case ENOENT: case ENOTDIR: return IoStatus::NotFound;
    case EEXIST: return IoStatus::Exists;
    case ENOSPC: case EDQUOT: case EFBIG: return IoStatus::DiskFull;
    default: return IoStatus::Failed;
    }
}

// Packs local time into MS-DOS form, date in the high word. 2024-03-15 13:45:30 gives date 44<<9 |
// 3<<5 | 15 = 0x586F and time 13<<11 | 45<<5 | 15 = 0x6DAF, so 0x586F6DAF. Seconds are halved to
// fit five bits, so an odd second is rounded down.
uint32_t DosDateTime(time_t t) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
    // tm_year counts from 1900 and the year field has seven bits from 1980, so 2107 (207 - 80 =
    // 127) is the last year that fits. A larger one would overflow the word.
    if (tm.tm_year > 207) tm.tm_year = 207;
    return (uint32_t(tm.tm_year - 80) << 25) | (uint32_t(tm.tm_mon + 1) << 21) |
           (uint32_t(tm.tm_mday) << 16) | (uint32_t(tm.tm_hour) << 11) |
           (uint32_t(tm.tm_min) << 5) | uint32_t(tm.tm_sec / 2);
}

// Serves both the stat by handle and the stat by path, so the writeTime values of the two can be
// compared.
void FillInfo(const struct stat& st, FileInfo* info) {
    info->size = uint64_t(st.st_size);
    info->dosDateTime = DosDateTime(st.st_mtime);
    info->writeTime = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
    info->isDirectory = S_ISDIR(st.st_mode);
}

// Owns the descriptor, and with it any flock taken on it: closing the file ends the lock.
class PosixFile : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    // Neither commits the data nor reports an error: a writer that must know its file is complete
    // calls close() first.
    ~PosixFile() override { if (fd_ >= 0) ::close(fd_); }

    // One successful system call per read, so *got may be less than n before the end of the file.
    // Only a read interrupted by a signal is repeated.
    IoStatus read(void* buf, size_t n, size_t* got) override {
        for (;;) {
            ssize_t r = ::read(fd_, buf, n);
            if (r >= 0) { *got = size_t(r); return IoStatus::Ok; }
            if (errno != EINTR) { *got = 0; return FromErrno(errno); }
        }
    }
    IoStatus write(const void* buf, size_t n) override {
        auto p = static_cast<const char*>(buf);
        // The system may take part of the data: of 100 bytes it takes 60, and the next round
        // offers the other 40. If that round fails, the 60 stay in the file.
        while (n > 0) {
            ssize_t r = ::write(fd_, p, n);
            if (r < 0) {
                if (errno == EINTR) continue;
                return FromErrno(errno);
            }
            p += r;
            n -= size_t(r);
        }
        return IoStatus::Ok;
    }
    IoStatus seek(uint64_t offset) override {
        return ::lseek(fd_, off_t(offset), SEEK_SET) < 0 ? FromErrno(errno) : IoStatus::Ok;
    }
    IoStatus size(uint64_t* size) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return FromErrno(errno);
        *size = uint64_t(st.st_size);
        return IoStatus::Ok;
    }
    IoStatus stat(FileInfo* info) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return FromErrno(errno);
        FillInfo(st, info);
        return IoStatus::Ok;
    }
    IoStatus truncate(uint64_t size) override {
        if (::ftruncate(fd_, off_t(size)) != 0) return FromErrno(errno);
        // ftruncate leaves the position where it was. Cut from 100 bytes to 60 without this seek,
        // the next write would land at 100 and leave 40 zero bytes before it.
        return ::lseek(fd_, off_t(size), SEEK_SET) < 0 ? FromErrno(errno) : IoStatus::Ok;
    }
    IoStatus flush() override {
        // EINVAL means the descriptor is of a kind that cannot be synced, which is not taken as a
        // failed write.
        return ::fsync(fd_) != 0 && errno != EINVAL ? FromErrno(errno) : IoStatus::Ok;
    }
    IoStatus close(bool flush = true) override {
        IoStatus s = IoStatus::Ok;
        if (fd_ >= 0) {
            // The first error is the one reported, but the descriptor is closed whatever fsync
            // said.
            if (flush && ::fsync(fd_) != 0 && errno != EINVAL) s = FromErrno(errno);
            if (::close(fd_) != 0 && s == IoStatus::Ok) s = FromErrno(errno);
            // Cleared even when close failed, so that neither a second close() nor the destructor
            // closes a number the system may have given to another file.
            fd_ = -1;
        }
        return s;
    }

private:
    int fd_;
};

// Opens the file (into *fd, which the caller closes) and takes its lock alone: InUse when a job,
// of this process or another, holds it.
IoStatus LockAlone(const std::string& path, int* fd) {
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // On failure *fd is negative, which is how callers know there is nothing to close. O_NONBLOCK
    // keeps the open from waiting on a pipe, and O_NOFOLLOW refuses a symbolic link.
    if (*fd < 0) return FromErrno(errno);
    // flock belongs to the open file, not the process, so a handle of this same process conflicts
    // too, with a shared lock as well as an exclusive one. *fd stays open on this path.
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? IoStatus::InUse : FromErrno(errno);
    return IoStatus::Ok;
}

// Keeps no state of its own. "Held" is a convention of locks: openRead and createNew take them,
// removeUnheld and checkUnheld test them through LockAlone.
class PosixIo : public Io {
public:
    std::unique_ptr<File> openRead(const std::string& path, IoStatus* status) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) { *status = FromErrno(errno); return nullptr; }
        struct stat st;
        // Opening a folder for reading succeeds on POSIX, so anything but a regular file is turned
        // away here.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            *status = IoStatus::Failed;
            return nullptr;
        }
        // A shared lock: a temporary file that a job reads back is held as one it writes.
        ::flock(fd, LOCK_SH | LOCK_NB);
        *status = IoStatus::Ok;
        return std::make_unique<PosixFile>(fd);
    }
    std::unique_ptr<File> createNew(const std::string& path, IoStatus* status) override {
        // O_EXCL makes the test for an existing file and the creation one step. O_CLOEXEC keeps a
        // program started meanwhile from inheriting the descriptor, and the lock with it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) { *status = FromErrno(errno); return nullptr; }
        // POSIX lets anyone remove a file that is open, so a file in use is one that is locked:
        // the lock lasts as long as the file is open, and ends with the process that holds it.
        ::flock(fd, LOCK_EX | LOCK_NB);
        *status = IoStatus::Ok;
        return std::make_unique<PosixFile>(fd);
    }
    std::unique_ptr<File> openReadFromMedium(const std::string& path, IoStatus* status) override {
        std::unique_ptr<File> f = openRead(path, status);
        if (!f) return f;
        // The file was flushed when it was closed: its pages can be dropped from the cache, and
        // what is read then comes from the device.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The cache belongs to the file, not to a descriptor, so advice given through this second
        // one also serves the reads of `f`. It is only advice: a failure here is ignored and the
        // file is still returned.
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        return f;
    }
    IoStatus listFolder(const std::string& folder, std::vector<std::string>* names) override {
        DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
        if (!d) return FromErrno(errno);
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
            // lstat does not follow links, so a symbolic link is left out even when it leads to a
            // file. An entry that vanished since readdir is skipped.
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names->push_back(name);
        }
        ::closedir(d);
        return IoStatus::Ok;
    }
    IoStatus removeUnheld(const std::string& path) override {
        int fd = -1;
        IoStatus s = LockAlone(path, &fd);
        // The lock is held until after the unlink, and closing the descriptor then releases it.
        if (s == IoStatus::Ok && ::unlink(path.c_str()) != 0) s = FromErrno(errno);
        if (fd >= 0) ::close(fd);
        return s;
    }
    IoStatus checkUnheld(const std::string& path) override {
        int fd = -1;
        const IoStatus s = LockAlone(path, &fd);
        if (fd >= 0) ::close(fd);
        // A missing file cannot block a rename. The answer holds only for the moment, since the
        // close above gave the lock back.
        return s == IoStatus::NotFound ? IoStatus::Ok : s;
    }
    IoStatus stat(const std::string& path, FileInfo* info) override {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return FromErrno(errno);
        FillInfo(st, info);
        return IoStatus::Ok;
    }
    IoStatus rename(const std::string& from, const std::string& to) override {
        // Across file systems rename fails (EXDEV), which comes back as Failed; nothing is copied
        // instead.
        return ::rename(from.c_str(), to.c_str()) == 0 ? IoStatus::Ok : FromErrno(errno);
    }
    // A file's own mode does not guard its name: the folder's does. The new file keeps the
    // mode createNew gave it (0644 less the umask), writable by its owner.
    IoStatus renameOverReadOnly(const std::string& from, const std::string& to) override { return rename(from, to); }
    IoStatus remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? IoStatus::Ok : FromErrno(errno);
    }
    IoStatus removeEvenReadOnly(const std::string& path) override { return remove(path); }
    IoStatus flushFiles(const std::vector<std::string>& paths) override {
        std::set<std::string> folders;
        // Keeps the trailing slash: "a/b" gives "a/". Without a slash npos + 1 wraps to 0 and the
        // folder is empty, opened below as ".". The set leaves one sync per folder.
        for (const std::string& p : paths) folders.insert(p.substr(0, p.find_last_of('/') + 1));
        bool synced = true;
#ifdef __linux__
        for (const std::string& folder : folders) {
            int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // After one failure no further syncfs is made, and all the files go through the loop
            // of single commits below.
            synced = synced && fd >= 0 && ::syncfs(fd) == 0;
            if (fd >= 0) ::close(fd);
        }
#else
        synced = false;
#endif
        if (synced) return IoStatus::Ok;
        for (const std::string& p : paths) {
            // fsync commits the file's data whichever descriptor wrote it, so a fresh one will do.
            int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return FromErrno(errno);
            const IoStatus s = ::fsync(fd) != 0 && errno != EINVAL ? FromErrno(errno) : IoStatus::Ok;
            ::close(fd);
            if (s != IoStatus::Ok) return s;
        }
        return IoStatus::Ok;
    }
    IoStatus freeSpace(const std::string& folder, uint64_t* bytes) override {
        struct statvfs vfs;
        if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return FromErrno(errno);
        *bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
        return IoStatus::Ok;
    }
    // Callers here never see a removable or optical drive, whatever the path.
    DriveType driveType(const std::string&) override { return DriveType::Fixed; }
};

PosixIo g_platformIo;

}  // namespace

Io& PlatformIo() { return g_platformIo; }

std::string AnsiToUtf8(const std::string& ansi) { return ansi; }
// The text passes unchanged, so the result is exact by definition.
std::string Utf8ToAnsi(const std::string& utf8, bool* exact) {
    if (exact) *exact = true;
    return utf8;
}

}  // namespace crush
