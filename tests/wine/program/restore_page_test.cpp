// The restore page in the real window: listing an archive into the catalogue and the page,
// the check of the destination, the queue of a restore run and the files it leaves.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "held_elsewhere.h"
#include "program_fixture.h"
#include "zip_builder.h"

using namespace program;

namespace {
const char kDataPath[] = "C:\\Marrowbook\\Data";
const char kQuestionCaption[] = "Brisvane Software - Backup Utility";

struct Entry {
    std::string name;
    std::string bytes;
};

// An entry of `size` bytes whose content differs from entry to entry.
Entry Sized(const std::string& name, size_t size)
{
    return {name, SampleBytes(size, (unsigned)size + (unsigned char)name[0])};
}

typedef std::vector<std::pair<std::string, DWORD>> Catalogue;

// An archive of the library's own making from files written into `dir` (entries in this order).
void MakeArchive(const std::string& archive, const std::string& dir, const std::vector<Entry>& files)
{
    for (auto& f : files) WriteFile(dir + f.name, f.bytes);
    ASSERT_EQ(EngineBegin(), CRUSH_OK);
    EngineSetArchive(archive.c_str(), CRUSH_MODE_NO_SPAN);
    for (auto& f : files) EXPECT_EQ(EngineAddFile((dir + f.name).c_str()), CRUSH_OK) << f.name;
    EXPECT_EQ(EngineRun(), CRUSH_OK) << EngineLastError();
    EngineCloseArchive();
    EngineEnd();
}

// A ZIP file of stored entries, for entry names the library never gives an entry of its own (two
// names differing in case, names without an extension, names with folders). An entry named in
// `spoiled` carries a CRC-32 that its data does not match.
std::string StoredZip(const std::vector<Entry>& entries, const std::string& spoiled = "")
{
    std::vector<RawEntry> raw;
    for (auto& e : entries) {
        raw.push_back(StoredEntry(e.name, e.bytes));
        if (e.name == spoiled) {
            raw.back().crc = Crc32(e.bytes) ^ 1u;
            raw.back().overrideCrc = true;
        }
    }
    return BuildZip(raw);
}

Catalogue CatalogueOf(CBackupDlg& dlg)
{
    Catalogue items;
    for (int i = 0; i < dlg.m_restoreCatalog.GetCount(); ++i) {
        CString name;
        dlg.m_restoreCatalog.GetText(i, name);
        items.emplace_back(std::string(name), (DWORD)dlg.m_restoreCatalog.GetItemData(i));
    }
    return items;
}

std::vector<std::string> ListOf(CListBox& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i) {
        CString name;
        list.GetText(i, name);
        names.push_back(std::string(name));
    }
    return names;
}

std::vector<std::string> SelectedOf(CListBox& list)
{
    std::vector<std::string> names, all = ListOf(list);
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetSel(i) > 0) names.push_back(all[i]);
    return names;
}

// Presses "&Select Files" on the restore page and picks `archive` in the Open dialog, typed into
// its file-name field as a user types it; `then` are the dialogs the press shows after it.
void ListArchive(HWND h, const std::string& archive, const std::vector<uidriver::Expect>& then = {})
{
    uidriver::Expect pick("Restore Files", "", IDOK);
    pick.type = archive;
    uidriver::expect(pick);
    for (auto& e : then) uidriver::expect(e);
    uidriver::click(h, IDC_RESTORE_SELECT);
}

// Selects exactly the entries named in the restore list, as a user's clicks leave it.
void Select(CBackupDlg& dlg, const std::vector<std::string>& names)
{
    dlg.m_restoreList.SetSel(-1, FALSE);
    for (auto& name : names) {
        int index = dlg.m_restoreList.FindStringExact(-1, name.c_str());
        ASSERT_NE(index, LB_ERR) << name;
        dlg.m_restoreList.SetSel(index, TRUE);
    }
}

INT_PTR RunRestorePage(const std::function<void(CBackupDlg&, HWND)>& script)
{
    SetCompanionKey(kDataPath);
    return RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        ClickTab(h, 1);
        script(dlg, h);
    });
}

// Lists `archive` (its list must read `listed`), restores the entry `name` alone into `dest`,
// and answers the library's error box, after which the program ends. Returns what DoModal
// returned.
INT_PTR RestoreOneExpectingTheError(const std::string& archive, const std::vector<std::string>& listed,
                                    const std::string& name, const std::string& dest)
{
    return RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        ListArchive(h, archive);
        ASSERT_EQ(ListOf(dlg.m_restoreList), listed);
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        Select(dlg, {name});
        uidriver::expect({"Error", "An error has occurred (-15)", IDOK});
        uidriver::click(h, IDC_RESTORE_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 1);
        uidriver::leaveOpenAfterScript();
    });
}

const std::string kImproperPath =
    "\n\nImproper Path!\nBe sure you include the correct Restore Path like:\nC:\\Marrowbook\\Data\\";
}

