// The backup page's selection: Select Files, Remove, New, the archive path and its ". . ."
// button, with the enabling rules and the group title, driven through the real file dialogs.
#include <windows.h>

#include <string>
#include <vector>

#include "backup_support.h"

using namespace program;
using namespace backup;

namespace {
std::string NoSlash(const std::string& dir) { return dir.substr(0, dir.size() - 1); }

// The state of the page's buttons and title that the enabling table describes.
void ExpectPage(HWND h, bool removeAndNew, bool start, const std::string& title, int line)
{
    SCOPED_TRACE("checked at line " + std::to_string(line));
    EXPECT_EQ(uidriver::enabled(h, IDC_BACKUP_REMOVE), removeAndNew);
    EXPECT_EQ(uidriver::enabled(h, IDC_BACKUP_NEW), removeAndNew);
    EXPECT_EQ(uidriver::enabled(h, IDC_BACKUP_START), start);
    EXPECT_TRUE(uidriver::enabled(h, IDC_BACKUP_SELECT));
    EXPECT_TRUE(uidriver::enabled(h, IDC_BACKUP_BROWSE));
    EXPECT_EQ(uidriver::text(h, IDC_BACKUP_GROUP), title);
}

void SelectAllEntries(CListBox& list) { ::SendMessageA(list.m_hWnd, LB_SETSEL, TRUE, -1); }
}

TEST(BackupSelection, ButtonsAndTitleFollowTheEnablingTable)
{
    std::string dir = ScratchDir("enabling");
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT", "D.DAT"}) WriteFile(dir + name, name);
    SetCompanionKey(NoSlash(dir).c_str());
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        ExpectPage(h, false, false, "Files to Backup", __LINE__);   // the dialog opens

        // A cancelled dialog changes nothing, the title included.
        dlg.m_backupGroup.SetWindowText("left alone");
        uidriver::expect({"Backup Files", "", IDCANCEL});
        uidriver::click(h, IDC_BACKUP_SELECT);
        ExpectPage(h, false, false, "left alone", __LINE__);

        // Confirmed with no path: Backup stays as it was.
        uidriver::expect(PickFiles("\"A.DAT\" \"B.DAT\" \"C.DAT\""));
        uidriver::click(h, IDC_BACKUP_SELECT);
        ExpectPage(h, true, false, "3 Files to Backup", __LINE__);

        // The path's text alone decides Backup while the list has entries.
        uidriver::setText(h, IDC_BACKUP_DEST, "C");
        ExpectPage(h, true, true, "3 Files to Backup", __LINE__);
        uidriver::setText(h, IDC_BACKUP_DEST, "");
        ExpectPage(h, true, false, "3 Files to Backup", __LINE__);
        uidriver::setText(h, IDC_BACKUP_DEST, "C:\\x.bak");
        ExpectPage(h, true, true, "3 Files to Backup", __LINE__);

        // Remove leaving entries: the buttons stay, the title counts.
        dlg.m_backupList.SetSel(1, TRUE);
        uidriver::click(h, IDC_BACKUP_REMOVE);
        EXPECT_EQ(Items(dlg.m_backupList), (std::vector<std::string>{dir + "A.DAT", dir + "C.DAT"}));
        ExpectPage(h, true, true, "2 Files to Backup", __LINE__);

        // Remove with nothing selected changes no entry but sets the title again.
        dlg.m_backupGroup.SetWindowText("stale");
        uidriver::click(h, IDC_BACKUP_REMOVE);
        EXPECT_EQ(dlg.m_backupList.GetCount(), 2);
        ExpectPage(h, true, true, "2 Files to Backup", __LINE__);

        // Removing the last entries disables all three, whatever the path holds.
        SelectAllEntries(dlg.m_backupList);
        uidriver::click(h, IDC_BACKUP_REMOVE);
        ExpectPage(h, false, false, "Files to Backup", __LINE__);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), "C:\\x.bak");

        // With a path already typed, a confirmed selection enables Backup too.
        uidriver::expect(PickFiles("D.DAT"));
        uidriver::click(h, IDC_BACKUP_SELECT);
        ExpectPage(h, true, true, "1 Files to Backup", __LINE__);

        // New, then typing a path into the empty page: Backup stays disabled.
        uidriver::click(h, IDC_BACKUP_NEW);
        ExpectPage(h, false, false, "Files to Backup", __LINE__);
        uidriver::setText(h, IDC_BACKUP_DEST, "C:\\y.bak");
        ExpectPage(h, false, false, "Files to Backup", __LINE__);
    });
}

