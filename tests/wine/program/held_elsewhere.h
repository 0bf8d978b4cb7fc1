#pragma once
// A file held open by a second Windows process, as another program holds it: a database program
// in use opens its files for reading and writing and shares reading and writing; a scanner reads
// and shares everything; a program that locks its file shares nothing.
#include <windows.h>

#include <string>

namespace program {

class HeldElsewhere {
public:
    // Starts the other process (this test executable again) and waits until it holds `path` open
    // with `access` and `share`, as CreateFile takes them, or has failed to (see holding()).
    HeldElsewhere(const std::string& path, DWORD access, DWORD share);
    // Lets go: the other process closes the file and ends, and is waited for.
    ~HeldElsewhere();
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    bool holding() const { return m_holding; }

private:
    HANDLE m_held = nullptr, m_release = nullptr;
    PROCESS_INFORMATION m_process = {};
    bool m_holding = false;
};

// Starts this test executable again as another program, which takes its orders from the
// environment set before (its static objects act on them before main); false when it cannot.
bool StartThisTestAgain(PROCESS_INFORMATION& process);

// The access and share mode of a database program that has its files open.
constexpr DWORD kDatabaseAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kDatabaseShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace program
