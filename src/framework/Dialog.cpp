#include "Dialog.h"

#include <cstring>

#include "Module.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDHelp(templateId), m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog()
{
    // By now the derived part of the object is gone, so messages sent during this destruction no
    // longer reach derived overrides.
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam)
{
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find no object attached yet
    // and get the default handling.
    if (message != WM_INITDIALOG) return FALSE;
    // From here on every message passes through the object's message map first; what the map
    // leaves returns here as FALSE, the dialog manager's default.
    auto* dlg = reinterpret_cast<CDialog*>(lParam);
    // Binding comes first because OnInitDialog needs the window handle. The message was sent
    // before the subclassing, so it is passed on by hand in the next line.
    dlg->SubclassWindow(hWnd);
    return dlg->WindowProc(WM_INITDIALOG, 0, 0);
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    // DoModal sets m_bModal before it creates the window, so the flag is already right here.
    if (m_bModal) CenterWindow();
    return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDTemplate = m_nIDHelp = templateId;
    CWnd* owner = parent ? parent : AfxGetMainWnd();
    HWND h = ::CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(templateId), owner ? owner->m_hWnd : nullptr,
                                  &CDialog::DialogProc, (LPARAM)this);
    return h != nullptr;
}

// Called from DoModal's loop. TRUE means the message is used up and must not be translated or
// dispatched again.
BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    // F1 without Shift, Ctrl or Alt asks for help on the dialog in front.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && ::GetKeyState(VK_SHIFT) >= 0 &&
        ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0) {
        SendMessage(WM_COMMAND, ID_HELP, 0);
        return TRUE;
    }
    return ::IsDialogMessageA(m_hWnd, msg);
}

INT_PTR CDialog::DoModal()
{
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    // The state is set before creation because OnInitDialog runs inside CreateDialogParam and may
    // already call EndDialog.
    m_bModal = true;
    m_bEnded = false;
    m_nModalResult = -1;
    HWND h = ::CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), owner, &CDialog::DialogProc,
                                  (LPARAM)this);
    if (!h) return -1;
    // EnableWindow returns 0 when the window was enabled before. Only an owner disabled here is
    // enabled again at the end, so an owner that was already disabled stays so.
    bool ownerDisabled = owner && ::IsWindowEnabled(owner) && ::EnableWindow(owner, FALSE) == 0;
    // A dialog ended in OnInitDialog is never shown, and the loop below is skipped.
    if (!m_bEnded) ::ShowWindow(h, SW_SHOW);
    // Our own loop, so that a quit message ends this dialog with -1 and is used up here.
    MSG msg;
    while (!m_bEnded) {
        BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0 || msg.message == WM_QUIT) {
            m_nModalResult = -1;
            break;
        }
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    // The owner is enabled before the dialog is destroyed; otherwise Windows could find no enabled
    // owner to activate and bring another program's window to the front.
    if (ownerDisabled) ::EnableWindow(owner, TRUE);
    if (owner) ::SetActiveWindow(owner);
    if (m_hWnd) ::DestroyWindow(m_hWnd);
    m_bModal = false;
    return m_nModalResult;
}

// For a modal dialog this only records the result; the window lives until DoModal leaves its loop,
// so the calling handler can still use its controls. A modeless window is destroyed at once.
void CDialog::EndDialog(int result)
{
    m_nModalResult = result;
    m_bEnded = true;
    if (!m_bModal && m_hWnd) ::DestroyWindow(m_hWnd);
    // Wake the loop should no message be pending.
    if (m_bModal) ::PostMessageA(nullptr, WM_NULL, 0, 0);
}