// The Open dialog of "&Select Files": its title, its filter, an empty file name, and the folder
// it starts in, read from the companion program's key at every press rather than taken from the
// data path the window read when it opened.
TEST(RestoreCatalog, TheOpenDialogStartsInTheFolderTheRegistryNamesAtThatPress)
{
    const std::string first = ScratchDir("restore-open-first"), second = ScratchDir("restore-open-second");
    std::vector<std::string> folders, titles, types, names;
    auto look = [&](HWND box) {
        char folder[MAX_PATH] = "", text[MAX_PATH] = "";
        ::SendMessageA(box, CDM_GETFOLDERPATH, sizeof folder, (LPARAM)folder);
        folders.push_back(folder);
        ::GetWindowTextA(box, text, sizeof text);
        titles.push_back(text);
        types.push_back(uidriver::text(box, 1136 /* cmb1, the file types */));
        ::SendMessageA(box, CDM_GETSPEC, sizeof text, (LPARAM)text);
        names.push_back(text);
    };
    uidriver::Expect open("Restore Files", "", IDCANCEL);
    open.inspect = look;
    uidriver::expect(open);
    uidriver::expect(open);
    SetCompanionKey(first.substr(0, first.size() - 1).c_str());
    RunMainDialog("C:\\cktests\\BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        ClickTab(h, 1);
        uidriver::click(h, IDC_RESTORE_SELECT);
        SetCompanionKey(second.c_str());
        uidriver::click(h, IDC_RESTORE_SELECT);
        EXPECT_EQ(std::string(dlg.m_dataPath), first.substr(0, first.size() - 1));
    });
    SetCompanionKey(kDataPath);
    EXPECT_EQ(folders, (std::vector<std::string>{first.substr(0, first.size() - 1), second.substr(0, second.size() - 1)}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Restore Files", "Restore Files"}));
    EXPECT_EQ(types, (std::vector<std::string>{"Archive files (*.bak)", "Archive files (*.bak)"}));
    EXPECT_EQ(names, (std::vector<std::string>{"", ""}));
}

// One listing per case, into a fresh window: the catalogue in archive order with the sizes, the
// visible list without companion files, the first entry selected, the group title, the proposed
// destination and the Restore button.
TEST(RestoreCatalog, ListsEveryEntryAndShowsAllButTheCompanionFiles)
{
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool handMade;            // a ZIP written here, for names the library would not give
        const char* typedDest;    // typed before the press
        bool startBefore;         // the Restore button's state before the press
        Catalogue catalogue;
        std::vector<std::string> visible;
        std::string dest;
        bool start;
        std::string title;
    };
    const Case cases[] = {
        {"a data file with three companions and a text",
         {Sized("A.DAT", 5000), Sized("A.HYP", 700), Sized("A.TRE", 300), Sized("A.IDX", 1200), Sized("B.TXT", 90)},
         false, "", false,
         {{"A.DAT", 5000}, {"A.HYP", 700}, {"A.TRE", 300}, {"A.IDX", 1200}, {"B.TXT", 90}},
         {"A.DAT", "B.TXT"}, kDataPath, true, "2 Files to Restore"},
        {"names in lower case", {Sized("a.dat", 400), Sized("a.hyp", 300)}, false, "", false,
         {{"a.dat", 400}, {"a.hyp", 300}}, {"a.dat"}, kDataPath, true, "1 Files to Restore"},
        {"a text alone", {Sized("README.TXT", 50)}, false, "", true,
         {{"README.TXT", 50}}, {"README.TXT"}, "", false, "1 Files to Restore"},
        {"a text alone, a destination typed", {Sized("README.TXT", 50)}, false, "C:\\Typed\\", false,
         {{"README.TXT", 50}}, {"README.TXT"}, "C:\\Typed\\", true, "1 Files to Restore"},
        {"companion files only", {Sized("A.HYP", 70), Sized("A.IDX", 80)}, false, "", true,
         {{"A.HYP", 70}, {"A.IDX", 80}}, {}, "", true, "Files to Restore"},
        {"two names that differ in case only", {Sized("X.DAT", 10), Sized("x.dat", 20)}, true, "", false,
         {{"X.DAT", 10}}, {"X.DAT"}, kDataPath, true, "1 Files to Restore"},
        {"names shorter than four characters", {Sized("IDX", 3), Sized("AB", 2), Sized("Q.HYP", 5)}, true, "", false,
         {{"IDX", 3}, {"AB", 2}, {"Q.HYP", 5}}, {"AB", "IDX"}, "", false, "2 Files to Restore"},
        {"a destination typed before a data file is listed", {Sized("B.TXT", 9), Sized("A.DAT", 30)}, false,
         "D:\\Elsewhere", false,
         {{"B.TXT", 9}, {"A.DAT", 30}}, {"A.DAT", "B.TXT"}, "D:\\Elsewhere", true, "2 Files to Restore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = ScratchDir("restore-catalog"), archive = dir + "week.bak";
        if (c.handMade) WriteFile(archive, StoredZip(c.entries));
        else MakeArchive(archive, dir, c.entries);
        RunRestorePage([&](CBackupDlg& dlg, HWND h) {
            uidriver::setText(h, IDC_RESTORE_DEST, c.typedDest);
            dlg.m_restoreStart.EnableWindow(c.startBefore);
            dlg.m_restoreFileProgress.SetPos(40);
            dlg.m_restoreTotalProgress.SetPos(60);
            ListArchive(h, archive);
            EXPECT_EQ(CatalogueOf(dlg), c.catalogue);
            EXPECT_EQ(ListOf(dlg.m_restoreList), c.visible);
            std::vector<std::string> first(c.visible.begin(), c.visible.begin() + (c.visible.empty() ? 0 : 1));
            EXPECT_EQ(SelectedOf(dlg.m_restoreList), first);
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), c.title);
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), c.dest);
            EXPECT_EQ(uidriver::enabled(h, IDC_RESTORE_START), c.start);
            EXPECT_EQ(std::string(dlg.m_archivePath), archive);
            EXPECT_EQ(dlg.m_restoreFileProgress.GetPos(), 0);
            EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 0);
            EXPECT_EQ(EngineBegin(), CRUSH_OK) << "the listing left its job open";
            EngineEnd();
        });
        EXPECT_EQ(uidriver::seen().size(), 1u);
    }
}

