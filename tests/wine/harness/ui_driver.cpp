#include "ui_driver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <set>

namespace uidriver {
namespace {

// Messages the hooks post to the driver's window; they are delivered by whatever modal
// loop is running on the thread (the dialog's, a message box's), never from inside a hook.
enum : UINT { WM_DIALOG_SHOWN = WM_APP + 0x51, WM_RUN_SCRIPT };

const char kDriverClass[] = "CobaltkeepUiDriver";
const char kOldProc[] = "uidriver.oldproc";
const char kUnicode[] = "uidriver.unicode";
const char kShown[] = "uidriver.shown";

struct State {
    HWND driver = nullptr;
    std::deque<Expect> expects;
    std::vector<SeenDialog> seen;
    std::set<HWND> createdInRun;  // top-level dialogs created since run() started
    std::set<HWND> answered;      // dialogs already queued for handling
    bool running = false;
    HWND mainDlg = nullptr;
    const std::function<void(HWND)>* script = nullptr;
    bool quitPosted = false;
    bool leaveOpen = false;   // the script ends the dialog itself: no IDCANCEL after it
    DWORD watchdogMs = 60000;
} g;

// The watchdog: armed by run(), disarmed when run() returns; the note says what was going on.
HANDLE g_arm, g_disarm;
CRITICAL_SECTION g_noteLock;
std::string g_note;

void setNote(const std::string& s) {
    EnterCriticalSection(&g_noteLock);
    g_note = s;
    LeaveCriticalSection(&g_noteLock);
}

DWORD WINAPI watchdogThread(LPVOID) {
    for (;;) {
        WaitForSingleObject(g_arm, INFINITE);
        DWORD ms = g.watchdogMs;
        if (WaitForSingleObject(g_disarm, ScaledMs(ms)) == WAIT_TIMEOUT) {
            EnterCriticalSection(&g_noteLock);
            fprintf(stderr, "\nui_driver: watchdog: the dialog was still running after %lu ms%s; %s\n",
                    (unsigned long)ms, TimeScale() == 1 ? "" : " (stretched for emulation)", g_note.c_str());
            LeaveCriticalSection(&g_noteLock);
            fflush(stderr);
            fflush(stdout);
            ExitProcess(3);
        }
    }
}

std::string className(HWND h) {
    char b[64] = "";
    GetClassNameA(h, b, sizeof b);
    return b;
}

std::string windowText(HWND h) {
    char b[2048] = "";
    GetWindowTextA(h, b, sizeof b);
    return b;
}

bool isDialogClass(HWND h) { return className(h) == "#32770"; }
bool isTopLevel(HWND h) { return !(GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD); }

UINT messageBoxIcon(HWND iconStatic) {
    HICON shown = (HICON)SendMessageA(iconStatic, STM_GETICON, 0, 0);
    if (!shown) return 0;
    // MessageBox takes these shared system icons, so the handles compare equal.
    const struct { LPCSTR id; UINT style; } icons[] = {
        {IDI_HAND, MB_ICONHAND}, {IDI_QUESTION, MB_ICONQUESTION},
        {IDI_EXCLAMATION, MB_ICONEXCLAMATION}, {IDI_ASTERISK, MB_ICONASTERISK}};
    for (auto& i : icons)
        if (LoadIconA(nullptr, i.id) == shown) return i.style;
    return 0;
}

SeenDialog describe(HWND h) {
    SeenDialog s;
    s.caption = windowText(h);
    for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        std::string k = className(c);
        LONG_PTR style = GetWindowLongPtrA(c, GWL_STYLE);
        if (lstrcmpiA(k.c_str(), "Button") == 0) {
            if (IsWindowVisible(c)) s.buttons.emplace_back(GetDlgCtrlID(c), windowText(c));
        } else if (lstrcmpiA(k.c_str(), "Static") == 0) {
            if ((style & SS_TYPEMASK) == SS_ICON) {
                if (!s.icon) s.icon = messageBoxIcon(c);
            } else if (!windowText(c).empty()) {
                s.texts.push_back(windowText(c));
            }
        }
    }
    return s;
}

std::string describeForLog(const SeenDialog& s) {
    std::string b;
    for (auto& p : s.buttons) b += (b.empty() ? "" : ", ") + std::to_string(p.first) + ":" + p.second;
    return "'" + s.caption + "' text '" + s.text() + "' buttons [" + b + "]";
}

void pressButton(HWND dlg, int id) {
    // Posted, not sent: the press is handled once the dialog's own loop runs again, the way
    // a real click arrives, and the driver is not left inside the dialog's handler.
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dlg, id));
}

