// The handling of the library's events by the program's two callbacks, driven with made-up
// records while the real main dialog is up.
#include <cstring>

#include "engine/Engine.h"
#include "program_fixture.h"

using namespace program;

namespace {
// Builds a record as an event would carry it. Clearing the whole structure makes control start at
// 0, so a test that later finds another value there knows the callback wrote it.
EngineFileRecord Record(const char* name, unsigned long long size)
{
    EngineFileRecord r;
    std::memset(&r, 0, sizeof r);
    // The 32-bit size stops at its maximum instead of wrapping: 3000000000 still fits and is kept,
    // while 5000000000 would become 0xFFFFFFFF. The exact size is in size64.
    r.size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)size;
    r.size64 = size;
    // Copies at most one byte less than the field holds, so the cleared last byte ends even a name
    // that is too long.
    std::strncpy(r.name, name, sizeof r.name - 1);
    return r;
}

int Pos(CProgressCtrl& bar) { return bar.GetPos(); }

// The callbacks are handed only a record, a code and a value, no dialog, so the script has to call
// them while the dialog exists. The key is set before the dialog is started.
void RunWithDialog(const std::function<void(CBackupDlg&, HWND)>& script)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    RunMainDialog("C:\\cktests\\BACKUP.LOG", script);
}
}

// Pins the structure's size and offsets, since records are exchanged as raw memory: a changed
// field or packing would make the two sides read different bytes without any compile error.
TEST(EngineEvents, RecordLayoutIsTheLibrarysOwn)
{
    EXPECT_EQ(sizeof(EngineFileRecord), 592u);
    EXPECT_EQ(offsetof(EngineFileRecord, handle), 4u);
    EXPECT_EQ(offsetof(EngineFileRecord, size), 44u);
    EXPECT_EQ(offsetof(EngineFileRecord, control), 82u);
    EXPECT_EQ(offsetof(EngineFileRecord, name), 84u);
}

TEST(EngineEvents, ProgressMovesTheBarsOfItsPageAndNamesTheFile)
{
    RunWithDialog([](CBackupDlg& dlg, HWND h) {
        struct {
            int32_t code;
            unsigned long long size;
            uint32_t value;
            long long doneBefore, grandTotal;
            int fileBar, totalBar;   // -1: the bar keeps the position it had (7)
            const char* status;
        } cases[] = {
            {1, 1000, 0, 0, 4000, 0, -1, "Compressing: C:\\Data\\A.DAT"},
            {1, 1000, 500, 1000, 4000, 50, 37, "Compressing: C:\\Data\\A.DAT"},
            {4, 1000, 1000, 0, 4000, 100, 25, "Compressing: C:\\Data\\A.DAT"},
            {1, 3000000000ull, 1500000000u, 0, 3000000000ll, 50, 50, "Compressing: C:\\Data\\A.DAT"},
            {3, 2000, 0, 0, 2000, 0, -1, "Restoring: C:\\Data\\A.DAT"},
            {3, 2000, 1999, 0, 2000, 99, 99, "Restoring: C:\\Data\\A.DAT"},
        };
        // Percentages are cut, not rounded. In the second row the file is at 500 of 1000, 50, and
        // the total at (1000 + 500) of 4000, 37.5, shown as 37. In the last row 1999 of 2000 is
        // 99.95 and must stay 99. The row with 1500000000 of 3000000000 fails if the
        // multiplication by 100 is done in 32 bits.
        for (auto& c : cases) {
            bool restore = c.code == 3;
            CProgressCtrl& fileBar = restore ? dlg.m_restoreFileProgress : dlg.m_backupFileProgress;
            CProgressCtrl& totalBar = restore ? dlg.m_restoreTotalProgress : dlg.m_backupTotalProgress;
            CProgressCtrl& otherBar = restore ? dlg.m_backupFileProgress : dlg.m_restoreFileProgress;
            // Three different starting positions, so a bar that was wrongly moved, or not moved at
            // all, can be told apart. A value of 0 resets the file bar but leaves the total at 7.
            fileBar.SetPos(33);
            totalBar.SetPos(7);
            otherBar.SetPos(11);
            dlg.m_run.m_doneBytes = c.doneBefore;
            dlg.m_run.m_grandTotal = c.grandTotal;
            EngineFileRecord r = Record("C:\\Data\\A.DAT", c.size);
            // The record carries the same count as the value argument, so the expected positions
            // hold whichever of the two is read.
            r.done64 = c.value;
            EXPECT_EQ(EngineStatusProc(&r, c.code, c.value), 0);
            EXPECT_EQ(Pos(fileBar), c.fileBar) << c.code << " " << c.value;
            EXPECT_EQ(Pos(totalBar), c.totalBar < 0 ? 7 : c.totalBar) << c.code << " " << c.value;
            EXPECT_EQ(Pos(otherBar), 11);
            EXPECT_EQ(uidriver::text(h, IDC_STATUS), c.status);
            EXPECT_EQ(r.control, 0);
        }
    });
}

