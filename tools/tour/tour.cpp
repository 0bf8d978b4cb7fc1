// tour: starts the program and takes it through a backup and a restore of the demo data from
// outside, as a user would, stopping after each step so that the caller can take a screenshot.
//
//   tour [PROGRAM.EXE]      (default: Cobaltkeep.exe beside tour.exe)
//
// The demo data files are expected in the program's start folder for Select Files, and the
// folders of the archive and of the restored files must exist (scripts/run sees to both).
//
// Protocol on standard output and input, one line each:
//   tour prints  "SHOT <name> <W>x<H>+<X>+<Y>"  when the window shows what the step was for
//   (the geometry is the program's window on the screen), then waits for any line on its
//   standard input (the screenshot is taken); at the end it closes the program and prints
//   "DONE". A failure prints "ERROR <what>" and exits with 1. Other lines tell of the message
//   boxes the tour answered.
//
// Each wait is for a window or message that must come, told by tour_hook.dll through named
// events: that a top-level window of the program was shown (its main window, a file dialog,
// a message box), or that the main window has handled the click of one of its buttons (the
// button's WM_COMMAND returned, so the command, a whole backup or restore run included, has
// ended). Other answers come from messages sent to the program's windows, which return once
// the program has handled them. Timeouts only bound a failure, they are never the way a step
// waits.
//
// To add a step, write a function that acts on the Tour and add it to the table in main.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "time_scale.h"