TEST(BackupSelection, EntriesAreFullPathsInOrderAndNeverTwiceInAnyLetterCase)
{
    std::string dir = ScratchDir("select");
    for (const char* name : {"NOTES.DAT", "clients.dat", "Budget.dat"}) WriteFile(dir + name, name);
    SetCompanionKey(NoSlash(dir).c_str());
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        // The dialog opens in the companion program's folder with an empty name field.
        uidriver::Expect first = PickFiles("\"NOTES.DAT\" \"clients.dat\"");
        std::string nameField = "unread";
        first.inspect = [&](HWND fd) {
            HWND edit = (HWND)::SendMessageA(::GetDlgItem(fd, 1148), CBEM_GETEDITCONTROL, 0, 0);
            char text[64] = "?";
            ::GetWindowTextA(edit, text, sizeof text);
            nameField = text;
        };
        uidriver::expect(first);
        uidriver::click(h, IDC_BACKUP_SELECT);
        EXPECT_EQ(nameField, "");
        EXPECT_EQ(Items(dlg.m_backupList), (std::vector<std::string>{dir + "clients.dat", dir + "NOTES.DAT"}));

        // The same files again, in other letter cases, and one new file among them.
        uidriver::expect(PickFiles("\"notes.dat\" \"CLIENTS.DAT\" \"Budget.dat\""));
        uidriver::click(h, IDC_BACKUP_SELECT);
        std::string upper = dir;
        ::CharUpperBuffA(&upper[0], (DWORD)upper.size());
        Select(h, upper + "NOTES.DAT");
        EXPECT_EQ(Items(dlg.m_backupList),
                  (std::vector<std::string>{dir + "Budget.dat", dir + "clients.dat", dir + "NOTES.DAT"}));
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_GROUP), "3 Files to Backup");
    });
}

TEST(BackupSelection, ASelectionInADrivesRootGivesOneBackslashAfterTheDrive)
{
    const char* names[] = {"ckroot_a.dat", "ckroot_b.dat"};
    for (const char* name : names) WriteFile(std::string("C:\\") + name, name);
    SetCompanionKey("C:\\");
    RunMainDialog(ScratchDir("root") + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        uidriver::expect(PickFiles("\"ckroot_a.dat\" \"ckroot_b.dat\""));
        uidriver::click(h, IDC_BACKUP_SELECT);
        EXPECT_EQ(Items(dlg.m_backupList), (std::vector<std::string>{"C:\\ckroot_a.dat", "C:\\ckroot_b.dat"}));
    });
    for (const char* name : names) ::DeleteFileA((std::string("C:\\") + name).c_str());
}

TEST(BackupSelection, TheWholeBufferHoldsALongSelectionAndRemoveTakes256AtATime)
{
    // 330 names of 200 characters: the first 320 fill 64,337 of the 65,534 characters of the
    // name buffer; all 330 need 66,347 and make the dialog fail.
    std::string dir = ScratchDir("many");
    std::vector<std::string> names;
    for (int i = 0; i < 330; ++i) {
        char number[8];
        snprintf(number, sizeof number, "%03d", i);
        names.push_back(std::string(number) + std::string(192, 'n') + ".DAT");
        WriteFile(dir + names.back(), number);
    }
    auto typed = [&](size_t count) {
        std::string all;
        for (size_t i = 0; i < count; ++i) all += "\"" + names[i] + "\" ";
        return all;
    };
    SetCompanionKey(NoSlash(dir).c_str());
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        uidriver::expect(PickFiles(typed(330)));
        uidriver::click(h, IDC_BACKUP_SELECT);
        EXPECT_EQ(dlg.m_backupList.GetCount(), 0) << "a selection longer than the buffer adds nothing";

        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_GROUP), "Files to Backup");

        uidriver::expect(PickFiles(typed(320)));
        uidriver::click(h, IDC_BACKUP_SELECT);
        ASSERT_EQ(dlg.m_backupList.GetCount(), 320);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_GROUP), "320 Files to Backup");

        // One Remove takes the 256 selected entries nearest the top and leaves the rest selected.
        SelectAllEntries(dlg.m_backupList);
        uidriver::click(h, IDC_BACKUP_REMOVE);
        std::vector<std::string> left = Items(dlg.m_backupList);
        ASSERT_EQ(left.size(), 64u);
        for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], dir + names[256 + i]);
        EXPECT_EQ(dlg.m_backupList.GetSelCount(), 64);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_GROUP), "64 Files to Backup");
        EXPECT_TRUE(uidriver::enabled(h, IDC_BACKUP_REMOVE));

        uidriver::click(h, IDC_BACKUP_REMOVE);
        EXPECT_EQ(dlg.m_backupList.GetCount(), 0);
        ExpectPage(h, false, false, "Files to Backup", __LINE__);
    });
}

