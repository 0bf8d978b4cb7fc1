#include "File.h"

#include <cstdio>
#include <cstring>

// The base class has no text: it empties the buffer and returns FALSE, which makes ReportError use
// its general sentence.
BOOL CException::GetErrorMessage(char* buffer, UINT maxLength) const
{
    if (buffer && maxLength) buffer[0] = 0;
    return FALSE;
}

// Several system codes share one cause, for example a write-protected disk and a refused access.
// Codes not listed become genericException.
int CFileException::OsErrorToException(LONG osError)
{
    switch (osError) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
        return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
    }
}

BOOL CFileException::GetErrorMessage(char* buffer, UINT maxLength) const
{
    const char* format;
    switch (m_cause) {
    case fileNotFound: format = "%1 was not found."; break;
    case badPath: format = "%1 contains an invalid path."; break;
    case tooManyOpenFiles: format = "%1 could not be opened because there are too many open files."; break;
    case accessDenied: format = "Access to %1 was denied."; break;
    case invalidFile: format = "An invalid file handle was associated with %1."; break;
    case removeCurrentDir: format = "%1 could not be removed because it is the current directory."; break;
    case directoryFull: format = "%1 could not be created because the directory is full."; break;
    case badSeek: format = "Seek failed on %1"; break;
    case hardIO: format = "A hardware I/O error was reported while accessing %1."; break;
    case sharingViolation: format = "A sharing violation occurred while accessing %1."; break;
    case lockViolation: format = "A locking violation occurred while accessing %1."; break;
    case diskFull: format = "Disk full while accessing %1."; break;
    case endOfFile: format = "An attempt was made to access %1 past its end."; break;
    default: format = "An unknown error occurred while accessing %1."; break;
    }
    CString text(format);
    CString name = m_strFileName.IsEmpty() ? CString("an unnamed file") : m_strFileName;
    // Each format above contains "%1" once, so the position is always found. In "Access to %1 was
    // denied." it is 10: the first 10 characters, the name, and the text from 12 on are joined.
    // Joining by hand also leaves percent signs in a file name untouched.
    int at = text.Find("%1");
    text = text.Left(at) + name + text.Mid(at + 2);
    // A text too long for the buffer is cut to maxLength - 1 characters and still ends in a NUL.
    lstrcpynA(buffer, text, (int)maxLength);
    return TRUE;
}

void AfxThrowFileException(int cause, LONG osError, const char* fileName)
{
    // Thrown as a pointer to a heap object, so a handler must catch CFileException* and takes over
    // the object.
    throw new CFileException(cause, osError, fileName);
}

CFile::~CFile() { Close(); }

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error)
{
    // A file still held from an earlier Open is released first, so one object can serve several
    // files; after a failed Open it holds none.
    Close();
    DWORD access = (openFlags & modeReadWrite) ? GENERIC_READ | GENERIC_WRITE
                   : (openFlags & modeWrite)   ? GENERIC_WRITE
                                               : GENERIC_READ;
    // modeCreate empties an existing file; without it the file must already exist.
    DWORD disposition = (openFlags & modeCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
    // Share mode 0 keeps others from opening the file while it is held, and makes this call fail
    // if someone else already has it open.
    m_hFile = ::CreateFileA(fileName, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile != INVALID_HANDLE_VALUE) return TRUE;
    if (error) {
        // The error code is read before any other call can overwrite it.
        LONG os = (LONG)::GetLastError();
        error->m_lOsError = os;
        error->m_cause = CFileException::OsErrorToException(os);
        error->m_strFileName = fileName;
    }
    return FALSE;
}

void CFile::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
    // Resetting the handle makes a repeated Close harmless, which the destructor and Open rely on.
    m_hFile = INVALID_HANDLE_VALUE;
}

// A file that does not exist also counts as a failure and throws.
void CFile::Remove(const char* fileName)
{
    if (!::DeleteFileA(fileName)) {
        LONG os = (LONG)::GetLastError();
        AfxThrowFileException(CFileException::OsErrorToException(os), os);
    }
}