TEST(EngineEvents, FinishedFilesAddTheirSizeToTheDoneBytes)
{
    RunWithDialog([](CBackupDlg& dlg, HWND) {
        dlg.m_run.m_doneBytes = 100;
        EngineFileRecord a = Record("A.DAT", 5000), b = Record("B.DAT", 3000000000ull);
        EngineStatusProc(&a, 6, 0);
        EngineStatusProc(&b, 7, 0);
        // Both codes, 6 and 7, add the size. The sum, 3000005100, is beyond a signed 32-bit
        // integer, so a narrower counter or the wrong size field would show here.
        EXPECT_EQ(dlg.m_run.m_doneBytes, 100 + 5000 + 3000000000ll);
    });
}

// The prompt's number is one above the counter after the previous prompt: the first two events ask
// for 2 and 3 and leave the counter at 2. The disk-full event sets a flag that the next event 39
// uses up without prompting or counting, so the one after it asks for 4.
TEST(EngineEvents, DisketteNumbersCountOnThroughTheProgramRunAndSkipThePromptAfterADiskFull)
{
    uidriver::expect({"Backup", "Please Insert New Diskette 2"});
    uidriver::expect({"Backup", "Please Insert New Diskette 3"});
    uidriver::expect({"Backup", "The Disk is full.\nPlease Insert another Disk"});
    uidriver::expect({"Backup", "Please Insert New Diskette 4"});
    uidriver::expect({"Restore", "Please Insert Next Diskette 3"});
    RunWithDialog([](CBackupDlg& dlg, HWND) {
        EngineFileRecord r = Record("A.DAT", 10);
        EngineStatusProc(&r, 39, 0);
        EngineStatusProc(&r, 39, 0);
        EngineStatusProc(&r, -31, 0);
        EXPECT_EQ(dlg.m_run.g_diskFull, 1);
        EngineStatusProc(&r, 39, 0);   // passed over: the disk-full box asked for the disk
        EXPECT_EQ(dlg.m_run.g_diskFull, 0);
        EXPECT_EQ(dlg.m_run.g_diskNumber, 2);
        EngineStatusProc(&r, 39, 0);
        EXPECT_EQ(dlg.m_run.g_diskNumber, 3);
        // The value passed, 3, matches the number in the restore prompt, and control stays 0, so
        // answering a prompt does not stop the run.
        EngineStatusProc(&r, 40, 3);
        EXPECT_EQ(r.control, 0);
    });
    const auto& seen = uidriver::seen();
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].icon, (UINT)MB_ICONASTERISK);
    EXPECT_EQ(seen[2].icon, (UINT)MB_ICONEXCLAMATION);
    EXPECT_EQ(seen[4].icon, (UINT)MB_ICONEXCLAMATION);
    for (auto& s : seen) EXPECT_EQ(s.buttons.size(), 1u) << s.text();
}

TEST(EngineEvents, AnErrorIsShownAndStopsTheRunInTheSameCall)
{
    uidriver::expect({"Error", "An error has occurred (-15)"});
    RunWithDialog([](CBackupDlg& dlg, HWND) {
        EngineFileRecord r = Record("A.DAT", 10);
        EngineStatusProc(&r, -15, 0);
        EXPECT_EQ(r.control, CRUSH_STOP);
        EXPECT_EQ(dlg.m_run.m_cancel, 1);
        // From now on every event repeats the stop request.
        EngineFileRecord next = Record("B.DAT", 10);
        // Code 50 has no effect of its own, as CodesWithoutAMeaningChangeNothing checks, so the
        // stop request found here comes from m_cancel alone.
        EngineStatusProc(&next, 50, 0);
        EXPECT_EQ(next.control, CRUSH_STOP);
        dlg.m_run.m_cancel = 0;   // lets the dialog close as after an idle Cancel
    });
    // The repeated stop request is silent: two events, but one box.
    ASSERT_EQ(uidriver::seen().size(), 1u);
    EXPECT_EQ(uidriver::seen()[0].icon, (UINT)MB_ICONEXCLAMATION);
}

