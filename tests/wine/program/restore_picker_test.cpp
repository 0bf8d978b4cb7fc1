// The ". . ." button of the restore page: the old-style file dialog on the program's own template,
// moved through with its folder and drive lists as a user does, and what it puts into the
// destination field.
#include <windows.h>

#include <vector>

#include "program_fixture.h"

using namespace program;

namespace {
// The system's ids of the old-style file dialog's controls, which template 2000 uses.
const int kFileNameLabel = 1090, kFileName = 1152, kFileList = 1120, kCurrentFolder = 1088, kFolderList = 1121,
          kTypeLabel = 1089, kTypeList = 1136, kDriveLabel = 1091, kDriveList = 1137, kHelp = 1038,
          kReadOnly = 1040, kNetwork = 1037;

// Keeps the process's current folder for the test and puts it back after it: the picker starts
// in it and moves it.
struct CurrentFolder {
    char saved[MAX_PATH];
    explicit CurrentFolder(const std::string& start)
    {
        ::GetCurrentDirectoryA(sizeof saved, saved);
        EXPECT_TRUE(::SetCurrentDirectoryA(start.c_str())) << start;
    }
    ~CurrentFolder() { ::SetCurrentDirectoryA(saved); }
};

std::vector<std::string> Items(HWND list, bool combo)
{
    std::vector<std::string> items;
    int count = (int)::SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        char text[MAX_PATH] = "";
        ::SendMessageA(list, combo ? CB_GETLBTEXT : LB_GETTEXT, i, (LPARAM)text);
        items.push_back(text);
    }
    return items;
}

int IndexIgnoringCase(const std::vector<std::string>& items, const std::string& item)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (lstrcmpiA(items[i].c_str(), item.c_str()) == 0) return (int)i;
    return -1;
}

// A double click on `item` of the folder list ("[..]" or "[name]"): the entry becomes the
// selection, then the list tells the dialog of the double click.
void OpenFolder(HWND box, const std::string& item)
{
    HWND list = ::GetDlgItem(box, kFolderList);
    int index = IndexIgnoringCase(Items(list, false), item);
    ASSERT_GE(index, 0) << item << " is not in the folder list";
    ::SendMessageA(list, LB_SETCURSEL, index, 0);
    ::SendMessageA(box, WM_COMMAND, MAKEWPARAM(kFolderList, LBN_DBLCLK), (LPARAM)list);
}

// Picks a drive in the drive list ("[-c-]"), as choosing it in the dropped-down list does.
void PickDrive(HWND box, char letter)
{
    HWND combo = ::GetDlgItem(box, kDriveList);
    int index = IndexIgnoringCase(Items(combo, true), std::string("[-") + letter + "-]");
    ASSERT_GE(index, 0) << "drive " << letter << " is not in the drive list";
    ::SendMessageA(combo, CB_SETCURSEL, index, 0);
    ::SendMessageA(box, WM_COMMAND, MAKEWPARAM(kDriveList, CBN_SELCHANGE), (LPARAM)combo);
}

// The picker, moved through by `move` and confirmed with OK (or Cancel).
uidriver::Expect Picker(const std::function<void(HWND)>& move, int press = IDOK)
{
    uidriver::Expect e("Select Directory", "", press);
    e.inspect = move;
    return e;
}

INT_PTR RunRestorePage(const std::function<void(CBackupDlg&, HWND)>& script)
{
    SetCompanionKey("C:\\Marrowbook\\Data");
    return RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        ClickTab(h, 1);
        script(dlg, h);
    });
}
}

