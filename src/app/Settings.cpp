#include "Settings.h"

#include <windows.h>

const char kProgramTitle[] = "Brisvane Software - Backup Utility";
const char kCompanionKey[] = "Software\\Brisvane Software\\Kelp\\Database";

bool CompanionKeyPresent()
{
    HKEY key;
    if (::RegOpenKeyA(HKEY_CURRENT_USER, kCompanionKey, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

CString ReadCurrentPath()
{
    // Zero-filled, so a value under 256 bytes that was stored without a terminator still ends in
    // one.
    char buffer[256] = "";
    DWORD size = sizeof buffer;
    HKEY key;
    if (::RegOpenKeyA(HKEY_CURRENT_USER, kCompanionKey, &key) == ERROR_SUCCESS) {
        if (::RegQueryValueExA(key, "CurrentPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            buffer[0] = 0;
        ::RegCloseKey(key);
    }
    if (buffer[sizeof buffer - 1] != 0) buffer[0] = 0;   // 256 characters stored without a terminator
    return CString(buffer);
}

CString LogPathFromHelpPath(const CString& helpPath)
{
    return helpPath.Left(helpPath.ReverseFind('\\')) + "\\BACKUP.LOG";
}
