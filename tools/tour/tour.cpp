// tour: starts the program and takes it through its pages from outside, as a user would,
// stopping after each step so that the caller can take a screenshot.
//
//   tour [PROGRAM.EXE]      (default: Cobaltkeep.exe beside tour.exe)
//
// Protocol on standard output and input, one line each:
//   tour prints  "SHOT <name>"  when the window shows what the step was for, then waits
//   for any line on its standard input (the screenshot is taken); at the end it closes the
//   program and prints "DONE". A failure prints "ERROR <what>" and exits with 1.
//
// Each wait is for a window or message that must come: the event that the program's main
// window was shown, the answer of a message sent to its window. Timeouts only bound a
// failure, they are never the way a step waits.
//
// To add a step, write a function that acts on the Tour and add it to the table in main.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kMainTitle[] = "Brisvane Software - Backup Utility";
const DWORD kStartLimitMs = 60000;  // the program's window must show by then
const DWORD kExitLimitMs = 30000;

struct Tour {
    PROCESS_INFORMATION process = {};
    HWND main = nullptr;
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

std::string windowText(HWND h) {
    char b[256] = "";
    GetWindowTextA(h, b, sizeof b);
    return b;
}

struct WindowSearch {
    DWORD pid;
    HWND found;
    std::string seen;
};

BOOL CALLBACK findMainWindow(HWND h, LPARAM lp) {
    WindowSearch& s = *(WindowSearch*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != s.pid || !IsWindowVisible(h)) return TRUE;
    std::string title = windowText(h);
    s.seen += " '" + title + "' (" + className(h) + ")";
    if (title == kMainTitle) {
        s.found = h;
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

void shot(const char* name) {
    printf("SHOT %s\n", name);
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
    // Started suspended, so the hook that sees its window appear is in place before it can.
    if (!CreateProcessA(program.c_str(), &cmd[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                        &t.process))
        fail("cannot start " + program + ": error " + std::to_string(GetLastError()));
    CloseHandle(nul);
    // tour_hook.dll, called in every thread that shows a window, sets the event on each show.
    HANDLE shown = CreateEventA(nullptr, FALSE, FALSE, "CobaltkeepTourWindowShown");
    HMODULE dll = LoadLibraryA("tour_hook.dll");
    HOOKPROC proc = dll ? (HOOKPROC)GetProcAddress(dll, "TourWindowShown") : nullptr;
    HHOOK hook = proc ? SetWindowsHookExA(WH_CALLWNDPROCRET, proc, dll, 0) : nullptr;
    if (!hook) fail("cannot hook window creation (tour_hook.dll beside tour.exe?)");
    ResumeThread(t.process.hThread);
    // Wait until a window is shown, or the program ends; the timer only bounds a failure.
    WindowSearch s = {t.process.dwProcessId, nullptr, ""};
    UINT_PTR limit = SetTimer(nullptr, 0, kStartLimitMs, nullptr);
    HANDLE waits[] = {shown, t.process.hProcess};
    while (!s.found) {
        DWORD r = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 + 1) fail("the program ended before its window showed");
        if (r == WAIT_OBJECT_0) {
            s.seen.clear();
            EnumWindows(findMainWindow, (LPARAM)&s);
        }
        MSG m;  // hooks called out of process arrive here as messages
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_TIMER && m.wParam == limit)
                fail(std::string("no window titled '") + kMainTitle + "' within the limit; the program shows:" + s.seen);
            DispatchMessageA(&m);
        }
    }
    KillTimer(nullptr, limit);
    UnhookWindowsHookEx(hook);
    CloseHandle(shown);
    t.main = s.found;
    settle(t);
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

void showRestorePage(Tour& t) { clickTab(t, "Restore"); }

void close(Tour& t) {
    PostMessageA(t.main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(t.process.hProcess, kExitLimitMs) != WAIT_OBJECT_0) {
        TerminateProcess(t.process.hProcess, 1);
        fail("the program did not end after WM_CLOSE; ended it");
    }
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
        {showRestorePage, "restore-page"},
    };
    Tour t;
    g_tour = &t;
    start(t, program);
    for (auto& s : steps) {
        if (s.act) s.act(t);
        shot(s.shot);
    }
    close(t);
    printf("DONE\n");
    fflush(stdout);
    return 0;
}
