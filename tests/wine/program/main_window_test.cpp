// Start-up and the main window: the companion key test, the settings read at start, the two
// pages, painting, and F1 help.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "app/Settings.h"
#include "program_fixture.h"

using namespace program;

namespace {
// ExpectPageShown walks these lists, so a control added to either page is covered only once its id
// is added here. The two animation controls are left out because they have to be hidden on both
// pages alike.
const int kBackupPage[] = {IDC_BACKUP_GROUP,     IDC_BACKUP_PROGRESS_GROUP, IDC_BACKUP_DEST_GROUP, IDC_BACKUP_SELECT,
                           IDC_BACKUP_REMOVE,    IDC_BACKUP_NEW,            IDC_BACKUP_START,      IDC_BACKUP_BROWSE,
                           IDC_BACKUP_DEST,      IDC_BACKUP_LIST,           IDC_BACKUP_FILE_PROGRESS,
                           IDC_BACKUP_TOTAL_PROGRESS, IDC_FILE_LABEL,       IDC_TOTAL_LABEL};
const int kRestorePage[] = {IDC_RESTORE_GROUP,       IDC_RESTORE_PROGRESS_GROUP, IDC_RESTORE_DEST_GROUP,
                            IDC_RESTORE_SELECT,      IDC_RESTORE_START,          IDC_RESTORE_BROWSE,
                            IDC_RESTORE_DEST,        IDC_RESTORE_LIST,           IDC_RESTORE_FILE_PROGRESS,
                            IDC_RESTORE_TOTAL_PROGRESS, IDC_RESTORE_FILE_LABEL,  IDC_RESTORE_TOTAL_LABEL};
const int kAlways[] = {IDCANCEL, IDC_TAB, IDC_STATUS};

// One flag decides both lists: with `backup` true each Backup control must be visible and each
// Restore control hidden, and the other way round with false. A control left over from the other
// page therefore fails just as a missing one does, and the id in the message tells which.
void ExpectPageShown(HWND dlg, bool backup)
{
    for (int id : kBackupPage) EXPECT_EQ(uidriver::visible(dlg, id), backup) << "control " << id;
    for (int id : kRestorePage) EXPECT_EQ(uidriver::visible(dlg, id), !backup) << "control " << id;
    for (int id : kAlways) EXPECT_TRUE(uidriver::visible(dlg, id)) << "control " << id;
    EXPECT_FALSE(uidriver::visible(dlg, IDC_BACKUP_ANIMATE));
    EXPECT_FALSE(uidriver::visible(dlg, IDC_RESTORE_ANIMATE));
}

// Runs the program's executable, copied with its library into `dir`, and waits for it to end.
DWORD RunProgramIn(const std::string& dir)
{
    // The caller compares the folder's contents with exactly these two names afterwards, so a
    // further file copied here has to be added there too.
    for (const char* file : {"Cobaltkeep.exe", "CRUSH32.dll"})
        EXPECT_TRUE(::CopyFileA((BinDir() + file).c_str(), (dir + file).c_str(), FALSE)) << file;
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    // Quoted, so that a blank in `dir` does not split the path. CreateProcessA takes the command
    // line as a writable buffer, hence &command[0] below instead of c_str().
    std::string command = "\"" + dir + "Cobaltkeep.exe\"";
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
        ADD_FAILURE() << "cannot start " << command;
        // Returns before `pi` is touched: it is not initialised, and only a successful start fills
        // in its handles.
        return (DWORD)-1;
    }
    // Without the key the program ends by itself at once; a window would keep it running.
    if (::WaitForSingleObject(pi.hProcess, ScaledMs(60000)) != WAIT_OBJECT_0) {
        // The failure is recorded first, then the process is ended so that it does not stay
        // behind; control goes on to close both handles either way.
        ADD_FAILURE() << "the program did not end by itself";
        ::TerminateProcess(pi.hProcess, 1);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

}

TEST(Startup, WithoutTheCompanionKeyTheProgramEndsSilentlyAndWritesNothing)
{
    DeleteCompanionKey();
    // The key under HKEY_LOCAL_MACHINE does not count: only the current user's is tested.
    HKEY machineKey;
    // Were the program to accept the key from here, it would open its window, and the wait in
    // RunProgramIn would run out and fail the test.
    ASSERT_EQ(::RegCreateKeyA(HKEY_LOCAL_MACHINE, kCompanionKey, &machineKey), ERROR_SUCCESS);
    ::RegCloseKey(machineKey);
    std::string dir = ScratchDir("nokey");
    RunProgramIn(dir);
    // The order counts in this comparison: "CRUSH32.dll" comes first because 'R' has a lower
    // character code than 'o'. A log or any other file written by the program would make the list
    // longer.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"CRUSH32.dll", "Cobaltkeep.exe"}));
    EXPECT_FALSE(CompanionKeyPresent());
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kCompanionKey);
}

