// The restore page: its controls, emptying the page, and Select Files: choose an archive, list it
// into the catalogue and the page.
#include <vector>

#include "../app/CountTitle.h"
#include "../app/DataFiles.h"
#include "../app/Settings.h"
#include "../ui/resource.h"
#include "RestorePage.h"

namespace {
// The dialog is told of 65534 characters, two fewer than the buffer holds, so the zeros at its end
// survive a full result.
const int kNameBufferBytes = 65536;
const int kNameBufferLength = 0xFFFE;
}

// The page keeps references to all three arguments, the path included, so they must outlive it.
CRestorePage::CRestorePage(CWnd& window, CRunState& run, const CString& dataPath)
    : m_window(window), m_run(run), m_dataPath(dataPath)
{
}

void CRestorePage::BindRestoreControls(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_RESTORE_ANIMATE, m_restoreAnimate);
    DDX_Control(pDX, IDC_RESTORE_LIST, m_restoreList);
    DDX_Control(pDX, IDC_RESTORE_DEST, m_restoreDest);
    DDX_Control(pDX, IDC_RESTORE_START, m_restoreStart);
    DDX_Control(pDX, IDC_RESTORE_SELECT, m_restoreSelect);
    DDX_Control(pDX, IDC_RESTORE_TOTAL_PROGRESS, m_restoreTotalProgress);
    DDX_Control(pDX, IDC_RESTORE_FILE_PROGRESS, m_restoreFileProgress);
    DDX_Control(pDX, IDC_RESTORE_PROGRESS_GROUP, m_restoreProgressGroup);
    DDX_Control(pDX, IDC_RESTORE_BROWSE, m_restoreBrowse);
    DDX_Control(pDX, IDC_RESTORE_DEST_GROUP, m_restoreDestGroup);
    DDX_Control(pDX, IDC_RESTORE_GROUP, m_restoreGroup);
}

void CRestorePage::ClearRestorePage()
{
    m_restoreFileProgress.SetPos(0);
    m_restoreTotalProgress.SetPos(0);
    m_restoreDest.SetWindowText("");
    m_restoreList.ResetContent();
}

void CRestorePage::OnRestoreSelect()
{
    // The loops below drain the message queue, so another command can arrive halfway through. A
    // call that does not acquire the guard returns before it touches the catalogue or the list.
    EngineJobGuard job(m_run.m_engineBusy);
    if (!job.acquired()) return;

    m_restoreFileProgress.SetPos(0);
    m_restoreTotalProgress.SetPos(0);
    CString initialDir = ReadCurrentPath();
    m_restoreCatalog.Clear();
    m_restoreList.ResetContent();

    CFileDialog dlg(TRUE, "bak", "*.bak", OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                    "Archive files (*.bak)|*.bak|All Files (*.*)|*.*||", nullptr);
    // The buffer starts with a NUL so that the dialog opens with no file name, and it must live as
    // long as m_ofn points into it.
    std::vector<char> names(kNameBufferBytes, '\0');
    dlg.m_ofn.lpstrFile = names.data();
    dlg.m_ofn.nMaxFile = kNameBufferLength;
    dlg.m_ofn.lpstrTitle = "Restore Files";
    dlg.m_ofn.lpstrInitialDir = initialDir;
    m_restoreCatalog.Clear();
    // On Cancel the list and catalogue are already empty, while m_archivePath keeps the earlier
    // choice.
    if (dlg.DoModal() == IDOK) {
        POSITION pos = dlg.GetStartPosition();
        m_archivePath = dlg.GetNextPathName(pos);

        EngineBegin();
        int32_t handle = EngineOpenCatalog(m_archivePath, CRUSH_MODE_STANDARD);
        if (handle < 0) {
            AfxMessageBox(CString("Can't open ") + m_archivePath, MB_OK);
            // Balances EngineBegin on the failure path; there is no open catalogue to close here.
            EngineEnd();
            return;
        }
        EngineFileRecord record = {};
        record.handle = handle;
        // The same record carries the handle and the search from call to call. The first nonzero
        // result ends the loop, so Add may never run.
        for (uint16_t r = EngineFindFirst(&record); r == 0; r = EngineFindNext(&record)) {
            m_restoreCatalog.Add(record);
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
            // Companion files stay out of the visible list but remain in the catalogue, where
            // OnRestoreStart finds them and adds them along with the entry they belong to.
            if (!IsCompanionFile(name)) m_restoreList.AddString(name);
            if (IsDataFile(name)) dataFileSeen = true;
            DrainMessageQueue();
        }
        m_restoreList.SendMessage(WM_SETREDRAW, TRUE);

        if (m_restoreList.GetCount() > 0) m_restoreStart.EnableWindow(m_restoreDest.GetWindowTextLength() > 0);
        // A destination already entered is kept; the data folder is only a default for an empty
        // field.
        if (m_restoreDest.GetWindowTextLength() == 0 && dataFileSeen) m_restoreDest.SetWindowText(m_dataPath);
    }
    m_restoreList.SetSel(0, TRUE);
    // Turning WM_SETREDRAW back on does not repaint the list, so it is invalidated explicitly. The
    // title then counts the visible names, without companions.
    m_restoreList.InvalidateRect(nullptr, TRUE);
    SetCountTitle(m_restoreGroup, m_restoreList.GetCount(), "Files to Restore");
}
