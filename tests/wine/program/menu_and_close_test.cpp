// The menu commands (pages, log, help) and the ways to close the main window: while idle, and
// from inside a backup or restore run, where a close stops the run and ends the program.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <vector>

#include "engine/Engine.h"
#include "program_fixture.h"

using namespace program;

namespace {
void SendMenu(HWND dlg, int id) { ::SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, 0), 0); }


// Points the stand-ins for Notepad and the help viewer at a fresh log of their own.
struct StubLog {
    std::string path;
    explicit StubLog(const std::string& name) : path(ScratchDir(name) + "stub.log")
    {
        ::SetEnvironmentVariableA("COBALTKEEP_STUB_LOG", path.c_str());
    }
    ~StubLog() { ::SetEnvironmentVariableA("COBALTKEEP_STUB_LOG", nullptr); }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::string all = ReadFile(path);
        for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(all.substr(at, nl - at));
        return lines;
    }
};

// Watches a run from inside the window. Every progress event of the library sets the file bar
// once, and the status line whenever the file in progress changes; then it drains the queue. So
// what `action` posts when `when` accepts an update is handled inside that same library event.
// `when` gets the status line's text and, for a bar update, the new position (-1 for a new
// status text). `later` collects the texts the status line is given after that.
class RunWatch {
public:
    RunWatch(HWND dlg, int fileBar, std::function<bool(const std::string&, int)> when, std::function<void()> action)
        : m_status(::GetDlgItem(dlg, IDC_STATUS)), m_bar(::GetDlgItem(dlg, fileBar)), m_when(std::move(when)),
          m_action(std::move(action))
    {
        s_active = this;
        m_oldStatus = (WNDPROC)::SetWindowLongPtrA(m_status, GWLP_WNDPROC, (LONG_PTR)&RunWatch::StatusProc);
        m_oldBar = (WNDPROC)::SetWindowLongPtrA(m_bar, GWLP_WNDPROC, (LONG_PTR)&RunWatch::BarProc);
    }
    ~RunWatch()
    {
        if (::IsWindow(m_status)) ::SetWindowLongPtrA(m_status, GWLP_WNDPROC, (LONG_PTR)m_oldStatus);
        if (::IsWindow(m_bar)) ::SetWindowLongPtrA(m_bar, GWLP_WNDPROC, (LONG_PTR)m_oldBar);
        s_active = nullptr;
    }
    bool fired() const { return m_fired; }
    std::vector<std::string> later;

private:
    void Update(const std::string& text, int pos)
    {
        if (m_fired || !m_when(text, pos)) return;
        m_fired = true;
        m_action();
    }
    static LRESULT CALLBACK StatusProc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        RunWatch* self = s_active;
        if (m == WM_SETTEXT) {
            std::string text = l ? (const char*)l : "";
            if (self->m_fired) self->later.push_back(text);
            else self->Update(text, -1);
        }
        return ::CallWindowProcA(self->m_oldStatus, h, m, w, l);
    }
    static LRESULT CALLBACK BarProc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        RunWatch* self = s_active;
        if (m == PBM_SETPOS) {
            char text[600] = "";
            ::GetWindowTextA(self->m_status, text, sizeof text);
            self->Update(text, (int)w);
        }
        return ::CallWindowProcA(self->m_oldBar, h, m, w, l);
    }

    static RunWatch* s_active;
    HWND m_status, m_bar;
    std::function<bool(const std::string&, int)> m_when;
    std::function<void()> m_action;
    bool m_fired = false;
    WNDPROC m_oldStatus = nullptr, m_oldBar = nullptr;
};
RunWatch* RunWatch::s_active = nullptr;

// When in a run the close comes: while the library works on `file` (named on the status line),
// at the `nth` update of the file bar, or at the update that fills it (100) when nth is 0.
struct Moment {
    const char* file;
    int nth;
};

std::function<bool(const std::string&, int)> At(const Moment& moment, const std::string& statusText)
{
    auto count = std::make_shared<int>(0);
    return [=](const std::string& text, int pos) {
        if (text != statusText || pos < 0) return false;
        return moment.nth == 0 ? pos == 100 : ++*count == moment.nth;
    };
}

// The ways a user closes the window, each as the window receives it.
struct CloseRoute {
    const char* name;
    void (*close)(HWND dlg);
};
const CloseRoute kCloseRoutes[] = {
    {"Exit", [](HWND h) { ::PostMessageA(h, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0); }},
    {"close box", [](HWND h) { ::PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    {"Cancel", [](HWND h) {
         ::PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)::GetDlgItem(h, IDCANCEL));
     }},
};