TEST(BackupSelection, NewEmptiesTheListsPathsAndBarsOfBothPages)
{
    std::string dir = ScratchDir("new");
    WriteFile(dir + "A.DAT", "a");
    SetCompanionKey(NoSlash(dir).c_str());
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        Select(h, dir + "A.DAT");
        uidriver::setText(h, IDC_BACKUP_DEST, "C:\\week.bak");
        for (CProgressCtrl* bar : {&dlg.m_backupFileProgress, &dlg.m_backupTotalProgress, &dlg.m_restoreFileProgress,
                                   &dlg.m_restoreTotalProgress})
            bar->SetPos(60);
        dlg.m_restoreList.AddString("A.DAT");
        dlg.m_restoreCatalog.AddString("A.DAT");
        dlg.m_archivePath = "C:\\old.bak";
        uidriver::setText(h, IDC_RESTORE_DEST, "C:\\Restore");
        dlg.m_restoreGroup.SetWindowText("1 Files to Restore");
        EXPECT_TRUE(uidriver::enabled(h, IDC_RESTORE_START));

        uidriver::click(h, IDC_BACKUP_NEW);
        ExpectPage(h, false, false, "Files to Backup", __LINE__);
        EXPECT_EQ(dlg.m_backupList.GetCount(), 0);
        EXPECT_EQ(dlg.m_restoreList.GetCount(), 0);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), "");
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), "");
        for (CProgressCtrl* bar : {&dlg.m_backupFileProgress, &dlg.m_backupTotalProgress, &dlg.m_restoreFileProgress,
                                   &dlg.m_restoreTotalProgress})
            EXPECT_EQ(bar->GetPos(), 0);
        // The rest of the restore page stays; its Restore button follows its own path rule.
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), "1 Files to Restore");
        EXPECT_EQ(dlg.m_restoreCatalog.GetCount(), 1);
        EXPECT_EQ(std::string(dlg.m_archivePath), "C:\\old.bak");
        EXPECT_FALSE(uidriver::enabled(h, IDC_RESTORE_START));
    });
}

TEST(BackupBrowse, ANewPathGetsDotBakAndIsSetWithoutAQuestion)
{
    std::string dir = ScratchDir("browse_new");
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg&, HWND h) {
        uidriver::expect(SaveAs(dir + "week"));
        uidriver::click(h, IDC_BACKUP_BROWSE);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), dir + "week.bak");

        uidriver::expect({"Save As", "", IDCANCEL});
        uidriver::click(h, IDC_BACKUP_BROWSE);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), dir + "week.bak") << "a cancelled dialog changes nothing";
    });
    EXPECT_EQ(uidriver::seen().size(), 2u);
    EXPECT_FALSE(FileExists(dir + "week.bak"));
}

// The question at ". . ." deletes nothing. Its Yes stands for the next run while the field holds
// that path; its No, or a change of the path, leaves the question to the run.
TEST(BackupBrowse, TheAnswerAtBrowseDecidesWhetherTheRunAsksAgain)
{
    std::string dir = ScratchDir("browse_old");
    std::string archive = dir + "week.bak";
    const std::string old = "an archive made earlier";
    WriteFile(dir + "A.DAT", SampleBytes(5000, 1));
    struct Step {
        const char* what;
        std::vector<int> browseAnswers;   // one browse per answer, each choosing the archive
        std::string retype;               // typed into the field after browsing ("" none)
        bool runAsks;
    } steps[] = {
        {"Yes", {IDYES}, "", false},
        {"No", {IDNO}, "", true},
        {"Yes, then No for the same path", {IDYES, IDNO}, "", true},
        {"Yes, then the path typed away and back", {IDYES}, "C:\\other.bak", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        WriteFile(archive, old);
        SetCompanionKey(NoSlash(dir).c_str());
        RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg&, HWND h) {
            Select(h, dir + "A.DAT");
            for (int answer : step.browseAnswers) {
                uidriver::expect(SaveAs(archive));
                uidriver::expect(OverwriteQuestion(archive, answer));
                uidriver::click(h, IDC_BACKUP_BROWSE);
                EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), archive);
                EXPECT_EQ(ReadFile(archive), old) << "the answer at browse deletes nothing";
            }
            if (!step.retype.empty()) {
                uidriver::setText(h, IDC_BACKUP_DEST, step.retype);
                uidriver::setText(h, IDC_BACKUP_DEST, archive);
            }
            // No at the run's question ends the command; without a question the run replaces it.
            if (step.runAsks) uidriver::expect(OverwriteQuestion(archive, IDNO));
            uidriver::click(h, IDC_BACKUP_START);
            if (step.runAsks) {
                EXPECT_EQ(ReadFile(archive), old);
                return;
            }
            std::vector<Entry> entries = ListArchive(archive);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].name, "A.DAT");
            // The confirmation was used up by that run: the next one asks.
            uidriver::expect(OverwriteQuestion(archive, IDNO));
            uidriver::click(h, IDC_BACKUP_START);
        });
    }
}

