#pragma once
// The program's one window: two tab pages (Backup, Restore), a status line, a menu. The dialog is
// made of its two pages, each a class of its own subsystem that sees only its own controls and
// what the dialog hands it; the dialog keeps the message map, the tabs, painting, the menu
// commands and closing, and the run state that the pages and the library's callbacks share.
#include "../backup/BackupPage.h"
#include "../engine/RunState.h"
#include "../framework/Framework.h"
#include "../restore/RestorePage.h"

#include "WaitDlg.h"

class CBackupDlg : public CDialog, public CBackupPage, public CRestorePage {
public:
    explicit CBackupDlg(CWnd* parent = nullptr);

    CRunState m_run;             // what a run shares with the library's callbacks
    CString m_logPath;           // full path of BACKUP.LOG
    CString m_dataPath;          // the companion program's data folder, or empty
    CWaitDlg m_waitDlg;
    CTabCtrl m_tab;
    HICON m_hIcon;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBackupNew();
    void OnClose();
    void OnHelpBackup();
    void OnFileBackup();
    void OnFilePurgeLog();
    void OnFileViewLog();
    void OnFileRestore();

    DECLARE_MESSAGE_MAP()

private:
    void ShowBackupPage();
    void ShowRestorePage();
    // Shows the waiting dialog (once) and asks the run inside the library to stop.
    void RequestStop();
};