// A second press that ends in Cancel empties both lists; the archive, the destination and the
// Restore button stay as the listing left them.
TEST(RestoreCatalog, CancellingTheOpenDialogAfterAListingEmptiesTheListsOnly)
{
    const std::string dir = ScratchDir("restore-cancel"), archive = dir + "week.bak";
    MakeArchive(archive, dir, {Sized("A.DAT", 500), Sized("A.HYP", 60), Sized("C.TXT", 70)});
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        ListArchive(h, archive);
        ASSERT_EQ(ListOf(dlg.m_restoreList), (std::vector<std::string>{"A.DAT", "C.TXT"}));
        ASSERT_TRUE(uidriver::enabled(h, IDC_RESTORE_START));

        uidriver::expect({"Restore Files", "", IDCANCEL});
        uidriver::click(h, IDC_RESTORE_SELECT);
        EXPECT_EQ(dlg.m_restoreCatalog.GetCount(), 0);
        EXPECT_EQ(dlg.m_restoreList.GetCount(), 0);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), "Files to Restore");
        EXPECT_EQ(std::string(dlg.m_archivePath), archive);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), kDataPath);
        EXPECT_TRUE(uidriver::enabled(h, IDC_RESTORE_START));
    });
}

// After a listing of 12 entries, a file that is no archive: the message through the class layer,
// both lists empty, the title of the last listing, the path that failed kept.
TEST(RestoreCatalog, AnArchiveThatCannotBeOpenedIsNamedInAMessageAndLeavesTheListsEmpty)
{
    const std::string dir = ScratchDir("restore-cannot"), archive = dir + "week.bak", junk = dir + "junk.bak";
    std::vector<Entry> twelve;
    for (char c = 'A'; c < 'A' + 12; ++c) twelve.push_back(Sized(std::string(1, c) + ".TXT", 40 + c));
    MakeArchive(archive, dir, twelve);
    WriteFile(junk, "these bytes are no archive at all");
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        uidriver::setText(h, IDC_RESTORE_DEST, "C:\\Typed\\");
        ListArchive(h, archive);
        ASSERT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), "12 Files to Restore");
        dlg.m_restoreFileProgress.SetPos(30);

        ListArchive(h, junk, {{AppName(), "", IDOK}});
        EXPECT_EQ(dlg.m_restoreCatalog.GetCount(), 0);
        EXPECT_EQ(dlg.m_restoreList.GetCount(), 0);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), "12 Files to Restore");
        EXPECT_EQ(std::string(dlg.m_archivePath), junk);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), "C:\\Typed\\");
        EXPECT_TRUE(uidriver::enabled(h, IDC_RESTORE_START));
        EXPECT_EQ(dlg.m_restoreFileProgress.GetPos(), 0);
        // The failed listing ended its job.
        EXPECT_EQ(EngineBegin(), CRUSH_OK);
        EngineEnd();
    });
    const auto& seen = uidriver::seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].caption, AppName());
    EXPECT_EQ(seen[2].text(), "Can't open " + junk);
    EXPECT_EQ(seen[2].icon, (UINT)MB_ICONEXCLAMATION);
    EXPECT_EQ(seen[2].buttons.size(), 1u);
}

// The Restore button follows the destination text and the list, and tests nothing else.
TEST(RestoreRun, TheRestoreButtonNeedsADestinationAndAnEntryInTheList)
{
    const std::string dir = ScratchDir("restore-rule"), archive = dir + "week.bak";
    MakeArchive(archive, dir, {Sized("README.TXT", 50)});
    RunRestorePage([&](CBackupDlg&, HWND h) {
        uidriver::setText(h, IDC_RESTORE_DEST, "C:\\Restore\\");
        EXPECT_FALSE(uidriver::enabled(h, IDC_RESTORE_START)) << "typed while the list is empty";
        uidriver::setText(h, IDC_RESTORE_DEST, "");
        ListArchive(h, archive);
        EXPECT_FALSE(uidriver::enabled(h, IDC_RESTORE_START)) << "listed with no destination";
        const struct {
            const char* text;
            bool enabled;
        } steps[] = {{"C", true}, {"", false}, {"no drive at all", true}, {"C:\\Restore", true}, {"", false}};
        for (auto& s : steps) {
            uidriver::setText(h, IDC_RESTORE_DEST, s.text);
            EXPECT_EQ(uidriver::enabled(h, IDC_RESTORE_START), s.enabled) << "'" << s.text << "'";
        }
    });
}

