#include "held_elsewhere.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace program {
namespace {

// The other process: this test executable started with CRUSH_TEST_HOLD naming the file. It holds
// the file open from before main, says so through the event named by CRUSH_TEST_HELD, and ends
// when the event named by CRUSH_TEST_RELEASE is set (or with 2 when it cannot open the file).
struct Holder {
    Holder()
    {
        char path[MAX_PATH], held[64], release[64], access[32], share[32];
        if (!::GetEnvironmentVariableA("CRUSH_TEST_HOLD", path, sizeof path)) return;
        ::GetEnvironmentVariableA("CRUSH_TEST_HELD", held, sizeof held);
        ::GetEnvironmentVariableA("CRUSH_TEST_RELEASE", release, sizeof release);
        ::GetEnvironmentVariableA("CRUSH_TEST_ACCESS", access, sizeof access);
        ::GetEnvironmentVariableA("CRUSH_TEST_SHARE", share, sizeof share);
        HANDLE file = ::CreateFileA(path, std::strtoul(access, nullptr, 16), std::strtoul(share, nullptr, 16), nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) ::ExitProcess(2);
        ::SetEvent(::OpenEventA(EVENT_MODIFY_STATE, FALSE, held));
        ::WaitForSingleObject(::OpenEventA(SYNCHRONIZE, FALSE, release), INFINITE);
        ::ExitProcess(0);
    }
} g_holder;

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%lx", (unsigned long)value);
    return text;
}
}

bool StartThisTestAgain(PROCESS_INFORMATION& process)
{
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, sizeof self);
    // Listing the tests runs none of them, should the orders be missing.
    std::string command = std::string("\"") + self + "\" --gtest_list_tests";
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    return ::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process) != 0;
}

HeldElsewhere::HeldElsewhere(const std::string& path, DWORD access, DWORD share)
{
    // Names of their own: a test may have several files held at once.
    static int count;
    const std::string tag = std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++count);
    const std::string held = "CrushTestHeld" + tag, release = "CrushTestRelease" + tag;
    m_held = ::CreateEventA(nullptr, TRUE, FALSE, held.c_str());
    m_release = ::CreateEventA(nullptr, TRUE, FALSE, release.c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_HOLD", path.c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_HELD", held.c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_RELEASE", release.c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_ACCESS", Hex(access).c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_SHARE", Hex(share).c_str());
    const bool started = StartThisTestAgain(m_process);
    ::SetEnvironmentVariableA("CRUSH_TEST_HOLD", nullptr);
    if (!started) return;
    HANDLE waits[] = {m_held, m_process.hProcess};
    m_holding = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

HeldElsewhere::~HeldElsewhere()
{
    ::SetEvent(m_release);
    if (m_process.hProcess) {
        ::WaitForSingleObject(m_process.hProcess, INFINITE);
        ::CloseHandle(m_process.hProcess);
        ::CloseHandle(m_process.hThread);
    }
    ::CloseHandle(m_held);
    ::CloseHandle(m_release);
}

}  // namespace program
