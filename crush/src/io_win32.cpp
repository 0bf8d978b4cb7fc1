// The Windows platform. The core's UTF-8 paths become UTF-16 for the W calls; the interface's
// ANSI strings (CP_ACP) are converted here and nowhere else.
#include "io.h"

#include <windows.h>

namespace crush {
namespace {

std::wstring Widen(const std::string& s, UINT codePage) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w, UINT codePage) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(codePage, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring W(const std::string& utf8) { return Widen(utf8, CP_UTF8); }

IoStatus FromLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return IoStatus::NotFound;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return IoStatus::Exists;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return IoStatus::DiskFull;
    default: return IoStatus::Failed;
    }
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
    IoStatus truncate(uint64_t size) override {
        if (seek(size) != IoStatus::Ok) return FromLastError();
        return SetEndOfFile(h_) ? IoStatus::Ok : FromLastError();
    }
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

class Win32Io : public Io {
public:
    std::unique_ptr<File> openRead(const std::string& path, IoStatus* status) override {
        HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
        FILETIME local;
        WORD date = 0x21, time = 0;  // 1980-01-01 when the time cannot be converted
        if (FileTimeToLocalFileTime(&a.ftLastWriteTime, &local)) FileTimeToDosDateTime(&local, &date, &time);
        info->dosDateTime = (uint32_t(date) << 16) | time;
        return IoStatus::Ok;
    }
    IoStatus rename(const std::string& from, const std::string& to) override {
        return MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? IoStatus::Ok : FromLastError();
    }
    IoStatus remove(const std::string& path) override {
        return DeleteFileW(W(path).c_str()) ? IoStatus::Ok : FromLastError();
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
        return GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE ? DriveType::Removable : DriveType::Fixed;
    }
};

Win32Io g_platformIo;
Io* g_io = &g_platformIo;

}  // namespace

Io& CurrentIo() { return *g_io; }
void SetIoForTesting(Io* io) { g_io = io ? io : &g_platformIo; }

std::string AnsiToUtf8(const std::string& ansi) { return Narrow(Widen(ansi, CP_ACP), CP_UTF8); }
std::string Utf8ToAnsi(const std::string& utf8) { return Narrow(Widen(utf8, CP_UTF8), CP_ACP); }

}  // namespace crush