// A destination without ":\" is refused with the message and nothing else happens; one with it,
// in either letter case, starts the run, here with nothing selected.
TEST(RestoreRun, TheDestinationMustHoldADriveFollowedByABackslash)
{
    const std::string dir = ScratchDir("restore-check"), archive = dir + "week.bak";
    MakeArchive(archive, dir, {Sized("A.DAT", 500), Sized("B.TXT", 60)});
    const struct {
        const char* dest;
        bool refused;
    } cases[] = {{"D:", true}, {"", true}, {"C:Restore", true}, {"Restore\\Data\\", true}, {"C:/Restore/", true},
                 {"d:\\", false}, {"C:\\cktests\\restore-check", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.dest);
        RunRestorePage([&](CBackupDlg& dlg, HWND h) {
            ListArchive(h, archive);
            if (c.refused) uidriver::expect({"Restore", "Improper Path!", IDOK});
            uidriver::setText(h, IDC_RESTORE_DEST, c.dest);
            dlg.m_restoreList.SetSel(-1, FALSE);
            dlg.m_restoreFileProgress.SetPos(40);
            dlg.m_restoreTotalProgress.SetPos(60);
            dlg.m_run.m_grandTotal = 77;
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_restoreFileProgress.GetPos(), c.refused ? 40 : 0);
            EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), c.refused ? 60 : 100);
            EXPECT_EQ(dlg.m_run.m_grandTotal, 0);
            EXPECT_EQ(dlg.m_run.m_idle, 1);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            EXPECT_FALSE(uidriver::visible(h, IDC_RESTORE_ANIMATE));
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), c.dest);
            EXPECT_EQ(ListOf(dlg.m_restoreList), (std::vector<std::string>{"A.DAT", "B.TXT"}));
            // No job was left open.
            EXPECT_EQ(EngineBegin(), CRUSH_OK);
            EngineEnd();
        });
        const auto& seen = uidriver::seen();
        ASSERT_EQ(seen.size(), c.refused ? 2u : 1u);
        if (c.refused) {
            ASSERT_EQ(seen[1].texts.size(), 1u);
            EXPECT_EQ(seen[1].texts[0], c.dest + kImproperPath);
            EXPECT_EQ(seen[1].caption, "Restore");
            EXPECT_EQ(seen[1].icon, (UINT)MB_ICONEXCLAMATION);
            EXPECT_EQ(seen[1].buttons.size(), 1u);
        }
    }
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"A.DAT", "B.TXT", "week.bak"}));
}

// The queue, seen through the overwrite question that the library asks for every queued entry
// whose file is already there (answered No, so nothing changes): the list's sorted order, each
// data file followed by the companions the catalogue holds, and the total of their sizes.
TEST(RestoreRun, QueuesTheSelectedEntriesInListOrderEachDataFileWithItsCompanions)
{
    const std::string dir = ScratchDir("restore-queue"), archive = dir + "week.bak";
    const std::vector<Entry> entries = {Sized("C.DAT", 800), Sized("C.TRE", 90), Sized("A.IDX", 300),
                                        Sized("A.DAT", 1000), Sized("A.HYP", 200), Sized("B.TXT", 50)};
    MakeArchive(archive, dir, entries);
    const std::string dest = ScratchDir("restore-queue-dest");
    for (auto& e : entries) WriteFile(dest + e.name, "older " + e.name);
    const struct {
        std::vector<std::string> selected;
        std::vector<std::string> queued;
        long long total;
    } cases[] = {
        {{"A.DAT"}, {"A.DAT", "A.HYP", "A.IDX"}, 1000 + 200 + 300},
        {{"B.TXT"}, {"B.TXT"}, 50},
        {{"C.DAT", "A.DAT"}, {"A.DAT", "A.HYP", "A.IDX", "C.DAT", "C.TRE"}, 1000 + 200 + 300 + 800 + 90},
    };
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        ListArchive(h, archive);
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        for (auto& c : cases) {
            Select(dlg, c.selected);
            for (auto& name : c.queued)
                uidriver::expect({kQuestionCaption, dest + name + " already exists. Overwrite (Y/N)?", IDNO});
            size_t before = uidriver::seen().size();
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(uidriver::seen().size() - before, c.queued.size()) << c.queued.front();
            EXPECT_EQ(dlg.m_run.m_grandTotal, c.total) << c.queued.front();
            // The run leaves the page as it was, ready to restore the same selection again.
            std::vector<std::string> inListOrder = c.selected;
            std::sort(inListOrder.begin(), inListOrder.end());
            EXPECT_EQ(SelectedOf(dlg.m_restoreList), inListOrder);
            EXPECT_EQ(ListOf(dlg.m_restoreList), (std::vector<std::string>{"A.DAT", "B.TXT", "C.DAT"}));
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), dest);
            EXPECT_EQ(std::string(dlg.m_archivePath), archive);
            EXPECT_TRUE(uidriver::enabled(h, IDC_RESTORE_START));
        }
    });
    for (auto& e : entries) EXPECT_EQ(ReadFile(dest + e.name), "older " + e.name);
    EXPECT_EQ(FilesIn(dest).size(), entries.size());
}

// A data file named in lower case finds its companion, whatever the letter case of the name
// under which the catalogue is searched.
TEST(RestoreRun, ALowerCaseDataFileIsRestoredWithItsLowerCaseCompanion)
{
    const std::string dir = ScratchDir("restore-lower"), archive = dir + "week.bak";
    const std::vector<Entry> entries = {Sized("a.dat", 4000), Sized("a.hyp", 300), Sized("b.txt", 20)};
    MakeArchive(archive, dir, entries);
    const std::string dest = ScratchDir("restore-lower-dest");
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        ListArchive(h, archive);
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        ASSERT_EQ(SelectedOf(dlg.m_restoreList), (std::vector<std::string>{"a.dat"}));
        uidriver::click(h, IDC_RESTORE_START);
        EXPECT_EQ(dlg.m_run.m_grandTotal, 4300);
    });
    EXPECT_EQ(uidriver::seen().size(), 1u);
    EXPECT_EQ(FilesIn(dest), (std::vector<std::string>{"a.dat", "a.hyp"}));
    EXPECT_TRUE(ReadFile(dest + "a.dat") == entries[0].bytes);
    EXPECT_TRUE(ReadFile(dest + "a.hyp") == entries[1].bytes);
}

