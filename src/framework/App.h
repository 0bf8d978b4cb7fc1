#pragma once
// The application object: start-up, the application name, commands no window handles.
#include <windows.h>

#include "Wnd.h"

#define ID_HELP 0xE146        // 57670, F1
#define ID_APP_EXIT 0xE141    // 57665, File Exit
#define HID_BASE_RESOURCE 0x00020000UL

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    // Called once after the class layer's start-up; FALSE ends the program without a message loop.
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }

    // Turns on the three-dimensional look of dialogs and controls where the system offers it.
    BOOL Enable3dControlsStatic();

    // F1: the help file beside the executable, at the context of the main dialog.
    void OnHelp();
    // File Exit: asks the main window to close.
    void OnAppExit();

    CString m_strAppName;         // the executable's file name without extension
    CString m_strExePath;         // the executable's full path
    CString m_strHelpFilePath;    // m_strExePath with its extension replaced by ".HLP"
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
const char* AfxGetAppName();

// Sets up the class layer for this module: instance, executable path, application name and
// help path. WinMain calls it; tests call it before they open a dialog.
BOOL AfxWinInit(HINSTANCE instance);

// A message box owned by the main window, with the application name as caption. With no icon
// in `type`, an OK or OK/Cancel box gets the exclamation icon and a Yes/No box the question icon.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

// The help context of a dialog: HID_BASE_RESOURCE plus its template id.
inline DWORD HelpContextOfDialog(UINT templateId) { return (DWORD)(HID_BASE_RESOURCE + templateId); }
// The path of a file beside the executable: the executable's path up to its last "." + extension.
CString ReplaceExtension(const CString& path, const char* newExtension);
