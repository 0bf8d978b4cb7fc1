// The hook tour.exe installs for every thread of the desktop (WH_CALLWNDPROCRET: called after
// a window procedure has returned from a sent message). It tells the tour, through named
// events, what has just happened in the program; a wait for such an event is a wait for the
// thing itself:
//   "CobaltkeepTourWindowShown"            a top-level window (main window, dialog, message
//                                          box) has just been shown;
//   "CobaltkeepTourHandled_<hwnd>_<id>"    the window <hwnd> (hex) has handled the click of
//                                          its button <id> (decimal): its WM_COMMAND BN_CLICKED,
//                                          sent by the button, has returned, so the command's
//                                          handler, with every dialog it opened, has ended.
// An event that the tour has not created does not open, and nothing happens.
#include <windows.h>

namespace {
void setEvent(const char* name) {
    if (HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(event);
        CloseHandle(event);
    }
}
}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK TourWindowShown(int code, WPARAM wp, LPARAM lp) {
    const CWPRETSTRUCT* c = (const CWPRETSTRUCT*)lp;
    if (code == HC_ACTION && c->message == WM_WINDOWPOSCHANGED &&
        (((const WINDOWPOS*)c->lParam)->flags & SWP_SHOWWINDOW) && !(GetWindowLongPtrA(c->hwnd, GWL_STYLE) & WS_CHILD))
        setEvent("CobaltkeepTourWindowShown");
    if (code == HC_ACTION && c->message == WM_COMMAND && HIWORD(c->wParam) == BN_CLICKED && c->lParam) {
        char name[64];
        wsprintfA(name, "CobaltkeepTourHandled_%lx_%u", (unsigned long)(ULONG_PTR)c->hwnd, (unsigned)LOWORD(c->wParam));
        setEvent(name);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