// The selected data file with all its companions and a text file come back byte for byte, into a
// destination typed with or without its trailing backslash; nothing else is left in the folder.
TEST(RestoreRun, RestoredFilesAreTheOriginalsWhateverTheFormOfTheDestination)
{
    const std::string dir = ScratchDir("restore-whole"), archive = dir + "week.bak";
    const std::vector<Entry> entries = {Sized("A.DAT", 300000), Sized("A.HYP", 20000), Entry{"A.TRE", ""},
                                        Sized("A.IDX", 8000),   Sized("B.TXT", 700),   Sized("C.DAT", 1000)};
    MakeArchive(archive, dir, entries);
    const std::string folder = "C:\\cktests\\restore-whole-dest";
    const std::string forms[] = {folder + "\\", folder, "c:\\cktests\\restore-whole-dest\\"};
    for (const std::string& typed : forms) {
        SCOPED_TRACE(typed);
        const std::string dest = ScratchDir("restore-whole-dest");
        RunRestorePage([&](CBackupDlg& dlg, HWND h) {
            ListArchive(h, archive);
            uidriver::setText(h, IDC_RESTORE_DEST, typed);
            Select(dlg, {"A.DAT", "B.TXT"});
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_run.m_grandTotal, 300000 + 20000 + 8000 + 700);
            EXPECT_EQ(dlg.m_run.m_doneBytes, dlg.m_run.m_grandTotal);
            EXPECT_EQ(dlg.m_restoreFileProgress.GetPos(), 0);
            EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 100);
            EXPECT_EQ(uidriver::text(h, IDC_STATUS), "");
            EXPECT_FALSE(uidriver::visible(h, IDC_RESTORE_ANIMATE));
            EXPECT_EQ(dlg.m_run.m_idle, 1);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), typed);
        });
        EXPECT_EQ(uidriver::seen().size(), 1u);
        EXPECT_EQ(FilesIn(dest), (std::vector<std::string>{"A.DAT", "A.HYP", "A.IDX", "A.TRE", "B.TXT"}));
        for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(ReadFile(dest + entries[i].name) == entries[i].bytes) << entries[i].name;
    }
}

// Archives made by two common ZIP tools from a folder of data files (fixtures/README) are listed
// and restored like the program's own.
TEST(RestoreRun, ArchivesMadeByOtherZipToolsAreListedAndRestored)
{
    const std::string fixtures = BinDir() + "restore_fixtures\\";
    const Catalogue catalogue = {{"LEDGER.DAT", 3120}, {"LEDGER.HYP", 1040}, {"LEDGER.IDX", 300}, {"notes.txt", 46}};
    for (const char* made : {"zip_made.zip", "7z_made.zip"}) {
        SCOPED_TRACE(made);
        const std::string dir = ScratchDir("restore-interop"), archive = dir + made;
        ASSERT_TRUE(::CopyFileA((fixtures + made).c_str(), archive.c_str(), FALSE));
        const std::string dest = ScratchDir("restore-interop-dest");
        RunRestorePage([&](CBackupDlg& dlg, HWND h) {
            ListArchive(h, archive);
            EXPECT_EQ(CatalogueOf(dlg), catalogue);
            EXPECT_EQ(ListOf(dlg.m_restoreList), (std::vector<std::string>{"LEDGER.DAT", "notes.txt"}));
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), kDataPath);
            uidriver::setText(h, IDC_RESTORE_DEST, dest);
            dlg.m_restoreList.SetSel(-1, TRUE);
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_run.m_grandTotal, 3120 + 1040 + 300 + 46);
        });
        EXPECT_EQ(uidriver::seen().size(), 1u);
        EXPECT_EQ(FilesIn(dest), (std::vector<std::string>{"LEDGER.DAT", "LEDGER.HYP", "LEDGER.IDX", "notes.txt"}));
        for (auto& item : catalogue)
            EXPECT_TRUE(ReadFile(dest + item.first) == ReadFile(fixtures + "folder\\" + item.first)) << item.first;
    }
}

// An archive made elsewhere from UTF-8 names (fixtures/README): names the ANSI code page spells
// exactly are listed in it (CAFÉ.DAT as its byte 0xC9) and restore; Greek and Japanese names, and
// a name whose nearest look-alike is another entry's name (ĀBC.DAT beside ABC.DAT), are left out
// rather than listed as question marks or as that other entry.
TEST(RestoreRun, NamesWithoutAnExactAnsiSpellingAreLeftOutAndTheRestRestore)
{
    ASSERT_EQ(::GetACP(), 1252u);
    const std::string cafe = "CAF\xC9.DAT";
    const std::vector<Entry> exact = {
        {"PLAIN.DAT", "plain ascii name\n"}, {"ABC.DAT", "the real ABC\n"}, {cafe, "cafe with e acute\n"}};
    const std::string dir = ScratchDir("restore-utf8"), archive = dir + "utf8_names.zip";
    ASSERT_TRUE(::CopyFileA((BinDir() + "restore_fixtures\\utf8_names.zip").c_str(), archive.c_str(), FALSE));
    const std::string dest = ScratchDir("restore-utf8-dest");
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        ListArchive(h, archive);
        Catalogue expected;
        for (auto& e : exact) expected.emplace_back(e.name, (DWORD)e.bytes.size());
        EXPECT_EQ(CatalogueOf(dlg), expected);
        EXPECT_EQ(ListOf(dlg.m_restoreList), (std::vector<std::string>{"ABC.DAT", cafe, "PLAIN.DAT"}));
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), "3 Files to Restore");
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        dlg.m_restoreList.SetSel(-1, TRUE);
        uidriver::click(h, IDC_RESTORE_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
    });
    EXPECT_EQ(uidriver::seen().size(), 1u);
    EXPECT_EQ(FilesIn(dest), (std::vector<std::string>{"ABC.DAT", cafe, "PLAIN.DAT"}));
    for (auto& e : exact) EXPECT_EQ(ReadFile(dest + e.name), e.bytes) << e.name;
}

