#pragma once
// The backup page: the user's list of files, the archive path, and the run that backs them up.
// It sees its own controls, the run state, the log's path and the companion program's data
// folder; the main dialog, made of its two pages, hands it those and routes its messages to it.
#include "../engine/RunState.h"
#include "../framework/Framework.h"

// Returns when the file at `path` is absent or can be replaced; otherwise throws the file error
// that replacing it would meet (read-only, no right to delete it, held open by a program that
// does not share its deletion), which the window reports as it reports any file error.
void ThrowUnlessReplaceable(const CString& path);

class CBackupPage {
public:
    // The size of a file in bytes, or 0 when it cannot be opened.
    static long long FileSize(const CString& path);

    CListBox m_backupList;
    CListBox m_backupWorkList;   // hidden: the files a backup run queues, in order
    CButton m_backupGroup;
    CProgressCtrl m_backupFileProgress;
    CProgressCtrl m_backupTotalProgress;

protected:
    CBackupPage(CWnd& window, CRunState& run, const CString& logPath, const CString& dataPath);

    void BindBackupControls(CDataExchange* pDX);
    // What New empties on this page: both bars, the archive path, the list, its title and buttons.
    void ClearBackupPage();

    void OnBackupBrowse();
    void OnBackupSelect();
    void OnBackupRemove();
    void OnBackupStart();
    void OnChangeBackupDest();

    CAnimateCtrl m_backupAnimate;   // hidden except while a backup runs

private:
    // Asks before an existing archive is replaced: Absent when there is none to replace (a file
    // held open elsewhere counts as absent), else the user's answer.
    enum class Replace { Absent, Yes, No };
    Replace AskToReplace(const CString& archive);

    CWnd& m_window;
    CRunState& m_run;
    const CString& m_logPath;
    const CString& m_dataPath;
    CEdit m_backupDest;
    CButton m_backupStart;
    CButton m_backupNew;
    CButton m_backupRemove;
    CButton m_backupSelect;
    CButton m_backupBrowse;
    CButton m_backupProgressGroup;
    CButton m_backupDestGroup;
    CString m_confirmedArchive;  // the archive path whose replacement the user already confirmed
};
