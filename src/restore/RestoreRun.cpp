// The Restore command, the rule of its button, and the destination picker's button.
#include "../app/DataFiles.h"
#include "../engine/Engine.h"
#include "../ui/BackupDlg.h"
#include "../ui/resource.h"
#include "SelectDirDlg.h"

namespace {
// The catalogue's size of an entry, found ignoring case; -1 when the catalogue does not hold it.
// The size comes from the 64-bit sizes kept beside the list box: its item data of an entry of
// 4 GiB or more is 0xFFFFFFFF.
long long CatalogSize(CBackupDlg& dlg, const CString& name)
{
    int index = dlg.m_restoreCatalog.FindStringExact(-1, name);
    if (index == LB_ERR) return -1;
    CString listed;
    dlg.m_restoreCatalog.GetText(index, listed);
    auto size = dlg.m_catalogSizes.find(CatalogKey(listed));
    if (size != dlg.m_catalogSizes.end()) return (long long)size->second;
    return (long long)(DWORD)dlg.m_restoreCatalog.GetItemData(index);
}
}

void CBackupDlg::OnRestoreStart()
{
    EngineJobGuard job(m_engineBusy);
    if (!job.acquired()) return;

    m_grandTotal = 0;
    m_doneBytes = 0;
    CString dest;
    m_restoreDest.GetWindowText(dest);
    if (dest.Find(":\\") < 0) {
        MessageBox(dest + "\n\nImproper Path!\nBe sure you include the correct Restore Path like:\nC:\\Marrowbook\\Data\\",
                   "Restore", MB_OK | MB_ICONWARNING);
        return;
    }

    EngineBegin();
    EngineSetArchive(m_archivePath, CRUSH_MODE_STANDARD);
    for (int i = 0; i < m_restoreList.GetCount(); ++i) {
        if (m_restoreList.GetSel(i) == 0) continue;
        CString name;
        m_restoreList.GetText(i, name);
        EngineAddExtract(name, dest);
        long long size = CatalogSize(*this, name);
        if (size > 0) m_grandTotal += size;
        for (const CString& companion : CompanionCandidates(name)) {
            long long companionSize = CatalogSize(*this, companion);
            if (companionSize < 0) continue;
            EngineAddExtract(companion, dest);
            m_grandTotal += companionSize;
        }
    }

    RunEngineJob(m_restoreAnimate, IDR_AVI_RESTORE);
    if (m_cancel == 1) PostMessage(WM_QUIT);
    m_restoreFileProgress.SetPos(0);
    m_restoreTotalProgress.SetPos(100);
}

void CBackupDlg::OnChangeRestoreDest()
{
    m_restoreStart.EnableWindow(m_restoreDest.GetWindowTextLength() > 0 && m_restoreList.GetCount() > 0);
}

void CBackupDlg::OnRestoreBrowse()
{
    if (m_engineBusy) return;
    CSelectDirDlg dlg("Select Directory", this, "");
    if (dlg.DoModal() == IDOK) m_restoreDest.SetWindowText(FolderOfPickedPath(dlg.GetPathName()));
}
