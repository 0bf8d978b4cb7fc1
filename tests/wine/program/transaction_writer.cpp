/*
 * Runs a second process that writes numbered transactions into two files, and computes the same
 * changes in memory for comparison. The test side creates four named events, passes paths, count
 * and event tag through environment variables, and starts its own executable again. In that copy a
 * global object takes over during static initialization and ends the process itself. The two sides
 * then step through ready, go, paused and release. Both take offsets, contents and stamps from the
 * same helpers, so the bytes on disk and in memory agree.
 */
#include "transaction_writer.h"

#include "held_elsewhere.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace program {
namespace {

constexpr size_t kStampSize = 12;  // "txn=00000000"

std::string Stamp(int number)
{
    char text[kStampSize + 1];
    std::snprintf(text, sizeof text, "txn=%08d", number);
    return text;
}

// Where transaction `number` writes its record (or key) in a file of `size` bytes, and the bytes.
size_t RecordAt(size_t size, size_t length, int number)
{
    // Keeps the record behind the stamp and inside the file, so size must exceed kStampSize +
    // length. With size 1000, length 64 and number 1: 104729 % 924 = 317, plus 12 gives offset
    // 329.
    return kStampSize + (size_t(number) * 104729u) % (size - kStampSize - length);
}
std::string RecordOf(const char* kind, int number, size_t length)
{
    std::string text = std::string(kind) + " of transaction " + std::to_string(number) + " ";
    // Pads or cuts to exactly `length`, so a write never spills past its slot: "record of
    // transaction 1 " has 24 characters and gets 40 '#' to reach 64.
    text.resize(length, '#');
    return text;
}

bool WriteAt(HANDLE file, size_t offset, const std::string& bytes)
{
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    DWORD done = 0;
    // A short write counts as a failure too.
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           ::WriteFile(file, bytes.data(), (DWORD)bytes.size(), &done, nullptr) && done == bytes.size();
}

LARGE_INTEGER SizeOf(HANDLE file)
{
    LARGE_INTEGER size = {};
    ::GetFileSizeEx(file, &size);
    return size;
}

// The other process: this test executable started with CRUSH_TEST_TXN_DAT set. It opens both
// files as a database does, says so, waits for the go, writes its transactions, says it paused,
// and ends when released (or with 2 when it cannot open a file, 3 when a write fails).
struct Writer {
    Writer()
    {
        char dat[MAX_PATH], idx[MAX_PATH], count[16], tag[64];
        // Without this variable the process is an ordinary test run and startup simply continues.
        if (!::GetEnvironmentVariableA("CRUSH_TEST_TXN_DAT", dat, sizeof dat)) return;
        ::GetEnvironmentVariableA("CRUSH_TEST_TXN_IDX", idx, sizeof idx);
        ::GetEnvironmentVariableA("CRUSH_TEST_TXN_COUNT", count, sizeof count);
        ::GetEnvironmentVariableA("CRUSH_TEST_TXN_TAG", tag, sizeof tag);
        auto open = [](const char* path) {
            return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE files[2] = {open(dat), open(idx)};
        if (files[0] == INVALID_HANDLE_VALUE || files[1] == INVALID_HANDLE_VALUE) ::ExitProcess(2);
        auto event = [&](const char* name) {
            return ::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (std::string(name) + tag).c_str());
        };
        ::SetEvent(event("CrushTxnReady"));
        ::WaitForSingleObject(event("CrushTxnGo"), INFINITE);
        // Read once: the writes are in place, so the sizes, and the offsets derived from them,
        // hold for the whole loop.
        const size_t datSize = (size_t)SizeOf(files[0]).QuadPart, idxSize = (size_t)SizeOf(files[1]).QuadPart;
        for (int n = 1; n <= std::atoi(count); ++n) {
            // The record, then its key; each file's stamp last, as a database ends its write.
            if (!WriteAt(files[0], RecordAt(datSize, 64, n), RecordOf("record", n, 64)) ||
                !WriteAt(files[0], 0, Stamp(n)) ||
                !WriteAt(files[1], RecordAt(idxSize, 24, n), RecordOf("key", n, 24)) || !WriteAt(files[1], 0, Stamp(n)))
                ::ExitProcess(3);
        }
        ::SetEvent(event("CrushTxnPaused"));
        ::WaitForSingleObject(event("CrushTxnRelease"), INFINITE);
        ::ExitProcess(0);
    }
} g_writer;
}

void ApplyTransaction(std::string& dat, std::string& idx, int number)
{
    // Replaces equal lengths, so the size that RecordAt depends on stays the same for the next
    // transaction.
    dat.replace(RecordAt(dat.size(), 64, number), 64, RecordOf("record", number, 64));
    dat.replace(0, kStampSize, Stamp(number));
    idx.replace(RecordAt(idx.size(), 24, number), 24, RecordOf("key", number, 24));
    idx.replace(0, kStampSize, Stamp(number));
}

int TransactionsIn(const std::string& bytes)
{
    // Bytes without a stamp count as zero transactions; "txn=00000012" gives 12.
    if (bytes.compare(0, 4, "txn=") != 0) return 0;
    return std::atoi(bytes.substr(4, 8).c_str());
}

TransactionWriter::TransactionWriter(const std::string& dat, const std::string& idx, int transactions)
{
    static int count;
    // Process id plus counter keeps the event names of several writers apart.
    const std::string tag = std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++count);
    // The events exist before the process starts, since it only opens them by name. They are
    // manual-reset, so a signal set early is not lost.
    m_ready = ::CreateEventA(nullptr, TRUE, FALSE, ("CrushTxnReady" + tag).c_str());
    m_go = ::CreateEventA(nullptr, TRUE, FALSE, ("CrushTxnGo" + tag).c_str());
    m_paused = ::CreateEventA(nullptr, TRUE, FALSE, ("CrushTxnPaused" + tag).c_str());
    m_release = ::CreateEventA(nullptr, TRUE, FALSE, ("CrushTxnRelease" + tag).c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_TXN_DAT", dat.c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_TXN_IDX", idx.c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_TXN_COUNT", std::to_string(transactions).c_str());
    ::SetEnvironmentVariableA("CRUSH_TEST_TXN_TAG", tag.c_str());
    const bool started = StartThisTestAgain(m_process);
    ::SetEnvironmentVariableA("CRUSH_TEST_TXN_DAT", nullptr);
    if (!started) return;
    // Waiting on the process as well ends the wait if it exits early, for example with code 2;
    // m_holding then stays false.
    HANDLE waits[] = {m_ready, m_process.hProcess};
    m_holding = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void TransactionWriter::go() { ::SetEvent(m_go); }

bool TransactionWriter::waitPaused()
{
    HANDLE waits[] = {m_paused, m_process.hProcess};
    return ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// Sets both events before waiting, because the writer blocks on go first and on release later. If
// go() was never called, the transactions are therefore written now.
TransactionWriter::~TransactionWriter()
{
    ::SetEvent(m_go);
    ::SetEvent(m_release);
    if (m_process.hProcess) {
        ::WaitForSingleObject(m_process.hProcess, INFINITE);
        ::CloseHandle(m_process.hProcess);
        ::CloseHandle(m_process.hThread);
    }
    for (HANDLE h : {m_ready, m_go, m_paused, m_release}) ::CloseHandle(h);
}

}  // namespace program
