#pragma once
// The application object: tests the companion program's key, then runs the main dialog.
#include "../framework/Framework.h"

class CBackupApp : public CWinApp {
public:
    CBackupApp() = default;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CBackupApp theApp;
