// The Backup command on real files with the real library: the path check, the overwrite
// question, the work list with its companion files, the archive, the backup record in
// BACKUP.LOG, and the ends of a run (completed, cancelled, failed, log not writable).
#include <windows.h>

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backup_support.h"
#include "engine/Engine.h"
#include "held_elsewhere.h"
#include "transaction_writer.h"
#include "framework/Time.h"

using namespace program;
using namespace backup;

namespace {
// Stands in for the date line in an expected record. ExpectLog compares its text with each
// expected line, so no other line of a record may hold the same text.
const char kDate[] = "<date line>";
// The line of 80 underscores appears twice in a record, once under the column headings and once
// after the last file line.
const std::string kRule(80, '_');

// Drops the last character whatever it is, so the argument must be a folder path that ends in a
// backslash.
std::string NoSlash(const std::string& dir) { return dir.substr(0, dir.size() - 1); }

// Builds one file line of a record. The size text is padded with spaces to 15 columns, and a
// longer text would be cut. With the 8 columns of "Added   " and the single space, the path starts
// at column 24 counted from 0, which is where "File Name" starts in the heading line.
std::string Added(const std::string& sizeText, const std::string& path)
{
    std::string size = sizeText;
    size.resize(15, ' ');
    return "Added   " + size + " " + path;
}

// The lines of one record, its date line left as kDate.
std::vector<std::string> Record(const std::string& archive, int count, const std::vector<std::string>& added,
                                const std::string& result)
{
    // The count is passed apart from the added lines because the two can differ: a run with
    // CLIENTS.DAT and CLIENTS.HYP both chosen counts 2 files and logs 3 lines.
    std::vector<std::string> lines = {"File Backup", kDate, "Backed Up To: " + archive,
                                      "Number of Files Backed Up " + std::to_string(count), "",
                                      "Status  File Size       File Name", kRule};
    lines.insert(lines.end(), added.begin(), added.end());
    // The two empty strings are the blank lines that part one record from the next. Together with
    // the result they are the last three entries, which the test of a missing result line cuts off
    // again.
    for (const std::string& line : {kRule, result, std::string(), std::string()}) lines.push_back(line);
    return lines;
}

// The log must be these records byte for byte, each date line one of those of [from, to].
void ExpectLog(const std::string& logPath, const std::vector<std::vector<std::string>>& records, std::time_t from,
               std::time_t to)
{
    // The records are joined into one list of lines, so text before, between or after them in the
    // log shows up as a wrong count or a wrong line.
    std::vector<std::string> expected;
    for (auto& r : records) expected.insert(expected.end(), r.begin(), r.end());
    std::vector<std::string> lines = CrLfLines(ReadLog(logPath));
    // Equal counts are required before the loop, which indexes both lists with the same i. A
    // failure here returns from this helper only, and the calling test goes on.
    ASSERT_EQ(lines.size(), expected.size()) << ReadLog(logPath);
    // The clock may tick between the start of the run and the writing of the record, so a date
    // line passes when it matches any of the lines made for the interval.
    std::vector<std::string> dates = DateLinesBetween(from, to);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (expected[i] == kDate)
            EXPECT_NE(std::find(dates.begin(), dates.end(), lines[i]), dates.end()) << "date line " << lines[i];
        else
            EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
}

const char kCompleted[] = "File Compression & Backup Completed";
const char kCanceled[] = "File Compression & Backup Was Canceled By User";
const char kFailed[] = "File Compression & Backup Failed";

// Runs the main dialog with its log inside the test folder. The key is the folder without its
// backslash, and it is set before the dialog starts. The result is the dialog's own: the tests
// take -1 to mean that the program ended and anything else that it goes on.
INT_PTR RunPage(const std::string& dir, const std::function<void(CBackupDlg&, HWND)>& script)
{
    SetCompanionKey(NoSlash(dir).c_str());
    return RunMainDialog(dir + "BACKUP.LOG", script);
}

// Every text the status line is given, with what the page showed at that moment.
struct StatusText {
    std::string text;
    bool animation;
    // The dialog's m_idle at the moment of the text: 0 while a run is under way, 1 once the page
    // is at rest.
    int idle;
};
// Global because a window procedure receives no context pointer of the test's own. The list
// survives UnwatchStatusLine, so a test can read it after the dialog has closed.
std::vector<StatusText> g_statusTexts;
// The procedure the status control had before. StatusLineProc hands every message on to it, and
// UnwatchStatusLine puts it back.
WNDPROC g_statusProc;
CBackupDlg* g_watched;

// Called with every text the watched status line is given, as it is given.
std::function<void(const std::string&)> g_onStatus;

LRESULT CALLBACK StatusLineProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_SETTEXT) {
        g_statusTexts.push_back({(const char*)l, uidriver::visible(::GetParent(h), IDC_BACKUP_ANIMATE) , g_watched->m_run.m_idle});
        if (g_onStatus) g_onStatus((const char*)l);
    }
    return ::CallWindowProcA(g_statusProc, h, m, w, l);
}