void cancelDialog(HWND h, const SeenDialog& s) {
    int id = IDCANCEL;
    if (!s.hasButton(IDCANCEL)) {
        if (s.hasButton(IDNO)) id = IDNO;
        else if (!s.buttons.empty()) id = s.buttons.front().first;
    }
    pressButton(h, id);
}

HWND fileNameField(HWND dlg) {
    if (HWND edit = GetDlgItem(dlg, 1152)) return edit;  // edt1: the old-style dialog
    if (HWND combo = GetDlgItem(dlg, 1148))               // cmb13: Explorer style, a ComboBoxEx32
        return (HWND)SendMessageA(combo, CBEM_GETEDITCONTROL, 0, 0);
    return nullptr;
}

void answer(HWND h) {
    if (!IsWindow(h)) return;
    SeenDialog s = describe(h);
    g.seen.push_back(s);
    setNote("last dialog " + describeForLog(s) + "; " + std::to_string(g.expects.size()) + " expected dialog(s) left");
    if (g.expects.empty()) {  // never hang on a surprise: cancel it and fail the test
        ADD_FAILURE() << "unexpected dialog " << describeForLog(s);
        cancelDialog(h, s);
        return;
    }
    Expect e = std::move(g.expects.front());
    g.expects.pop_front();
    if (s.caption.find(e.caption) == std::string::npos || s.text().find(e.text) == std::string::npos ||
        (e.press != kPressNothing && !s.hasButton(e.press))) {
        ADD_FAILURE() << "dialog " << describeForLog(s) << " does not match the expected one: caption containing '"
                      << e.caption << "', text containing '" << e.text << "', button " << e.press
                      << "; cancelled it";
        cancelDialog(h, s);
        return;
    }
    if (e.inspect) e.inspect(h);
    if (!e.type.empty()) {
        HWND field = fileNameField(h);
        if (!field) {
            ADD_FAILURE() << "dialog " << describeForLog(s) << " has no file-name field to type '" << e.type << "' into";
            cancelDialog(h, s);
            return;
        }
        SetWindowTextA(field, e.type.c_str());
    }
    if (e.press != kPressNothing) pressButton(h, e.press);
    if (e.after) e.after(h);
}

void shown(HWND h) {
    if (!isTopLevel(h)) return;
    // The first dialog a run shows that no dialog of the same run owns is the one under test;
    // a message box from its WM_INITDIALOG is owned by it and is answered like any other.
    HWND owner = GetWindow(h, GW_OWNER);
    if (g.running && !g.mainDlg && !g.createdInRun.count(owner)) {
        g.mainDlg = h;
        PostMessageA(g.driver, WM_RUN_SCRIPT, 0, (LPARAM)h);
        return;
    }
    if (h != g.mainDlg && g.answered.insert(h).second) PostMessageA(g.driver, WM_DIALOG_SHOWN, 0, (LPARAM)h);
}

LRESULT CALLBACK dialogSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
    WNDPROC old = (WNDPROC)GetPropA(h, kOldProc);
    bool unicode = GetPropA(h, kUnicode) != nullptr;
    if (m == WM_NCDESTROY) {
        RemovePropA(h, kOldProc);
        RemovePropA(h, kUnicode);
        g.answered.erase(h);
        g.createdInRun.erase(h);
        if (unicode) SetWindowLongPtrW(h, GWLP_WNDPROC, (LONG_PTR)old);
        else SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)old);
    }
    LRESULT r = unicode ? CallWindowProcW(old, h, m, w, l) : CallWindowProcA(old, h, m, w, l);
    // HCBT_ACTIVATE and WM_INITDIALOG come before the dialog is visible; its first show is
    // the moment it can be read and answered.
    if (m == WM_WINDOWPOSCHANGED && (((const WINDOWPOS*)l)->flags & SWP_SHOWWINDOW) && !GetPropA(h, kShown)) {
        SetPropA(h, kShown, (HANDLE)1);
        shown(h);
    }
    if (m == WM_NCDESTROY) RemovePropA(h, kShown);
    return r;
}

