#pragma once
// BACKUP.LOG: one record per backup run, appended in text mode (each "\n" becomes CR LF).
#include <cstdio>

#include "../framework/String.h"

// The size text of an "Added" line: bytes + 500, divided by 1000 without remainder, then " KB".
CString SizeText(long long bytes);

// The head of a record: title, date, archive, count, heading and the first rule line.
CString RecordHead(const CString& dateLine, const CString& archive, int chosenCount);
// One chosen file: "Added", its size text padded to 15 characters, its full path.
CString AddedLine(long long bytes, const CString& path);
// A line of 80 underscores.
CString RuleLine();

extern const char kResultCompleted[];
extern const char kResultCanceled[];
extern const char kResultFailed[];

// An append-only stream on the log that writes nothing when the log could not be opened.
class CBackupLog {
public:
    CBackupLog() = default;
    ~CBackupLog() { Close(); }
    CBackupLog(const CBackupLog&) = delete;
    CBackupLog& operator=(const CBackupLog&) = delete;

    bool Open(const char* path);
    void Write(const CString& text);
    void Close();

private:
    FILE* m_file = nullptr;
};
