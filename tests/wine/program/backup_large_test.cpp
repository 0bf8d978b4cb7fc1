// A file of 2.5 GiB: measured in 64 bits, logged with its size, and stored whole by the library.
#include <windows.h>

#include <string>
#include <vector>

#include "backup_support.h"

using namespace program;
using namespace backup;

// Sends one file through a whole backup from the dialog, then checks its size in the run's total,
// the log and the archive listing, and has the host's unzip test the archive.
TEST(BackupLargeFile, AFileOver2GiBIsMeasuredLoggedAndStored)
{
    // Above 2^31 - 1 but below 2^32: a signed 32-bit size would turn it into -1610612736.
    const unsigned long long size = 2684354560ull;   // 2.5 GiB
    std::string dir = ScratchDir("large");
    ULARGE_INTEGER freeBytes;
    if (!::GetDiskFreeSpaceExA(dir.c_str(), &freeBytes, nullptr, nullptr) || freeBytes.QuadPart < size + (1ull << 30))
        GTEST_SKIP() << "less than 3.5 GiB free on C:";
    std::string big = dir + "BIG.DAT";
    HANDLE h = ::CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    // Moving the end of file gives the full length without writing 2.5 GiB from here.
    ASSERT_TRUE(::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h));   // sparse where it can be
    ::CloseHandle(h);

    std::string archive = dir + "large.bak";
    // Ten minutes, since the default minute covers the whole modal run, backup included.
    uidriver::setWatchdog(600000);
    SetCompanionKey(dir.substr(0, dir.size() - 1).c_str());
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND hDlg) {
        EXPECT_EQ(CBackupDlg::FileSize(big.c_str()), (long long)size);
        Select(hDlg, big);
        uidriver::setText(hDlg, IDC_BACKUP_DEST, archive);
        uidriver::click(hDlg, IDC_BACKUP_START);
        EXPECT_EQ(dlg.m_run.m_grandTotal, (long long)size);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
    });
    // The limit outlives the run, so the default is put back for later tests.
    uidriver::setWatchdog(60000);

    std::string log = ReadLog(dir + "BACKUP.LOG");
    // The log counts 1000 bytes to a KB, rounded: 2684354560 / 1000 = 2684354.56, shown as
    // 2684355.
    EXPECT_NE(log.find("\r\nAdded   2684355 KB      " + big + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("File Compression & Backup Completed\r\n"), std::string::npos) << log;
    std::vector<Entry> entries = ListArchive(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "BIG.DAT");
    EXPECT_EQ(entries[0].size, size);
    EXPECT_EQ(RunHost("unzip -tqq '" + UnixPath(archive) + "'; echo rc=$?"), "rc=0\n");

    ::DeleteFileA(big.c_str());
    ::DeleteFileA(archive.c_str());
}
