/*
 * Ties window handles to wrapper objects and dispatches messages through them. WndProc finds the
 * wrapper in the permanent map and calls WindowProc, which offers the message to OnWndMsg and
 * falls back to DefWindowProc when that returns FALSE. Attach alone only records a wrapper;
 * SubclassWindow also installs WndProc and keeps the previous procedure as the fallback. The
 * permanent map does not own its objects, while the temporary map owns the wrappers FromHandle
 * makes.
 */
#include "Wnd.h"

#include <map>
#include <memory>

#include "File.h"

namespace {
// Wrappers attached to windows, and temporary wrappers handed out for windows that have none.
std::map<HWND, CWnd*>& PermanentMap() { static std::map<HWND, CWnd*> map; return map; }
std::map<HWND, std::unique_ptr<CWnd>>& TemporaryMap() { static std::map<HWND, std::unique_ptr<CWnd>> map; return map; }

// The message now being handled, for CWnd::Default; nested dispatch saves and restores it.
struct CurrentMessage { UINT message; WPARAM wParam; LPARAM lParam; };
CurrentMessage g_current;

// An exception that escaped a handler, shown as the class library shows it: a stop-icon box
// owned by the main window, captioned with the application name.
void AfxReportError(const CException& e)
{
    char message[512];
    if (!e.GetErrorMessage(message, sizeof message)) lstrcpynA(message, "An unsupported operation was attempted.", sizeof message);
    AfxMessageBox(message, MB_OK | MB_ICONSTOP);
}
}

CWnd::~CWnd()
{
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    auto it = PermanentMap().find(hWnd);
    return it == PermanentMap().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!hWnd) return nullptr;
    if (CWnd* w = FromHandlePermanent(hWnd)) return w;
    auto& temp = TemporaryMap();
    auto it = temp.find(hWnd);
    if (it != temp.end()) {
        if (::IsWindow(hWnd)) return it->second.get();
        temp.erase(it);   // a handle reused after its window died
    }
    auto wrapper = std::make_unique<CWnd>();
    wrapper->m_hWnd = hWnd;
    CWnd* w = wrapper.get();
    temp[hWnd] = std::move(wrapper);
    return w;
}

BOOL CWnd::Attach(HWND hWnd)
{
    if (!hWnd) return FALSE;
    m_hWnd = hWnd;
    PermanentMap()[hWnd] = this;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h) {
        auto it = PermanentMap().find(h);
        // Another wrapper may have attached to the same window since and replaced the entry, so
        // only an entry that still points here is removed.
        if (it != PermanentMap().end() && it->second == this) PermanentMap().erase(it);
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // The map entry must exist before the procedure is swapped: WndProc sends a message for an
    // unknown handle to DefWindowProcA, which would bypass the control's own procedure.
    if (!Attach(hWnd)) return FALSE;
    m_pfnSuper = (WNDPROC)::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)&CWnd::WndProc);
    return TRUE;
}

void CWnd::GetWindowText(CString& text) const
{
    int n = ::GetWindowTextLengthA(m_hWnd);
    char* buffer = text.GetBuffer(n + 1);
    ::GetWindowTextA(m_hWnd, buffer, n + 1);
    text.ReleaseBuffer();
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags)
{
    DWORD style = GetStyle();
    // Bits are removed before they are added, so a bit named in both ends up set. When nothing
    // changes, flags are ignored too.
    DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    ::SetWindowLongA(m_hWnd, GWL_STYLE, (LONG)changed);
    if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}