// Tests both sides of the limit: 255 characters arrive whole, while 256 give an empty path, not
// one cut to 255. A key without the value also gives an empty path, and the dialog still opens.
TEST(Startup, CurrentPathIsReadIntoTheDataPathUpTo255Characters)
{
    std::string longest(255, 'x'), tooLong(256, 'x');
    struct {
        const char* value;   // nullptr: the key without the value
        std::string expected;
    } cases[] = {{"C:\\Marrowbook\\Data", "C:\\Marrowbook\\Data"}, {nullptr, ""}, {longest.c_str(), longest}, {tooLong.c_str(), ""}};
    for (auto& c : cases) {
        SetCompanionKey(c.value);
        // Starts as a text that no case expects, so the two cases expecting "" cannot pass if the
        // dialog's callback never ran.
        CString seen = "unset";
        RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg& dlg, HWND) { seen = dlg.m_dataPath; });
        EXPECT_EQ(std::string(seen), c.expected) << (c.value ? c.value : "(no value)");
    }
    // The last case left the 256-character value in place, and later tests here open the dialog
    // without setting the key themselves.
    SetCompanionKey("C:\\Marrowbook\\Data");
}

TEST(Startup, TheLogLiesBesideTheExecutable)
{
    // The last case has its only dot in the folder name. Cutting at that dot would turn the path
    // into C:\My.HLP and put the log at C:\BACKUP.LOG, outside the program's folder. The second
    // case checks that the root keeps its backslash.
    struct {
        const char* exe;
        const char* log;
    } cases[] = {{"C:\\Tools\\Cobaltkeep.EXE", "C:\\Tools\\BACKUP.LOG"},
                 {"C:\\Cobaltkeep.EXE", "C:\\BACKUP.LOG"},
                 {"C:\\My.Tools\\Cobaltkeep.EXE", "C:\\My.Tools\\BACKUP.LOG"},
                 {"C:\\My.Tools\\Cobaltkeep", "C:\\My.Tools\\BACKUP.LOG"}};
    for (auto& c : cases) {
        CString help = ReplaceExtension(c.exe, ".HLP");
        EXPECT_EQ(std::string(LogPathFromHelpPath(help)), c.log) << c.exe;
    }
    // This executable's own help path, as the class layer worked it out at start.
    EXPECT_EQ(std::string(theApp.m_strHelpFilePath), BinDir() + "main_window_test.HLP");
    EXPECT_EQ(std::string(LogPathFromHelpPath(theApp.m_strHelpFilePath)), BinDir() + "BACKUP.LOG");
}

TEST(MainWindow, OpensOnTheBackupPageWithItsInitialState)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [](CBackupDlg& dlg, HWND h) {
        ::UpdateWindow(h);   // the first paint sets the title
        EXPECT_EQ(uidriver::text(h, 0), "");
        char title[128];
        ::GetWindowTextA(h, title, sizeof title);
        EXPECT_STREQ(title, "Brisvane Software - Backup Utility");

        ExpectPageShown(h, true);
        EXPECT_EQ(dlg.m_tab.GetCurSel(), 0);
        // A failed ASSERT returns from the lambda only: the checks after it are skipped, but the
        // dialog's run still goes on to its end.
        ASSERT_EQ(::SendMessageA(dlg.m_tab, TCM_GETITEMCOUNT, 0, 0), 2);
        for (int i = 0; i < 2; ++i) {
            char text[32] = "";
            TCITEMA item = {};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            ::SendMessageA(dlg.m_tab, TCM_GETITEMA, i, (LPARAM)&item);
            EXPECT_STREQ(text, i == 0 ? "Backup" : "Restore");
        }
        // Nothing is listed and no destination is typed yet. The tab switching test below finds
        // the backup Start button enabled once both are there.
        for (int id : {IDC_BACKUP_START, IDC_BACKUP_NEW, IDC_BACKUP_REMOVE, IDC_RESTORE_START})
            EXPECT_FALSE(uidriver::enabled(h, id)) << id;
        for (int id : {IDC_BACKUP_SELECT, IDC_BACKUP_BROWSE, IDC_RESTORE_SELECT, IDC_RESTORE_BROWSE, IDCANCEL})
            EXPECT_TRUE(uidriver::enabled(h, id)) << id;
        for (int id : {IDC_BACKUP_FILE_PROGRESS, IDC_BACKUP_TOTAL_PROGRESS, IDC_RESTORE_FILE_PROGRESS, IDC_RESTORE_TOTAL_PROGRESS}) {
            HWND bar = ::GetDlgItem(h, id);
            EXPECT_EQ(::SendMessageA(bar, PBM_GETPOS, 0, 0), 0) << id;
            // PBM_GETRANGE returns the low limit for TRUE and the high limit for FALSE, so these
            // two lines pin the range to 0 to 100.
            EXPECT_EQ(::SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0) << id;
            EXPECT_EQ(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 100) << id;
        }
        EXPECT_EQ(uidriver::text(h, IDC_STATUS), "");
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_GROUP), "Files to Backup");
        EXPECT_EQ(::GetFocus(), ::GetDlgItem(h, IDCANCEL));
        // m_idle is 1 while no run is going and 0 inside one; m_cancel becomes 1 when a close
        // stops a run.
        EXPECT_EQ(dlg.m_run.m_idle, 1);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
        EXPECT_EQ(dlg.m_dataPath, "C:\\Marrowbook\\Data");
        // The two hidden lists are the program's containers: present, never shown.
        EXPECT_TRUE(::IsWindow(dlg.m_backupWorkList) && ::IsWindow(dlg.m_restoreCatalog));
        EXPECT_FALSE(::IsWindowVisible(dlg.m_backupWorkList) || ::IsWindowVisible(dlg.m_restoreCatalog));
        EXPECT_EQ(::GetDlgCtrlID(dlg.m_backupWorkList), 0);
        // WS_CLIPSIBLINGS is masked out, so it may be set or not. Any other extra bit fails,
        // including a list box style such as LBS_SORT.
        EXPECT_EQ(dlg.m_backupWorkList.GetStyle() & ~WS_CLIPSIBLINGS, (DWORD)WS_CHILD);
    });
}

