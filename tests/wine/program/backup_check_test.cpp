// The library reads a new archive back before it replaces the old one. A close of the window
// while it does so stops the run like any other: the old archive stays, no temporary file is
// left, and the program ends.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backup_support.h"
#include "engine/Engine.h"
#include "held_elsewhere.h"

using namespace program;
using namespace backup;

namespace {

// The library's own calls to CreateFileW and ReadFile pass through these: a read of one of its
// temporary files, opened again for reading, is the check of the archive under way. The first
// such read posts the close, which the window handles at the check's next status event.
HWND g_dialog;
bool g_closePosted;
std::mutex g_mutex;
std::set<HANDLE> g_readingBack;
decltype(&::CreateFileW) g_createFileW;
decltype(&::ReadFile) g_readFile;

HANDLE WINAPI CreateFileHook(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                             DWORD flags, HANDLE templ)
{
    HANDLE h = g_createFileW(name, access, share, sa, disposition, flags, templ);
    if (h != INVALID_HANDLE_VALUE && disposition == OPEN_EXISTING && (access & GENERIC_READ) && std::wcsstr(name, L"~crush")) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_readingBack.insert(h);
    }
    return h;
}

BOOL WINAPI ReadFileHook(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_closePosted && g_readingBack.count(h)) {
            g_closePosted = true;
            ::PostMessageA(g_dialog, WM_CLOSE, 0, 0);
        }
    }
    return g_readFile(h, buffer, size, got, overlapped);
}

// Points `module`'s import of `function` from kernel32 at `hook`; returns what it pointed at.
void* PatchImport(HMODULE module, const char* function, void* hook)
{
    auto base = reinterpret_cast<BYTE*>(module);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (_stricmp(reinterpret_cast<char*>(base + d->Name), "kernel32.dll") != 0 || !d->OriginalFirstThunk) continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
            DWORD old;
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            void* was = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return was;
        }
    }
    return nullptr;
}

TEST(BackupCheck, AStopWhileTheArchiveIsReadBackKeepsTheOldArchiveAndEndsTheProgram)
{
    std::string dir = ScratchDir("check-stop");
    // Data that does not pack: the archive is as large, and its check reads several MiB, raising
    // a status event before each.
    WriteFile(dir + "BIG.DAT", RandomBytes(6 << 20, 41));
    std::string archive = dir + "check.bak";
    std::string before;
    HMODULE library = ::GetModuleHandleA("CRUSH32.dll");
    ASSERT_NE(library, nullptr);
    SetCompanionKey(dir.substr(0, dir.size() - 1).c_str());
    INT_PTR result = RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        Select(h, dir + "BIG.DAT");
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        uidriver::click(h, IDC_BACKUP_START);
        before = ReadFile(archive);
        ASSERT_FALSE(before.empty());

        WriteFile(dir + "BIG.DAT", RandomBytes(6 << 20, 42));
        g_dialog = h;
        g_closePosted = false;
        g_createFileW = reinterpret_cast<decltype(g_createFileW)>(
            PatchImport(library, "CreateFileW", reinterpret_cast<void*>(&CreateFileHook)));
        g_readFile = reinterpret_cast<decltype(g_readFile)>(
            PatchImport(library, "ReadFile", reinterpret_cast<void*>(&ReadFileHook)));
        ASSERT_NE(g_createFileW, nullptr);
        ASSERT_NE(g_readFile, nullptr);
        uidriver::expect(OverwriteQuestion(archive, IDYES));
        uidriver::expect({"", "Waiting for Threads to Stop", uidriver::kPressNothing});
        uidriver::click(h, IDC_BACKUP_START);
        PatchImport(library, "CreateFileW", reinterpret_cast<void*>(g_createFileW));
        PatchImport(library, "ReadFile", reinterpret_cast<void*>(g_readFile));
        EXPECT_TRUE(g_closePosted) << "the new archive was read back";
        EXPECT_EQ(dlg.m_run.m_cancel, 1);
        EXPECT_EQ(dlg.m_run.m_engineError, 0) << "a stop, not an error";
    });
    EXPECT_EQ(result, -1) << "the quit message ended the dialog's loop";
    EXPECT_TRUE(ReadFile(archive) == before) << "the old archive is unchanged";
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"BACKUP.LOG", "BIG.DAT", "check.bak"})) << "no temporary file";
    std::vector<std::string> lines = CrLfLines(ReadLog(dir + "BACKUP.LOG"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "File Compression & Backup Was Canceled By User");
}

// Before it writes, a backup removes the library's temporary files that runs which never ended
// left in the archive's folder; one that another process holds open stays, and so do other names.
TEST(BackupCheck, LeftoverTemporariesGoUnlessAnotherProcessHoldsThem)
{
    std::string dir = ScratchDir("leftovers");
    WriteFile(dir + "A.DAT", SampleBytes(20000, 43));
    for (const char* name : {"~crush0badf00d.tmp", "~crush1badf00d.tmp", "~crush2.tmp", "crush3.tmp"})
        WriteFile(dir + name, "left by a run that never ended");
    const std::string held = dir + "~crush1badf00d.tmp";

    INT_PTR result;
    {
        // Shared even for deletion, as a scanner opens a file: it is held all the same.
        HeldElsewhere holder(held, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(holder.holding());
        SetCompanionKey(dir.substr(0, dir.size() - 1).c_str());
        result = RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg&, HWND h) {
            Select(h, dir + "A.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, dir + "set.bak");
            uidriver::click(h, IDC_BACKUP_START);
        });
    }
    // Listed once the other process let go: a file only marked for deletion would be gone now.
    const std::vector<std::string> files = FilesIn(dir);

    EXPECT_NE(result, -1);
    EXPECT_EQ(files, (std::vector<std::string>{"A.DAT", "BACKUP.LOG", "crush3.tmp", "set.bak", "~crush1badf00d.tmp",
                                               "~crush2.tmp"}));
}

}  // namespace
