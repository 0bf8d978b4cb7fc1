// Benchmark, not a test: lists an archive of 5,000 entries in the real window, and adds 1,000
// data files to the backup page through Select Files, and prints how long each took and how
// often the window repainted meanwhile. Run by bench/run.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "engine/Engine.h"
#include "program_fixture.h"

using namespace program;

namespace {
int kEntries = 5000;
int g_paints = 0;

LRESULT CALLBACK CountPaints(int code, WPARAM wp, LPARAM lp)
{
    const MSG* msg = reinterpret_cast<const MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE && msg->message == WM_PAINT) ++g_paints;
    return ::CallNextHookEx(nullptr, code, wp, lp);
}

std::string MakeArchive()
{
    std::string dir = ScratchDir("listing_bench");
    std::string files = dir + "files\\";
    ::CreateDirectoryA(files.c_str(), nullptr);
    EngineBegin();
    std::string archive = dir + "big.bak";
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        snprintf(name, sizeof name, "F%05d.%s", i, i % 4 == 0 ? "DAT" : i % 4 == 1 ? "IDX" : "TXT");
        std::string path = files + name;
        WriteFile(path, SampleBytes(200 + i % 300, (unsigned)i));
        EngineAddFile(path.c_str());
    }
    EngineRun();
    EngineCloseArchive();
    EngineEnd();
    return archive;
}
}

TEST(ListingBench, FiveThousandEntriesInTheRealWindow)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    if (const char* n = getenv("LISTING_ENTRIES")) kEntries = atoi(n);
    uidriver::setWatchdog(600000);
    std::string archive = MakeArchive();
    uidriver::Expect open;
    open.caption = "Restore Files";
    open.type = archive;
    std::chrono::steady_clock::time_point start;
    open.after = [&](HWND) { start = std::chrono::steady_clock::now(); };   // the listing begins
    uidriver::expect(open);
    double seconds = 0;
    int shown = 0;
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        ClickTab(h, 1);
        HHOOK hook = ::SetWindowsHookExA(WH_GETMESSAGE, CountPaints, nullptr, ::GetCurrentThreadId());
        // Every repaint during the listing comes through the message pump of the listing itself.
        ::InvalidateRect(h, nullptr, TRUE);
        uidriver::click(h, IDC_RESTORE_SELECT);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::UnhookWindowsHookEx(hook);
        shown = dlg.m_restoreList.GetCount();
        EXPECT_EQ(dlg.m_restoreCatalog.GetCount(), kEntries);
    });
    EXPECT_EQ(shown, kEntries - kEntries / 4);   // the .IDX companions are not shown
    printf("listing %d entries in the window: %.2f s (from the Open button), %d repaints during it\n", kEntries,
           seconds, g_paints);
}

TEST(ListingBench, SelectFilesOfAThousandDataFilesInTheRealWindow)
{
    const int kFiles = 1000;
    std::string dir = ScratchDir("select_bench");
    std::string typed;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        snprintf(name, sizeof name, "CLIENT%04d.DAT", i);
        WriteFile(dir + name, SampleBytes(100 + i % 200, (unsigned)i));
        typed += std::string("\"") + name + "\" ";
    }
    SetCompanionKey(dir.substr(0, dir.size() - 1).c_str());
    uidriver::setWatchdog(600000);
    uidriver::Expect pick;
    pick.caption = "Backup Files";
    pick.type = typed;
    std::chrono::steady_clock::time_point start;
    pick.after = [&](HWND) { start = std::chrono::steady_clock::now(); };   // the files are added from here
    uidriver::expect(pick);
    double seconds = 0;
    int listed = 0;
    g_paints = 0;
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        HHOOK hook = ::SetWindowsHookExA(WH_GETMESSAGE, CountPaints, nullptr, ::GetCurrentThreadId());
        ::InvalidateRect(h, nullptr, TRUE);
        uidriver::click(h, IDC_BACKUP_SELECT);
        ::UpdateWindow(h);   // the list's one repaint, once it is full
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::UnhookWindowsHookEx(hook);
        listed = dlg.m_backupList.GetCount();
    });
    EXPECT_EQ(listed, kFiles);
    printf("select files of %d data files in the window: %.2f s (from the Open button), %d repaints during it\n", kFiles,
           seconds, g_paints);
}
