// The Windows platform. The core's UTF-8 paths become UTF-16 for the W calls; the interface's
// ANSI strings (CP_ACP) are converted here and nowhere else.
#include "io.h"

#include <windows.h>

#include <cstring>

namespace crush {
namespace {

std::wstring Widen(const std::string& s, UINT codePage) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// To UTF-8 every character converts. To the ANSI code page a character without an equivalent
// there becomes the default character '?', never a look-alike ("A" for U+0100): a name shown is
// never another file's name. `exact`, when given, tells whether every character converted as it
// is and converts back to the same text.
std::string Narrow(const std::wstring& w, UINT codePage, bool* exact = nullptr) {
    if (exact) *exact = true;
    if (w.empty()) return std::string();
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* defaultFlag = utf8 ? nullptr : &usedDefault;   // CP_UTF8 takes no such flag
    int n = WideCharToMultiByte(codePage, flags, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(codePage, flags, w.data(), int(w.size()), &s[0], n, nullptr, defaultFlag);
    if (exact && !utf8) *exact = n > 0 && !usedDefault && Widen(s, codePage) == w;
    return s;
}

std::wstring W(const std::string& utf8) { return Widen(utf8, CP_UTF8); }

IoStatus FromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return IoStatus::NotFound;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return IoStatus::Exists;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return IoStatus::DiskFull;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return IoStatus::InUse;
    default: return IoStatus::Failed;
    }
}

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

uint32_t DosDateTime(const FILETIME& t) {
    FILETIME local;
    WORD date = 0x21, time = 0;  // 1980-01-01 when the time cannot be converted
    if (FileTimeToLocalFileTime(&t, &local)) FileTimeToDosDateTime(&local, &date, &time);
    return (uint32_t(date) << 16) | time;
}

IoStatus StatHandle(HANDLE h, FileInfo* info) {
    BY_HANDLE_FILE_INFORMATION a;
    if (!GetFileInformationByHandle(h, &a)) return FromLastError();
    info->size = (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    info->isDirectory = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->dosDateTime = DosDateTime(a.ftLastWriteTime);
    info->writeTime = Ticks(a.ftLastWriteTime);
    return IoStatus::Ok;
}

class Win32File : public File {
public:
    explicit Win32File(HANDLE h) : h_(h) {}
    ~Win32File() override { if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_); }

    IoStatus read(void* buf, size_t n, size_t* got) override {
        DWORD r = 0;
        if (!ReadFile(h_, buf, DWORD(n), &r, nullptr)) { *got = 0; return FromLastError(); }
        *got = r;
        return IoStatus::Ok;
    }
    IoStatus write(const void* buf, size_t n) override {
        auto p = static_cast<const char*>(buf);
        while (n > 0) {
            DWORD w = 0;
            if (!WriteFile(h_, p, DWORD(n), &w, nullptr)) return FromLastError();
            if (w == 0) return IoStatus::DiskFull;
            p += w;
            n -= w;
        }
        return IoStatus::Ok;
    }
    IoStatus seek(uint64_t offset) override {
        LARGE_INTEGER li;
        li.QuadPart = LONGLONG(offset);
        return SetFilePointerEx(h_, li, nullptr, FILE_BEGIN) ? IoStatus::Ok : FromLastError();
    }
    IoStatus size(uint64_t* size) override {
        LARGE_INTEGER li;
        if (!GetFileSizeEx(h_, &li)) return FromLastError();
        *size = uint64_t(li.QuadPart);
        return IoStatus::Ok;
    }
    IoStatus stat(FileInfo* info) override { return StatHandle(h_, info); }
    IoStatus truncate(uint64_t size) override {
        if (seek(size) != IoStatus::Ok) return FromLastError();
        return SetEndOfFile(h_) ? IoStatus::Ok : FromLastError();
    }
    IoStatus flush() override { return FlushFileBuffers(h_) ? IoStatus::Ok : FromLastError(); }
    IoStatus close(bool flush = true) override {
        IoStatus s = IoStatus::Ok;
        if (h_ != INVALID_HANDLE_VALUE) {
            // FlushFileBuffers fails on read-only handles; only a written file must commit.
            if (flush && writable_ && !FlushFileBuffers(h_)) s = FromLastError();
            if (!CloseHandle(h_) && s == IoStatus::Ok) s = FromLastError();
            h_ = INVALID_HANDLE_VALUE;
        }
        return s;
    }
    bool writable_ = false;

private:
    HANDLE h_;
};

// Reads a file opened with FILE_FLAG_NO_BUFFERING: every read goes to the device at a sector
// aligned offset into a sector aligned buffer, so reads pass through a page-aligned block.
class UnbufferedFile : public File {
public:
    explicit UnbufferedFile(HANDLE h) : h_(h) {
        block_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, kBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~UnbufferedFile() override {
        if (block_) VirtualFree(block_, 0, MEM_RELEASE);
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    IoStatus read(void* buf, size_t n, size_t* got) override {
        *got = 0;
        if (!block_) return IoStatus::Failed;
        if (at_ == have_) {
            DWORD r = 0;
            if (!ReadFile(h_, block_, kBlock, &r, nullptr)) return FromLastError();
            at_ = 0;
            have_ = r;
        }
        const size_t k = n < have_ - at_ ? n : have_ - at_;
        memcpy(buf, block_ + at_, k);
        at_ += k;
        *got = k;
        return IoStatus::Ok;
    }
    IoStatus write(const void*, size_t) override { return IoStatus::Failed; }
    IoStatus seek(uint64_t) override { return IoStatus::Failed; }
    IoStatus size(uint64_t* size) override {
        LARGE_INTEGER li;
        if (!GetFileSizeEx(h_, &li)) return FromLastError();
        *size = uint64_t(li.QuadPart);
        return IoStatus::Ok;
    }
    IoStatus stat(FileInfo* info) override { return StatHandle(h_, info); }
    IoStatus truncate(uint64_t) override { return IoStatus::Failed; }
    IoStatus flush() override { return IoStatus::Failed; }
    IoStatus close(bool) override {
        IoStatus s = IoStatus::Ok;
        if (h_ != INVALID_HANDLE_VALUE && !CloseHandle(h_)) s = FromLastError();
        h_ = INVALID_HANDLE_VALUE;
        return s;
    }

private:
    static constexpr DWORD kBlock = 64 * 1024;  // a multiple of every sector size
    HANDLE h_;
    uint8_t* block_ = nullptr;
    size_t at_ = 0, have_ = 0;
};

class Win32Io : public Io {
public:
    std::unique_ptr<File> openRead(const std::string& path, IoStatus* status) override {
        HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) { *status = FromLastError(); return nullptr; }
        *status = IoStatus::Ok;
        return std::make_unique<Win32File>(h);
    }
    std::unique_ptr<File> createNew(const std::string& path, IoStatus* status) override {
        HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) { *status = FromLastError(); return nullptr; }
        *status = IoStatus::Ok;
        auto f = std::make_unique<Win32File>(h);
        f->writable_ = true;
        return f;
    }
    IoStatus stat(const std::string& path, FileInfo* info) override {
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &a)) return FromLastError();
        info->size = (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
        info->isDirectory = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        info->dosDateTime = DosDateTime(a.ftLastWriteTime);
        info->writeTime = Ticks(a.ftLastWriteTime);
        return IoStatus::Ok;
    }
    IoStatus rename(const std::string& from, const std::string& to) override {
        return MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? IoStatus::Ok : FromLastError();
    }
    // MoveFileEx refuses to replace a read-only file: its attribute is cleared first, and set
    // again when the rename fails after all. The file moved in keeps its own attributes (createNew
    // makes it FILE_ATTRIBUTE_NORMAL), so the result is writable.
    IoStatus renameOverReadOnly(const std::string& from, const std::string& to) override {
        const std::wstring target = W(to);
        const DWORD attrs = GetFileAttributesW(target.c_str());
        const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
                              !(attrs & FILE_ATTRIBUTE_DIRECTORY);
        // Only these can be set again; the others (compressed, encrypted...) are the system's.
        const DWORD settable = attrs & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                        FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                                        FILE_ATTRIBUTE_TEMPORARY);
        const DWORD writable = settable & ~FILE_ATTRIBUTE_READONLY;
        if (readOnly && !SetFileAttributesW(target.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL))
            return FromLastError();
        if (MoveFileExW(W(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return IoStatus::Ok;
        const IoStatus s = FromLastError();
        if (readOnly) SetFileAttributesW(target.c_str(), settable);
        return s;
    }
    IoStatus remove(const std::string& path) override {
        return DeleteFileW(W(path).c_str()) ? IoStatus::Ok : FromLastError();
    }
    IoStatus flushFiles(const std::vector<std::string>& paths) override {
        for (const std::string& p : paths) {
            HANDLE h = CreateFileW(W(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) return FromLastError();
            const IoStatus s = FlushFileBuffers(h) ? IoStatus::Ok : FromLastError();
            CloseHandle(h);
            if (s != IoStatus::Ok) return s;
        }
        return IoStatus::Ok;
    }
    // DeleteFile refuses a read-only file: its attribute is cleared first, and set again when the
    // removal fails after all.
    IoStatus removeEvenReadOnly(const std::string& path) override {
        const std::wstring w = W(path);
        const DWORD attrs = GetFileAttributesW(w.c_str());
        const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
        if (readOnly && !SetFileAttributesW(w.c_str(), (attrs & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL))
            return FromLastError();
        if (DeleteFileW(w.c_str())) return IoStatus::Ok;
        const IoStatus s = FromLastError();
        if (readOnly) SetFileAttributesW(w.c_str(), attrs);
        return s;
    }
    IoStatus freeSpace(const std::string& folder, uint64_t* bytes) override {
        ULARGE_INTEGER avail;
        if (!GetDiskFreeSpaceExW(W(folder).c_str(), &avail, nullptr, nullptr)) return FromLastError();
        *bytes = avail.QuadPart;
        return IoStatus::Ok;
    }
    DriveType driveType(const std::string& path) override {
        // The drive's root: "X:\" for a drive letter; UNC and relative paths count as fixed.
        if (path.size() < 2 || path[1] != ':') return DriveType::Fixed;
        std::wstring root = W(path.substr(0, 2)) + L"\\";
        switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOVABLE: return DriveType::Removable;
        case DRIVE_CDROM: return DriveType::Optical;
        default: return DriveType::Fixed;
        }
    }
    std::unique_ptr<File> openReadFromMedium(const std::string& path, IoStatus* status) override {
        HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        // Some file systems cannot bypass their cache: those are read the ordinary way.
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) return openRead(path, status);
        if (h == INVALID_HANDLE_VALUE) { *status = FromLastError(); return nullptr; }
        *status = IoStatus::Ok;
        return std::make_unique<UnbufferedFile>(h);
    }
    IoStatus listFolder(const std::string& folder, std::vector<std::string>* names) override {
        std::wstring pattern = W(folder.empty() ? std::string(".") : folder);
        if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern += L'\\';
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((pattern + L"*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? IoStatus::Ok : FromLastError();
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names->push_back(Narrow(fd.cFileName, CP_UTF8));
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        return IoStatus::Ok;
    }
    IoStatus removeUnheld(const std::string& path) override {
        // Opened alone (share mode 0) it is held by nobody else; closing the handle removes it.
        HANDLE h = CreateFileW(W(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? IoStatus::InUse : FromLastError();
        return CloseHandle(h) ? IoStatus::Ok : FromLastError();
    }
    IoStatus checkUnheld(const std::string& path) override {
        // Alone (share mode 0) the open fails if any other handle reads, writes or deletes the
        // file. Delete access is what a rename over it needs; it leaves a read-only file openable.
        HANDLE h = CreateFileW(W(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const IoStatus s = GetLastError() == ERROR_SHARING_VIOLATION ? IoStatus::InUse : FromLastError();
            return s == IoStatus::NotFound ? IoStatus::Ok : s;
        }
        CloseHandle(h);
        return IoStatus::Ok;
    }
};

Win32Io g_platformIo;

}  // namespace

Io& PlatformIo() { return g_platformIo; }

std::string AnsiToUtf8(const std::string& ansi) { return Narrow(Widen(ansi, CP_ACP), CP_UTF8); }
std::string Utf8ToAnsi(const std::string& utf8, bool* exact) { return Narrow(Widen(utf8, CP_UTF8), CP_ACP, exact); }

}  // namespace crush
