#pragma once
// What the program knows at start: its title, the companion program's registry key and data
// folder, and where its own log lives.
#include "../framework/String.h"

// The title of the main window, which is also the caption of the library's overwrite question.
extern const char kProgramTitle[];

// The companion program's key under HKEY_CURRENT_USER; the program runs only where it exists.
extern const char kCompanionKey[];

// TRUE when the companion key exists under HKEY_CURRENT_USER and can be opened.
bool CompanionKeyPresent();

// The key's "CurrentPath" value, or the empty text when the key or value is missing, cannot be
// read, or is longer than 255 characters.
CString ReadCurrentPath();

// BACKUP.LOG in the folder of the executable, from the default help path (the executable's
// path with its extension replaced): cut at the last backslash, then "\BACKUP.LOG".
CString LogPathFromHelpPath(const CString& helpPath);
