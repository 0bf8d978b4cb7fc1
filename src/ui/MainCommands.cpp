// The menu commands and the ways to close the main window, also while a run is inside the library.
#include "BackupDlg.h"
#include "resource.h"

void CBackupDlg::OnFileBackup()
{
    m_tab.SetCurSel(0);
    ShowBackupPage();
    InvalidateRect(nullptr, FALSE);
}

void CBackupDlg::OnFileRestore()
{
    m_tab.SetCurSel(1);
    ShowRestorePage();
    InvalidateRect(nullptr, FALSE);
}

void CBackupDlg::OnFileViewLog()
{
    CString command = CString("NOTEPAD.EXE ") + m_logPath;
    ::WinExec(command, SW_SHOWNORMAL);
}

void CBackupDlg::OnFilePurgeLog()
{
    // A failure escapes as a file exception, which the class layer reports with a stop icon.
    CFile::Remove(m_logPath);
}

// The companion program's help file, found from the current directory: GetFullPathNameA of
// "Marrowbook.exe" gives the directory; everything from its first "Data" (exact case) is cut off.
static CString HelpFilePath()
{
    CString directory;
    char buffer[256];
    char* filePart = nullptr;
    DWORD n = ::GetFullPathNameA("Marrowbook.exe", sizeof buffer, buffer, &filePart);
    if (n != 0 && n < sizeof buffer && filePart) directory = CString(buffer, (int)(filePart - buffer));
    int data = directory.Find("Data");
    if (data >= 0) directory = directory.Left(data);
    return directory + "marrowbook.hlp";
}

void CBackupDlg::OnHelpBackup() { ::WinHelpA(m_hWnd, HelpFilePath(), HELP_CONTEXT, 1088); }

void CBackupDlg::RequestStop()
{
    // One waiting window is enough; a second request during the same run shows nothing new.
    if (!m_waitDlg.m_hWnd) m_waitDlg.Create(IDD_WAITING);
    m_run.m_cancel = 1;
}

void CBackupDlg::OnClose()
{
    if (m_run.m_idle != 0) {
        Default();   // a dialog turns WM_CLOSE into the Cancel button's IDCANCEL
        return;
    }
    RequestStop();
}

void CBackupDlg::OnCancel()
{
    if (m_run.m_idle != 0) {
        CDialog::OnCancel();
        return;
    }
    RequestStop();
}

void CBackupDlg::OnSysCommand(UINT, LPARAM) { Default(); }