// A backup that starts over because a file changed under it: what was counted done is read
// again, so the done bytes and both bars of the backup page go back to 0 (the restore page's stay),
// and the status line says the run waits for the files to settle.
TEST(EngineEvents, AStartOverSetsTheBackupBarsToZeroAndSaysTheRunWaits)
{
    RunWithDialog([](CBackupDlg& dlg, HWND h) {
        // Nonzero positions, so that a reset to 0 is visible; the restore bar's 9 must survive it.
        dlg.m_backupFileProgress.SetPos(40);
        dlg.m_backupTotalProgress.SetPos(100);
        dlg.m_restoreTotalProgress.SetPos(9);
        dlg.m_run.m_doneBytes = 4000;
        dlg.m_run.m_grandTotal = 4000;
        EngineFileRecord r = Record("C:\\Data\\A.DAT", 0);
        EXPECT_EQ(EngineStatusProc(&r, CRUSH_EV_START_OVER, 2), 0);
        EXPECT_EQ(dlg.m_run.m_doneBytes, 0);
        // The grand total stays, since it is what the new pass is measured against.
        EXPECT_EQ(dlg.m_run.m_grandTotal, 4000);
        EXPECT_EQ(dlg.m_backupFileProgress.GetPos(), 0);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 0);
        EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 9);
        EXPECT_EQ(uidriver::text(h, IDC_STATUS), "Waiting for files to settle: C:\\Data\\A.DAT");
        EXPECT_EQ(r.control, 0);
        dlg.m_run.m_cancel = 1;
        EngineStatusProc(&r, CRUSH_EV_START_OVER, 3);
        EXPECT_EQ(r.control, CRUSH_STOP) << "a close during the wait stops the run";
        dlg.m_run.m_cancel = 0;
    });
    EXPECT_TRUE(uidriver::seen().empty());
}

TEST(EngineEvents, CodesWithoutAMeaningChangeNothing)
{
    RunWithDialog([](CBackupDlg& dlg, HWND h) {
        dlg.m_backupFileProgress.SetPos(21);
        dlg.m_backupTotalProgress.SetPos(22);
        dlg.m_run.m_doneBytes = 5;
        // The value 7 against a size of 10 would move a bar to 70 if one of these codes were taken
        // for progress. The -1 shows that not every negative code raises the error box that -15
        // does.
        for (int32_t code : {0, 2, 5, 8, -1, 100, 50}) {
            EngineFileRecord r = Record("A.DAT", 10);
            EngineStatusProc(&r, code, 7);
            EXPECT_EQ(r.control, 0) << code;
        }
        EXPECT_EQ(dlg.m_backupFileProgress.GetPos(), 21);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 22);
        EXPECT_EQ(dlg.m_run.m_doneBytes, 5);
        EXPECT_EQ(uidriver::text(h, IDC_STATUS), "");
    });
    EXPECT_TRUE(uidriver::seen().empty());
}

// The callback's result carries the answer, 1 to replace and 0 to keep the file. The expectations
// are queued in the order of the calls, A before B.
TEST(EngineEvents, TheOverwriteQuestionNamesTheFileAndOnlyYesReplacesIt)
{
    uidriver::expect({"Brisvane Software - Backup Utility", "C:\\Restore\\A.DAT already exists. Overwrite (Y/N)?", IDYES});
    uidriver::expect({"Brisvane Software - Backup Utility", "C:\\Restore\\B.DAT already exists. Overwrite (Y/N)?", IDNO});
    RunWithDialog([](CBackupDlg&, HWND) {
        EngineFileRecord a = Record("C:\\Restore\\A.DAT", 10), b = Record("C:\\Restore\\B.DAT", 10);
        EXPECT_EQ(EngineOverwriteProc(&a, 0, 0), 1);
        EXPECT_EQ(EngineOverwriteProc(&b, 0, 0), 0);
    });
    ASSERT_EQ(uidriver::seen().size(), 2u);
    EXPECT_TRUE(uidriver::seen()[0].hasButton(IDYES) && uidriver::seen()[0].hasButton(IDNO));
}