TEST(MainWindow, SwitchingTabsShowsEachPageAsItWasLeft)
{
    // Each value set here differs from the state at opening, so a page that was reset instead of
    // merely hidden would show it.
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [](CBackupDlg& dlg, HWND h) {
        dlg.m_backupList.AddString("C:\\Data\\CLIENTS.DAT");
        dlg.m_backupList.AddString("C:\\Data\\NOTES.DAT");
        // Selects only the second of two rows, so the checks on both rows below catch a selection
        // that was cleared, moved or extended.
        dlg.m_backupList.SetSel(1, TRUE);
        uidriver::setText(h, IDC_BACKUP_DEST, "C:\\Backups\\week.bak");
        dlg.m_backupFileProgress.SetPos(40);
        uidriver::setText(h, IDC_RESTORE_DEST, "D:\\Restore");

        ClickTab(h, 1);
        ExpectPageShown(h, false);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), "D:\\Restore");
        ClickTab(h, 1);   // the tab already selected: nothing changes
        ExpectPageShown(h, false);

        ClickTab(h, 0);
        ExpectPageShown(h, true);
        EXPECT_EQ(dlg.m_backupList.GetCount(), 2);
        EXPECT_EQ(dlg.m_backupList.GetSel(1), 1);
        EXPECT_EQ(dlg.m_backupList.GetSel(0), 0);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), "C:\\Backups\\week.bak");
        EXPECT_TRUE(uidriver::enabled(h, IDC_BACKUP_START));
        EXPECT_EQ(dlg.m_backupFileProgress.GetPos(), 40);
    });
}

TEST(MainWindow, MinimisedItDrawsItsIconAndKeepsItsTitle)
{
    // The title is overwritten, then RDW_UPDATENOW forces the paint before RedrawWindow returns.
    // The title read afterwards is therefore the one that painting put back, even though the
    // window is an icon.
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [](CBackupDlg& dlg, HWND h) {
        ::ShowWindow(h, SW_MINIMIZE);
        ::SetWindowTextA(h, "changed");
        ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
        EXPECT_TRUE(::IsIconic(h));
        char title[128];
        ::GetWindowTextA(h, title, sizeof title);
        EXPECT_STREQ(title, "Brisvane Software - Backup Utility");
        EXPECT_EQ((HICON)::SendMessageA(h, WM_QUERYDRAGICON, 0, 0), dlg.m_hIcon);
        EXPECT_EQ((HICON)::SendMessageA(h, WM_GETICON, ICON_BIG, 0), dlg.m_hIcon);
        ::ShowWindow(h, SW_RESTORE);
    });
}

TEST(MainWindow, F1OpensTheProgramsHelpFileAtTheMainDialogsContext)
{
    // The variable has to be set before the key is handled, and is removed at the end so that
    // later tests do not write to this log.
    std::string log = ScratchDir("f1") + "stub.log";
    ::SetEnvironmentVariableA("COBALTKEEP_STUB_LOG", log.c_str());
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [](CBackupDlg&, HWND h) {
        // The key goes through the dialog's own loop, as a real key press does.
        ::PostMessageA(::GetFocus(), WM_KEYDOWN, VK_F1, 0);
        (void)h;
    });
    // Read only after the dialog has ended: the key is merely posted in the callback, so nothing
    // need have been logged by the time that callback returns.
    std::string seen = ReadFile(log);
    // Searches for parts instead of comparing the whole text, so other output in the log does not
    // matter; a failure prints all of it. Command 1 is HELP_CONTEXT in the Windows help API, which
    // opens the topic whose number is passed as data.
    EXPECT_NE(seen.find("command=1 data=131174"), std::string::npos) << seen;
    EXPECT_NE(seen.find(BinDir() + "main_window_test.HLP"), std::string::npos) << seen;
    ::SetEnvironmentVariableA("COBALTKEEP_STUB_LOG", nullptr);
}
