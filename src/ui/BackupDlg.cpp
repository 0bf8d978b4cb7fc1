// The main dialog: construction, control bindings, initialisation, the two pages, New and painting.
#include "BackupDlg.h"

#include "../app/Settings.h"
#include "../engine/Engine.h"
#include "resource.h"

namespace {
// Controls listed here appear and vanish together. One in neither table, such as IDC_TAB or
// IDC_STATUS, is left alone by a page switch, so a control added to a page must be added to its
// table too.
const int kBackupPage[] = {IDC_BACKUP_GROUP,     IDC_BACKUP_PROGRESS_GROUP, IDC_BACKUP_DEST_GROUP, IDC_BACKUP_SELECT,
                           IDC_BACKUP_REMOVE,    IDC_BACKUP_NEW,            IDC_BACKUP_START,      IDC_BACKUP_BROWSE,
                           IDC_BACKUP_DEST,      IDC_BACKUP_LIST,           IDC_BACKUP_FILE_PROGRESS,
                           IDC_BACKUP_TOTAL_PROGRESS, IDC_FILE_LABEL,       IDC_TOTAL_LABEL};
const int kRestorePage[] = {IDC_RESTORE_GROUP,       IDC_RESTORE_PROGRESS_GROUP, IDC_RESTORE_DEST_GROUP,
                            IDC_RESTORE_SELECT,      IDC_RESTORE_START,          IDC_RESTORE_BROWSE,
                            IDC_RESTORE_DEST,        IDC_RESTORE_LIST,           IDC_RESTORE_FILE_PROGRESS,
                            IDC_RESTORE_TOTAL_PROGRESS, IDC_RESTORE_FILE_LABEL,  IDC_RESTORE_TOTAL_LABEL};

// N is deduced from the array, so the tables need no end marker. Each ID must exist in the dialog,
// because the pointer from GetDlgItem is used at once.
template <size_t N>
void SetVisibleStyle(CWnd& dlg, const int (&ids)[N], bool visible)
{
    for (int id : ids) dlg.GetDlgItem(id)->ModifyStyle(visible ? 0 : WS_VISIBLE, visible ? WS_VISIBLE : 0);
}
}

// Tab changes are not in this map: they arrive as WM_NOTIFY and are picked out in the OnNotify
// override.
BEGIN_MESSAGE_MAP(CBackupDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_BACKUP_BROWSE, OnBackupBrowse)
    ON_BN_CLICKED(IDC_BACKUP_SELECT, OnBackupSelect)
    ON_BN_CLICKED(IDC_BACKUP_REMOVE, OnBackupRemove)
    ON_BN_CLICKED(IDC_BACKUP_NEW, OnBackupNew)
    ON_BN_CLICKED(IDC_BACKUP_START, OnBackupStart)
    ON_EN_CHANGE(IDC_BACKUP_DEST, OnChangeBackupDest)
    ON_BN_CLICKED(IDC_RESTORE_BROWSE, OnRestoreBrowse)
    ON_BN_CLICKED(IDC_RESTORE_SELECT, OnRestoreSelect)
    ON_BN_CLICKED(IDC_RESTORE_START, OnRestoreStart)
    ON_EN_CHANGE(IDC_RESTORE_DEST, OnChangeRestoreDest)
    ON_WM_CLOSE()
    ON_COMMAND(ID_HELP_BACKUP, OnHelpBackup)
    ON_COMMAND(ID_FILE_BACKUP, OnFileBackup)
    ON_COMMAND(ID_FILE_PURGELOG, OnFilePurgeLog)
    ON_COMMAND(ID_FILE_VIEWLOG, OnFileViewLog)
    ON_COMMAND(ID_FILE_RESTORE, OnFileRestore)
END_MESSAGE_MAP()

// The pages keep references to members constructed after them, and use them once the window is up.
CBackupDlg::CBackupDlg(CWnd* parent)
    : CDialog(IDD_MAIN, parent), CBackupPage(*this, m_run, m_logPath, m_dataPath), CRestorePage(*this, m_run, m_dataPath)
{
    m_hIcon = (HICON)::LoadImageA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                  ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0);
}

void CBackupDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    BindBackupControls(pDX);
    BindRestoreControls(pDX);
    DDX_Control(pDX, IDC_TAB, m_tab);
}