void WatchStatusLine(HWND dlg, CBackupDlg& backupDlg)
{
    // Texts of an earlier watch are dropped, and the dialog pointer is set before the procedure is
    // installed, since the procedure reads m_idle through it.
    g_statusTexts.clear();
    g_watched = &backupDlg;
    g_statusProc = (WNDPROC)::SetWindowLongPtrA(::GetDlgItem(dlg, IDC_STATUS), GWLP_WNDPROC, (LONG_PTR)StatusLineProc);
}

// Must follow a WatchStatusLine on the same dialog, since it restores the procedure saved there.
void UnwatchStatusLine(HWND dlg) { ::SetWindowLongPtrA(::GetDlgItem(dlg, IDC_STATUS), GWLP_WNDPROC, (LONG_PTR)g_statusProc); }

// Opens the file for reading and keeps it open, so that share decides what others may do: 0 makes
// every other open for reading or writing fail, while FILE_SHARE_READ with FILE_SHARE_WRITE lets
// them read and write but not delete or rename. The caller closes the handle. A failed open is
// reported but does not stop the test.
HANDLE HoldOpen(const std::string& path, DWORD share)
{
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    return h;
}
}

TEST(BackupRun, ThePathMustHoldDotBakAndDriveColonBackslashInExactCase)
{
    std::string dir = ScratchDir("pathcheck");
    WriteFile(dir + "A.DAT", SampleBytes(3000, 2));
    ::CreateDirectoryA((dir + "Old").c_str(), nullptr);
    // Accepted although the name ends in .txt: ".bak" may stand anywhere in the path, and the
    // folder supplies the drive, colon and backslash.
    std::string accepted = dir + "Old\\week.bak.txt";
    // The first path fails on the upper case of .BAK, the second has no drive, the third has
    // neither drive nor folder. The accepted path comes last because all four share one folder,
    // and its run creates the BACKUP.LOG that the refused ones must not find.
    for (std::string path : {std::string("C:\\Backups\\week.BAK"), std::string("\\\\server\\share\\week.bak"),
                             std::string("week.bak"), accepted}) {
        SCOPED_TRACE(path);
        bool refused = path != accepted;
        std::time_t from = std::time(nullptr);
        RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
            Select(h, dir + "A.DAT");
            // A marker in the work list. A refused path must leave it in place, while an accepted
            // run replaces it, which shows that the list is emptied only after the path has
            // passed.
            dlg.m_backupWorkList.AddString("left by an earlier run");
            uidriver::setText(h, IDC_BACKUP_DEST, path);
            // The expected box has to be registered before the click, because the click returns
            // only after the box has been answered.
            if (refused)
                uidriver::expect(Box("Backup", path + "\n\nImproper Path or Name!\nBe sure to include the Backup Path and "
                                                      "Backup Name like:\nA:\\File Backup.bak"));
            uidriver::click(h, IDC_BACKUP_START);
            EXPECT_EQ(Items(dlg.m_backupWorkList),
                      (std::vector<std::string>{refused ? "left by an earlier run" : dir + "A.DAT"}));
        });
        if (refused) {
            // The count is 2 for every refused path, not a running total: the boxes are counted
            // afresh for each RunPage.
            ASSERT_EQ(uidriver::seen().size(), 2u);   // the open dialog, then the warning
            EXPECT_EQ(uidriver::seen()[1].icon, (UINT)MB_ICONEXCLAMATION);
            EXPECT_EQ(uidriver::seen()[1].buttons.size(), 1u);
            EXPECT_FALSE(FileExists(dir + "BACKUP.LOG")) << "a refused run writes no record";
        } else {
            EXPECT_EQ(uidriver::seen().size(), 1u);
            ASSERT_EQ(ListArchive(accepted).size(), 1u);
            ExpectLog(dir + "BACKUP.LOG", {Record(accepted, 1, {Added("3 KB", dir + "A.DAT")}, kCompleted)}, from,
                      std::time(nullptr));
        }
    }
}

