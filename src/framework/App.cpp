/*
 * Holds the pointer to the application object and answers program-wide questions from it:
 * instance, name, main window, help file. The object registers itself in its constructor, so it
 * must exist before WinMain asks for it. AfxWinInit then fills in the instance and the paths, on
 * which help, dialogs and message boxes rely. The free functions fall back to null, an empty name
 * or the executable's module when no object is registered.
 */
#include "App.h"

#include "Dialog.h"

namespace {
CWinApp* g_app = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
    ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName)
{
    if (appName) m_strAppName = appName;
    // The object constructed last is the one AfxGetApp returns.
    g_app = this;
}

CWinApp::~CWinApp()
{
    // Destroying an object that a later one has replaced must not clear the later one's
    // registration.
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return g_app && g_app->m_hInstance ? g_app->m_hInstance : ::GetModuleHandleA(nullptr); }
const char* AfxGetAppName() { return g_app ? (const char*)g_app->m_strAppName : ""; }

CString ReplaceExtension(const CString& path, const char* newExtension)
{
    int dot = path.ReverseFind('.');
    int slash = path.ReverseFind('\\');
    // A dot before the last backslash belongs to a folder name. In "C:\a.b\tool" the dot is at 4
    // and the backslash at 6, so the extension is appended: "C:\a.b\tool.HLP".
    if (dot < 0 || dot < slash) return path + newExtension;
    return path.Left(dot) + newExtension;
}

BOOL AfxWinInit(HINSTANCE instance)
{
    if (!g_app) return FALSE;
    g_app->m_hInstance = instance;
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(instance, path, sizeof path);
    // A length equal to the buffer size means the path was cut short; start-up fails rather than
    // derive names from it.
    if (n == 0 || n >= sizeof path) return FALSE;
    g_app->m_strExePath = path;
    g_app->m_strHelpFilePath = ReplaceExtension(g_app->m_strExePath, ".HLP");
    // A name given to the constructor takes precedence over the executable's.
    if (g_app->m_strAppName.IsEmpty()) {
        CString exe = g_app->m_strExePath.Mid(g_app->m_strExePath.ReverseFind('\\') + 1);
        int dot = exe.ReverseFind('.');
        g_app->m_strAppName = dot >= 0 ? exe.Left(dot) : exe;
    }
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_ANIMATE_CLASS};
    ::InitCommonControlsEx(&icc);
    return TRUE;
}

BOOL CWinApp::Enable3dControlsStatic()
{
    // The 3-D look comes from CTL3D where the system still has it; newer systems draw it themselves.
    HMODULE ctl3d = ::LoadLibraryA("CTL3D32.DLL");
    if (!ctl3d) return FALSE;
    typedef BOOL(WINAPI * RegisterFn)(HINSTANCE);
    auto reg = (RegisterFn)(void*)::GetProcAddress(ctl3d, "Ctl3dRegister");
    auto autoSubclass = (RegisterFn)(void*)::GetProcAddress(ctl3d, "Ctl3dAutoSubclass");
    // Both entry points are looked up at run time and may be null; automatic subclassing is tried
    // only after registration succeeded.
    BOOL ok = reg && reg(AfxGetInstanceHandle());
    if (ok && autoSubclass) autoSubclass(AfxGetInstanceHandle());
    return ok;
}

void CWinApp::OnHelp()
{
    UINT templateId = 0;
    // A main window that is not a dialog leaves the id at 0, which gives the base context itself.
    // Template 130 gives 0x20000 + 130 = 0x20082.
    if (auto* dlg = dynamic_cast<CDialog*>(m_pMainWnd)) templateId = dlg->m_nIDHelp;
    HWND owner = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    if (!::WinHelpA(owner, m_strHelpFilePath, HELP_CONTEXT, HelpContextOfDialog(templateId)))
        AfxMessageBox("Failed to launch help.");
}

void CWinApp::OnAppExit()
{
    // WM_CLOSE lets the window's own close handling decide, instead of destroying it from here.
    if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_CLOSE);
}

int AfxMessageBox(const char* text, UINT type, UINT)
{
    if ((type & MB_ICONMASK) == 0) {
        switch (type & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL: type |= MB_ICONEXCLAMATION; break;
        case MB_YESNO:
        case MB_YESNOCANCEL: type |= MB_ICONQUESTION; break;
        }
    }
    CWnd* main = AfxGetMainWnd();
    // The main window may already be destroyed while its object still exists; the box then has no
    // owner.
    HWND owner = main && ::IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr;
    // A box raised while another popup of the program is up belongs to that popup.
    if (owner) {
        HWND popup = ::GetLastActivePopup(owner);
        if (popup && ::IsWindowEnabled(popup)) owner = popup;
    }
    return ::MessageBoxA(owner, text, AfxGetAppName(), type);
}