BOOL CBackupDlg::OnInitDialog()
{
    // The base call must come first: it leads to DoDataExchange, which attaches m_tab and the
    // pages' controls used below.
    CDialog::OnInitDialog();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The positions matter: OnNotify, OnFileBackup and OnFileRestore all take 0 as Backup, and the
    // menu commands select Restore as 1.
    m_tab.InsertItem(0, "Backup");
    m_tab.InsertItem(1, "Restore");
    // The tab control comes early in the template and so lies above the page controls; it would
    // paint over them where they overlap. Put it beneath them.
    ::SetWindowPos(m_tab.m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // Both lists get real windows but no WS_VISIBLE and an empty rectangle, and they are in
    // neither page table, so a page switch does not reveal them.
    RECT none = {0, 0, 0, 0};
    m_backupWorkList.Create(WS_CHILD, none, this, 0);
    m_restoreCatalog.Create(WS_CHILD, none, this, 0);

    ShowBackupPage();
    // The window pointers are filled in before the state is published and the callback registered,
    // so a callback finds them set. They point into this dialog and are valid only while it lives.
    m_run.m_window = {this, GetDlgItem(IDC_STATUS), &m_backupFileProgress, &m_backupTotalProgress, &m_restoreFileProgress,
                      &m_restoreTotalProgress};
    g_pRunState = &m_run;
    EngineSetCallback(CRUSH_SLOT_OVERWRITE, &EngineOverwriteProc);

    m_backupFileProgress.SetRange(0, 100);
    m_backupTotalProgress.SetRange(0, 100);
    m_restoreFileProgress.SetRange(0, 100);
    m_restoreTotalProgress.SetRange(0, 100);

    // Nonzero m_idle lets OnClose and OnCancel close the window; at zero they call RequestStop,
    // which sets m_cancel to 1 instead.
    m_run.m_idle = 1;
    m_run.m_cancel = 0;
    m_backupAnimate.ShowWindow(SW_HIDE);
    m_restoreAnimate.ShowWindow(SW_HIDE);
    // The pages hold references to m_dataPath, so they see this value although they were
    // constructed earlier.
    m_dataPath = ReadCurrentPath();
    return TRUE;
}

void CBackupDlg::ShowBackupPage()
{
    SetVisibleStyle(*this, kBackupPage, true);
    SetVisibleStyle(*this, kRestorePage, false);
}

// Only styles change here. Selecting a tab from code sends no TCN_SELCHANGE, so OnFileRestore sets
// the tab, calls this and invalidates the window itself.
void CBackupDlg::ShowRestorePage()
{
    SetVisibleStyle(*this, kBackupPage, false);
    SetVisibleStyle(*this, kRestorePage, true);
}

BOOL CBackupDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr->idFrom == IDC_TAB && hdr->code == (UINT)TCN_SELCHANGE) {
        // Any selection but 0 counts as Restore, even -1 for none.
        if (m_tab.GetCurSel() != 0) ShowRestorePage();
        else ShowBackupPage();
        // Changing the style bits repaints nothing, so the whole client area is invalidated.
        InvalidateRect(nullptr, FALSE);
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

void CBackupDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, (WPARAM)dc.GetSafeHdc(), 0);
        int cxIcon = ::GetSystemMetrics(SM_CXICON);
        int cyIcon = ::GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // Adding 1 rounds an odd gap up: a client 37 wide with a 32-wide icon gives (37 - 32 + 1)
        // / 2 = 3.
        int x = (rect.right - rect.left - cxIcon + 1) / 2;
        int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        Default();
    }
    SetWindowText(kProgramTitle);
}

HCURSOR CBackupDlg::OnQueryDragIcon() { return (HCURSOR)m_hIcon; }

// New starts over on both pages; the restore page's catalogue and archive stay.
void CBackupDlg::OnBackupNew()
{
    // While the engine is busy New does nothing, so neither page is emptied during a run.
    if (m_run.m_engineBusy) return;
    ClearBackupPage();
    ClearRestorePage();
}

// RequestStop creates this window modelessly, so this runs inside its Create call, before m_cancel
// is set.
BOOL CWaitDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CenterWindow();
    return TRUE;
}