namespace {

const char kMainTitle[] = "Brisvane Software - Backup Utility";
// Stretched where Wine runs under an emulator (time_scale.h).
const DWORD kStartLimitMs = ScaledMs(60000);  // the program's window must show by then
const DWORD kStepLimitMs = ScaledMs(120000);  // a command, with its dialogs and its run, must end by then
const DWORD kExitLimitMs = ScaledMs(30000);

// The demo data, where scripts/run puts it in the prefix.
const char kDataFiles[] = "\"CLIENTS.DAT\" \"NOTES.DAT\" \"ORDERS.DAT\"";
const int kDataFileCount = 3;
const char kArchive[] = "C:\\Cobaltkeep Demo\\Backups\\Demo.bak";
const char kRestoreFolder[] = "C:\\Cobaltkeep Demo\\Restored\\";

// The controls of the main window the tour uses (src/ui/resource.h).
const int kBackupStart = 3;
const int kBackupSelect = 6;
const int kRestoreSelect = 7;
const int kRestoreStart = 10;
const int kBackupList = 1001;
const int kBackupDest = 1002;
const int kBackupGroup = 1003;
const int kBackupTotalProgress = 1009;
const int kRestoreList = 1012;
const int kRestoreDest = 1014;
const int kRestoreTotalProgress = 1020;
const int kStatus = 1023;

// The file name field of the common file dialogs.
const int kFileNameEdit = 1152;   // edt1: the old-style dialog
const int kFileNameCombo = 1148;  // cmb13: the Explorer-style dialog, a ComboBoxEx32

struct Tour {
    PROCESS_INFORMATION process = {};
    HWND main = nullptr;
    HANDLE shown = nullptr;  // set by tour_hook.dll whenever a top-level window is shown
    HHOOK hook = nullptr;
};
Tour* g_tour;  // ended by fail(): the program must not outlive the tour

[[noreturn]] void fail(const std::string& what) {
    printf("ERROR %s\n", what.c_str());
    fflush(stdout);
    if (g_tour && g_tour->process.hProcess) TerminateProcess(g_tour->process.hProcess, 1);
    ExitProcess(1);
}

std::string className(HWND h) {
    char b[64] = "";
    GetClassNameA(h, b, sizeof b);
    return b;
}

// The text of a window of the program, asked of the window itself (WM_GETTEXT): an edit
// control keeps its text to itself.
std::string windowText(HWND h) {
    char b[1024] = "";
    SendMessageA(h, WM_GETTEXT, sizeof b, (LPARAM)b);
    return b;
}

std::string itemText(Tour& t, int id) { return windowText(GetDlgItem(t.main, id)); }

struct DialogSearch {
    Tour* t;
    std::vector<HWND> found;
};

BOOL CALLBACK findDialog(HWND h, LPARAM lp) {
    DialogSearch& s = *(DialogSearch*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == s.t->process.dwProcessId && h != s.t->main && IsWindowVisible(h) && className(h) == "#32770")
        s.found.push_back(h);
    return TRUE;
}

// The program's visible top-level dialogs other than its main window: file dialogs, message boxes.
std::vector<HWND> programDialogs(Tour& t) {
    DialogSearch s = {&t, {}};
    EnumWindows(findDialog, (LPARAM)&s);
    return s.found;
}

BOOL CALLBACK addControlText(HWND h, LPARAM lp) {
    std::string c = className(h);
    if ((c == "Static" || c == "Button") && IsWindowVisible(h)) {
        std::string text = windowText(h);
        for (char& ch : text)
            if (ch == '\r' || ch == '\n') ch = ' ';  // one line for the report
        if (!text.empty()) *(std::string*)lp += " [" + text + "]";
    }
    return TRUE;
}

// A dialog's caption, the texts of its static controls and its buttons, for an error message.
std::string describe(HWND dlg) {
    std::string d = "'" + windowText(dlg) + "'";
    EnumChildWindows(dlg, addControlText, (LPARAM)&d);
    return d;
}

// Presses a button the way a mouse click does (BM_CLICK: button down, button up, BN_CLICKED to
// its parent). Posted, so that the tour is never held inside the handler of the click.
void press(HWND button) {
    if (!PostMessageA(button, BM_CLICK, 0, 0)) fail("cannot press a button: error " + std::to_string(GetLastError()));
}

// Handles a dialog of the program shown while the tour waits; false: the dialog was not expected.
using DialogHandler = std::function<bool(Tour&, HWND)>;

bool noDialog(Tour&, HWND) { return false; }

// Waits until `done` is set, handing each dialog that the program shows meanwhile to
// `onDialog`; an unexpected dialog, or the end of the program, fails the tour.
void waitFor(Tour& t, HANDLE done, const std::string& what, const DialogHandler& onDialog) {
    std::set<HWND> handled;
    UINT_PTR limit = SetTimer(nullptr, 0, kStepLimitMs, nullptr);
    HANDLE waits[] = {done, t.shown, t.process.hProcess};
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(3, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 2) fail("the program ended while the tour waited for " + what);
        if (r == WAIT_OBJECT_0 + 1) {
            for (HWND d : programDialogs(t))
                if (handled.insert(d).second && !onDialog(t, d))
                    fail("while the tour waited for " + what + ", the program showed " + describe(d));
        }
        MSG m;  // hooks called out of process arrive here as messages
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_TIMER && m.wParam == limit) fail(what + " did not happen within the limit");
            DispatchMessageA(&m);
        }
    }
    KillTimer(nullptr, limit);
}

// The main window is known by its backup list, not by its title: the program sets its title
// once the window shows, and a slow (emulated) start lets the tour look in between.
BOOL CALLBACK findMainWindow(HWND h, LPARAM lp) {
    Tour& t = *(Tour*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == t.process.dwProcessId && IsWindowVisible(h) && className(h) == "#32770" && GetDlgItem(h, kBackupList)) {
        t.main = h;
        return FALSE;
    }
    return TRUE;
}

