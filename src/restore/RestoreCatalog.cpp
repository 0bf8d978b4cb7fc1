// The restore page's Select Files: choose an archive, list it into the catalogue and the page.
#include <string>
#include <vector>

#include "../app/DataFiles.h"
#include "../app/Settings.h"
#include "../engine/Engine.h"
#include "../ui/BackupDlg.h"
#include "../ui/resource.h"

// Names that differ only in case share one key: Readme.txt and README.TXT both give README.TXT.
std::string CatalogKey(const char* name)
{
    std::string folded(name);
    ::CharUpperBuffA(&folded[0], (DWORD)folded.size());   // the system's case rules, as the list box's
    return folded;
}

namespace {
const int kNameBufferBytes = 65536;
const int kNameBufferLength = 0xFFFE;
}

void CBackupDlg::OnRestoreSelect()
{
    // The loops below drain the message queue, so this handler can be entered again while it runs.
    // A call that does not get the guard returns before it clears any list.
    EngineJobGuard job(m_engineBusy);
    if (!job.acquired()) return;

    m_restoreFileProgress.SetPos(0);
    m_restoreTotalProgress.SetPos(0);
    CString initialDir = ReadCurrentPath();
    m_restoreCatalog.ResetContent();
    m_catalogSizes.clear();
    m_restoreList.ResetContent();

    CFileDialog dlg(TRUE, "bak", "*.bak", OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                    "Archive files (*.bak)|*.bak|All Files (*.*)|*.*||", nullptr);
    // The dialog writes the chosen path here, so the buffer must outlive its use of it. It starts
    // as NULs, so no name is preset, and 65536 - 65534 leaves 2 bytes beyond the stated length.
    std::vector<char> names(kNameBufferBytes, '\0');
    dlg.m_ofn.lpstrFile = names.data();
    dlg.m_ofn.nMaxFile = kNameBufferLength;
    dlg.m_ofn.lpstrTitle = "Restore Files";
    dlg.m_ofn.lpstrInitialDir = initialDir;
    m_restoreCatalog.ResetContent();
    if (dlg.DoModal() == IDOK) {
        POSITION pos = dlg.GetStartPosition();
        m_archivePath = dlg.GetNextPathName(pos);

        EngineBegin();
        int32_t handle = EngineOpenCatalog(m_archivePath, CRUSH_MODE_STANDARD);
        if (handle < 0) {
            AfxMessageBox(CString("Can't open ") + m_archivePath, MB_OK);
            EngineEnd();
            return;
        }
        EngineFileRecord record = {};
        record.handle = handle;
        for (uint16_t r = EngineFindFirst(&record); r == 0; r = EngineFindNext(&record)) {
            // emplace succeeds only for a new key, so a name stored more than once is listed once
            // and keeps the size of its first record.
            if (m_catalogSizes.emplace(CatalogKey(record.name), RecordSize(record)).second) {
                int index = m_restoreCatalog.AddString(record.name);
                // The size goes to the index AddString returned, since a sorting list may put the
                // entry anywhere.
                m_restoreCatalog.SetItemData(index, record.size);
            }
            DrainMessageQueue();
        }
        EngineCloseCatalog(record.handle);
        EngineEnd();

        bool dataFileSeen = false;
        // The list draws itself once, when it is full: redrawing it (and its scroll bar) for each
        // added name makes a large archive list slowly. The rest of the window keeps repainting.
        m_restoreList.SendMessage(WM_SETREDRAW, FALSE);
        for (int i = 0; i < m_restoreCatalog.GetCount(); ++i) {
            CString name;
            m_restoreCatalog.GetText(i, name);
            // Companion files stay in the catalogue but are not shown on the page.
            if (!IsCompanionFile(name)) m_restoreList.AddString(name);
            if (IsDataFile(name)) dataFileSeen = true;
            DrainMessageQueue();
        }
        m_restoreList.SendMessage(WM_SETREDRAW, TRUE);

        // Starting needs both a listed file and a destination.
        if (m_restoreList.GetCount() > 0) m_restoreStart.EnableWindow(m_restoreDest.GetWindowTextLength() > 0);
        // A destination already entered is kept; an empty one is filled in only when the archive
        // holds a data file.
        if (m_restoreDest.GetWindowTextLength() == 0 && dataFileSeen) m_restoreDest.SetWindowText(m_dataPath);
    }
    // A cancelled dialog also arrives here, with the lists already cleared, so the title then gets
    // a count of 0.
    m_restoreList.SetSel(0, TRUE);
    m_restoreList.InvalidateRect(nullptr, TRUE);
    SetCountTitle(m_restoreGroup, m_restoreList.GetCount(), "Files to Restore");
}
