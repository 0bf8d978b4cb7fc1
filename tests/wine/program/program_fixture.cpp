/*
 * Registers a one-time start-up with the test runner, then gives tests their surroundings: a
 * registry value, scratch folders, file contents and a running main dialog. The start-up creates
 * the parent folder that ScratchDir builds in, so scratch folders work only once it has run.
 * Folder names passed between these helpers carry their trailing backslash, and callers append
 * file names directly. Sample and random bytes depend on size and seed alone, so a test can
 * rebuild what it expects.
 */
#include "program_fixture.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/Settings.h"

namespace program {
namespace {
// The class layer's start-up for the test executable, once, before the first test.
struct ProgramStartup : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_TRUE(AfxWinInit(::GetModuleHandleA(nullptr)));
        ::CreateDirectoryA("C:\\cktests", nullptr);
    }
};
::testing::Environment* const startup = ::testing::AddGlobalTestEnvironment(new ProgramStartup);

// Empties the folder depth first, because RemoveDirectoryA refuses one that still has entries.
// Read-only attributes are cleared first, as they would block deletion. A missing folder fails the
// search and is left at that.
void RemoveTree(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = ::FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // In a do-while, continue still evaluates the condition, so the search moves on;
            // recursing into "." or ".." would leave this folder's own subtree.
            if (name == "." || name == "..") continue;
            std::string path = dir + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileA(path.c_str());
            }
        } while (::FindNextFileA(h, &fd));
        ::FindClose(h);
    }
    ::SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryA(dir.c_str());
}
}

void SetCompanionKey(const char* currentPath)
{
    HKEY key;
    ASSERT_EQ(::RegCreateKeyA(HKEY_CURRENT_USER, kCompanionKey, &key), ERROR_SUCCESS);
    if (currentPath)
        ::RegSetValueExA(key, "CurrentPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(currentPath),
                         (DWORD)strlen(currentPath) + 1);
    else
        ::RegDeleteValueA(key, "CurrentPath");
    ::RegCloseKey(key);
}

void DeleteCompanionKey()
{
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kCompanionKey);
}

std::string ScratchDir(const std::string& name)
{
    std::string dir = "C:\\cktests\\" + name;
    RemoveTree(dir);
    ::CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\";
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A missing or empty file inserts no characters, so both come back as "".
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    // The pattern is dir plus "*", so without the trailing backslash it would match siblings
    // sharing the prefix.
    HANDLE h = ::FindFirstFileA((dir + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = fd.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(h, &fd));
    ::FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

std::string SampleBytes(size_t size, unsigned seed)
{
    std::string out;
    out.reserve(size);
    unsigned x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        char record[64];
        // Each record is 44 characters (8 + 8 + 20 + 1 + 5 + 2), which fits the buffer.
        int n = snprintf(record, sizeof record, "%08u CLIENT %-20u %05u\r\n", x % 100000000u, (x >> 8) % 9973u, x % 65536u);
        out.append(record, (size_t)n);
    }
    // Cuts the last record short: size 100 takes three records, 132 bytes, trimmed to 100.
    out.resize(size);
    return out;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    // The + 1 starts seed 0 at 1; a zero state would stay zero through every shift and xor.
    unsigned long long x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = (char)(x >> 24);
    }
    return out;
}

std::string BinDir()
{
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string AppName()
{
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name = std::string(path).substr(BinDir().size());
    // Only the last dot counts: "a.b.exe" gives "a.b".
    return name.substr(0, name.rfind('.'));
}

INT_PTR RunMainDialog(const std::string& logPath, const std::function<void(CBackupDlg&, HWND)>& script,
                      const std::function<void(CBackupDlg&)>& prepare)
{
    CBackupDlg dlg;
    dlg.m_logPath = logPath.c_str();
    // No window exists yet, so prepare can set members but not reach controls.
    if (prepare) prepare(dlg);
    theApp.m_pMainWnd = &dlg;
    INT_PTR result = uidriver::run([&] { return dlg.DoModal(); }, [&](HWND h) { script(dlg, h); });
    // Cleared before dlg goes out of scope, or theApp would keep a pointer to a destroyed object.
    theApp.m_pMainWnd = nullptr;
    return result;
}

void ClickTab(HWND dlg, int index)
{
    HWND tab = ::GetDlgItem(dlg, IDC_TAB);
    ::SendMessageA(tab, TCM_SETCURSEL, index, 0);
    // TCM_SETCURSEL sends no TCN_SELCHANGE itself, so the dialog is notified by hand.
    NMHDR hdr = {tab, (UINT_PTR)IDC_TAB, (UINT)TCN_SELCHANGE};
    ::SendMessageA(dlg, WM_NOTIFY, IDC_TAB, (LPARAM)&hdr);
}

}  // namespace program
