// The backup page: its controls, choosing files, removing them, emptying the page, choosing the
// archive path.
#include <vector>

#include "../app/CountTitle.h"
#include "../engine/Engine.h"
#include "../ui/resource.h"
#include "BackupPage.h"

namespace {
const int kSelectionBufferLength = 0xFFFE;   // holds a whole multiple selection
const int kRemoveBatch = 256;                // selected positions read at a time

// Whether the dialog's result ends, in its two closing NULs, within the first `length` characters.
// Wine cuts a selection too long for the buffer short instead of failing the dialog.
bool SelectionFits(const std::vector<char>& names, int length)
{
    for (int i = 1; i < length; ++i)
        if (names[i] == '\0' && names[i - 1] == '\0') return true;
    return false;
}
}

CBackupPage::CBackupPage(CWnd& window, CRunState& run, const CString& logPath, const CString& dataPath)
    : m_window(window), m_run(run), m_logPath(logPath), m_dataPath(dataPath)
{
}

void CBackupPage::BindBackupControls(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_BACKUP_ANIMATE, m_backupAnimate);
    DDX_Control(pDX, IDC_BACKUP_LIST, m_backupList);
    DDX_Control(pDX, IDC_BACKUP_DEST, m_backupDest);
    DDX_Control(pDX, IDC_BACKUP_GROUP, m_backupGroup);
    DDX_Control(pDX, IDC_BACKUP_BROWSE, m_backupBrowse);
    DDX_Control(pDX, IDC_BACKUP_SELECT, m_backupSelect);
    DDX_Control(pDX, IDC_BACKUP_REMOVE, m_backupRemove);
    DDX_Control(pDX, IDC_BACKUP_NEW, m_backupNew);
    DDX_Control(pDX, IDC_BACKUP_START, m_backupStart);
    DDX_Control(pDX, IDC_BACKUP_TOTAL_PROGRESS, m_backupTotalProgress);
    DDX_Control(pDX, IDC_BACKUP_FILE_PROGRESS, m_backupFileProgress);
    DDX_Control(pDX, IDC_BACKUP_PROGRESS_GROUP, m_backupProgressGroup);
    DDX_Control(pDX, IDC_BACKUP_DEST_GROUP, m_backupDestGroup);
}

void CBackupPage::OnBackupSelect()
{
    if (m_run.m_engineBusy) return;
    CFileDialog dlg(TRUE, "dat", "*.dat", OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                    "Marrowbook files (*.dat)|*.dat|All Files (*.*)|*.*||", nullptr);
    std::vector<char> names(kSelectionBufferLength + 2, '\0');
    dlg.m_ofn.lpstrTitle = "Backup Files";
    dlg.m_ofn.lpstrInitialDir = m_dataPath;
    dlg.m_ofn.lpstrFile = names.data();
    dlg.m_ofn.nMaxFile = kSelectionBufferLength;
    if (dlg.DoModal() != IDOK || !SelectionFits(names, kSelectionBufferLength)) return;

    // The list draws itself once, when it is full: redrawing it (and its scroll bar) for each
    // added file makes a long selection slow. The rest of the window keeps repainting.
    m_backupList.SendMessage(WM_SETREDRAW, FALSE);
    for (POSITION pos = dlg.GetStartPosition(); pos;) {
        CString path = dlg.GetNextPathName(pos);
        if (m_backupList.FindStringExact(0, path) == LB_ERR) m_backupList.AddString(path);
        DrainMessageQueue();
    }
    m_backupList.SendMessage(WM_SETREDRAW, TRUE);
    m_backupList.InvalidateRect(nullptr, TRUE);
    if (m_backupList.GetCount() > 0) {
        m_backupRemove.EnableWindow(TRUE);
        m_backupNew.EnableWindow(TRUE);
        if (m_backupDest.GetWindowTextLength() > 0) m_backupStart.EnableWindow(TRUE);
    }
    SetCountTitle(m_backupGroup, m_backupList.GetCount(), "Files to Backup");
}

void CBackupPage::OnBackupRemove()
{
    if (m_run.m_engineBusy) return;
    int n = m_backupList.GetSelCount();
    if (n > kRemoveBatch) n = kRemoveBatch;
    if (n > 0) {
        int positions[kRemoveBatch];
        n = m_backupList.GetSelItems(kRemoveBatch, positions);
        for (int i = 0; i < n; ++i) m_backupList.DeleteString(positions[i] - i);
        if (m_backupList.GetCount() == 0) {
            m_backupRemove.EnableWindow(FALSE);
            m_backupNew.EnableWindow(FALSE);
            m_backupStart.EnableWindow(FALSE);
        }
    }
    SetCountTitle(m_backupGroup, m_backupList.GetCount(), "Files to Backup");
}

void CBackupPage::ClearBackupPage()
{
    m_backupFileProgress.SetPos(0);
    m_backupTotalProgress.SetPos(0);
    m_backupDest.SetWindowText("");
    m_backupList.ResetContent();
    m_backupRemove.EnableWindow(FALSE);
    m_backupNew.EnableWindow(FALSE);
    m_backupStart.EnableWindow(FALSE);
    m_backupGroup.SetWindowText("Files to Backup");
}

void CBackupPage::OnBackupBrowse()
{
    if (m_run.m_engineBusy) return;
    CFileDialog dlg(FALSE, "bak", "*.bak", OFN_HIDEREADONLY | OFN_LONGNAMES, "Backup File (*.bak)|*.bak||", &m_window);
    if (dlg.DoModal() != IDOK) return;
    CString path = dlg.GetPathName();
    // Yes confirms replacing that archive; the library replaces it once the new one is complete,
    // or, on a removable disk without room for both, once the run needs its room.
    if (AskToReplace(path) == Replace::Yes) {
        // An archive that cannot be replaced ends the command with its file error; the path is
        // not set.
        ThrowUnlessReplaceable(path);
        m_backupDest.SetWindowText(path);
        m_confirmedArchive = path;
        return;
    }
    m_backupDest.SetWindowText(path);
    // No, or no file to replace: an earlier Yes for this same path no longer stands.
    m_confirmedArchive.Empty();
}

void CBackupPage::OnChangeBackupDest()
{
    CString path;
    m_backupDest.GetWindowText(path);
    if (path != m_confirmedArchive) m_confirmedArchive.Empty();
    m_backupStart.EnableWindow(!path.IsEmpty() && m_backupList.GetCount() > 0);
}
