/*
 * Builds the texts of a backup record and appends them to the log. The stream may be closed and
 * opened again between the head and the result line, since each opening appends.
 */
#include "BackupLog.h"

const char kResultCompleted[] = "File Compression & Backup Completed\n\n\n";
const char kResultCanceled[] = "File Compression & Backup Was Canceled By User\n\n\n";
const char kResultFailed[] = "File Compression & Backup Failed\n\n\n";

CString SizeText(long long bytes)
{
    CString text;
    // Rounds to the nearest thousand: 1499 bytes give "1 KB", 1500 give "2 KB".
    text.Format("%lld KB", (bytes + 500) / 1000);
    return text;
}

CString RecordHead(const CString& dateLine, const CString& archive, int chosenCount)
{
    CString head;
    head.Format("File Backup\n%s\nBacked Up To: %s\nNumber of Files Backed Up %d\n\nStatus  File Size       File Name\n",
                (const char*)dateLine, (const char*)archive, chosenCount);
    return head + RuleLine();
}

CString AddedLine(long long bytes, const CString& path)
{
    CString line;
    line.Format("Added   %-15s %s\n", (const char*)SizeText(bytes), (const char*)path);
    return line;
}

CString RuleLine() { return CString(std::string(80, '_') + "\n"); }

bool CBackupLog::Open(const char* path)
{
    Close();
    m_file = std::fopen(path, "a");
    return m_file != nullptr;
}

void CBackupLog::Write(const CString& text)
{
    if (m_file) std::fputs(text, m_file);
}

void CBackupLog::Close()
{
    if (m_file) std::fclose(m_file);
    // Cleared so that a second Close, such as the destructor's, does not close the stream twice.
    m_file = nullptr;
}