TEST(BackupRun, EachDataFileIsFollowedByTheCompanionsThatExist)
{
    std::string dir = ScratchDir("companions");
    ::CreateDirectoryA((dir + "My.Data").c_str(), nullptr);
    // Every file holds 1,000 bytes: each "Added" line shows 1 KB.
    for (const char* name : {"CLIENTS.DAT", "CLIENTS.HYP", "CLIENTS.IDX", "notes.Dat", "notes.TRE", "notes.IDX",
                             "My.Data\\README", "My.Data\\README.hyp", "My.hyp", "NOEXT"})
        WriteFile(dir + name, SampleBytes(1000, (unsigned)std::string(name).size()));
    struct {
        const char* what;
        std::vector<std::string> chosen;
        std::vector<std::string> workList;
        std::vector<std::string> added;
    } cases[] = {
        {"no .TRE beside it", {"CLIENTS.DAT"}, {"CLIENTS.DAT", "CLIENTS.hyp", "CLIENTS.idx"}, {"CLIENTS.DAT"}},
        {"a companion chosen too",
         {"CLIENTS.DAT", "CLIENTS.HYP"},
         {"CLIENTS.DAT", "CLIENTS.hyp", "CLIENTS.idx", "CLIENTS.HYP"},
         {"CLIENTS.DAT", "CLIENTS.hyp", "CLIENTS.HYP"}},
        {"the extension in any case, a companion held open elsewhere queued all the same",
         {"notes.Dat"},
         {"notes.Dat", "notes.tre", "notes.idx"},
         {"notes.Dat"}},
        {"the last dot in a folder, no dot at all",
         {"My.Data\\README", "NOEXT"},
         {"My.Data\\README", "NOEXT"},
         {"My.Data\\README", "NOEXT"}},
    };
    HANDLE held = HoldOpen(dir + "notes.IDX", FILE_SHARE_READ | FILE_SHARE_WRITE);
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = dir + "case" + std::to_string(++n) + ".bak";
        ::DeleteFileA((dir + "BACKUP.LOG").c_str());
        std::time_t from = std::time(nullptr);
        RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
            for (auto& name : c.chosen) Select(h, dir + name);
            uidriver::setText(h, IDC_BACKUP_DEST, archive);
            uidriver::click(h, IDC_BACKUP_START);
            std::vector<std::string> expected;
            for (auto& name : c.workList) expected.push_back(dir + name);
            EXPECT_EQ(Items(dlg.m_backupWorkList), expected);
            EXPECT_EQ(dlg.m_run.m_grandTotal, 1000ll * (long long)c.workList.size());
        });
        std::vector<std::string> added;
        for (auto& name : c.added) added.push_back(Added("1 KB", dir + name));
        ExpectLog(dir + "BACKUP.LOG", {Record(archive, (int)c.chosen.size(), added, kCompleted)}, from, std::time(nullptr));
        std::set<std::string> distinct;
        for (auto& name : c.workList) {
            std::string upper = name;
            ::CharUpperBuffA(&upper[0], (DWORD)upper.size());
            distinct.insert(upper);
        }
        EXPECT_EQ(ListArchive(archive).size(), distinct.size());
    }
    ::CloseHandle(held);
}

// A companion that another program holds open is queued all the same. Held the way the database
// program holds its files while it runs, or by a program that lets others read it, the archive
// holds it byte for byte; held by one that lets nobody read it, the run fails with the error box
// and the failed line, the previous archive is kept and the program ends.
TEST(BackupRun, ACompanionHeldByAnotherProgramIsQueuedAndBackedUpByteForByte)
{
    const struct {
        const char* what;
        DWORD access, share;
        bool readable;
    } cases[] = {
        {"a database program: reading and writing, sharing both", kDatabaseAccess, kDatabaseShare, true},
        {"a program that may rename it: delete access, sharing everything", GENERIC_READ | DELETE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"a program that shares nothing", GENERIC_READ, 0, false},
    };
    struct {
        const char* name;
        std::string bytes;
    } files[] = {{"CLIENTS.DAT", SampleBytes(300000, 23)}, {"CLIENTS.HYP", SampleBytes(40000, 24)},
                 {"CLIENTS.IDX", RandomBytes(70000, 25)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = ScratchDir("companion_held");
        for (auto& f : files) WriteFile(dir + f.name, f.bytes);
        const std::string archive = dir + "week.bak", old = "an archive made earlier";
        WriteFile(archive, old);
        HeldElsewhere database(dir + "CLIENTS.IDX", c.access, c.share);
        ASSERT_TRUE(database.holding());
        std::time_t from = std::time(nullptr);
        INT_PTR result = RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
            Select(h, dir + "CLIENTS.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, archive);
            uidriver::expect(OverwriteQuestion(archive, IDYES));
            if (!c.readable) uidriver::expect(Box("Error", "An error has occurred (-15)"));
            uidriver::click(h, IDC_BACKUP_START);
            EXPECT_EQ(Items(dlg.m_backupWorkList),
                      (std::vector<std::string>{dir + "CLIENTS.DAT", dir + "CLIENTS.hyp", dir + "CLIENTS.idx"}));
            EXPECT_EQ(dlg.m_run.m_cancel, c.readable ? 0 : 1);
        });
        const std::string added = Added("300 KB", dir + "CLIENTS.DAT");
        if (!c.readable) {
            EXPECT_EQ(result, -1) << "the program ends";
            EXPECT_EQ(ReadFile(archive), old);
            EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"BACKUP.LOG", "CLIENTS.DAT", "CLIENTS.HYP", "CLIENTS.IDX",
                                                              "week.bak"}));
            ExpectLog(dir + "BACKUP.LOG", {Record(archive, 1, {added}, kFailed)}, from, std::time(nullptr));
            continue;
        }
        EXPECT_NE(result, -1);
        ExpectLog(dir + "BACKUP.LOG", {Record(archive, 1, {added}, kCompleted)}, from, std::time(nullptr));
        std::string zip = UnixPath(archive), out = UnixPath(dir) + "/unzipped";
        EXPECT_EQ(RunHost("unzip -qq -o -d '" + out + "' '" + zip + "'; echo rc=$?"), "rc=0\n");
        EXPECT_EQ(FilesIn(dir + "unzipped\\"), (std::vector<std::string>{"CLIENTS.DAT", "CLIENTS.hyp", "CLIENTS.idx"}));
        for (auto& f : files) EXPECT_TRUE(ReadFile(dir + "unzipped\\" + f.name) == f.bytes) << f.name;
    }
}