namespace {
// A ZIP file whose first entry, BIG.DAT, claims `bigSize` bytes deflated into `packed` bytes
// (ZIP64 sizes; the packed bytes are zeros, never read by a run that keeps the existing file),
// followed by the stored entry `small`.
std::string Zip64Claim(uint64_t bigSize, uint32_t packed, const Entry& small)
{
    const unsigned kDate = (44u << 9) | (1u << 5) | 2u;
    const std::string big = "BIG.DAT";
    std::string zip64;
    Put16(zip64, 1), Put16(zip64, 16);
    Put32(zip64, (uint32_t)bigSize), Put32(zip64, (uint32_t)(bigSize >> 32)), Put32(zip64, packed), Put32(zip64, 0);
    std::string local = "PK\3\4", central = "PK\1\2";
    Put16(local, 45), Put16(local, 0), Put16(local, 8), Put16(local, 0), Put16(local, kDate);
    Put32(local, 0), Put32(local, 0xFFFFFFFFu), Put32(local, 0xFFFFFFFFu);
    Put16(local, (unsigned)big.size()), Put16(local, (unsigned)zip64.size());
    local += big + zip64 + std::string(packed, '\0');
    Put16(central, 45), Put16(central, 45), Put16(central, 0), Put16(central, 8), Put16(central, 0), Put16(central, kDate);
    Put32(central, 0), Put32(central, 0xFFFFFFFFu), Put32(central, 0xFFFFFFFFu);
    Put16(central, (unsigned)big.size()), Put16(central, (unsigned)zip64.size()), Put16(central, 0), Put16(central, 0);
    Put16(central, 0), Put32(central, 0), Put32(central, 0);
    central += big + zip64;
    // The small entry as StoredZip writes it, moved behind the big one.
    std::string rest = StoredZip({small});
    const uint32_t smallLocal = 30 + (uint32_t)small.name.size() + (uint32_t)small.bytes.size();
    std::string smallCentral = rest.substr(smallLocal, 46 + small.name.size());
    const uint32_t offset = (uint32_t)local.size();
    for (int k = 0; k < 4; ++k) smallCentral[42 + k] = (char)((offset >> (8 * k)) & 0xFF);
    const uint32_t centralStart = offset + smallLocal;
    central += smallCentral;
    std::string end = "PK\5\6";
    Put16(end, 0), Put16(end, 0), Put16(end, 2), Put16(end, 2);
    Put32(end, (uint32_t)central.size()), Put32(end, centralStart), Put16(end, 0);
    return local + rest.substr(0, smallLocal) + central + end;
}
}  // namespace

// An entry of 4 GiB and more: its catalogue item holds 0xFFFFFFFF, yet the run's total counts all
// its bytes, as the library's events count them, so the total bar does not reach its end while
// the rest is still to come.
TEST(RestoreRun, AnEntryOf4GiBAndMoreCountsWhollyInTheRunsTotal)
{
    const uint64_t bigSize = 5ull << 30;
    const Entry small = Sized("SMALL.TXT", 3000);
    const std::string dir = ScratchDir("restore-zip64"), archive = dir + "huge.bak";
    WriteFile(archive, Zip64Claim(bigSize, 6u << 20, small));
    const std::string dest = ScratchDir("restore-zip64-dest");
    WriteFile(dest + "BIG.DAT", "older BIG.DAT");
    WriteFile(dest + "SMALL.TXT", "older SMALL.TXT");
    CBackupDlg* window = nullptr;
    long long totalAtFirst = 0, totalAtSecond = 0, doneAtSecond = 0;
    uidriver::Expect keepBig(kQuestionCaption, dest + "BIG.DAT already exists. Overwrite (Y/N)?", IDNO);
    keepBig.inspect = [&](HWND) { totalAtFirst = window->m_run.m_grandTotal; };
    uidriver::Expect replaceSmall(kQuestionCaption, dest + "SMALL.TXT already exists. Overwrite (Y/N)?", IDYES);
    replaceSmall.inspect = [&](HWND) {
        totalAtSecond = window->m_run.m_grandTotal;
        doneAtSecond = window->m_run.m_doneBytes;
    };
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        window = &dlg;
        ListArchive(h, archive);
        EXPECT_EQ(CatalogueOf(dlg), (Catalogue{{"BIG.DAT", 0xFFFFFFFFu}, {"SMALL.TXT", 3000}}));
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        Select(dlg, {"BIG.DAT", "SMALL.TXT"});
        uidriver::expect(keepBig);
        uidriver::expect(replaceSmall);
        uidriver::click(h, IDC_RESTORE_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
    });
    EXPECT_EQ(uidriver::seen().size(), 3u);
    EXPECT_EQ(totalAtFirst, (long long)bigSize + 3000);
    EXPECT_EQ(totalAtSecond, (long long)bigSize + 3000);
    EXPECT_EQ(doneAtSecond, (long long)bigSize);
    EXPECT_EQ(ReadFile(dest + "BIG.DAT"), "older BIG.DAT");
    EXPECT_TRUE(ReadFile(dest + "SMALL.TXT") == small.bytes);
}

