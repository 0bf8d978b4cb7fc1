// The handling of the library's events while a run is inside EngineRun.
#include "Engine.h"

#include <cstdio>

#include "../app/Settings.h"

CRunState* g_pRunState = nullptr;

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
    // A 32-bit size of 0xFFFFFFFF marks a file whose length does not fit that field; the length is
    // then in size64.
    return record.size != 0xFFFFFFFFu ? record.size : record.size64;
}

// Trusts done64 only if its low 32 bits equal the event's value. With done64 = 0x100000005 and
// value = 5 the result is the full 64-bit count; with done64 = 0 and value = 5 it is 5.
unsigned long long RecordDone(const EngineFileRecord& record, uint32_t value)
{
    // done64 carries the whole count past 4 GiB; a made-up record may leave it unset.
    return (uint32_t)record.done64 == value ? record.done64 : value;
}

int Percent(unsigned long long done, unsigned long long total)
{
    if (total == 0) return -1;
    // Whole multiples and remainder are scaled apart so that done * 100 cannot overflow for large
    // counts. For done = 250 and total = 200 this is 1 * 100 + 50 * 100 / 200 = 125.
    unsigned long long p = done / total * 100 + done % total * 100 / total;
    // The cap keeps the conversion to int in range when done is far beyond total.
    return p > 1000 ? 1000 : (int)p;
}

namespace {
void ProgressUpdate(const CRunState& run, CProgressCtrl& fileBar, CProgressCtrl& totalBar, const EngineFileRecord& record,
                    uint32_t value)
{
    if (value == 0) {
        fileBar.SetPos(0);
        return;
    }
    unsigned long long done = RecordDone(record, value);
    int file = Percent(done, RecordSize(record));
    if (file >= 0) fileBar.SetPos(file);
    int total = Percent((unsigned long long)run.m_doneBytes + done, (unsigned long long)run.m_grandTotal);
    if (total >= 0) totalBar.SetPos(total);
}

void Redraw(const CRunState& run) { run.m_window.owner->InvalidateRect(nullptr, TRUE); }

// The status line names the file in progress. Setting the same text again would only repaint it,
// and that for every progress event of a large file.
void ShowStatus(const CRunState& run, const CString& text)
{
    CWnd* status = run.m_window.status;
    CString shown;
    status->GetWindowText(shown);
    if (shown != text) status->SetWindowText(text);
}
}

int32_t CRUSH_CALL EngineStatusProc(EngineFileRecord* record, int32_t code, uint32_t value)
{
    DrainMessageQueue();
    CRunState& run = *g_pRunState;
    const CRunState::Window& window = run.m_window;
    char text[100];
    switch (code) {
    case CRUSH_EV_DEFLATE_PROGRESS:
    case CRUSH_EV_STORE_PROGRESS:
        ProgressUpdate(run, *window.backupFile, *window.backupTotal, *record, value);
        ShowStatus(run, CString("Compressing: ") + record->name);
        DrainMessageQueue();
        break;
    case CRUSH_EV_EXTRACT_PROGRESS:
        ProgressUpdate(run, *window.restoreFile, *window.restoreTotal, *record, value);
        ShowStatus(run, CString("Restoring: ") + record->name);
        DrainMessageQueue();
        break;
    case CRUSH_EV_FILE_COMPRESSED:
    case CRUSH_EV_FILE_EXTRACTED:
        run.m_doneBytes += (long long)RecordSize(*record);
        break;
    case CRUSH_EV_NEW_DISK:
        if (run.g_diskFull == 1) {
            run.g_diskFull = 0;
            break;
        }
        ++run.g_diskNumber;
        snprintf(text, sizeof text, "Please Insert New Diskette %d", run.g_diskNumber + 1);
        window.owner->MessageBox(text, "Backup", MB_OK | MB_ICONASTERISK);
        Redraw(run);
        DrainMessageQueue();
        break;
    case CRUSH_EV_NEXT_DISK:
        snprintf(text, sizeof text, "Please Insert Next Diskette %d", (int)value);
        window.owner->MessageBox(text, "Restore", MB_OK | MB_ICONWARNING);
        Redraw(run);
        DrainMessageQueue();
        break;
    case CRUSH_EV_START_OVER:
        // A file changed under the backup: what counted as done is read again, after a pause.
        run.m_doneBytes = 0;
        window.backupFile->SetPos(0);
        window.backupTotal->SetPos(0);
        ShowStatus(run, CString("Waiting for files to settle: ") + record->name);
        DrainMessageQueue();
        break;
    case CRUSH_EV_IDLE:
        DrainMessageQueue();
        break;
    case CRUSH_EV_DISK_FULL:
        window.owner->MessageBox("The Disk is full.\nPlease Insert another Disk", "Backup", MB_ICONWARNING);
        run.g_diskFull = 1;
        Redraw(run);
        DrainMessageQueue();
        break;
    case CRUSH_EV_ERROR:
        snprintf(text, sizeof text, "An error has occurred (%d)", (int)code);
        window.owner->MessageBox(text, "Error", MB_ICONWARNING);
        run.m_cancel = 1;
        run.m_engineError = 1;
        Redraw(run);
        DrainMessageQueue();
        break;
    default:
        break;
    }
    if (run.m_cancel != 0) record->control = CRUSH_STOP;
    return 0;
}

void RunEngineJob(CRunState& run, CAnimateCtrl& animation, UINT clip)
{
    animation.ShowWindow(SW_SHOW);
    if (animation.Open(clip)) animation.Play(0, 0xFFFF, (UINT)-1);
    EngineSetCallback(CRUSH_SLOT_STATUS, &EngineStatusProc);
    run.m_idle = 0;
    EngineRun();
    run.m_window.status->SetWindowText("");
    EngineCloseArchive();
    EngineEnd();
    run.m_idle = 1;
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
    int answer = g_pRunState->m_window.owner->MessageBox(question, kProgramTitle, MB_YESNO);
    return answer == IDYES ? 1 : 0;
}
