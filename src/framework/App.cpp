#include "App.h"

#include "Dialog.h"

BEGIN_MESSAGE_MAP(CWinApp, CModule)
    ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName)
{
    if (appName) m_strAppName = appName;
}

// The module object is the application: CWinApp is the one class derived from CModule.
CWinApp* AfxGetApp() { return static_cast<CWinApp*>(AfxGetModule()); }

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
    CWinApp* app = AfxGetApp();
    if (!app) return FALSE;
    app->m_hInstance = instance;
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(instance, path, sizeof path);
    if (n == 0 || n >= sizeof path) return FALSE;
    app->m_strExePath = path;
    app->m_strHelpFilePath = ReplaceExtension(app->m_strExePath, ".HLP");
    if (app->m_strAppName.IsEmpty()) {
        CString exe = app->m_strExePath.Mid(app->m_strExePath.ReverseFind('\\') + 1);
        int dot = exe.ReverseFind('.');
        app->m_strAppName = dot >= 0 ? exe.Left(dot) : exe;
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
