// The hook tour.exe installs for every thread of the desktop: it tells the tour, through a
// named event, that a top-level window has just been shown. The tour then looks for the
// program's main window; a wait for that event is a wait for the window itself.
#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK TourWindowShown(int code, WPARAM wp, LPARAM lp) {
    const CWPRETSTRUCT* c = (const CWPRETSTRUCT*)lp;
    if (code == HC_ACTION && c->message == WM_WINDOWPOSCHANGED &&
        (((const WINDOWPOS*)c->lParam)->flags & SWP_SHOWWINDOW) && !(GetWindowLongPtrA(c->hwnd, GWL_STYLE) & WS_CHILD)) {
        if (HANDLE shown = OpenEventA(EVENT_MODIFY_STATE, FALSE, "CobaltkeepTourWindowShown")) {
            SetEvent(shown);
            CloseHandle(shown);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
