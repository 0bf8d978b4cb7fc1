// Entry names: how a file's path becomes an entry name, how an entry's stored name is decoded,
// and which names are safe to restore on any system the archive may travel to.
#ifndef CRUSH_ENTRY_NAMES_H
#define CRUSH_ENTRY_NAMES_H

#include <cstdint>
#include <string>

namespace crush {

// The last component of a path (the file's name without its folder).
std::string FileNameOfPath(const std::string& path);

// The folder part of a path, without a trailing separator ("" for a bare name; "/" or "C:\" kept).
std::string FolderOfPath(const std::string& path);

// `folder` (with or without a trailing separator, "/" or "\") joined with a plain `name`.
std::string JoinPath(const std::string& folder, const std::string& name);

bool IsValidUtf8(const std::string& s);

// Two paths or entry names are the same file on Windows: equal ignoring letter case, with "/"
// and "\" alike.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);
// The form of a name that SameNameIgnoringCase compares: equal forms, same file.
std::string FoldName(const std::string& s);

// The UTF-8 name of a stored entry. The language-encoding flag means UTF-8; otherwise an Info-ZIP
// Unicode Path extra field that matches the name wins; otherwise a name written on a system
// that is not DOS or Windows is taken as UTF-8 when it is valid UTF-8; the rest is code page 437.
std::string DecodeEntryName(const std::string& raw, uint16_t flags, uint16_t versionMadeBy,
                            const std::string& extra);

// Whether a UTF-8 entry name may be restored as a plain file in a destination folder on Windows
// or elsewhere: one name, no separators ("/" or "\"), no "." or "..", no drive letters or ":"
// streams, no device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, CLOCK$, with or
// without an extension), no trailing dot or blank, no control or wildcard characters, valid
// UTF-8 and at most 255 bytes. On refusal `why` says what is wrong.
bool IsSafeEntryName(const std::string& name, std::string* why);

}  // namespace crush

#endif
