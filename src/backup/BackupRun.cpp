// The Backup command: path check, the question before an archive is replaced, work list with
// companion files, the library job, the log record.
#include "../app/DataFiles.h"
#include "../engine/Engine.h"
#include "../ui/resource.h"
#include "BackupLog.h"
#include "BackupPage.h"

namespace {
// A file that opens for reading with no sharing exists; one held open elsewhere counts as absent.
bool FileExists(const CString& path)
{
    CFile file;
    if (!file.Open(path, CFile::modeRead)) return false;
    file.Close();
    return true;
}

// A companion is queued when it is there, whoever holds it open: the database program keeps its
// companions open while it runs, and a backup without them restores a data file beside stale
// ones. Its attributes are read without opening it, so no share mode stands in the way.
bool CompanionExists(const CString& path)
{
    DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}

void ThrowUnlessReplaceable(const CString& path)
{
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        AfxThrowFileException(CFileException::accessDenied, ERROR_ACCESS_DENIED, path);
    // Opening for delete access, shared with every other opener, and closing again changes
    // nothing, and fails where the library's final rename over the file would fail.
    HANDLE file = ::CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LONG error = (LONG)::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        AfxThrowFileException(CFileException::OsErrorToException(error), error, path);
    }
    ::CloseHandle(file);
}

CBackupPage::Replace CBackupPage::AskToReplace(const CString& archive)
{
    if (!FileExists(archive)) return Replace::Absent;
    int answer = m_window.MessageBox(archive + " already exists.\nWould you like to overwrite it?", "Backup", MB_YESNO | MB_ICONQUESTION);
    return answer == IDYES ? Replace::Yes : Replace::No;
}

long long CBackupPage::FileSize(const CString& path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return 0;
    long long size = 0;
    if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
    std::fclose(file);
    return size < 0 ? 0 : size;
}

void CBackupPage::OnBackupStart()
{
    EngineJobGuard job(m_run.m_engineBusy);
    if (!job.acquired()) return;

    CString archive;
    m_backupDest.GetWindowText(archive);
    if (archive.Find(".bak") < 0 || archive.Find(":\\") < 0) {
        m_window.MessageBox(archive + "\n\nImproper Path or Name!\nBe sure to include the Backup Path and Backup Name like:\nA:\\File Backup.bak",
                            "Backup", MB_ICONWARNING);
        return;
    }
    // The question is asked once for a path: at ". . ." or here. Yes deletes nothing here: the
    // library replaces the old archive when the new one is complete, and on a removable disk
    // where the new one does not fit beside it, only once the run needs its room.
    bool confirmed = archive == m_confirmedArchive;
    m_confirmedArchive.Empty();
    if (!confirmed && AskToReplace(archive) == Replace::No) return;
    // An archive that cannot be replaced would fail the run only at its very end, after the
    // whole backup: the user hears of it before anything runs.
    ThrowUnlessReplaceable(archive);

    m_run.m_grandTotal = 0;
    m_run.m_doneBytes = 0;
    m_backupWorkList.ResetContent();
    for (int i = 0; i < m_backupList.GetCount(); ++i) {
        CString entry;
        m_backupList.GetText(i, entry);
        m_backupWorkList.AddString(entry);
        for (const CString& companion : CompanionCandidates(entry))
            if (CompanionExists(companion)) m_backupWorkList.AddString(companion);
    }

    m_backupDest.GetWindowText(archive);
    EngineBegin();
    EngineSetArchive(archive, CRUSH_MODE_STANDARD);

    CBackupLog log;
    bool logWritable = log.Open(m_logPath);
    if (!logWritable)
        m_window.MessageBox(CString("The backup log ") + m_logPath + " cannot be written.\nThe backup goes on without its record.",
                            "Backup", MB_ICONWARNING);
    log.Write(RecordHead(CTime::GetCurrentTime().Format("%B %d, %Y   %X"), archive, m_backupList.GetCount()));
    for (int j = 0; j < m_backupWorkList.GetCount(); ++j) {
        CString path;
        m_backupWorkList.GetText(j, path);
        long long size = FileSize(path);
        m_run.m_grandTotal += size;
        EngineAddFile(path);
        if (m_backupList.FindStringExact(0, path) != LB_ERR) log.Write(AddedLine(size, path));
    }
    log.Write(RuleLine());
    log.Close();

    RunEngineJob(m_run, m_backupAnimate, IDR_AVI_BACKUP);

    // One warning a run: a log that could not be opened for the record's head is not warned
    // about again; one that opened for the head but not for the result line loses that line,
    // and the user hears of it before a cancelled run's quit message is posted.
    if (logWritable && !log.Open(m_logPath))
        m_window.MessageBox(CString("The backup log ") + m_logPath + " cannot be written.\nThe record of this backup has no result line.",
                            "Backup", MB_ICONWARNING);
    if (m_run.m_cancel == 1) {
        log.Write(m_run.m_engineError ? kResultFailed : kResultCanceled);
        log.Close();
        m_window.PostMessage(WM_QUIT);
    } else {
        log.Write(kResultCompleted);
        log.Close();
    }
    m_backupFileProgress.SetPos(0);
    m_backupTotalProgress.SetPos(100);
}