// Lets the program finish what the last step started and paint it: a sent message returns
// only once its thread has handled everything before it; the repaint is sent the same way.
void settle(Tour& t) {
    SendMessageA(t.main, WM_NULL, 0, 0);
    RedrawWindow(t.main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageA(t.main, WM_NULL, 0, 0);
    WaitForInputIdle(t.process.hProcess, kStartLimitMs);
}

void shot(Tour& t, const char* name) {
    RECT r = {};
    GetWindowRect(t.main, &r);
    printf("SHOT %s %ldx%ld+%ld+%ld\n", name, r.right - r.left, r.bottom - r.top, r.left, r.top);
    fflush(stdout);
    char line[64];
    if (!fgets(line, sizeof line, stdin)) fail("standard input closed while waiting after SHOT " + std::string(name));
}

void start(Tour& t, const std::string& program) {
    // The program gets NUL for its standard handles, so it never holds the caller's pipe.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    std::string cmd = "\"" + program + "\"";
    // Started suspended, so the hook that sees its windows appear is in place before it can.
    if (!CreateProcessA(program.c_str(), &cmd[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                        &t.process))
        fail("cannot start " + program + ": error " + std::to_string(GetLastError()));
    CloseHandle(nul);
    // tour_hook.dll, called in every thread that shows a window, sets the events the tour
    // waits for; it stays in place for the whole tour.
    t.shown = CreateEventA(nullptr, FALSE, FALSE, "CobaltkeepTourWindowShown");
    HMODULE dll = LoadLibraryA("tour_hook.dll");
    HOOKPROC proc = dll ? (HOOKPROC)GetProcAddress(dll, "TourWindowShown") : nullptr;
    t.hook = proc ? SetWindowsHookExA(WH_CALLWNDPROCRET, proc, dll, 0) : nullptr;
    if (!t.hook) fail("cannot hook window creation (tour_hook.dll beside tour.exe?)");
    ResumeThread(t.process.hThread);
    // Wait until a window is shown, or the program ends; the timer only bounds a failure.
    UINT_PTR limit = SetTimer(nullptr, 0, kStartLimitMs, nullptr);
    HANDLE waits[] = {t.shown, t.process.hProcess};
    while (!t.main) {
        DWORD r = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 + 1) fail("the program ended before its window showed");
        if (r == WAIT_OBJECT_0) EnumWindows(findMainWindow, (LPARAM)&t);
        MSG m;  // hooks called out of process arrive here as messages
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_TIMER && m.wParam == limit) {
                std::string seen;
                for (HWND d : programDialogs(t)) seen += " " + describe(d);
                fail(std::string("no window titled '") + kMainTitle + "' within the limit; the program shows:" + seen);
            }
            DispatchMessageA(&m);
        }
    }
    KillTimer(nullptr, limit);
    settle(t);
}

// Presses the button `id` of the main window and waits until the program has handled the
// click: tour_hook.dll sets the event once the button's WM_COMMAND has returned. The dialogs
// the command opens meanwhile go to `onDialog`.
void pressAndWait(Tour& t, int id, const std::string& what, const DialogHandler& onDialog = noDialog) {
    HWND button = GetDlgItem(t.main, id);
    if (!button) fail("the main window has no control " + std::to_string(id));
    if (!IsWindowEnabled(button) || !IsWindowVisible(button))
        fail("the button '" + windowText(button) + "' for " + what + " cannot be pressed: it is disabled or hidden");
    char name[64];
    snprintf(name, sizeof name, "CobaltkeepTourHandled_%lx_%u", (unsigned long)(ULONG_PTR)t.main, (unsigned)id);
    HANDLE handled = CreateEventA(nullptr, FALSE, FALSE, name);
    if (!handled) fail(std::string("cannot create the event ") + name);
    press(button);
    waitFor(t, handled, what, onDialog);
    CloseHandle(handled);
    settle(t);
}

HWND fileNameField(HWND dlg) {
    if (HWND edit = GetDlgItem(dlg, kFileNameEdit)) return edit;
    if (HWND combo = GetDlgItem(dlg, kFileNameCombo)) return (HWND)SendMessageA(combo, CBEM_GETEDITCONTROL, 0, 0);
    return nullptr;
}

// The file dialog titled `caption`: types `names` into its file name field and presses Open.
// The press is posted, so it comes after anything the dialog still has to do on opening.
DialogHandler openFiles(const std::string& caption, const std::string& names) {
    return [=](Tour&, HWND d) {
        HWND field = fileNameField(d);
        if (windowText(d) != caption || !field) return false;
        SendMessageA(field, WM_SETTEXT, 0, (LPARAM)names.c_str());
        press(GetDlgItem(d, IDOK));
        return true;
    };
}

