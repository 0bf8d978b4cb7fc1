#pragma once
// The application object: start-up, the application name, commands no window handles.
#include <windows.h>

#include "Wnd.h"

#define HID_BASE_RESOURCE 0x00020000UL

class CWinApp : public CModule {
public:
    explicit CWinApp(const char* appName = nullptr);

    // Called once after the class layer's start-up; FALSE ends the program without a message loop.
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }

    // Turns on the three-dimensional look of dialogs and controls where the system offers it.
    BOOL Enable3dControlsStatic();

    // F1: the help file beside the executable, at the context of the main dialog.
    void OnHelp();
    // File Exit: asks the main window to close.
    void OnAppExit();

    CString m_strExePath;         // the executable's full path
    CString m_strHelpFilePath;    // m_strExePath with its extension replaced by ".HLP"

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();

// Sets up the class layer for this module: instance, executable path, application name and
// help path. WinMain calls it; tests call it before they open a dialog.
BOOL AfxWinInit(HINSTANCE instance);

// The help context of a dialog: HID_BASE_RESOURCE plus its template id.
inline DWORD HelpContextOfDialog(UINT templateId) { return (DWORD)(HID_BASE_RESOURCE + templateId); }
// The path of a file beside the executable: the executable's path up to its last "." + extension.
CString ReplaceExtension(const CString& path, const char* newExtension);