// The waiting dialog as it must stand: no caption, no buttons, centred over the main window,
// owned by it, which stays enabled. Its handle goes to `seen`.
uidriver::Expect WaitingDialog(HWND* seen)
{
    uidriver::Expect e("", "Waiting for Threads to Stop", uidriver::kPressNothing);
    e.inspect = [seen](HWND wait) {
        *seen = wait;
        HWND main = ::GetWindow(wait, GW_OWNER);
        ASSERT_TRUE(main != nullptr);
        EXPECT_TRUE(::IsWindowVisible(wait));
        EXPECT_TRUE(::IsWindowEnabled(main));
        LONG style = ::GetWindowLongA(wait, GWL_STYLE);
        EXPECT_EQ(style & WS_CAPTION, 0) << std::hex << style;
        EXPECT_EQ(style & WS_SYSMENU, 0) << std::hex << style;
        char caption[64] = "x";
        ::GetWindowTextA(wait, caption, sizeof caption);
        EXPECT_STREQ(caption, "");
        RECT w, m;
        ::GetWindowRect(wait, &w);
        ::GetWindowRect(main, &m);
        EXPECT_LE(std::abs((w.left + w.right) - (m.left + m.right)), 2);
        EXPECT_LE(std::abs((w.top + w.bottom) - (m.top + m.bottom)), 2);
    };
    return e;
}

std::string Added(const std::string& sizeText, const std::string& path)
{
    return "Added   " + sizeText + std::string(15 - sizeText.size(), ' ') + " " + path + "\r\n";
}

const std::string kRule = std::string(80, '_') + "\r\n";
}

TEST(MenuCommands, BackupFilesAndRestoreFilesSelectTheTabAndShowThePageAsItWasLeft)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [](CBackupDlg& dlg, HWND h) {
        uidriver::setText(h, IDC_BACKUP_DEST, "C:\\Backups\\week.bak");
        uidriver::setText(h, IDC_RESTORE_DEST, "D:\\Restore");
        struct {
            int command;
            int tab;
        } steps[] = {{ID_FILE_RESTORE, 1}, {ID_FILE_RESTORE, 1}, {ID_FILE_BACKUP, 0}, {ID_FILE_BACKUP, 0}, {ID_FILE_RESTORE, 1}};
        for (auto& s : steps) {
            SendMenu(h, s.command);
            bool backup = s.tab == 0;
            EXPECT_EQ(dlg.m_tab.GetCurSel(), s.tab) << s.command;
            for (int id : {IDC_BACKUP_LIST, IDC_BACKUP_DEST, IDC_BACKUP_START, IDC_BACKUP_FILE_PROGRESS})
                EXPECT_EQ(uidriver::visible(h, id), backup) << s.command << " control " << id;
            for (int id : {IDC_RESTORE_LIST, IDC_RESTORE_DEST, IDC_RESTORE_START, IDC_RESTORE_FILE_PROGRESS})
                EXPECT_EQ(uidriver::visible(h, id), !backup) << s.command << " control " << id;
        }
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), "C:\\Backups\\week.bak");
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), "D:\\Restore");
    });
    EXPECT_TRUE(uidriver::seen().empty());
}

TEST(MenuCommands, ViewBackupLogStartsNotepadWithTheLogPathWhetherOrNotTheLogExists)
{
    StubLog stub("viewlog");
    std::string dir = ScratchDir("viewlog-data");
    std::string present = dir + "BACKUP.LOG", missing = dir + "MISSING.LOG";
    WriteFile(present, "File Backup\r\n");
    for (const std::string& log : {present, missing}) {
        RunMainDialog(log, [](CBackupDlg&, HWND h) { SendMenu(h, ID_FILE_VIEWLOG); });
        EXPECT_TRUE(uidriver::seen().empty());
    }
    // One blank between the program name and the path, which is not quoted.
    EXPECT_EQ(stub.Lines(), (std::vector<std::string>{"notepad.exe: " + present, "notepad.exe: " + missing}));
    EXPECT_EQ(ReadFile(present), "File Backup\r\n");
    EXPECT_FALSE(FileExists(missing));
}