// What the user sees of the dialog: only the folder and drive lists with their labels and the
// buttons; the hidden file-name field holds "noclose"; the folder list has the focus.
TEST(RestorePicker, ShowsOnlyTheFolderAndDriveListsWithTheNameNocloseHidden)
{
    const std::string start = ScratchDir("pick-look");
    CurrentFolder folder(start);
    struct Look {
        std::vector<int> shown, hidden;
        std::string name, current, types;
        bool focusOnFolders = false;
    } look;
    uidriver::expect(Picker(
        [&](HWND box) {
            for (int id : {kFileNameLabel, kFileName, kFileList, kCurrentFolder, kFolderList, kTypeLabel, kTypeList,
                           kDriveLabel, kDriveList, IDOK, IDCANCEL, kHelp, kReadOnly, kNetwork})
                (uidriver::visible(box, id) ? look.shown : look.hidden).push_back(id);
            look.name = uidriver::text(box, kFileName);
            look.current = uidriver::text(box, kCurrentFolder);
            look.types = uidriver::text(box, kTypeList);
            look.focusOnFolders = ::GetFocus() == ::GetDlgItem(box, kFolderList);
        },
        IDCANCEL));
    RunRestorePage([&](CBackupDlg&, HWND h) { uidriver::click(h, IDC_RESTORE_BROWSE); });
    EXPECT_EQ(look.shown, (std::vector<int>{kCurrentFolder, kFolderList, kDriveLabel, kDriveList, IDOK, IDCANCEL, kHelp,
                                            kNetwork}));
    EXPECT_EQ(look.hidden, (std::vector<int>{kFileNameLabel, kFileName, kFileList, kTypeLabel, kTypeList, kReadOnly}));
    EXPECT_EQ(look.name, "noclose");
    EXPECT_EQ(lstrcmpiA(look.current.c_str(), start.substr(0, start.size() - 1).c_str()), 0) << look.current;
    EXPECT_EQ(look.types, "(nofiles)");
    EXPECT_TRUE(look.focusOnFolders);
    ASSERT_EQ(uidriver::seen().size(), 1u);
    EXPECT_EQ(uidriver::seen()[0].caption, "Select Directory");
}

// OK takes the folder the user moved to, with its trailing backslash; the file name "noclose" is
// taken off and never made. The Restore button then follows its rule.
TEST(RestorePicker, OkPutsTheChosenFolderWithItsBackslashIntoTheDestination)
{
    const std::string start = ScratchDir("pick-folder");
    ::CreateDirectoryA((start + "Data").c_str(), nullptr);
    ::CreateDirectoryA((start + "Other").c_str(), nullptr);
    const struct {
        const char* what;
        std::vector<std::string> moves;   // entries of the folder list double-clicked in turn
        std::string dest;
    } cases[] = {
        {"a folder below the start", {"[Data]"}, start + "Data\\"},
        {"the start itself", {}, start},
        {"up and down again", {"[Data]", "[..]", "[Other]"}, start + "Other\\"},
        {"up to the root of the drive", {"[..]", "[..]"}, "C:\\"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentFolder folder(start);
        for (bool listed : {false, true}) {
            uidriver::expect(Picker([&](HWND box) {
                for (auto& item : c.moves) OpenFolder(box, item);
            }));
            RunRestorePage([&](CBackupDlg& dlg, HWND h) {
                if (listed) dlg.m_restoreList.AddString("A.DAT");
                uidriver::click(h, IDC_RESTORE_BROWSE);
                EXPECT_EQ(lstrcmpiA(uidriver::text(h, IDC_RESTORE_DEST).c_str(), c.dest.c_str()), 0)
                    << uidriver::text(h, IDC_RESTORE_DEST);
                EXPECT_EQ(uidriver::enabled(h, IDC_RESTORE_START), listed);
            });
            EXPECT_FALSE(FileExists(c.dest + "noclose"));
            ::SetCurrentDirectoryA(start.c_str());
        }
    }
}

// The root of a drive chosen in the drive list comes back as the drive with its backslash.
TEST(RestorePicker, ADriveChosenInTheDriveListGivesItsRoot)
{
    CurrentFolder folder(BinDir());
    uidriver::expect(Picker([&](HWND box) { PickDrive(box, 'c'); }));
    RunRestorePage([&](CBackupDlg&, HWND h) {
        uidriver::click(h, IDC_RESTORE_BROWSE);
        // The system spells the drive as it likes; the letter and the backslash are what count.
        EXPECT_EQ(lstrcmpiA(uidriver::text(h, IDC_RESTORE_DEST).c_str(), "C:\\"), 0) << uidriver::text(h, IDC_RESTORE_DEST);
    });
}

// Cancel leaves the destination as it was and does not apply the button's rule.
TEST(RestorePicker, CancelChangesNothing)
{
    const std::string start = ScratchDir("pick-cancel");
    ::CreateDirectoryA((start + "Data").c_str(), nullptr);
    CurrentFolder folder(start);
    uidriver::expect(Picker([&](HWND box) { OpenFolder(box, "[Data]"); }, IDCANCEL));
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        dlg.m_restoreList.AddString("A.DAT");
        uidriver::setText(h, IDC_RESTORE_DEST, "C:\\Typed\\");
        dlg.m_restoreStart.EnableWindow(FALSE);   // against the rule, which a change would apply
        uidriver::click(h, IDC_RESTORE_BROWSE);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), "C:\\Typed\\");
        EXPECT_FALSE(uidriver::enabled(h, IDC_RESTORE_START));
    });
    EXPECT_EQ(uidriver::seen().size(), 1u);
}