TEST(BackupRun, TheArchivePassesUnzipAndHoldsEveryQueuedFileByteForByte)
{
    std::string dir = ScratchDir("archive");
    struct {
        const char* name;
        std::string bytes;
    } files[] = {{"CLIENTS.DAT", SampleBytes(300000, 3)}, {"CLIENTS.HYP", SampleBytes(70000, 4)},
                 {"CLIENTS.TRE", RandomBytes(100000, 5)}, {"CLIENTS.IDX", ""}, {"ONE.TXT", "1"}};
    for (auto& f : files) WriteFile(dir + f.name, f.bytes);
    std::string archive = dir + "arch.bak";
    RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
        uidriver::expect(PickFiles("\"CLIENTS.DAT\" \"ONE.TXT\""));
        uidriver::click(h, IDC_BACKUP_SELECT);
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        WatchStatusLine(h, dlg);
        uidriver::click(h, IDC_BACKUP_START);
        UnwatchStatusLine(h);

        // What a run leaves: the page as it was, the bars at 0 and 100, no status, no animation.
        EXPECT_EQ(Items(dlg.m_backupList), (std::vector<std::string>{dir + "CLIENTS.DAT", dir + "ONE.TXT"}));
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), archive);
        for (int id : {IDC_BACKUP_START, IDC_BACKUP_NEW, IDC_BACKUP_REMOVE}) EXPECT_TRUE(uidriver::enabled(h, id));
        EXPECT_EQ(dlg.m_backupFileProgress.GetPos(), 0);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
        EXPECT_EQ(uidriver::text(h, IDC_STATUS), "");
        EXPECT_FALSE(uidriver::visible(h, IDC_BACKUP_ANIMATE));
        EXPECT_EQ(dlg.m_run.m_idle, 1);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
        EXPECT_EQ(dlg.m_run.m_grandTotal, 300000 + 70000 + 100000 + 0 + 1);
        EXPECT_EQ(Items(dlg.m_backupWorkList),
                  (std::vector<std::string>{dir + "CLIENTS.DAT", dir + "CLIENTS.hyp", dir + "CLIENTS.tre", dir + "CLIENTS.idx",
                                            dir + "ONE.TXT"}));
    });
    EXPECT_FALSE(uidriver::quitPosted());
    // Every file was named on the status line while the library ran, with the clip showing.
    std::set<std::string> statuses;
    for (auto& s : g_statusTexts) {
        if (s.text.empty()) continue;
        statuses.insert(s.text);
        EXPECT_TRUE(s.animation && s.idle == 0) << s.text;
    }
    std::set<std::string> expected;
    for (const char* name : {"CLIENTS.DAT", "CLIENTS.hyp", "CLIENTS.tre", "CLIENTS.idx", "ONE.TXT"})
        expected.insert("Compressing: " + dir + name);
    EXPECT_EQ(statuses, expected);
    ASSERT_FALSE(g_statusTexts.empty());
    EXPECT_EQ(g_statusTexts.back().text, "") << "cleared at the end";

    std::string zip = UnixPath(archive), out = UnixPath(dir) + "/unzipped";
    EXPECT_EQ(RunHost("unzip -tqq '" + zip + "'; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(RunHost("unzip -qq -o -d '" + out + "' '" + zip + "'; echo rc=$?"), "rc=0\n");
    std::vector<std::string> names = FilesIn(dir + "unzipped\\");
    ASSERT_EQ(names.size(), 5u);
    for (auto& f : files) EXPECT_TRUE(ReadFile(dir + "unzipped\\" + f.name) == f.bytes) << f.name;
}

// A database program writes transactions to the set (a record into the .DAT and its key into
// the .IDX, together) as the run reads it, then pauses. The run sees the change, tells the user it
// waits for the files to settle, starts over with its bars at 0, and the archive holds the set as
// it is after the last transaction: never a .DAT and an .IDX of different moments. The log holds
// one backup.
// The transactions land when the status line first names the .DAT: the run has begun its entry,
// and, the .DAT being larger than the library reads ahead of its writing (a few MiB per core, at
// most 18 MiB), has not read its end yet, whatever the machine's cores and speed.
TEST(BackupRun, ADataSetWrittenDuringTheRunIsBackedUpAsAtOneMoment)
{
    const int kTransactions = 40;
    std::string dir = ScratchDir("data_set_in_use");
    std::string dat = SampleBytes(24 << 20, 31), idx = SampleBytes(1 << 20, 32);
    dat.replace(0, 12, "txn=00000000");
    idx.replace(0, 12, "txn=00000000");
    WriteFile(dir + "SET.DAT", dat);
    WriteFile(dir + "SET.IDX", idx);
    const std::string archive = dir + "set.bak";
    TransactionWriter database(dir + "SET.DAT", dir + "SET.IDX", kTransactions);
    ASSERT_TRUE(database.holding());
    std::time_t from = std::time(nullptr);
    int totalAtWait = -1, fileAtWait = -1;
    INT_PTR result = RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
        Select(h, dir + "SET.DAT");
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        WatchStatusLine(h, dlg);
        bool written = false;
        g_onStatus = [&](const std::string& text) {
            if (text == "Compressing: " + dir + "SET.DAT" && !written) {
                written = true;
                database.go();
                EXPECT_TRUE(database.waitPaused());
            }
            if (text.rfind("Waiting", 0) == 0 && totalAtWait < 0) {
                totalAtWait = dlg.m_backupTotalProgress.GetPos();
                fileAtWait = dlg.m_backupFileProgress.GetPos();
                EXPECT_EQ(dlg.m_run.m_doneBytes, 0);
            }
        };
        uidriver::click(h, IDC_BACKUP_START);
        g_onStatus = nullptr;
        UnwatchStatusLine(h);
        EXPECT_EQ(dlg.m_run.m_cancel, 0);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
    });
    EXPECT_NE(result, -1);
    std::vector<std::string> waits;
    for (auto& s : g_statusTexts)
        if (s.text.rfind("Waiting", 0) == 0) waits.push_back(s.text);
    EXPECT_EQ(waits, std::vector<std::string>{"Waiting for files to settle: " + dir + "SET.DAT"});
    EXPECT_EQ(totalAtWait, 0);
    EXPECT_EQ(fileAtWait, 0);
    ExpectLog(dir + "BACKUP.LOG", {Record(archive, 1, {Added("25166 KB", dir + "SET.DAT")}, kCompleted)}, from,
              std::time(nullptr));

    for (int n = 1; n <= kTransactions; ++n) ApplyTransaction(dat, idx, n);
    std::string zip = UnixPath(archive), out = UnixPath(dir) + "/unzipped";
    EXPECT_EQ(RunHost("unzip -qq -o -d '" + out + "' '" + zip + "'; echo rc=$?"), "rc=0\n");
    const std::string gotDat = ReadFile(dir + "unzipped\\SET.DAT"), gotIdx = ReadFile(dir + "unzipped\\SET.idx");
    EXPECT_EQ(TransactionsIn(gotDat), kTransactions);
    EXPECT_EQ(TransactionsIn(gotIdx), kTransactions);
    EXPECT_TRUE(gotDat == dat) << "the .DAT after the last transaction";
    EXPECT_TRUE(gotIdx == idx) << "the .IDX after the last transaction";
}

