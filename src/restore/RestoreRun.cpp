// The Restore command, the rule of its button, and the destination picker's button.
#include "../app/DataFiles.h"
#include "../engine/Engine.h"
#include "../ui/resource.h"
#include "RestorePage.h"
#include "SelectDirDlg.h"

void CRestorePage::OnRestoreStart()
{
    EngineJobGuard job(m_run.m_engineBusy);
    if (!job.acquired()) return;

    m_run.m_grandTotal = 0;
    m_run.m_doneBytes = 0;
    CString dest;
    m_restoreDest.GetWindowText(dest);
    // Only a path with a drive passes: "C:\Data" matches at index 1, while "Data" or a network
    // path starting with two backslashes gives -1 and is refused.
    if (dest.Find(":\\") < 0) {
        m_window.MessageBox(dest + "\n\nImproper Path!\nBe sure you include the correct Restore Path like:\nC:\\Marrowbook\\Data\\",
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
        long long size = m_restoreCatalog.SizeOf(name);
        // SizeOf gives -1 for a name the catalogue lacks, which must not lower the total.
        if (size > 0) m_run.m_grandTotal += size;
        for (const CString& companion : CompanionCandidates(name)) {
            long long companionSize = m_restoreCatalog.SizeOf(companion);
            // Candidates are only possible names, and -1 marks one the archive does not hold. An
            // empty companion, size 0, is still extracted. With an entry of 1000 bytes and
            // candidates of -1 and 200, the total grows by 1200.
            if (companionSize < 0) continue;
            EngineAddExtract(companion, dest);
            m_run.m_grandTotal += companionSize;
        }
    }

    RunEngineJob(m_run, m_restoreAnimate, IDR_AVI_RESTORE);
    if (m_run.m_cancel == 1) m_window.PostMessage(WM_QUIT);
    m_restoreFileProgress.SetPos(0);
    m_restoreTotalProgress.SetPos(100);
}

void CRestorePage::OnChangeRestoreDest()
{
    m_restoreStart.EnableWindow(m_restoreDest.GetWindowTextLength() > 0 && m_restoreList.GetCount() > 0);
}

void CRestorePage::OnRestoreBrowse()
{
    if (m_run.m_engineBusy) return;
    CSelectDirDlg dlg("Select Directory", &m_window, "");
    // The picked path ends in the planted file name, so "C:\Data\noclose" is cut to "C:\Data\".
    if (dlg.DoModal() == IDOK) m_restoreDest.SetWindowText(FolderOfPickedPath(dlg.GetPathName()));
}
