// The handling of the library's events while a run is inside EngineRun.
#include "Engine.h"

#include <cstdio>

#include "../ui/BackupDlg.h"
#include "../ui/resource.h"

CBackupDlg* g_pMainDlg = nullptr;
int g_diskNumber = 0;
int g_diskFull = 0;

void DrainMessageQueue()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

unsigned long long RecordSize(const EngineFileRecord& record)
{
    return record.size != 0xFFFFFFFFu ? record.size : record.size64;
}

unsigned long long RecordDone(const EngineFileRecord& record, uint32_t value)
{
    // done64 carries the whole count past 4 GiB; a made-up record may leave it unset.
    return (uint32_t)record.done64 == value ? record.done64 : value;
}

int Percent(unsigned long long done, unsigned long long total)
{
    if (total == 0) return -1;
    unsigned long long p = done / total * 100 + done % total * 100 / total;
    return p > 1000 ? 1000 : (int)p;
}

namespace {
void ProgressUpdate(CBackupDlg& dlg, CProgressCtrl& fileBar, CProgressCtrl& totalBar, const EngineFileRecord& record,
                    uint32_t value)
{
    if (value == 0) {
        fileBar.SetPos(0);
        return;
    }
    unsigned long long done = RecordDone(record, value);
    int file = Percent(done, RecordSize(record));
    if (file >= 0) fileBar.SetPos(file);
    int total = Percent((unsigned long long)dlg.m_doneBytes + done, (unsigned long long)dlg.m_grandTotal);
    if (total >= 0) totalBar.SetPos(total);
}

void Redraw(CBackupDlg& dlg) { dlg.InvalidateRect(nullptr, TRUE); }

// The status line names the file in progress. Setting the same text again would only repaint it,
// and that for every progress event of a large file.
void ShowStatus(CBackupDlg& dlg, const CString& text)
{
    CWnd* status = dlg.GetDlgItem(IDC_STATUS);
    CString shown;
    status->GetWindowText(shown);
    if (shown != text) status->SetWindowText(text);
}
}

int32_t CRUSH_CALL EngineStatusProc(EngineFileRecord* record, int32_t code, uint32_t value)
{
    DrainMessageQueue();
    CBackupDlg& dlg = *g_pMainDlg;
    char text[100];
    switch (code) {
    case CRUSH_EV_DEFLATE_PROGRESS:
    case CRUSH_EV_STORE_PROGRESS:
        ProgressUpdate(dlg, dlg.m_backupFileProgress, dlg.m_backupTotalProgress, *record, value);
        ShowStatus(dlg, CString("Compressing: ") + record->name);
        DrainMessageQueue();
        break;
    case CRUSH_EV_EXTRACT_PROGRESS:
        ProgressUpdate(dlg, dlg.m_restoreFileProgress, dlg.m_restoreTotalProgress, *record, value);
        ShowStatus(dlg, CString("Restoring: ") + record->name);
        DrainMessageQueue();
        break;
    case CRUSH_EV_FILE_COMPRESSED:
    case CRUSH_EV_FILE_EXTRACTED:
        dlg.m_doneBytes += (long long)RecordSize(*record);
        break;
    case CRUSH_EV_NEW_DISK:
        if (g_diskFull == 1) {
            g_diskFull = 0;
            break;
        }
        ++g_diskNumber;
        snprintf(text, sizeof text, "Please Insert New Diskette %d", g_diskNumber + 1);
        dlg.MessageBox(text, "Backup", MB_OK | MB_ICONASTERISK);
        Redraw(dlg);
        DrainMessageQueue();
        break;
    case CRUSH_EV_NEXT_DISK:
        snprintf(text, sizeof text, "Please Insert Next Diskette %d", (int)value);
        dlg.MessageBox(text, "Restore", MB_OK | MB_ICONWARNING);
        Redraw(dlg);
        DrainMessageQueue();
        break;
    case CRUSH_EV_START_OVER:
        // A file changed under the backup: what counted as done is read again, after a pause.
        dlg.m_doneBytes = 0;
        dlg.m_backupFileProgress.SetPos(0);
        dlg.m_backupTotalProgress.SetPos(0);
        ShowStatus(dlg, CString("Waiting for files to settle: ") + record->name);
        DrainMessageQueue();
        break;
    case CRUSH_EV_IDLE:
        DrainMessageQueue();
        break;
    case CRUSH_EV_DISK_FULL:
        dlg.MessageBox("The Disk is full.\nPlease Insert another Disk", "Backup", MB_ICONWARNING);
        g_diskFull = 1;
        Redraw(dlg);
        DrainMessageQueue();
        break;
    case CRUSH_EV_ERROR:
        snprintf(text, sizeof text, "An error has occurred (%d)", (int)code);
        dlg.MessageBox(text, "Error", MB_ICONWARNING);
        dlg.m_cancel = 1;
        dlg.m_engineError = 1;
        Redraw(dlg);
        DrainMessageQueue();
        break;
    default:
        break;
    }
    if (dlg.m_cancel != 0) record->control = CRUSH_STOP;
    return 0;
}

void CBackupDlg::RunEngineJob(CAnimateCtrl& animation, UINT clip)
{
    animation.ShowWindow(SW_SHOW);
    if (animation.Open(clip)) animation.Play(0, 0xFFFF, (UINT)-1);
    EngineSetCallback(CRUSH_SLOT_STATUS, &EngineStatusProc);
    m_idle = 0;
    EngineRun();
    GetDlgItem(IDC_STATUS)->SetWindowText("");
    EngineCloseArchive();
    EngineEnd();
    m_idle = 1;
    animation.Stop();
    animation.Close();
    animation.InvalidateRect(nullptr, TRUE);
    animation.ShowWindow(SW_HIDE);
    EngineSetCallback(CRUSH_SLOT_STATUS, nullptr);
}

int32_t CRUSH_CALL EngineOverwriteProc(EngineFileRecord* record, int32_t, uint32_t)
{
    CString question;
    question.Format("%s already exists. Overwrite (Y/N)?", record->name);
    int answer = g_pMainDlg->MessageBox(question, "Brisvane Software - Backup Utility", MB_YESNO);
    return answer == IDYES ? 1 : 0;
}