TEST(MenuCommands, PurgeBackupLogDeletesTheLogSilentlyAndReportsAFailureWithTheStopIcon)
{
    const std::string dir = ScratchDir("purge");
    const std::string log = dir + "BACKUP.LOG";
    struct {
        const char* name;
        std::string logPath;
        std::function<void()> prepare;   // before the dialog opens
        std::vector<std::string> boxes;  // the message of each purge; "" for a silent one
        bool logLeft;                    // the log is still there afterwards, unchanged
    } cases[] = {
        {"present, purged twice", log, [&] { WriteFile(log, "old record\r\n"); },
         {"", "an unnamed file was not found."}, false},
        {"missing", log, [&] { ::DeleteFileA(log.c_str()); }, {"an unnamed file was not found."}, false},
        {"read-only", log,
         [&] {
             WriteFile(log, "old record\r\n");
             ::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         {"Access to an unnamed file was denied."}, true},
        {"folder missing", dir + "gone\\BACKUP.LOG", nullptr, {"an unnamed file contains an invalid path."}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare();
        HWND mainSeen = nullptr;
        for (const std::string& box : c.boxes) {
            if (box.empty()) continue;
            uidriver::Expect e(AppName(), box, IDOK);
            e.inspect = [&mainSeen](HWND b) { mainSeen = ::GetWindow(b, GW_OWNER); };
            uidriver::expect(e);
        }
        HWND main = nullptr;
        RunMainDialog(c.logPath, [&](CBackupDlg&, HWND h) {
            main = h;
            for (size_t i = 0; i < c.boxes.size(); ++i) {
                SendMenu(h, ID_FILE_PURGELOG);
                if (i == 0 && c.boxes[0].empty()) {
                    EXPECT_FALSE(FileExists(log)) << "deleted at once";
                }
            }
        });
        const auto& seen = uidriver::seen();
        ASSERT_EQ(seen.size(), (size_t)std::count_if(c.boxes.begin(), c.boxes.end(), [](auto& b) { return !b.empty(); }));
        for (auto& s : seen) {
            EXPECT_EQ(s.caption, AppName());
            EXPECT_EQ(s.text(), c.boxes.back());
            EXPECT_EQ(s.icon, (UINT)MB_ICONHAND);
            ASSERT_EQ(s.buttons.size(), 1u);
            EXPECT_EQ(s.buttons[0].first, IDOK);
            EXPECT_EQ(mainSeen, main);
        }
        EXPECT_EQ(FileExists(c.logPath), c.logLeft);
        if (c.logLeft) {
            EXPECT_EQ(ReadFile(log), "old record\r\n");
        }
        ::SetFileAttributesA(log.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(MenuCommands, PurgeOfALogHeldOpenElsewhereReportsASharingViolation)
{
    std::string log = ScratchDir("purge-open") + "BACKUP.LOG";
    WriteFile(log, "old record\r\n");
    HANDLE held = ::CreateFileA(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    uidriver::expect({AppName(), "A sharing violation occurred while accessing an unnamed file.", IDOK});
    RunMainDialog(log, [](CBackupDlg&, HWND h) { SendMenu(h, ID_FILE_PURGELOG); });
    ::CloseHandle(held);
    ASSERT_EQ(uidriver::seen().size(), 1u);
    EXPECT_EQ(uidriver::seen()[0].icon, (UINT)MB_ICONHAND);
    EXPECT_EQ(ReadFile(log), "old record\r\n");
}

// The run keeps the log closed while the library works: a purge then succeeds, and the run's
// result line starts the new log.
TEST(MenuCommands, PurgeDuringABackupSucceedsAndTheResultLineStartsANewLog)
{
    const std::string dir = ScratchDir("purge-run");
    const std::string log = dir + "BACKUP.LOG", archive = dir + "week.bak";
    WriteFile(dir + "A.DAT", SampleBytes(2000000, 7));
    WriteFile(log, "File Backup\r\nlast week's record\r\n\r\n\r\n");
    INT_PTR result = RunMainDialog(log, [&](CBackupDlg& dlg, HWND h) {
        dlg.m_backupList.AddString((dir + "A.DAT").c_str());
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        RunWatch watch(h, IDC_BACKUP_FILE_PROGRESS,
                       [](const std::string& text, int) { return text.rfind("Compressing: ", 0) == 0; },
                          [&] { ::PostMessageA(h, WM_COMMAND, MAKEWPARAM(ID_FILE_PURGELOG, 0), 0); });
        uidriver::click(h, IDC_BACKUP_START);
        EXPECT_TRUE(watch.fired());
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(uidriver::seen().empty());
    EXPECT_EQ(ReadFile(log), "File Compression & Backup Completed\r\n\r\n\r\n");
    EXPECT_TRUE(FileExists(archive));
}

TEST(MenuCommands, HelpOpensTheCompanionsHelpFileFoundFromTheCurrentDirectory)
{
    StubLog stub("help");
    // A current directory so long that the name joined to it does not fit 256 characters.
    std::string longDir = "C:\\cktests\\helplong";
    ::CreateDirectoryA(longDir.c_str(), nullptr);
    while (longDir.size() < 245) {
        longDir += "\\" + std::string(std::min<size_t>(40, 245 - longDir.size()), 'x');
        ::CreateDirectoryA(longDir.c_str(), nullptr);
    }
    struct {
        std::string dir;
        const char* helpFile;
    } cases[] = {
        {"C:\\Marrowbook\\Data", "C:\\Marrowbook\\marrowbook.hlp"},
        {"C:\\Marrowbook", "C:\\Marrowbook\\marrowbook.hlp"},
        {"C:\\MyData\\Files", "C:\\Mymarrowbook.hlp"},
        {"C:\\Marrowbook\\Data\\Clients", "C:\\Marrowbook\\marrowbook.hlp"},
        {"C:\\Marrowbook\\database", "C:\\Marrowbook\\database\\marrowbook.hlp"},   // "Data" in exact letter case only
        {longDir, "marrowbook.hlp"},
    };
    char original[MAX_PATH];
    ::GetCurrentDirectoryA(sizeof original, original);
    std::vector<std::string> expected;
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg&, HWND h) {
        for (auto& c : cases) {
            for (size_t at = 0; (at = c.dir.find('\\', at + 1)) != std::string::npos;)
                ::CreateDirectoryA(c.dir.substr(0, at).c_str(), nullptr);
            ::CreateDirectoryA(c.dir.c_str(), nullptr);
            ASSERT_TRUE(::SetCurrentDirectoryA(c.dir.c_str())) << c.dir;
            SendMenu(h, ID_HELP_BACKUP);
            expected.push_back(std::string("winhelp: command=1 data=1088 file=") + c.helpFile);
        }
    });
    ::SetCurrentDirectoryA(original);
    std::vector<std::string> requests;
    for (auto& line : stub.Lines())
        if (line.rfind("winhelp:", 0) == 0) requests.push_back(line);
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(uidriver::seen().empty());
}

TEST(Closing, EveryWayOfClosingEndsTheProgramWhileIdle)
{
    struct {
        const char* name;
        int focus;                 // the control holding the keyboard focus; 0 leaves it
        void (*close)(HWND dlg);   // posted, so that it goes through the dialog's own loop
        INT_PTR result;
    } cases[] = {
        {"Cancel button", 0, kCloseRoutes[2].close, IDCANCEL},
        {"close box", 0, kCloseRoutes[1].close, IDCANCEL},
        {"Exit", 0, kCloseRoutes[0].close, IDCANCEL},
        {"Esc", IDC_BACKUP_LIST, [](HWND) { ::PostMessageA(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1); }, IDCANCEL},
        {"Alt+F4", IDC_BACKUP_DEST,
         [](HWND) { ::PostMessageA(::GetFocus(), WM_SYSKEYDOWN, VK_F4, MAKELPARAM(1, KF_ALTDOWN)); }, IDCANCEL},
        {"Enter in the destination", IDC_BACKUP_DEST, [](HWND) { ::PostMessageA(::GetFocus(), WM_KEYDOWN, VK_RETURN, 1); }, IDOK},
        {"Enter in the list", IDC_BACKUP_LIST, [](HWND) { ::PostMessageA(::GetFocus(), WM_KEYDOWN, VK_RETURN, 1); }, IDOK},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        INT_PTR result = RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg&, HWND h) {
            if (c.focus) ::SetFocus(::GetDlgItem(h, c.focus));
            c.close(h);
            uidriver::leaveOpenAfterScript();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(uidriver::seen().empty());
    }
}

// Closes during a run: each way of closing while the library is in the middle of a file that
// exists at the destination (B.DAT), and one way in the middle of the first file and at the last
// event of the queue. Each close is posted twice: the
// second shows nothing new.
struct RunClose {
    const CloseRoute& route;
    Moment moment;
};
const RunClose kRunCloses[] = {
    {kCloseRoutes[0], {"B.DAT", 3}}, {kCloseRoutes[1], {"B.DAT", 3}}, {kCloseRoutes[2], {"B.DAT", 3}},
    {kCloseRoutes[1], {"A.DAT", 2}}, {kCloseRoutes[1], {"C.DAT", 0}},
};

struct SampleFile {
    const char* name;
    size_t size;
};
const SampleFile kSampleFiles[] = {{"A.DAT", 1500000}, {"A.HYP", 100000}, {"A.IDX", 50000}, {"B.DAT", 3000000}, {"C.DAT", 1000000}};

void WriteSampleFiles(const std::string& dir)
{
    for (auto& f : kSampleFiles) WriteFile(dir + f.name, SampleBytes(f.size, (unsigned)f.size + f.name[0]));
}

TEST(Closing, EachCloseDuringABackupStopsItAndEndsTheProgramLeavingThePreviousArchive)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    for (const RunClose& c : kRunCloses) {
        SCOPED_TRACE(std::string(c.route.name) + " at " + c.moment.file + " #" + std::to_string(c.moment.nth));
        const std::string dir = ScratchDir("close-backup");
        const std::string archive = dir + "week.bak", log = dir + "BACKUP.LOG";
        WriteSampleFiles(dir);
        const std::string previousArchive = "the archive of last week";
        const std::string previousLog = "File Backup\r\nlast week's record\r\n\r\n\r\n";
        WriteFile(archive, previousArchive);
        WriteFile(log, previousLog);

        HWND waitSeen = nullptr;
        uidriver::expect({"Backup", archive + " already exists.\nWould you like to overwrite it?", IDYES});
        uidriver::expect(WaitingDialog(&waitSeen));
        INT_PTR result = RunMainDialog(log, [&](CBackupDlg& dlg, HWND h) {
            for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) dlg.m_backupList.AddString((dir + name).c_str());
            uidriver::setText(h, IDC_BACKUP_DEST, archive);
            ASSERT_TRUE(uidriver::enabled(h, IDC_BACKUP_START));
            RunWatch watch(h, IDC_BACKUP_FILE_PROGRESS, At(c.moment, "Compressing: " + dir + c.moment.file), [&] {
                EXPECT_EQ(dlg.m_run.m_idle, 0);
                c.route.close(h);
                c.route.close(h);
            });
            uidriver::click(h, IDC_BACKUP_START);   // returns when the run has ended

            ASSERT_TRUE(watch.fired());
            // The run stopped at the event that carried the close: the line was only cleared.
            EXPECT_EQ(watch.later, (std::vector<std::string>{""}));
            EXPECT_EQ(dlg.m_run.m_cancel, 1);
            EXPECT_EQ(dlg.m_run.m_idle, 1);
            EXPECT_TRUE(::IsWindow(h));   // the quit message ends the dialog once the handler returned
            EXPECT_EQ(dlg.m_waitDlg.m_hWnd, waitSeen);
            EXPECT_EQ(::GetWindow(waitSeen, GW_OWNER), h);
            EXPECT_TRUE(::IsWindowVisible(waitSeen));
            EXPECT_FALSE(uidriver::visible(h, IDC_BACKUP_ANIMATE));
            EXPECT_EQ(dlg.m_backupFileProgress.GetPos(), 0);
            EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
        });
        EXPECT_EQ(result, -1);
        ASSERT_EQ(uidriver::seen().size(), 2u);
        EXPECT_TRUE(uidriver::seen()[1].buttons.empty());
        EXPECT_FALSE(::IsWindow(waitSeen));

        EXPECT_EQ(ReadFile(archive), previousArchive);
        std::vector<std::string> expectedFiles = {"A.DAT", "A.HYP", "A.IDX", "B.DAT", "BACKUP.LOG", "C.DAT", "week.bak"};
        EXPECT_EQ(FilesIn(dir), expectedFiles);   // no temporary archive left

        std::string all = ReadFile(log);
        ASSERT_EQ(all.compare(0, previousLog.size(), previousLog), 0) << all;
        std::string record = all.substr(previousLog.size());
        size_t dateEnd = record.find("\r\n", 13);
        ASSERT_NE(dateEnd, std::string::npos) << record;
        std::string date = record.substr(13, dateEnd - 13);
        EXPECT_TRUE(std::regex_match(date, std::regex("(January|February|March|April|May|June|July|August|September|"
                                                      "October|November|December) [0-3][0-9], [0-9]{4}   "
                                                      "[12]?[0-9]:[0-5][0-9]:[0-5][0-9]")))
            << date;
        EXPECT_EQ(record, "File Backup\r\n" + date + "\r\nBacked Up To: " + archive +
                              "\r\nNumber of Files Backed Up 3\r\n\r\nStatus  File Size       File Name\r\n" + kRule +
                              Added("1500 KB", dir + "A.DAT") + Added("3000 KB", dir + "B.DAT") +
                              Added("1000 KB", dir + "C.DAT") + kRule +
                              "File Compression & Backup Was Canceled By User\r\n\r\n\r\n");
    }
}

// A restore over the set in place, an older copy of every file there, each of which the user
// agrees to replace as the run comes to it.
TEST(Closing, EachCloseDuringARestoreOverTheSetInPlaceStopsItAndLeavesEveryFileAsItWas)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    const std::string source = ScratchDir("close-restore-src");
    WriteSampleFiles(source);
    const std::string archive = source + "week.bak";
    ASSERT_EQ(EngineBegin(), CRUSH_OK);
    EngineSetArchive(archive.c_str(), CRUSH_MODE_STANDARD);
    for (auto& f : kSampleFiles) EngineAddFile((source + f.name).c_str());
    ASSERT_EQ(EngineRun(), CRUSH_OK) << EngineLastError();
    EngineCloseArchive();
    EngineEnd();
    const std::vector<std::string> queue = {"A.DAT", "A.HYP", "A.IDX", "B.DAT", "C.DAT"};

    for (const RunClose& c : kRunCloses) {
        SCOPED_TRACE(std::string(c.route.name) + " at " + c.moment.file + " #" + std::to_string(c.moment.nth));
        const std::string dest = ScratchDir("close-restore");
        for (const std::string& name : queue) WriteFile(dest + name, name + " as it was before the restore");
        // Each file is asked about as the run comes to it: up to the one the close comes at.
        const size_t current = std::find(queue.begin(), queue.end(), c.moment.file) - queue.begin();

        HWND waitSeen = nullptr;
        uidriver::Expect pick("Restore Files", "", IDOK);
        pick.type = archive;
        uidriver::expect(pick);
        for (size_t i = 0; i <= current; ++i)
            uidriver::expect({"Brisvane Software - Backup Utility", dest + queue[i] + " already exists. Overwrite (Y/N)?", IDYES});
        uidriver::expect(WaitingDialog(&waitSeen));
        INT_PTR result = RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
            SendMenu(h, ID_FILE_RESTORE);
            uidriver::click(h, IDC_RESTORE_SELECT);
            ASSERT_EQ(dlg.m_restoreList.GetCount(), 3);
            uidriver::setText(h, IDC_RESTORE_DEST, dest);
            dlg.m_restoreList.SetSel(-1, TRUE);
            ASSERT_TRUE(uidriver::enabled(h, IDC_RESTORE_START));
            RunWatch watch(h, IDC_RESTORE_FILE_PROGRESS, At(c.moment, std::string("Restoring: ") + c.moment.file), [&] {
                EXPECT_EQ(dlg.m_run.m_idle, 0);
                c.route.close(h);
                c.route.close(h);
            });
            uidriver::click(h, IDC_RESTORE_START);

            ASSERT_TRUE(watch.fired());
            EXPECT_EQ(watch.later, (std::vector<std::string>{""}));
            EXPECT_EQ(dlg.m_run.m_cancel, 1);
            EXPECT_EQ(dlg.m_run.m_idle, 1);
            EXPECT_EQ(dlg.m_waitDlg.m_hWnd, waitSeen);
            EXPECT_EQ(::GetWindow(waitSeen, GW_OWNER), h);
            EXPECT_FALSE(uidriver::visible(h, IDC_RESTORE_ANIMATE));
            EXPECT_EQ(dlg.m_restoreFileProgress.GetPos(), 0);
            EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 100);
        });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(uidriver::seen().size(), current + 3) << "the open dialog, the questions, the waiting dialog";
        EXPECT_FALSE(::IsWindow(waitSeen));

        // Every file as it was, the ones restored before the close included; nothing else.
        std::vector<std::string> sorted = queue;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(FilesIn(dest), sorted);
        for (const std::string& name : queue) EXPECT_EQ(ReadFile(dest + name), name + " as it was before the restore");
    }
}