TEST(BackupLog, TwoRunsAppendTheWorkedExamplesRecordTwice)
{
    std::string dir = ScratchDir("log");
    WriteFile(dir + "CLIENTS.DAT", SampleBytes(12740, 6));
    WriteFile(dir + "CLIENTS.HYP", SampleBytes(3000, 7));
    WriteFile(dir + "CLIENTS.TRE", SampleBytes(900, 8));
    WriteFile(dir + "NOTES.DAT", SampleBytes(420, 9));
    std::string archive = dir + "Weekly.bak";
    std::time_t from = std::time(nullptr);
    RunPage(dir, [&](CBackupDlg&, HWND h) {
        uidriver::expect(PickFiles("\"CLIENTS.DAT\" \"NOTES.DAT\""));
        uidriver::click(h, IDC_BACKUP_SELECT);
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        uidriver::click(h, IDC_BACKUP_START);
        // Only the second run meets an existing archive, so the question is registered between the
        // two clicks.
        uidriver::expect(OverwriteQuestion(archive, IDYES));
        uidriver::click(h, IDC_BACKUP_START);
    });
    // 12740 bytes round to 13 KB and 420 bytes to 0 KB. The record counts the 2 chosen files,
    // while the archive checked below holds 4 members, as CLIENTS.DAT brings its .hyp and .tre
    // along.
    auto record = Record(archive, 2, {Added("13 KB", dir + "CLIENTS.DAT"), Added("0 KB", dir + "NOTES.DAT")}, kCompleted);
    ExpectLog(dir + "BACKUP.LOG", {record, record}, from, std::time(nullptr));
    EXPECT_EQ(ListArchive(archive).size(), 4u);
}

TEST(BackupLog, SizeTextRoundsHalfUpInThousands)
{
    std::string dir = ScratchDir("sizes");
    struct {
        size_t bytes;
        // The pairs sit on both sides of the halves: 499 gives 0 and 500 gives 1, 1499 gives 1 and
        // 1500 gives 2. 12500 must give 13, where rounding halves to even would give 12.
        const char* text;
    } cases[] = {{0, "0 KB"}, {499, "0 KB"}, {500, "1 KB"}, {1499, "1 KB"}, {1500, "2 KB"}, {12500, "13 KB"}};
    std::string typed;
    std::vector<std::string> added;
    for (auto& c : cases) {
        char name[16];
        // The zero padding, as in S00499.TXT and S12500.TXT, makes the order by name the same as
        // the order by size, so the expected lines fit a list sorted by name as well as one in
        // order of choice.
        snprintf(name, sizeof name, "S%05u.TXT", (unsigned)c.bytes);
        WriteFile(dir + name, SampleBytes(c.bytes, 10));
        typed += std::string("\"") + name + "\" ";
        added.push_back(Added(c.text, dir + name));
    }
    std::time_t from = std::time(nullptr);
    RunPage(dir, [&](CBackupDlg&, HWND h) {
        uidriver::expect(PickFiles(typed));
        uidriver::click(h, IDC_BACKUP_SELECT);
        uidriver::setText(h, IDC_BACKUP_DEST, dir + "sizes.bak");
        uidriver::click(h, IDC_BACKUP_START);
    });
    ExpectLog(dir + "BACKUP.LOG", {Record(dir + "sizes.bak", 6, added, kCompleted)}, from, std::time(nullptr));
}

