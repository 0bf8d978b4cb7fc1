// Tests of the dialog driver and the helper stubs, on a small dialog built in memory: it
// needs none of the program's code, so it shows whether the harness itself works on this
// Wine before any program test depends on it.
#include <windows.h>
#include <commdlg.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_command.h"
#include "harness/ui_driver.h"

namespace {

// Shows a small modal dialog, lets the driver answer the message boxes and file dialogs it opens,
// and checks both the answer that came back and what the driver recorded. A Behaviour travels by
// pointer through the init parameter into DWLP_USER, and testDialogProc writes the outcome of a
// box or file dialog to the IDC_RESULT label, where the script reads it. Expectations are queued
// before uidriver::run, since a box can open before the script starts. The remaining tests run
// host shell commands and start helper programs, which are judged by their log file.
enum { IDC_ASK = 101, IDC_OPEN = 102, IDC_RESULT = 110 };

// How the test dialog behaves; passed to it as the WM_INITDIALOG parameter.
struct Behaviour {
    UINT boxStyle = MB_YESNO | MB_ICONQUESTION;
    bool explorer = true;        // Explorer-style file dialog, or the old style
    bool askOnInit = false;      // show the message box from WM_INITDIALOG, before the dialog is visible
    bool ignoreCancel = false;   // a dialog that will not close: for the watchdog
};

// "other" also covers 0, which MessageBoxA returns when it could not show the box.
const char* answerName(int id) {
    switch (id) {
    case IDOK: return "ok";
    case IDCANCEL: return "cancel";
    case IDYES: return "yes";
    case IDNO: return "no";
    default: return "other";
    }
}

// Returning 0 leaves every message to the file dialog's own handling; the hook matters only by
// being there.
UINT_PTR CALLBACK oldStyleHook(HWND, UINT, WPARAM, LPARAM) { return 0; }

void ask(HWND dlg, const Behaviour& b) {
    int r = MessageBoxA(dlg, "Replace the file CLIENTS.DAT?", "Selftest", b.boxStyle);
    SetDlgItemTextA(dlg, IDC_RESULT, answerName(r));
}

// Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the pointer, so b is null for
// them and may be used only in the command branch.
INT_PTR CALLBACK testDialogProc(HWND dlg, UINT m, WPARAM w, LPARAM l) {
    Behaviour* b = (Behaviour*)GetWindowLongPtrA(dlg, DWLP_USER);
    switch (m) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(dlg, DWLP_USER, l);
        // b was read before the store above and is still null here, so the box takes its settings
        // from l. The store comes first because the box runs a message loop of its own, in which
        // this procedure can be called again.
        if (((Behaviour*)l)->askOnInit) ask(dlg, *(Behaviour*)l);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(w)) {
        case IDC_ASK:
            ask(dlg, *b);
            return TRUE;
        case IDC_OPEN: {
            // The empty string leaves the name field blank at the start; the same buffer then
            // receives the chosen path.
            char file[MAX_PATH] = "";
            OPENFILENAMEA ofn = {};
            ofn.lStructSize = sizeof ofn;
            ofn.hwndOwner = dlg;
            // Pairs of label and pattern. The written \0 at the end and the literal's own
            // terminator together form the double null that closes the list.
            ofn.lpstrFilter = "Backup sets\0*.zip\0All files\0*.*\0";
            ofn.lpstrFile = file;
            ofn.nMaxFile = sizeof file;
            ofn.lpstrTitle = "Pick a backup set";
            ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
            if (b->explorer) {
                ofn.Flags |= OFN_EXPLORER;
            } else {  // a hook without OFN_EXPLORER gives the old-style dialog
                ofn.Flags |= OFN_ENABLEHOOK;
                ofn.lpfnHook = oldStyleHook;
            }
            // The call blocks until the file dialog is gone, so the label is set before the
            // click's handler returns. A cancel and a failure both give "none".
            SetDlgItemTextA(dlg, IDC_RESULT, GetOpenFileNameA(&ofn) ? file : "none");
            return TRUE;
        }
        case IDOK:
        case IDCANCEL:
            // The button's id becomes the return value of showTestDialog. With ignoreCancel the
            // command still counts as handled, but the modal loop goes on.
            if (!b->ignoreCancel) EndDialog(dlg, LOWORD(w));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// A DLGTEMPLATE in memory: the dialog, then its items, each DWORD-aligned.
class DialogTemplate {
public:
    DialogTemplate(const char* caption, short cx, short cy) {
        DLGTEMPLATE t = {};
        t.style = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = cx;
        t.cy = cy;
        append(&t, sizeof t);
        word(0);  // no menu
        word(0);  // the standard dialog class
        text(caption);
        // DS_SETFONT makes the point size and the typeface name a required part of the header;
        // without that style they would be read as the first item.
        word(8);
        text("MS Sans Serif");
    }
    void item(WORD atom, const char* text, int id, DWORD style, short x, short y, short cx, short cy) {
        // Items start on a DWORD boundary but the header may not end on one. For the selftest
        // dialog it takes 18 + 4 + 34 + 2 + 28 = 86 bytes, so two zero bytes bring the first item
        // to offset 88.
        align();
        DLGITEMTEMPLATE i = {};
        i.style = style | WS_CHILD | WS_VISIBLE;
        i.x = x;
        i.y = y;
        i.cx = cx;
        i.cy = cy;
        i.id = (WORD)id;
        append(&i, sizeof i);
        // 0xFFFF announces a predefined class atom in the next word instead of a class name.
        word(0xFFFF);
        word(atom);  // 0x0080 button, 0x0082 static
        // The parameter hides the method of the same name, hence this->.
        this->text(text);
        word(0);  // no creation data
        ((DLGTEMPLATE*)bytes_.data())->cdit++;
    }
    // Points into bytes_, so it holds only until the next item() call, which may move the buffer.
    const DLGTEMPLATE* get() const { return (const DLGTEMPLATE*)bytes_.data(); }

private:
    void append(const void* p, size_t n) { bytes_.insert(bytes_.end(), (const char*)p, (const char*)p + n); }
    void word(WORD w) { append(&w, sizeof w); }
    void text(const char* s) {
        // Widening a byte this way is right for ASCII. The cast through unsigned char stops sign
        // extension, which would turn 0xE9 into 0xFFE9.
        for (; *s; ++s) word((WORD)(unsigned char)*s);
        word(0);
    }
    void align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    std::vector<char> bytes_;
};

// The dialog keeps only the address of b. That is enough because the call returns only after the
// dialog has closed.
INT_PTR showTestDialog(Behaviour& b) {
    DialogTemplate t("Harness selftest", 200, 80);
    t.item(0x0080, "Ask", IDC_ASK, BS_PUSHBUTTON, 10, 10, 50, 14);
    t.item(0x0080, "Open", IDC_OPEN, BS_PUSHBUTTON, 70, 10, 50, 14);
    t.item(0x0082, "", IDC_RESULT, SS_LEFT, 10, 35, 180, 10);
    t.item(0x0080, "OK", IDOK, BS_DEFPUSHBUTTON, 80, 58, 50, 14);
    t.item(0x0080, "Cancel", IDCANCEL, BS_PUSHBUTTON, 140, 58, 50, 14);
    return DialogBoxIndirectParamA(GetModuleHandleA(nullptr), t.get(), nullptr, testDialogProc, (LPARAM)&b);
}

// Runs `body` with gtest failures captured instead of reported; returns their messages.
template <class F>
std::vector<std::string> failuresOf(F body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Only failures raised on this thread are captured; one from another thread would still
        // reach the normal reporter.
        body();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(UiDriver, AnswersMessageBoxAndRecordsWhatItShowed) {
    struct {
        UINT style;
        int press;
        const char* result;
        UINT icon;
        std::vector<int> buttons;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION, IDYES, "yes", MB_ICONQUESTION, {IDYES, IDNO}},
        {MB_YESNO | MB_ICONQUESTION, IDNO, "no", MB_ICONQUESTION, {IDYES, IDNO}},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, IDCANCEL, "cancel", MB_ICONEXCLAMATION, {IDOK, IDCANCEL}},
        {MB_OK | MB_ICONHAND, IDOK, "ok", MB_ICONHAND, {IDOK}},
        {MB_OK | MB_ICONASTERISK, IDOK, "ok", MB_ICONASTERISK, {IDOK}},
        {MB_OK, IDOK, "ok", 0, {IDOK}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.result);
        Behaviour b;
        b.boxStyle = c.style;
        std::string result;
        uidriver::expect({"Selftest", "Replace the file CLIENTS.DAT?", c.press});
        INT_PTR r = uidriver::run([&] { return showTestDialog(b); }, [&](HWND dlg) {
            uidriver::click(dlg, IDC_ASK);
            result = uidriver::text(dlg, IDC_RESULT);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r, IDCANCEL) << "the driver closes the dialog with Cancel after the script";
        // The count must be 1 on each pass of the loop, so the record may not pile up from one run
        // to the next.
        ASSERT_EQ(uidriver::seen().size(), 1u);
        const uidriver::SeenDialog& s = uidriver::seen()[0];
        EXPECT_EQ(s.caption, "Selftest");
        EXPECT_EQ(s.text(), "Replace the file CLIENTS.DAT?");
        EXPECT_EQ(s.icon, c.icon);
        std::vector<int> ids;
        for (auto& button : s.buttons) ids.push_back(button.first);
        EXPECT_EQ(ids, c.buttons);
    }
}

TEST(UiDriver, TypesIntoBothStylesOfFileDialog) {
    for (bool explorer : {true, false}) {
        SCOPED_TRACE(explorer ? "Explorer style" : "old style");
        Behaviour b;
        b.explorer = explorer;
        std::string chosen;
        uidriver::Expect e("Pick a backup set");
        e.type = "C:\\windows\\win.ini";
        uidriver::expect(e);
        uidriver::run([&] { return showTestDialog(b); }, [&](HWND dlg) {
            uidriver::click(dlg, IDC_OPEN);
            chosen = uidriver::text(dlg, IDC_RESULT);
        });
        EXPECT_EQ(chosen, "C:\\windows\\win.ini");
        ASSERT_EQ(uidriver::seen().size(), 1u);
        EXPECT_EQ(uidriver::seen()[0].caption, "Pick a backup set");
    }
}

TEST(UiDriver, AnswersMessageBoxShownBeforeTheDialogIsVisible) {
    Behaviour b;
    b.askOnInit = true;
    std::string result;
    HWND scriptDialog = nullptr;
    // The text is only a part of what the box shows, so a match on a substring has to be enough.
    uidriver::expect({"Selftest", "CLIENTS.DAT", IDYES});
    uidriver::run([&] { return showTestDialog(b); }, [&](HWND dlg) {
        scriptDialog = dlg;
        // The box was answered during WM_INITDIALOG, so the script finds the result without
        // clicking anything.
        result = uidriver::text(dlg, IDC_RESULT);
    });
    EXPECT_EQ(result, "yes");
    ASSERT_NE(scriptDialog, nullptr);
    EXPECT_EQ(uidriver::seen().size(), 1u);
}

TEST(UiDriver, ScriptMayCloseTheDialogItself) {
    Behaviour b;
    INT_PTR r = uidriver::run([&] { return showTestDialog(b); }, [&](HWND dlg) { uidriver::click(dlg, IDOK); });
    // IDOK shows that the driver's closing Cancel did not replace the result the script had
    // chosen.
    EXPECT_EQ(r, IDOK);
}

TEST(UiDriver, FailsOnDialogsThatDoNotMatchOrDoNotCome) {
    struct {
        const char* name;
        std::vector<uidriver::Expect> expects;
        bool ask;
        const char* failure;
        const char* result;  // what the message box returned: how the driver answered it
    } cases[] = {
        {"unexpected", {}, true, "unexpected dialog 'Selftest'", "no"},
        {"wrong caption", {{"Another caption", "", IDYES}}, true, "does not match the expected one", "no"},
        {"wrong text", {{"Selftest", "ORDERS.DAT", IDYES}}, true, "does not match the expected one", "no"},
        {"missing button", {{"Selftest", "", IDRETRY}}, true, "does not match the expected one", "no"},
        {"never came", {{"Selftest", "", IDYES}}, false, "never appeared", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour b;
        std::string result;
        auto failures = failuresOf([&] {
            for (auto& e : c.expects) uidriver::expect(e);
            uidriver::run([&] { return showTestDialog(b); }, [&](HWND dlg) {
                if (c.ask) uidriver::click(dlg, IDC_ASK);
                result = uidriver::text(dlg, IDC_RESULT);
            });
        });
        // Exactly one failure: an expectation that met the wrong dialog must not be reported a
        // second time as one that never appeared.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(uidriver::pending(), 0u) << "a run leaves no expectation for the next";
    }
}

TEST(UiDriver, TakesOutAQuitMessageSoTheNextDialogWorks) {
    Behaviour b;
    // A WM_QUIT left in the thread's queue would end the next modal loop as soon as it started,
    // and the second run below would get no answer.
    uidriver::run([&] { return showTestDialog(b); }, [&](HWND) { PostQuitMessage(0); });
    EXPECT_TRUE(uidriver::quitPosted());

    std::string result;
    uidriver::expect({"Selftest", "", IDYES});
    uidriver::run([&] { return showTestDialog(b); }, [&](HWND dlg) {
        uidriver::click(dlg, IDC_ASK);
        result = uidriver::text(dlg, IDC_RESULT);
    });
    EXPECT_FALSE(uidriver::quitPosted());
    EXPECT_EQ(result, "yes");
}

// Run by its own ctest entry, which expects the watchdog's message: the dialog never closes.
TEST(UiDriver, DISABLED_WatchdogEndsAHungDialog) {
    Behaviour b;
    b.ignoreCancel = true;
    uidriver::setWatchdog(3000);
    uidriver::run([&] { return showTestDialog(b); }, [](HWND) {});
    ADD_FAILURE() << "the watchdog did not end the process";
}

// The host channel carries any command text and any output bytes, call after call: a second
// call that came back empty is what a loopback socket from inside Wine once gave.
TEST(HostCommand, CarriesAnyBytesBothWaysCallAfterCall) {
    std::string every;
    for (int c = 0; c < 256; ++c) every += (char)c;
    // The inner printf makes three octal digits and the outer one prints that byte: 65 becomes
    // 101, then \101, which is "A".
    std::string command = "for i in $(seq 0 255); do printf \"\\\\$(printf %03o $i)\"; done";
    EXPECT_EQ(harness::RunHost(command), every);
    // printf repeats its format for each argument, hence two bars. The last line shows that stderr
    // arrives in the same output as stdout.
    EXPECT_EQ(harness::RunHost("printf '%s|' \"quote'd\" 'new\nline'; echo; echo to-stderr >&2"),
              "quote'd|new\nline|\nto-stderr\n");
    std::string big = harness::RunHost("yes 0123456789abcdef | head -c 3000000");
    ASSERT_EQ(big.size(), 3000000u);
    std::string lines;
    while (lines.size() < big.size()) lines += "0123456789abcdef\n";
    // A line has 17 bytes, and 176470 of them make 2999990, so the last line is cut to its first
    // 10 characters.
    lines.resize(big.size());
    // Compared as a bool, so a mismatch does not print both three-megabyte strings.
    EXPECT_TRUE(big == lines);
    // The exit status 3 must not cost the output.
    for (int n = 0; n < 40; ++n) ASSERT_EQ(harness::RunHost("echo " + std::to_string(n) + "; exit 3"), std::to_string(n) + "\n");
    EXPECT_EQ(harness::RunHost("true"), "");
}

// Run by its own ctest entry: a process that ends in the middle of a test, as one killed from
// outside does, must show as that test's failure with what it printed before.
TEST(HostRunner, DISABLED_ProcessEndsMidTest) {
    printf("printed before the end\n");
    // No exit handlers run, so gtest cannot report a result for this test.
    TerminateProcess(GetCurrentProcess(), 1);
}

class HelperStub : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        // GetTempPathA ends its path with a backslash, so the name follows directly.
        log_ = std::string(dir) + "cobaltkeep_selftest_stub.log";
        DeleteFileA(log_.c_str());
        // Child processes inherit the environment, which is how a program started by a test learns
        // where to log.
        SetEnvironmentVariableA("COBALTKEEP_STUB_LOG", log_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableA("COBALTKEEP_STUB_LOG", nullptr);
        DeleteFileA(log_.c_str());
    }
    std::string log_;
};

TEST_F(HelperStub, NotepadLogsItsCommandLineBeforeWinExecReturns) {
    // WinExec reports success by a value above 31. The log is read at once, with no wait, so the
    // line has to be written by then.
    ASSERT_GT(WinExec("NOTEPAD.EXE C:\\Cobaltkeep\\backup.log", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(readFile(log_), "notepad.exe: C:\\Cobaltkeep\\backup.log\n");
}

TEST_F(HelperStub, HelpLogsEachRequestUntilQuit) {
    HWND owner = CreateWindowA("STATIC", "help owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WinHelpA(owner, "C:\\Cobaltkeep\\BACKUP.HLP", HELP_CONTEXT, 42));
    ASSERT_TRUE(WinHelpA(owner, "C:\\Cobaltkeep\\BACKUP.HLP", HELP_FINDER, 0));
    ASSERT_TRUE(WinHelpA(owner, "C:\\Cobaltkeep\\BACKUP.HLP", HELP_QUIT, 0));
    DestroyWindow(owner);
    std::string log = readFile(log_);
    char expected[400];
    // One start line followed by three requests: a single help process must serve them all, in
    // order.
    snprintf(expected, sizeof expected,
             "winhlp32.exe: -x\n"
             "winhelp: command=%u data=42 file=C:\\Cobaltkeep\\BACKUP.HLP\n"
             "winhelp: command=%u data=0 file=C:\\Cobaltkeep\\BACKUP.HLP\n"
             "winhelp: command=%u data=0 file=C:\\Cobaltkeep\\BACKUP.HLP\n",
             (unsigned)HELP_CONTEXT, (unsigned)HELP_FINDER, (unsigned)HELP_QUIT);
    EXPECT_EQ(log, expected);
}

}  // namespace
