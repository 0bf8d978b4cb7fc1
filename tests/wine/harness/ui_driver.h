#pragma once
// Drives a real modal dialog from a test, in process, on the test's own thread.
//
// The test shows the dialog as the program would (e.g. dlg.DoModal()). A WH_CBT hook on
// the same thread subclasses every "#32770" window when it is created and acts when the
// window is first shown: the first top-level one is the dialog under test, and the test's
// script runs inside its modal loop; every later one (message box, file dialog, dialog of
// the program's own) is checked against the next expectation and answered by pressing a
// button. Clicks are synchronous WM_COMMAND sends, so a script reads the result right after
// the call. Nothing here waits for a time: each step waits for the window or message that
// must come, and a watchdog ends a hung test with a message and exit code 3.
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "time_scale.h"

namespace uidriver {

// A top-level dialog the code under test opened, as the driver found it when it was shown.
struct SeenDialog {
    std::string caption;
    std::vector<std::string> texts;                   // static texts, in child-window order
    std::vector<std::pair<int, std::string>> buttons; // visible buttons: (control id, text)
    UINT icon = 0;  // a message box's icon: MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION,
                    // MB_ICONASTERISK; 0 when there is none or it is not one of these

    std::string text() const;  // the static texts joined with " / "
    bool hasButton(int id) const;
};

// Expect::press for a dialog that is to stay up untouched (one without buttons, such as a
// window that only tells the user to wait): it is checked and inspected, and nothing is pressed.
const int kPressNothing = 0;

// What the next dialog must look like and how to answer it.
struct Expect {
    Expect(std::string caption = "", std::string text = "", int press = IDOK)
        : caption(std::move(caption)), text(std::move(text)), press(press) {}

    std::string caption;       // a substring the caption must contain ("" matches any)
    std::string text;          // a substring of text() ("" matches any)
    int press = IDOK;          // the button to press; the dialog must have it, unless kPressNothing
    std::string type;          // typed into a file dialog's file-name field before the press
    std::function<void(HWND)> inspect;  // called before the press: look at or act on the dialog
    std::function<void(HWND)> after;    // called right after the press was posted
};

// Installs the hook and the driver's message window on the calling thread. Call once,
// before the first run(); the harness's main does it.
void install();

// How long one run() may take before the watchdog ends the process (default 60000 ms),
// stretched under emulation (time_scale.h).
void setWatchdog(DWORD ms);

// Queues what the next dialog must look like. Expectations are consumed in order.
void expect(Expect e);
size_t pending();

// Shows the dialog under test by calling `show` (which returns when the dialog ends) and
// runs `script` inside its modal loop once the dialog is visible. If the dialog is still
// there when the script returns, the driver presses IDCANCEL on it. Fails the current test
// when the dialog never showed, an expected dialog never came, or an unexpected one did.
// Returns what `show` returned.
INT_PTR run(const std::function<INT_PTR()>& show, const std::function<void(HWND)>& script);

// Called from a script whose last action ends the dialog through its own loop (a key, a posted
// close): the driver then does not press IDCANCEL after the script, so what the dialog returns
// is what that action did. A dialog that does not end is reported by the watchdog.
void leaveOpenAfterScript();

// What the last run() saw, in the order the dialogs were shown.
const std::vector<SeenDialog>& seen();

// Whether the last run() left a WM_QUIT in the thread's queue. The driver removes it so the
// next test starts clean: a stray WM_QUIT makes Wine's next MessageBox return at once.
bool quitPosted();

// Script helpers; each is one synchronous message to the dialog or control.
void click(HWND dlg, int id);                          // WM_COMMAND BN_CLICKED, as the button sends it
std::string text(HWND dlg, int id);                    // GetWindowText of the control
void setText(HWND dlg, int id, const std::string& s);  // WM_SETTEXT: an edit then sends EN_CHANGE
bool enabled(HWND dlg, int id);
bool visible(HWND dlg, int id);
// Delivers every message already posted to this thread (e.g. what a handler posted to
// itself). Returns when the queue is empty; it never waits for new messages.
void drain();

}  // namespace uidriver