TEST(BackupLog, TheDateLineIsTheCLocalesForm)
{
    struct {
        int year, month, day, hour, minute, second;
        // The day, minutes and seconds keep a leading zero but the hour does not: 9:05:07 in the
        // morning, 0:00:00 at midnight.
        const char* text;
    } cases[] = {{2001, 3, 5, 9, 5, 7, "March 05, 2001   9:05:07"},
                 {2026, 12, 31, 14, 5, 9, "December 31, 2026   14:05:09"},
                 {1999, 1, 1, 0, 0, 0, "January 01, 1999   0:00:00"}};
    for (auto& c : cases) {
        struct tm t = {};
        // struct tm counts years from 1900 and months from 0, so March 2001 is stored as 101 and
        // 2. The weekday and day of the year stay 0, as the format does not use them.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(std::string(FormatTime(t, "%B %d, %Y   %X")), c.text);
    }
}

TEST(BackupRun, FileSizeMeasuresWhatOpensAndGivesZeroOtherwise)
{
    std::string dir = ScratchDir("filesize");
    WriteFile(dir + "A.DAT", SampleBytes(12345, 11));
    WriteFile(dir + "SHARED.DAT", SampleBytes(777, 12));
    WriteFile(dir + "LOCKED.DAT", SampleBytes(777, 13));
    // This handle allows further readers, so FileSize can open the file beside it. The next one
    // shares nothing, so every other open fails.
    HANDLE shared = HoldOpen(dir + "SHARED.DAT", FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE locked = HoldOpen(dir + "LOCKED.DAT", 0);
    EXPECT_EQ(CBackupDlg::FileSize((dir + "A.DAT").c_str()), 12345);
    EXPECT_EQ(CBackupDlg::FileSize((dir + "SHARED.DAT").c_str()), 777) << "other readers and writers are allowed";
    // Zero also stands for a file that cannot be opened, so a caller cannot tell it from an empty
    // one.
    EXPECT_EQ(CBackupDlg::FileSize((dir + "LOCKED.DAT").c_str()), 0);
    EXPECT_EQ(CBackupDlg::FileSize((dir + "MISSING.DAT").c_str()), 0);
    ::CloseHandle(shared);
    ::CloseHandle(locked);
}

// A close during the run stops it: the old archive stays as it was, the record ends with the
// cancelled line, and the program ends.
TEST(BackupRun, ACancelInsideTheRunLeavesTheOldArchiveAndEndsTheProgram)
{
    std::string dir = ScratchDir("cancel");
    WriteFile(dir + "BIG.DAT", SampleBytes(3 << 20, 14));
    std::string archive = dir + "cancel.bak";
    std::string before;
    std::time_t from = std::time(nullptr);
    INT_PTR result = RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
        Select(h, dir + "BIG.DAT");
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        uidriver::click(h, IDC_BACKUP_START);
        before = ReadFile(archive);
        ASSERT_FALSE(before.empty());

        WriteFile(dir + "BIG.DAT", SampleBytes(3 << 20, 15));
        uidriver::Expect yes = OverwriteQuestion(archive, IDYES);
        yes.after = [&](HWND) { ::PostMessageA(h, WM_CLOSE, 0, 0); };   // handled at the run's first pump
        uidriver::expect(yes);
        uidriver::expect({"", "Waiting for Threads to Stop", uidriver::kPressNothing});
        uidriver::click(h, IDC_BACKUP_START);
        EXPECT_EQ(dlg.m_run.m_cancel, 1);
        EXPECT_EQ(dlg.m_run.m_idle, 1);
        EXPECT_EQ(dlg.m_backupFileProgress.GetPos(), 0);
        EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
        EXPECT_EQ(uidriver::text(h, IDC_STATUS), "");
        EXPECT_FALSE(uidriver::visible(h, IDC_BACKUP_ANIMATE));
    });
    EXPECT_EQ(result, -1) << "the quit message ended the dialog's loop";
    EXPECT_TRUE(ReadFile(archive) == before) << "the old archive is unchanged";
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"BACKUP.LOG", "BIG.DAT", "cancel.bak"}));
    auto head = [&](const char* result) { return Record(archive, 1, {Added("3146 KB", dir + "BIG.DAT")}, result); };
    ExpectLog(dir + "BACKUP.LOG", {head(kCompleted), head(kCanceled)}, from, std::time(nullptr));
}

