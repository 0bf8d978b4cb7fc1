// Stand-in for the helper programs the program starts: copied beside the tests as
// NOTEPAD.EXE and winhlp32.exe, where WinExec looks first (the program's own folder).
//
// Every request is appended, one line each, to the log named by the environment variable
// COBALTKEEP_STUB_LOG (a test sets it; the program passes it on to what it starts), or else
// to helper_stub.log beside this program:
//     notepad.exe: <command line>
//     winhlp32.exe: <command line>
//     winhelp: command=<HELP_ command> data=<context or key> file=<help file>
// The log is written before the request returns to the program: a notepad request before
// the stub exits (WinExec waits for that), a help request inside the WM_COPYDATA that
// WinHelpA sends. So a test reads the log right after the call, without waiting.
//
// The help stub stays up for further requests until HELP_QUIT, or until the process that
// started it ends, whichever comes first; it never outlives a test run.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

// The request WinHelpA sends in its WM_COPYDATA.
struct WinHelpRequest {
    WORD size, command;
    LONG data, reserved;
    WORD fileOffset, dataOffset;
};

std::string logPath() {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("COBALTKEEP_STUB_LOG", path, sizeof path);
    if (n > 0 && n < sizeof path) return path;
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string self = path;
    return self.substr(0, self.find_last_of('\\') + 1) + "helper_stub.log";
}

void logLine(const std::string& line) {
    // Binary mode: the log holds "\n" line ends, the same bytes on Windows and Wine.
    if (FILE* f = fopen(logPath().c_str(), "ab")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

DWORD parentProcessId() {
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 pe = {sizeof pe};
    for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
        if (pe.th32ProcessID == self) parent = pe.th32ParentProcessID;
    CloseHandle(snap);
    return parent;
}

LRESULT CALLBACK helpWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COPYDATA) {
        const COPYDATASTRUCT* cd = (const COPYDATASTRUCT*)l;
        if (cd->cbData < sizeof(WinHelpRequest)) return FALSE;
        const WinHelpRequest* req = (const WinHelpRequest*)cd->lpData;
        const char* file = req->fileOffset ? (const char*)req + req->fileOffset : "";
        char line[600];
        snprintf(line, sizeof line, "winhelp: command=%u data=%ld file=%s", req->command, (long)req->data, file);
        logLine(line);
        if (req->command == HELP_QUIT) PostQuitMessage(0);
        return TRUE;
    }
    return DefWindowProcA(h, m, w, l);
}

std::string exeName() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name = path;
    name = name.substr(name.find_last_of('\\') + 1);
    CharLowerA(&name[0]);
    return name;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    std::string name = exeName();
    if (name != "winhlp32.exe") {
        logLine(name + ": " + commandLine);
        return 0;
    }
    // WinHelpA starts the help program, waits until it is idle, then looks for this window:
    // it must exist before the stub first looks at its message queue.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = helpWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "MS_WINHELP";
    RegisterClassA(&wc);
    CreateWindowA("MS_WINHELP", "help stub", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    logLine(name + ": " + commandLine);

    // Without a parent to watch (it is already gone, or cannot be found) a minute is the limit.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentProcessId());
    for (;;) {
        MSG m;  // empty the queue first: the first empty look is what WaitForInputIdle waits for
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) return 0;
            DispatchMessageA(&m);
        }
        DWORD r = parent ? MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT)
                         : MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_ALLINPUT);
        if ((parent && r == WAIT_OBJECT_0) || r == WAIT_TIMEOUT) break;
    }
    return 0;
}
