#pragma once
// Window wrappers. A wrapper is thin: a member function is one message or one API call. What no
// message map of the class chain lists goes to the window's default processing.
#include <windows.h>
#include <commctrl.h>

#include "CmdTarget.h"
#include "Module.h"
#include "String.h"

class CDataExchange;

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The wrapper attached to the window, or a temporary one that lives until the window dies.
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);
    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);   // attach and route the window's messages through its map

    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    // Adds and removes style bits; no repositioning, no redraw unless flags ask for it.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    DWORD GetStyle() const { return (DWORD)::GetWindowLongA(m_hWnd, GWL_STYLE); }
    void InvalidateRect(const RECT* rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageA(m_hWnd, msg, wp, lp); }
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::PostMessageA(m_hWnd, msg, wp, lp); }
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);
    // Centres over the owner, or over the work area when there is none or it is hidden or minimised.
    void CenterWindow(CWnd* alternateOwner = nullptr);
    HICON SetIcon(HICON icon, BOOL big) { return (HICON)SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, (LPARAM)icon); }
    BOOL DestroyWindow();

    // Message dispatch: the class chain's map first, then the default.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing of the message being handled now.
    LRESULT Default();
    virtual void DoDataExchange(CDataExchange*) {}
    virtual void PostNcDestroy() {}

    static LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    WNDPROC m_pfnSuper = nullptr;   // the window's own procedure, once subclassed
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
};

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_pDlgWnd(dlg), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// A message box owned by the main window, with the application name as caption. With no icon
// in `type`, an OK or OK/Cancel box gets the exclamation icon and a Yes/No box the question icon.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

// Attaches a wrapper object to the dialog's child window `id`.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CButton : public CWnd {};
class CEdit : public CWnd {};

class CListBox : public CWnd {
public:
    // A list box window of the class "LISTBOX" with exactly this style, rectangle, parent and id.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCount() const { return (int)Send(LB_GETCOUNT); }
    int GetText(int index, CString& text) const;
    int GetTextLen(int index) const { return (int)Send(LB_GETTEXTLEN, index); }
    int AddString(const char* text) { return (int)Send(LB_ADDSTRING, 0, (LPARAM)text); }
    int DeleteString(int index) { return (int)Send(LB_DELETESTRING, index); }
    void ResetContent() { Send(LB_RESETCONTENT); }
    // Whole-string match ignoring case, searching from after startAfter (-1: the whole list).
    int FindStringExact(int startAfter, const char* text) const { return (int)Send(LB_FINDSTRINGEXACT, startAfter, (LPARAM)text); }
    int SetItemData(int index, DWORD_PTR data) { return (int)Send(LB_SETITEMDATA, index, (LPARAM)data); }
    DWORD_PTR GetItemData(int index) const { return (DWORD_PTR)Send(LB_GETITEMDATA, index); }
    int GetSel(int index) const { return (int)Send(LB_GETSEL, index); }
    int SetSel(int index, BOOL select = TRUE) { return (int)Send(LB_SETSEL, select, index); }
    int GetSelCount() const { return (int)Send(LB_GETSELCOUNT); }
    int GetSelItems(int maxItems, int* items) const { return (int)Send(LB_GETSELITEMS, maxItems, (LPARAM)items); }

private:
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::SendMessageA(m_hWnd, msg, wp, lp); }
};

class CTabCtrl : public CWnd {
public:
    // Appends a text-only tab.
    BOOL InsertItem(int index, const char* text);
    int GetCurSel() const { return (int)::SendMessageA(m_hWnd, TCM_GETCURSEL, 0, 0); }
    int SetCurSel(int index) { return (int)SendMessage(TCM_SETCURSEL, index); }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
    int SetPos(int pos) { return (int)SendMessage(PBM_SETPOS, pos); }
    int GetPos() const { return (int)::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0); }
};

class CAnimateCtrl : public CWnd {
public:
    BOOL Open(UINT resourceId) { return (BOOL)SendMessage(ACM_OPEN, 0, (LPARAM)MAKEINTRESOURCEA(resourceId)); }
    BOOL Play(UINT from, UINT to, UINT repeat) { return (BOOL)SendMessage(ACM_PLAY, repeat, MAKELONG(from, to)); }
    BOOL Stop() { return (BOOL)SendMessage(ACM_STOP); }
    BOOL Close() { return (BOOL)SendMessage(ACM_OPEN, 0, 0); }
};

class CPaintDC {
public:
    explicit CPaintDC(CWnd* wnd) : m_wnd(wnd->m_hWnd) { m_hDC = ::BeginPaint(m_wnd, &m_ps); }
    ~CPaintDC() { ::EndPaint(m_wnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    HDC m_hDC;
    PAINTSTRUCT m_ps;

private:
    HWND m_wnd;
};