// A file the library cannot read fails the run: the error box, the failed line, the old archive
// kept, the program ended. The file that cannot be measured is queued and logged with 0 KB.
TEST(BackupRun, AnEngineErrorLogsTheFailedLineAndEndsTheProgram)
{
    std::string dir = ScratchDir("failed");
    WriteFile(dir + "OK.DAT", SampleBytes(2000, 16));
    WriteFile(dir + "LOCKED.DAT", SampleBytes(5000, 17));
    std::string archive = dir + "failed.bak";
    std::string before;
    std::time_t from = std::time(nullptr);
    INT_PTR result = RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
        Select(h, dir + "OK.DAT");
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        uidriver::click(h, IDC_BACKUP_START);
        before = ReadFile(archive);
        ASSERT_FALSE(before.empty());

        Select(h, dir + "LOCKED.DAT");
        HANDLE locked = HoldOpen(dir + "LOCKED.DAT", 0);
        uidriver::expect(OverwriteQuestion(archive, IDYES));
        uidriver::expect(Box("Error", "An error has occurred (-15)"));
        uidriver::click(h, IDC_BACKUP_START);
        ::CloseHandle(locked);
        EXPECT_EQ(dlg.m_run.m_cancel, 1);
    });
    EXPECT_EQ(result, -1) << "the quit message ended the dialog's loop";
    EXPECT_TRUE(ReadFile(archive) == before) << "the old archive is unchanged";
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"BACKUP.LOG", "LOCKED.DAT", "OK.DAT", "failed.bak"}));
    ExpectLog(dir + "BACKUP.LOG",
              {Record(archive, 1, {Added("2 KB", dir + "OK.DAT")}, kCompleted),
               Record(archive, 2, {Added("0 KB", dir + "LOCKED.DAT"), Added("2 KB", dir + "OK.DAT")}, kFailed)},
              from, std::time(nullptr));
}

// Clicks that reach the page while the run is inside the library do nothing: no dialog, no
// second job, no change of the list or the path.
TEST(BackupRun, ThePagesCommandsWaitForTheRunToReturn)
{
    std::string dir = ScratchDir("busy");
    WriteFile(dir + "A.DAT", SampleBytes(4000, 18));
    WriteFile(dir + "B.DAT", SampleBytes(4000, 19));
    std::string archive = dir + "busy.bak";
    std::time_t from = std::time(nullptr);
    RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
        uidriver::expect(PickFiles("\"A.DAT\" \"B.DAT\""));
        uidriver::click(h, IDC_BACKUP_SELECT);
        uidriver::setText(h, IDC_BACKUP_DEST, archive);
        uidriver::setText(h, IDC_RESTORE_DEST, dir);
        dlg.m_backupList.SetSel(1, TRUE);
        for (int id : {IDC_BACKUP_SELECT, IDC_BACKUP_REMOVE, IDC_BACKUP_NEW, IDC_BACKUP_BROWSE, IDC_BACKUP_START,
                       IDC_RESTORE_SELECT, IDC_RESTORE_START})
            ::PostMessageA(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)::GetDlgItem(h, id));
        int idleWhenHandled = -1;
        DuringNextDrain([&] { idleWhenHandled = dlg.m_run.m_idle; });
        uidriver::click(h, IDC_BACKUP_START);
        EXPECT_EQ(idleWhenHandled, 0) << "the clicks came while the library ran";
        EXPECT_EQ(Items(dlg.m_backupList), (std::vector<std::string>{dir + "A.DAT", dir + "B.DAT"}));
        EXPECT_EQ(dlg.m_backupList.GetSel(1), 1);
        EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), archive);
        EXPECT_EQ(uidriver::text(h, IDC_RESTORE_DEST), dir);

        uidriver::click(h, IDC_BACKUP_REMOVE);   // once the run has returned, the page works again
        EXPECT_EQ(Items(dlg.m_backupList), (std::vector<std::string>{dir + "A.DAT"}));
    });
    EXPECT_TRUE(uidriver::seen().size() == 1u) << "only the open dialog before the run";
    ExpectLog(dir + "BACKUP.LOG",
              {Record(archive, 2, {Added("4 KB", dir + "A.DAT"), Added("4 KB", dir + "B.DAT")}, kCompleted)}, from,
              std::time(nullptr));
    EXPECT_EQ(ListArchive(archive).size(), 2u);
}

