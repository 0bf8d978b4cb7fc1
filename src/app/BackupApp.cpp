#include "BackupApp.h"

#include "../ui/BackupDlg.h"
#include "Settings.h"

CBackupApp theApp;

BEGIN_MESSAGE_MAP(CBackupApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

BOOL CBackupApp::InitInstance()
{
    // Without the companion program's key the program ends silently: no window, no file.
    if (!CompanionKeyPresent()) return FALSE;
    Enable3dControlsStatic();

    CBackupDlg dlg;
    m_pMainWnd = &dlg;
    dlg.m_logPath = LogPathFromHelpPath(m_strHelpFilePath);
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