// Each file that is already there is asked about in turn while the run is on: Yes replaces it,
// No keeps it. The page shows the run meanwhile and does not let a second one begin. A.DAT is
// read-only (copied from a CD): Yes replaces it all the same, with a writable file, and its old
// copy does not stay behind.
TEST(RestoreRun, TheOverwriteQuestionReplacesOnYesAndKeepsOnNo)
{
    const std::string dir = ScratchDir("restore-overwrite"), archive = dir + "week.bak";
    const std::vector<Entry> entries = {Sized("A.DAT", 200000), Sized("B.TXT", 3000)};
    MakeArchive(archive, dir, entries);
    const std::string dest = ScratchDir("restore-overwrite-dest");
    WriteFile(dest + "A.DAT", "older A.DAT");
    WriteFile(dest + "B.TXT", "older B.TXT");
    ASSERT_TRUE(::SetFileAttributesA((dest + "A.DAT").c_str(), FILE_ATTRIBUTE_READONLY));
    CBackupDlg* window = nullptr;
    HWND main = nullptr;
    struct During {
        int idle;
        bool shown;
        std::string status;
    };
    std::vector<During> during;
    auto look = [&](HWND) {
        during.push_back({window->m_run.m_idle, uidriver::visible(main, IDC_RESTORE_ANIMATE), uidriver::text(main, IDC_STATUS)});
    };
    uidriver::Expect yes(kQuestionCaption, dest + "A.DAT already exists. Overwrite (Y/N)?", IDYES);
    uidriver::Expect no(kQuestionCaption, dest + "B.TXT already exists. Overwrite (Y/N)?", IDNO);
    no.inspect = look;
    // While the run is inside the library, Select Files and Restore begin nothing (no second
    // job), and ". . ." opens no directory picker for the library to wait behind.
    yes.inspect = [&](HWND box) {
        look(box);
        uidriver::click(main, IDC_RESTORE_SELECT);
        uidriver::click(main, IDC_RESTORE_START);
        uidriver::click(main, IDC_RESTORE_BROWSE);
        EXPECT_EQ(ListOf(window->m_restoreList), (std::vector<std::string>{"A.DAT", "B.TXT"}));
    };
    RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        window = &dlg;
        main = h;
        ListArchive(h, archive, {});
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        Select(dlg, {"A.DAT", "B.TXT"});
        uidriver::expect(yes);
        uidriver::expect(no);
        uidriver::click(h, IDC_RESTORE_START);
        EXPECT_FALSE(uidriver::visible(h, IDC_RESTORE_ANIMATE));
    });
    ASSERT_EQ(uidriver::seen().size(), 3u);
    EXPECT_TRUE(uidriver::seen()[1].hasButton(IDYES) && uidriver::seen()[1].hasButton(IDNO));
    ASSERT_EQ(during.size(), 2u);
    for (auto& d : during) {
        EXPECT_EQ(d.idle, 0);
        EXPECT_TRUE(d.shown);
    }
    EXPECT_EQ(during[1].status, "Restoring: A.DAT");
    EXPECT_EQ(FilesIn(dest), (std::vector<std::string>{"A.DAT", "B.TXT"}));
    EXPECT_TRUE(ReadFile(dest + "A.DAT") == entries[0].bytes);
    EXPECT_FALSE(::GetFileAttributesA((dest + "A.DAT").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(ReadFile(dest + "B.TXT"), "older B.TXT");
}

// A restore while the database program has CLIENTS.DAT open, however it shares it, changes nothing
// in the destination: not the data set queued before it, not its companions. The user sees the
// library's error before any question, and the program ends.
TEST(RestoreRun, ARestoreOverADataFileHeldByAnotherProgramChangesNothing)
{
    const std::string dir = ScratchDir("restore-held"), archive = dir + "week.bak";
    const std::vector<Entry> entries = {Sized("ACCOUNTS.DAT", 150000), Sized("ACCOUNTS.IDX", 20000),
                                        Sized("CLIENTS.DAT", 200000), Sized("CLIENTS.HYP", 30000),
                                        Sized("CLIENTS.IDX", 25000)};
    MakeArchive(archive, dir, entries);
    const struct {
        const char* what;
        DWORD access, share;
    } cases[] = {
        {"a database program: reading and writing, sharing both", kDatabaseAccess, kDatabaseShare},
        {"a scanner: reading, sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {"a program that shares nothing", GENERIC_READ | GENERIC_WRITE, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = ScratchDir("restore-held-dest");
        std::vector<std::string> names;
        for (auto& e : entries) {
            WriteFile(dest + e.name, "last week's " + e.name);
            names.push_back(e.name);
        }
        INT_PTR result;
        {
            HeldElsewhere database(dest + "CLIENTS.DAT", c.access, c.share);
            ASSERT_TRUE(database.holding());
            result = RunRestorePage([&](CBackupDlg& dlg, HWND h) {
                ListArchive(h, archive);
                ASSERT_EQ(ListOf(dlg.m_restoreList), (std::vector<std::string>{"ACCOUNTS.DAT", "CLIENTS.DAT"}));
                uidriver::setText(h, IDC_RESTORE_DEST, dest);
                Select(dlg, {"ACCOUNTS.DAT", "CLIENTS.DAT"});
                uidriver::expect({"Error", "An error has occurred (-15)", IDOK});
                uidriver::click(h, IDC_RESTORE_START);
                EXPECT_EQ(dlg.m_run.m_cancel, 1);
                uidriver::leaveOpenAfterScript();
            });
        }
        // Read once the other program let go: one that shares nothing lets nobody read it.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(uidriver::seen().size(), 2u) << "the open dialog and the error box: no question";
        std::sort(names.begin(), names.end());
        EXPECT_EQ(FilesIn(dest), names);
        for (auto& e : entries) EXPECT_EQ(ReadFile(dest + e.name), "last week's " + e.name);
    }
}

// An entry whose data does not match its CRC-32: no file is replaced, the one checked whole
// before it included, no partial file is left, the user sees the library's error and the program
// ends.
TEST(RestoreRun, AnEntryThatFailsItsCheckReplacesNothingAndEndsTheProgram)
{
    const std::string dir = ScratchDir("restore-crc"), archive = dir + "week.bak";
    const std::vector<Entry> entries = {Sized("A.DAT", 5000), Sized("A.HYP", 70000), Sized("A.IDX", 100)};
    WriteFile(archive, StoredZip(entries, "A.HYP"));
    const std::string dest = ScratchDir("restore-crc-dest");
    WriteFile(dest + "A.DAT", "older A.DAT");
    WriteFile(dest + "A.HYP", "older A.HYP");
    INT_PTR result = RunRestorePage([&](CBackupDlg& dlg, HWND h) {
        ListArchive(h, archive);
        uidriver::setText(h, IDC_RESTORE_DEST, dest);
        uidriver::expect({kQuestionCaption, dest + "A.DAT already exists. Overwrite (Y/N)?", IDYES});
        uidriver::expect({kQuestionCaption, dest + "A.HYP already exists. Overwrite (Y/N)?", IDYES});
        uidriver::expect({"Error", "An error has occurred (-15)", IDOK});
        uidriver::click(h, IDC_RESTORE_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 1);
        EXPECT_EQ(dlg.m_run.m_idle, 1);
        EXPECT_EQ(dlg.m_restoreFileProgress.GetPos(), 0);
        EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 100);
        EXPECT_FALSE(uidriver::visible(h, IDC_RESTORE_ANIMATE));
        uidriver::leaveOpenAfterScript();
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(uidriver::seen().size(), 4u);
    EXPECT_EQ(FilesIn(dest), (std::vector<std::string>{"A.DAT", "A.HYP"}));
    EXPECT_EQ(ReadFile(dest + "A.DAT"), "older A.DAT");
    EXPECT_EQ(ReadFile(dest + "A.HYP"), "older A.HYP");
}

// An entry whose name leads out of the destination, or into a folder of it, is not listed: the
// list holds only what the run restores, so restoring all of it writes the rest and the program
// goes on.
TEST(RestoreRun, AnEntryNameThatLeavesTheDestinationIsNotListed)
{
    for (const char* name : {"..\\evil.txt", "../evil.txt", "sub\\..\\..\\evil.txt", "sub/evil.txt"}) {
        SCOPED_TRACE(name);
        const std::string dir = ScratchDir("restore-escape"), archive = dir + "week.bak";
        const Entry good = Sized("GOOD.TXT", 40);
        WriteFile(archive, StoredZip({{name, "written where it must not be"}, good}));
        const std::string dest = dir + "out\\";
        ASSERT_TRUE(::CreateDirectoryA(dest.c_str(), nullptr));
        RunRestorePage([&](CBackupDlg& dlg, HWND h) {
            ListArchive(h, archive);
            EXPECT_EQ(CatalogueOf(dlg), (Catalogue{{"GOOD.TXT", 40}}));
            EXPECT_EQ(ListOf(dlg.m_restoreList), std::vector<std::string>{"GOOD.TXT"});
            uidriver::setText(h, IDC_RESTORE_DEST, dest);
            dlg.m_restoreList.SetSel(-1, TRUE);
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
        });
        EXPECT_EQ(uidriver::seen().size(), 1u);
        EXPECT_EQ(FilesIn(dest), std::vector<std::string>{"GOOD.TXT"});
        EXPECT_EQ(ReadFile(dest + "GOOD.TXT"), good.bytes);
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out", "week.bak"}));
        EXPECT_FALSE(FileExists("C:\\cktests\\evil.txt"));
    }
}

// Archives made to hurt, whose directory is sound so that they list: an extra field that claims
// more than its header holds, before a streamed entry; a megabyte of deflate blocks that yield
// nothing, then data that does not inflate. Each restore ends with the library's error box,
// the program ends, and the destination holds nothing, not even a temporary file.
TEST(RestoreRun, AnArchiveMadeToHurtEndsWithTheErrorAndLeavesNothing)
{
    const std::string fixtures = BinDir() + "hurtful_archives\\";
    const struct {
        const char* file;
        std::vector<std::string> listed;
    } cases[] = {
        {"streamed_empty_extra_overrun.zip", {"A.DAT"}},
        {"streamed_zip64_extra_overrun.zip", {"A.DAT", "B.DAT"}},
        {"empty_blocks_then_damage.zip", {"A.DAT"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dir = ScratchDir("restore-hurt"), archive = dir + "week.bak";
        WriteFile(archive, ReadFile(fixtures + c.file));
        ASSERT_FALSE(ReadFile(archive).empty());
        const std::string dest = ScratchDir("restore-hurt-dest");
        EXPECT_EQ(RestoreOneExpectingTheError(archive, c.listed, "A.DAT", dest), -1);
        EXPECT_EQ(FilesIn(dest), std::vector<std::string>{});
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"week.bak"});
    }
}