// Message boxes titled `caption` whose text contains `text`: answered with the button `answer`.
DialogHandler answerBox(const std::string& caption, const std::string& text, int answer) {
    return [=](Tour&, HWND d) {
        HWND button = GetDlgItem(d, answer);
        std::string seen = describe(d);
        if (windowText(d) != caption || seen.find(text) == std::string::npos || !button) return false;
        printf("answered %s with '%s'\n", seen.c_str(), windowText(button).c_str());
        fflush(stdout);
        press(button);
        return true;
    };
}

void expect(bool ok, const std::string& what) {
    if (!ok) fail("after the step, " + what);
}

// Step 2: Select Files on the backup page, the three data files picked in the Open dialog.
void selectFiles(Tour& t) {
    pressAndWait(t, kBackupSelect, "the choice of files to back up", openFiles("Backup Files", kDataFiles));
    int count = (int)SendMessageA(GetDlgItem(t.main, kBackupList), LB_GETCOUNT, 0, 0);
    std::string title = itemText(t, kBackupGroup);
    expect(count == kDataFileCount && title == std::to_string(kDataFileCount) + " Files to Backup",
           "the backup list holds " + std::to_string(count) + " entries under the title '" + title + "'");
}

// Step 3: the archive's path typed into the destination (the edit tells the dialog, EN_CHANGE).
void typeDestination(Tour& t) {
    SendMessageA(GetDlgItem(t.main, kBackupDest), WM_SETTEXT, 0, (LPARAM)kArchive);
    settle(t);
    expect(itemText(t, kBackupDest) == kArchive, "the destination reads '" + itemText(t, kBackupDest) + "'");
    expect(IsWindowEnabled(GetDlgItem(t.main, kBackupStart)), "the Backup button is still disabled");
}

// Step 4: Backup; an archive left by an earlier tour is replaced (Yes).
void backUp(Tour& t) {
    pressAndWait(t, kBackupStart, "the end of the backup", answerBox("Backup", "already exists.", IDYES));
    int total = (int)SendMessageA(GetDlgItem(t.main, kBackupTotalProgress), PBM_GETPOS, 0, 0);
    expect(total == 100, "the backup's total bar stands at " + std::to_string(total));
    expect(itemText(t, kStatus).empty(), "the status line still reads '" + itemText(t, kStatus) + "'");
}

BOOL CALLBACK findTabControl(HWND h, LPARAM lp) {
    if (className(h) == WC_TABCONTROLA) {
        *(HWND*)lp = h;
        return FALSE;
    }
    return TRUE;
}

// Reads what a tab control's message writes into memory of the program's own process.
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, size_t size) : process_(process) {
        at_ = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!at_) fail("VirtualAllocEx failed: error " + std::to_string(GetLastError()));
    }
    ~RemoteBuffer() { VirtualFreeEx(process_, at_, 0, MEM_RELEASE); }
    void* at() const { return at_; }
    void write(const void* p, size_t n, size_t offset = 0) {
        WriteProcessMemory(process_, (char*)at_ + offset, p, n, nullptr);
    }
    void read(void* p, size_t n, size_t offset = 0) { ReadProcessMemory(process_, (char*)at_ + offset, p, n, nullptr); }

private:
    HANDLE process_;
    void* at_;
};