int AfxMessageBox(const char* text, UINT type, UINT)
{
    // An icon the caller chose is kept. A bare MB_YESNO gains the question icon, while a type
    // outside the four cases, such as MB_RETRYCANCEL, stays without one.
    if ((type & MB_ICONMASK) == 0) {
        switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL: type |= MB_ICONEXCLAMATION; break;
        case MB_YESNO:
        case MB_YESNOCANCEL: type |= MB_ICONQUESTION; break;
        }
    }
    CWnd* main = AfxGetMainWnd();
    HWND owner = main && ::IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr;
    // A box raised while another popup of the program is up belongs to that popup.
    if (owner) {
        HWND popup = ::GetLastActivePopup(owner);
        if (popup && ::IsWindowEnabled(popup)) owner = popup;
    }
    return ::MessageBoxA(owner, text, AfxGetAppName(), type);
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type)
{
    return ::MessageBoxA(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    if (!owner && (GetStyle() & WS_CHILD)) owner = ::GetParent(m_hWnd);
    RECT area;
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    } else {
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    RECT self;
    ::GetWindowRect(m_hWnd, &self);
    int w = self.right - self.left, h = self.bottom - self.top;
    // The midpoints are aligned: an area from 100 to 500 has its middle at 300, so a window 200
    // wide starts at 200.
    int x = (area.left + area.right) / 2 - w / 2;
    int y = (area.top + area.bottom) / 2 - h / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The previous procedure may be a special handle rather than a plain address, so it has to go
    // through CallWindowProcA.
    if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Meaningful only inside a handler. It passes on the message as it arrived, so arguments a handler
// has changed do not reach the default.
LRESULT CWnd::Default() { return DefWindowProc(g_current.message, g_current.wParam, g_current.lParam); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *result = 0;
        return TRUE;
    }
    if (message == WM_NOTIFY) return OnNotify(wParam, lParam, result);
    if (message == WM_HELP) {   // F1 reaches the help command the same way for every window
        *result = TRUE;
        // FALSE, when there is no module object or it does not take the command, makes WindowProc
        // replace the TRUE above with the default's result.
        return AfxGetModule() && AfxGetModule()->OnCmdMsg(ID_HELP, 0);
    }
    const AFX_MSGMAP_ENTRY* e = FindEntry(message, 0, 0);
    if (!e) return FALSE;
    // The map stores each handler as one common pointer type, so nSig must name the true
    // signature: it selects the type to cast back to before the call.
    switch (e->nSig) {
    case AfxSig_vv:
        (this->*(e->pfn))();
        *result = 0;
        break;
    case AfxSig_vwl:
        (this->*reinterpret_cast<void (CWnd::*)(UINT, LPARAM)>(e->pfn))((UINT)wParam, lParam);
        *result = 0;
        break;
    case AfxSig_hv:
        *result = (LRESULT)(this->*reinterpret_cast<HCURSOR (CWnd::*)()>(e->pfn))();
        break;
    }
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    UINT id = LOWORD(wParam);
    // A menu pick and a button click both carry code 0: wParam 0x0000E141 gives id 0xE141 and may
    // go on to the application object. An edit box's EN_CHANGE, 0x0300, stops at the windows.
    int code = HIWORD(wParam);
    if (OnCmdMsg(id, code)) return TRUE;
    // Commands no window handles go to the application object (help, exit).
    return code == 0 && AfxGetModule() && AfxGetModule()->OnCmdMsg(id, 0);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }

LRESULT CALLBACK CWnd::WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = FromHandlePermanent(hWnd);
    if (!wnd) return ::DefWindowProcA(hWnd, message, wParam, lParam);
    CurrentMessage saved = g_current;
    g_current = {message, wParam, lParam};
    LRESULT result = 0;
    // The catch sits in the callback because a C++ exception must not unwind through the system
    // code that called it. The message then returns 0.
    try {
        result = wnd->WindowProc(message, wParam, lParam);
    } catch (CException* e) {
        // A failure that escapes a handler is reported, and the program goes on.
        AfxReportError(*e);
        e->Delete();
    }
    g_current = saved;
    if (message == WM_NCDESTROY) {
        if (wnd->m_pfnSuper) ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)wnd->m_pfnSuper);
        wnd->m_pfnSuper = nullptr;
        // The handle is dead after this message, so both maps drop it. PostNcDestroy comes last
        // and wnd is not touched afterwards, which lets an override delete the object.
        wnd->Detach();
        TemporaryMap().erase(hWnd);
        wnd->PostNcDestroy();
    }
    return result;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // A repeated data exchange leaves a bound control alone. If the dialog has no such child,
    // Attach refuses the null handle and the control stays unbound.
    if (control.m_hWnd) return;
    control.Attach(::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, id));
}

int CListBox::GetText(int index, CString& text) const
{
    int n = GetTextLen(index);
    if (n == LB_ERR) { text.Empty(); return LB_ERR; }
    char* buffer = text.GetBuffer(n + 1);
    int r = (int)Send(LB_GETTEXT, index, (LPARAM)buffer);
    text.ReleaseBuffer();
    return r;
}

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // For a child window the menu argument carries the control's id. Messages sent during creation
    // precede Attach, and a failed creation yields FALSE from it.
    HWND h = ::CreateWindowExA(0, "LISTBOX", nullptr, style, rect.left, rect.top, rect.right - rect.left,
                               rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, (HMENU)(UINT_PTR)id,
                               AfxGetInstanceHandle(), nullptr);
    return Attach(h);
}

BOOL CTabCtrl::InsertItem(int index, const char* text)
{
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(text);
    return SendMessage(TCM_INSERTITEMA, index, (LPARAM)&item) != -1;
}