void subclass(HWND h) {  // keep the window's ANSI or Unicode nature
    bool unicode = IsWindowUnicode(h);
    SetPropA(h, kUnicode, (HANDLE)(INT_PTR)(unicode ? 1 : 0));
    LONG_PTR old = unicode ? SetWindowLongPtrW(h, GWLP_WNDPROC, (LONG_PTR)dialogSubclass)
                           : SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)dialogSubclass);
    SetPropA(h, kOldProc, (HANDLE)old);
}

// WH_CBT costs nothing per message; WH_CALLWNDPROCRET would make every SendMessage about
// 100 times slower under Wine.
LRESULT CALLBACK cbtHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
        HWND h = (HWND)wp;
        if (isDialogClass(h)) {
            subclass(h);
            const CBT_CREATEWNDA* c = (const CBT_CREATEWNDA*)lp;
            if (g.running && !(c->lpcs->style & WS_CHILD)) g.createdInRun.insert(h);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK driverProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DIALOG_SHOWN) {
        answer((HWND)lp);
        return 0;
    }
    if (m == WM_RUN_SCRIPT) {
        HWND dlg = (HWND)lp;
        setNote("running the script of the dialog '" + windowText(dlg) + "'");
        if (*g.script) (*g.script)(dlg);
        EXPECT_EQ(g.expects.size(), 0u) << "expected dialog(s) that never appeared; the next one: caption '"
                                         << (g.expects.empty() ? "" : g.expects.front().caption) << "'";
        g.expects.clear();
        if (g.leaveOpen) {
            setNote("waiting for the dialog to end by itself after its script");
            return 0;
        }
        setNote("closing the dialog after its script");
        if (IsWindow(dlg)) pressButton(dlg, IDCANCEL);
        return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
}

}  // namespace

std::string SeenDialog::text() const {
    std::string all;
    for (auto& t : texts) all += (all.empty() ? "" : " / ") + t;
    return all;
}

bool SeenDialog::hasButton(int id) const {
    for (auto& b : buttons)
        if (b.first == id) return true;
    return false;
}

void install() {
    if (g.driver) return;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = driverProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kDriverClass;
    RegisterClassA(&wc);
    g.driver = CreateWindowA(kDriverClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    SetWindowsHookExA(WH_CBT, cbtHook, nullptr, GetCurrentThreadId());
    InitializeCriticalSection(&g_noteLock);
    g_arm = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_disarm = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, watchdogThread, nullptr, 0, nullptr));
}

void setWatchdog(DWORD ms) { g.watchdogMs = ms; }
void leaveOpenAfterScript() { g.leaveOpen = true; }
void expect(Expect e) { g.expects.push_back(std::move(e)); }
size_t pending() { return g.expects.size(); }
const std::vector<SeenDialog>& seen() { return g.seen; }
bool quitPosted() { return g.quitPosted; }

INT_PTR run(const std::function<INT_PTR()>& show, const std::function<void(HWND)>& script) {
    if (!g.driver) install();
    g.seen.clear();
    g.createdInRun.clear();
    g.mainDlg = nullptr;
    g.script = &script;
    g.quitPosted = false;
    g.leaveOpen = false;
    g.running = true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    setNote(std::string("test ") + (test ? std::string(test->test_suite_name()) + "." + test->name() : "?") +
            ": waiting for the dialog to show");
    ResetEvent(g_disarm);
    SetEvent(g_arm);

    SetLastError(0);
    INT_PTR result = show();
    DWORD error = GetLastError();

    SetEvent(g_disarm);
    g.running = false;
    g.script = nullptr;
    // Under Wine, DialogBox returns IDOK on WM_QUIT and posts the quit again; a WM_QUIT left
    // in the queue would make the next MessageBox return at once. Take it out, say it was there.
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) g.quitPosted = true;
    if (!g.mainDlg) {
        ADD_FAILURE() << "the dialog was never shown: show() returned " << (long long)result << ", GetLastError "
                      << error << " (under Wine: was the prefix first used without DISPLAY?)";
        g.expects.clear();
    }
    return result;
}

void click(HWND dlg, int id) { SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dlg, id)); }
std::string text(HWND dlg, int id) { return windowText(GetDlgItem(dlg, id)); }
void setText(HWND dlg, int id, const std::string& s) { SetDlgItemTextA(dlg, id, s.c_str()); }
bool enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }
bool visible(HWND dlg, int id) { return IsWindowVisible(GetDlgItem(dlg, id)) != FALSE; }

void drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {  // leave it for the loop that owns it
            PostQuitMessage((int)m.wParam);
            return;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

}  // namespace uidriver