// Clicks the tab whose label is `label`, the way the mouse would: the tab control itself
// then changes the selection and tells the dialog (TCN_SELCHANGING, TCN_SELCHANGE).
void clickTab(Tour& t, const char* label) {
    HWND tab = nullptr;
    EnumChildWindows(t.main, findTabControl, (LPARAM)&tab);
    if (!tab) fail("the main window has no tab control");
    int count = (int)SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0);
    const size_t textAt = sizeof(TCITEMA);
    RemoteBuffer buffer(t.process.hProcess, textAt + 256);
    std::string labels;
    for (int i = 0; i < count; ++i) {
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = (char*)buffer.at() + textAt;
        item.cchTextMax = 256;
        buffer.write(&item, sizeof item);
        char text[256] = "";
        if (SendMessageA(tab, TCM_GETITEMA, i, (LPARAM)buffer.at())) buffer.read(text, sizeof text - 1, textAt);
        labels += std::string(" '") + text + "'";
        if (strcmp(text, label) != 0) continue;
        SendMessageA(tab, TCM_GETITEMRECT, i, (LPARAM)buffer.at());
        RECT r;
        buffer.read(&r, sizeof r);
        LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        SendMessageA(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(tab, WM_LBUTTONUP, 0, at);
        if ((int)SendMessageA(tab, TCM_GETCURSEL, 0, 0) != i) fail(std::string("the tab '") + label + "' did not become selected");
        settle(t);
        return;
    }
    fail(std::string("no tab '") + label + "'; the tabs are" + labels);
}

// Step 5: the Restore page, Select Files, the archive just made picked in the Open dialog.
void listArchive(Tour& t) {
    clickTab(t, "Restore");
    pressAndWait(t, kRestoreSelect, "the listing of the archive", openFiles("Restore Files", kArchive));
    int count = (int)SendMessageA(GetDlgItem(t.main, kRestoreList), LB_GETCOUNT, 0, 0);
    expect(count == kDataFileCount, "the restore list holds " + std::to_string(count) + " entries");
    expect(!itemText(t, kRestoreDest).empty(), "the restore destination is empty");
}

// Step 6: another folder typed into the restore destination.
void typeRestoreFolder(Tour& t) {
    SendMessageA(GetDlgItem(t.main, kRestoreDest), WM_SETTEXT, 0, (LPARAM)kRestoreFolder);
    settle(t);
    expect(itemText(t, kRestoreDest) == kRestoreFolder, "the restore destination reads '" + itemText(t, kRestoreDest) + "'");
    expect(IsWindowEnabled(GetDlgItem(t.main, kRestoreStart)), "the Restore button is still disabled");
}

// Then Restore; files left by an earlier tour are replaced (Yes for each).
void restore(Tour& t) {
    pressAndWait(t, kRestoreStart, "the end of the restore", answerBox(kMainTitle, "already exists. Overwrite (Y/N)?", IDYES));
    int total = (int)SendMessageA(GetDlgItem(t.main, kRestoreTotalProgress), PBM_GETPOS, 0, 0);
    expect(total == 100, "the restore's total bar stands at " + std::to_string(total));
    expect(itemText(t, kStatus).empty(), "the status line still reads '" + itemText(t, kStatus) + "'");
}

// The end: Cancel closes the program.
void close(Tour& t) {
    HWND cancel = GetDlgItem(t.main, IDCANCEL);
    if (!cancel) fail("the main window has no Cancel button");
    press(cancel);
    if (WaitForSingleObject(t.process.hProcess, kExitLimitMs) != WAIT_OBJECT_0) {
        TerminateProcess(t.process.hProcess, 1);
        fail("the program did not end after Cancel; ended it");
    }
    UnhookWindowsHookEx(t.hook);
    CloseHandle(t.shown);
}

}  // namespace

int main(int argc, char** argv) {
    std::string program;
    if (argc > 1) {
        program = argv[1];
    } else {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, sizeof self);
        program = self;
        program = program.substr(0, program.find_last_of('\\') + 1) + "Cobaltkeep.exe";
    }
    // The steps of the tour, in order: what to do, then the name of the screenshot taken after it.
    const struct {
        void (*act)(Tour&);
        const char* shot;
    } steps[] = {
        {nullptr, "backup-page"},
        {selectFiles, "files-selected"},
        {typeDestination, "destination-typed"},
        {backUp, "backup-done"},
        {listArchive, "archive-listed"},
        {typeRestoreFolder, "restore-destination"},
        {restore, "restore-done"},
    };
    Tour t;
    g_tour = &t;
    start(t, program);
    for (auto& s : steps) {
        if (s.act) s.act(t);
        shot(t, s.shot);
    }
    close(t);
    printf("DONE\n");
    fflush(stdout);
    return 0;
}
