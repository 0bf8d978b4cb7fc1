/*
 * Sends a shell command to the test runner as one line on standard error. It then blocks on
 * standard input for a decimal byte count, a newline and that many raw bytes. A failed step
 * records a test failure and returns "", as does a command without output.
 */
#include "host_command.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace harness {
namespace {

bool WriteAll(HANDLE h, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        DWORD wrote = 0;
        if (!::WriteFile(h, bytes.data() + at, (DWORD)(bytes.size() - at), &wrote, nullptr) || wrote == 0) return false;
        at += wrote;
    }
    return true;
}

// Asking for zero bytes succeeds without a read, so a reply of length 0 is valid.
bool ReadExactly(HANDLE h, char* out, size_t n)
{
    for (size_t at = 0; at < n;) {
        DWORD got = 0;
        if (!::ReadFile(h, out + at, (DWORD)(n - at), &got, nullptr) || got == 0) return false;
        at += got;
    }
    return true;
}

}  // namespace

std::string RunHost(const std::string& shellCommand)
{
    const char* channel = std::getenv("COBALTKEEP_HOST_CHANNEL");
    if (!channel || std::strcmp(channel, "1") != 0) {
        ADD_FAILURE() << "host commands need the test runner (tests/wine/host_runner.py): " << shellCommand;
        return "";
    }
    // The command goes as hex on one line, so no byte of it can end the request early.
    static const char kHex[] = "0123456789abcdef";
    std::string request = "\x1b[host] ";
    // Unsigned, so bytes from 0x80 up still give indexes 0 to 15; 'A' (0x41) becomes "41".
    for (unsigned char c : shellCommand) {
        request += kHex[c >> 4];
        request += kHex[c & 15];
    }
    request += '\n';
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!WriteAll(err, request)) {
        ADD_FAILURE() << "the host command could not be sent: " << shellCommand;
        return "";
    }
    std::string length;
    // Read bytewise, so the output after the newline stays unread.
    for (char c; ReadExactly(in, &c, 1) && c != '\n';) length += c;
    char* end = nullptr;
    unsigned long long n = std::strtoull(length.c_str(), &end, 10);
    std::string out(length.empty() || *end ? 0 : (size_t)n, '\0');
    // An empty length needs its own test: *end is then '\0', as after a good number.
    if (length.empty() || *end || !ReadExactly(in, &out[0], out.size())) {
        ADD_FAILURE() << "no answer from the test runner to the host command: " << shellCommand;
        return "";
    }
    return out;
}

}  // namespace harness