// A log that cannot be opened for appending: one warning naming it, nothing written, and the
// backup runs all the same.
TEST(BackupLog, ALogThatCannotBeOpenedIsReportedOnceAndTheBackupRuns)
{
    std::string dir = ScratchDir("nolog");
    WriteFile(dir + "A.DAT", SampleBytes(4000, 20));
    WriteFile(dir + "BACKUP.LOG", "an earlier record\r\n");
    struct {
        const char* what;
        std::string logPath;
        bool hold;
    } cases[] = {{"held open elsewhere", dir + "BACKUP.LOG", true}, {"in a missing folder", dir + "gone\\BACKUP.LOG", false}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = dir + "nolog" + std::to_string(++n) + ".bak";
        HANDLE held = c.hold ? HoldOpen(c.logPath, 0) : INVALID_HANDLE_VALUE;
        SetCompanionKey(NoSlash(dir).c_str());
        INT_PTR result = RunMainDialog(c.logPath, [&](CBackupDlg& dlg, HWND h) {
            Select(h, dir + "A.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, archive);
            uidriver::expect(Box("Backup", "The backup log " + c.logPath + " cannot be written.\nThe backup goes on without its record."));
            uidriver::click(h, IDC_BACKUP_START);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
        });
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        EXPECT_NE(result, -1);
        ASSERT_EQ(uidriver::seen().size(), 2u);
        EXPECT_EQ(uidriver::seen()[1].icon, (UINT)MB_ICONEXCLAMATION);
        EXPECT_EQ(ListArchive(archive).size(), 1u);
    }
    EXPECT_EQ(ReadFile(dir + "BACKUP.LOG"), "an earlier record\r\n");
    EXPECT_FALSE(FileExists(dir + "gone"));
}

// The log opened for the record's head but not for its result line: one warning naming it after
// the run, the record ends at its closing rule line, and the run ends as it would have. A failed
// run shows the warning before the program ends.
TEST(BackupLog, ALogThatCannotBeReopenedForTheResultIsReportedOnce)
{
    struct {
        const char* what;
        bool sourceLocked;   // the library cannot read the file: the run fails
    } cases[] = {{"completed run", false}, {"failed run", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = ScratchDir("nolog_result");
        WriteFile(dir + "A.DAT", SampleBytes(4000, 21));
        const std::string log = dir + "BACKUP.LOG", archive = dir + "result.bak";
        HANDLE locked = c.sourceLocked ? HoldOpen(dir + "A.DAT", 0) : INVALID_HANDLE_VALUE;
        HANDLE held = INVALID_HANDLE_VALUE;
        std::time_t from = std::time(nullptr);
        INT_PTR result = RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
            Select(h, dir + "A.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, archive);
            DuringNextDrain([&] { held = HoldOpen(log, 0); });   // inside the library's first event
            if (c.sourceLocked) uidriver::expect(Box("Error", "An error has occurred (-15)"));
            uidriver::expect(Box("Backup", "The backup log " + log + " cannot be written.\nThe record of this backup has no result line."));
            uidriver::click(h, IDC_BACKUP_START);
            ::CloseHandle(held);
            EXPECT_EQ(dlg.m_run.m_cancel, c.sourceLocked ? 1 : 0);
        });
        if (locked != INVALID_HANDLE_VALUE) ::CloseHandle(locked);
        EXPECT_EQ(result == -1, c.sourceLocked) << "a failed run ends the program";
        ASSERT_EQ(uidriver::seen().size(), c.sourceLocked ? 3u : 2u);
        EXPECT_EQ(uidriver::seen().back().icon, (UINT)MB_ICONEXCLAMATION);
        std::vector<std::string> record = Record(archive, 1, {Added(c.sourceLocked ? "0 KB" : "4 KB", dir + "A.DAT")}, "");
        record.resize(record.size() - 3);   // no result line, nor the empty lines after it
        ExpectLog(log, {record}, from, std::time(nullptr));
        EXPECT_EQ(FileExists(archive), !c.sourceLocked);
    }
}

// An existing archive that cannot be replaced (read-only, held open by a program that does not
// share its deletion) stops the Backup command before anything runs: the file error box names
// the cause, no record is written, no library job begins, the archive stays as it was and the
// program goes on. Held open elsewhere, it still counts as absent for the question.
TEST(BackupRun, AnArchiveThatCannotBeReplacedStopsTheCommandWithItsFileError)
{
    struct {
        const char* what;
        bool readOnly;
        bool asked;
        const char* cause;   // the file error's text around the archive's path
        const char* causeEnd;
    } cases[] = {{"read-only", true, true, "Access to ", " was denied."},
                 {"held open elsewhere", false, false, "A sharing violation occurred while accessing ", "."}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = ScratchDir("unreplaceable");
        WriteFile(dir + "A.DAT", SampleBytes(4000, 22));
        const std::string archive = dir + "week.bak", old = "an archive made earlier";
        WriteFile(archive, old);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.readOnly) ASSERT_TRUE(::SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_READONLY));
        else held = HoldOpen(archive, FILE_SHARE_READ | FILE_SHARE_WRITE);
        INT_PTR result = RunPage(dir, [&](CBackupDlg& dlg, HWND h) {
            Select(h, dir + "A.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, archive);
            if (c.asked) uidriver::expect(OverwriteQuestion(archive, IDYES));
            uidriver::expect(Box(AppName(), c.cause + archive + c.causeEnd));
            uidriver::click(h, IDC_BACKUP_START);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            EXPECT_EQ(dlg.m_backupWorkList.GetCount(), 0) << "no work list was built";
            EXPECT_EQ(uidriver::text(h, IDC_BACKUP_DEST), archive);
            EXPECT_TRUE(uidriver::enabled(h, IDC_BACKUP_START));
        });
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        ::SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_NE(result, -1) << "the program goes on";
        EXPECT_EQ(uidriver::seen().size(), c.asked ? 3u : 2u);
        EXPECT_EQ(uidriver::seen().back().icon, (UINT)MB_ICONHAND);
        EXPECT_EQ(ReadFile(archive), old);
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"A.DAT", "week.bak"})) << "no record, no temporary file";
    }
}
