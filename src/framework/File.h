#pragma once
// CFile and the exceptions the class layer throws. Like the classic class library, exceptions are
// thrown as pointers and freed by whoever catches them with Delete().
#include <windows.h>

#include "String.h"

class CException {
public:
    virtual ~CException() = default;
    // The text that describes the error; FALSE when there is none.
    virtual BOOL GetErrorMessage(char* buffer, UINT maxLength) const;
    void Delete() { delete this; }
};

class CFileException : public CException {
public:
    enum Cause {
        none, genericException, fileNotFound, badPath, tooManyOpenFiles, accessDenied, invalidFile,
        removeCurrentDir, directoryFull, badSeek, hardIO, sharingViolation, lockViolation, diskFull, endOfFile
    };
    CFileException(int cause = none, LONG osError = -1, const char* fileName = nullptr)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
    // The cause that a Win32 error code stands for.
    static int OsErrorToException(LONG osError);
    BOOL GetErrorMessage(char* buffer, UINT maxLength) const override;

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;   // empty: the message says "an unnamed file"
};

// Throws a CFileException for a Win32 error code.
[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, const char* fileName = nullptr);

class CFile {
public:
    enum OpenFlags { modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002, modeCreate = 0x1000 };
    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens an existing file for reading with no sharing (modeRead), so a file that another
    // program holds open does not open. On failure fills `error` when given and returns FALSE.
    BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
    void Close();
    // Deletes the file; on failure throws a CFileException that carries the cause but no name.
    static void Remove(const char* fileName);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
};
