#pragma once
// The program's one window: two tab pages (Backup, Restore), a status line, a menu. Its member
// functions live in the folder of the subsystem they belong to.
#include <string>
#include <unordered_map>

#include "../framework/Framework.h"

#include "WaitDlg.h"

// Titles a group box by a count: "3 Files to Backup", or the noun alone below 1.
void SetCountTitle(CWnd& group, int count, const char* noun);

// Returns when the file at `path` is absent or can be replaced; otherwise throws the file error
// that replacing it would meet (read-only, no right to delete it, held open by a program that
// does not share its deletion), which the window reports as it reports any file error.
void ThrowUnlessReplaceable(const CString& path);

// A catalogue name as the list box's exact search compares it, letter case folded: the key of
// CBackupDlg::m_catalogSizes.
std::string CatalogKey(const char* name);

class CBackupDlg : public CDialog {
public:
    explicit CBackupDlg(CWnd* parent = nullptr);

    void ShowBackupPage();
    void ShowRestorePage();

    // The size of a file in bytes, or 0 when it cannot be opened.
    static long long FileSize(const CString& path);

    CListBox m_backupWorkList;   // hidden: the files a backup run queues, in order
    CListBox m_restoreCatalog;   // hidden: every entry of the chosen archive, size as item data
    CString m_archivePath;       // the archive last chosen on the restore page
    // The catalogue's names folded to one letter case, each with the entry's size in all 64 bits:
    // the duplicate test without a search of the whole list box for every entry of a large
    // archive, and the restore's total where the item data of an entry of 4 GiB or more is
    // 0xFFFFFFFF.
    std::unordered_map<std::string, unsigned long long> m_catalogSizes;
    int m_idle = 1;              // 1 while no run is inside the library
    int m_cancel = 0;            // 1 once a run is to stop; never set back
    int m_engineError = 0;       // 1 when the run was stopped by a library error, not by the user
    CWaitDlg m_waitDlg;
    CString m_logPath;           // full path of BACKUP.LOG
    CString m_dataPath;          // the companion program's data folder, or empty
    long long m_doneBytes = 0;   // bytes of the files finished in the current run
    long long m_grandTotal = 0;  // bytes the current run processes
    bool m_engineBusy = false;   // a library job is open (a run or a listing): no second one may begin
    CString m_confirmedArchive;  // the archive path whose replacement the user already confirmed

    CAnimateCtrl m_restoreAnimate;
    CAnimateCtrl m_backupAnimate;
    CListBox m_restoreList;
    CListBox m_backupList;
    CEdit m_restoreDest;
    CEdit m_backupDest;
    CButton m_restoreStart;
    CButton m_restoreSelect;
    CProgressCtrl m_restoreTotalProgress;
    CProgressCtrl m_restoreFileProgress;
    CButton m_restoreProgressGroup;
    CButton m_restoreBrowse;
    CButton m_restoreDestGroup;
    CButton m_restoreGroup;
    CButton m_backupGroup;
    CButton m_backupBrowse;
    CButton m_backupSelect;
    CButton m_backupRemove;
    CButton m_backupNew;
    CButton m_backupStart;
    CProgressCtrl m_backupTotalProgress;
    CProgressCtrl m_backupFileProgress;
    CButton m_backupProgressGroup;
    CButton m_backupDestGroup;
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
    void OnBackupBrowse();
    void OnBackupSelect();
    void OnBackupRemove();
    void OnBackupNew();
    void OnBackupStart();
    void OnChangeBackupDest();
    void OnRestoreBrowse();
    void OnRestoreSelect();
    void OnRestoreStart();
    void OnChangeRestoreDest();
    void OnClose();
    void OnHelpBackup();
    void OnFileBackup();
    void OnFilePurgeLog();
    void OnFileViewLog();
    void OnFileRestore();

    // Runs the job queued with the library, its page's clip playing and the status callback in
    // place; then empties the status line, ends the job and stops and hides the clip.
    void RunEngineJob(CAnimateCtrl& animation, UINT clip);
    // Shows the waiting dialog (once) and asks the run inside the library to stop.
    void RequestStop();

    DECLARE_MESSAGE_MAP()
};