TEST(BackupBrowse, AnArchiveHeldOpenElsewhereCountsAsAbsent)
{
    std::string dir = ScratchDir("browse_held");
    std::string archive = dir + "week.bak";
    WriteFile(archive, "held");
    HANDLE held = ::CreateFileA(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg&, HWND h) {
        uidriver::expect(SaveAs(archive));
        uidriver::click(h, IDC_BACKUP_BROWSE);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), archive);
    });
    ::CloseHandle(held);
    EXPECT_EQ(uidriver::seen().size(), 1u) << "no question";
    EXPECT_EQ(ReadFile(archive), "held");
}

// Yes at ". . ." for an archive that cannot be replaced: the file error names the cause, the path
// is not set, the archive stays as it was.
TEST(BackupBrowse, YesForAnArchiveThatCannotBeReplacedShowsTheFileErrorAndSetsNoPath)
{
    std::string dir = ScratchDir("browse_readonly");
    std::string archive = dir + "week.bak";
    WriteFile(archive, "read-only");
    ASSERT_TRUE(::SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_READONLY));
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        uidriver::expect(SaveAs(archive));
        uidriver::expect(OverwriteQuestion(archive, IDYES));
        uidriver::expect(Box(AppName(), "Access to " + archive + " was denied."));
        uidriver::click(h, IDC_BACKUP_BROWSE);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), "");
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
    });
    ::SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(uidriver::seen().size(), 3u);
    EXPECT_EQ(uidriver::seen()[2].icon, (UINT)MB_ICONHAND);
    EXPECT_EQ(ReadFile(archive), "read-only");
}

// Select Files fills the list with its drawing off: the list is not repainted once per file
// while the rest of the window goes on repainting, and it is visible and due for one repaint
// when the command returns.
TEST(BackupSelection, ALongSelectionIsAddedWithoutRepaintingTheListForEachFile)
{
    std::string dir = ScratchDir("redraw");
    std::string typed;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        snprintf(name, sizeof name, "R%03d.DAT", i);
        WriteFile(dir + name, name);
        typed += std::string("\"") + name + "\" ";
    }
    static HWND s_list, s_dlg;
    static int s_listPaints, s_dlgPaints;
    struct Hook {
        static LRESULT CALLBACK Count(int code, WPARAM wp, LPARAM lp)
        {
            const MSG* msg = reinterpret_cast<const MSG*>(lp);
            if (code == HC_ACTION && wp == PM_REMOVE && msg->message == WM_PAINT) {
                if (msg->hwnd == s_list) ++s_listPaints;
                if (msg->hwnd == s_dlg) ++s_dlgPaints;
            }
            return ::CallNextHookEx(nullptr, code, wp, lp);
        }
    };
    SetCompanionKey(NoSlash(dir).c_str());
    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        s_list = dlg.m_backupList.m_hWnd;
        s_dlg = h;
        s_listPaints = s_dlgPaints = 0;
        ::UpdateWindow(h);
        uidriver::Expect pick = PickFiles(typed);
        // Once the dialog is gone, the window is due for a repaint, which the command's own pump
        // handles while the list is being filled.
        pick.after = [&](HWND) { ::InvalidateRect(h, nullptr, TRUE); };
        uidriver::expect(pick);
        HHOOK hook = ::SetWindowsHookExA(WH_GETMESSAGE, Hook::Count, nullptr, ::GetCurrentThreadId());
        uidriver::click(h, IDC_BACKUP_SELECT);
        ::UnhookWindowsHookEx(hook);
        EXPECT_EQ(dlg.m_backupList.GetCount(), 60);
        // At most the repaint the closing file dialog left due, never one per file.
        EXPECT_LE(s_listPaints, 1) << "the list was repainted while it was filled";
        EXPECT_GT(s_dlgPaints, 0) << "the window did not repaint during the command";
        EXPECT_TRUE(::IsWindowVisible(s_list)) << "the list's drawing is on again";
        RECT due;
        EXPECT_TRUE(::GetUpdateRect(s_list, &due, FALSE)) << "the list is due for its repaint";
    });
}