void CDialog::OnOK()
{
    // The controls are read before EndDialog, which may destroy them.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

namespace {
// Turns the "|"-separated filter into the NUL-separated list the system dialog expects.
std::vector<char> SystemFilter(const char* filter)
{
    std::vector<char> out;
    if (!filter) return out;
    for (const char* p = filter; *p; ++p) out.push_back(*p == '|' ? '\0' : *p);
    // Two more NULs end the list even when the filter lacks its closing "||".
    out.push_back('\0');
    out.push_back('\0');
    return out;
}
}

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : CDialog(0, parent), m_bOpenFileDialog(openFileDialog), m_strDefExt(defaultExt), m_filter(SystemFilter(filter))
{
    std::memset(&m_ofn, 0, sizeof m_ofn);
    m_ofn.lStructSize = sizeof m_ofn;
    // m_ofn points into this object's own buffers, so a plain copy of the object would still point
    // into the first one. A caller that needs more room replaces lpstrFile and nMaxFile together
    // before DoModal, and its buffer must outlive the path calls.
    m_ofn.lpstrFile = m_fileName;
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.lpstrFileTitle = m_fileTitle;
    m_ofn.nMaxFileTitle = MAX_PATH;
    m_ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : (const char*)m_strDefExt;
    m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.data();
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK;
    m_ofn.lpfnHook = &CFileDialog::HookProc;
    // HookProc finds its object through this field.
    m_ofn.lCustData = (LPARAM)this;
    m_ofn.hInstance = AfxGetInstanceHandle();
    if (fileName) lstrcpynA(m_fileName, fileName, sizeof m_fileName);
}

UINT_PTR CALLBACK CFileDialog::HookProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* ofn = reinterpret_cast<OPENFILENAMEA*>(lParam);
        auto* dlg = reinterpret_cast<CFileDialog*>(ofn->lCustData);
        // The Explorer-style dialog calls the hook for an empty child of its own: nothing to do there.
        if (dlg->m_ofn.Flags & OFN_EXPLORER) return FALSE;
        dlg->Attach(hWnd);
        return dlg->OnInitDialog();
    }
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    if (!wnd) return FALSE;
    if (message == WM_COMMAND && LOWORD(wParam) == 1038 /* pshHelp */) {
        if (AfxGetModule()) AfxGetModule()->OnCmdMsg(ID_HELP, 0);
        return TRUE;
    }
    if (message == WM_DESTROY) wnd->Detach();
    return FALSE;
}

INT_PTR CFileDialog::DoModal()
{
    // An owner the caller put into m_ofn is kept.
    if (!m_ofn.hwndOwner) {
        CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
        m_ofn.hwndOwner = owner ? owner->m_hWnd : nullptr;
    }
    BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
    if (m_hWnd) Detach();
    // A cancelled dialog and a failed one both give IDCANCEL.
    return ok ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const
{
    if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT)) return CString(m_ofn.lpstrFile);
    POSITION pos = GetStartPosition();
    // Of a multiple selection this is the first file only.
    return pos ? GetNextPathName(pos) : CString();
}

POSITION CFileDialog::GetStartPosition() const
{
    return (m_ofn.lpstrFile && m_ofn.lpstrFile[0]) ? (POSITION)m_ofn.lpstrFile : nullptr;
}

CString CFileDialog::GetNextPathName(POSITION& pos) const
{
    // An Explorer-style multiple selection is "folder\0name\0name\0\0"; a single file is its full path.
    const char* buffer = m_ofn.lpstrFile;
    const char* p = static_cast<const char*>(pos);
    // A second NUL right after the first string means one full path. "C:\d\a\0\0" is a single
    // file, while "C:\d\0a\0b\0\0" yields C:\d\a and then C:\d\b.
    if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || buffer[std::strlen(buffer) + 1] == '\0') {
        pos = nullptr;
        return CString(buffer);
    }
    if (p == buffer) p += std::strlen(p) + 1;   // skip the folder
    CString folder(buffer);
    CString name(p);
    p += std::strlen(p) + 1;
    // The empty string behind the last name ends the walk with a null position.
    pos = *p ? (POSITION)p : nullptr;
    // A root folder such as "C:\" already ends in a backslash and gets no second one.
    if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) != '\\') folder += '\\';
    return folder + name;
}
