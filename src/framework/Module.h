#pragma once
// The running program as the windows of the class layer see it: the module's instance, the
// application's name, its main window, and the target of the commands that no window handles
// (F1 help, Exit). The application object is that target; windows find it here, below its class.
#include <windows.h>

#include "CmdTarget.h"
#include "String.h"

#define ID_HELP 0xE146        // 57670, F1
#define ID_APP_EXIT 0xE141    // 57665, File Exit

class CWnd;

class CModule : public CCmdTarget {
public:
    CString m_strAppName;         // the executable's file name without extension
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;

protected:
    CModule();
    ~CModule() override;
};

// The one module object, the application, from its construction on; null before.
CModule* AfxGetModule();
HINSTANCE AfxGetInstanceHandle();
const char* AfxGetAppName();
CWnd* AfxGetMainWnd();
