// A backup spanned over diskettes in the real window, with the real library and Win32 I/O: drive
// A: of the prefix is a floppy drive whose "diskettes" are tmpfs file systems of 1440 KiB,
// mounted by tests/wine/floppy/prepare under the folder named by COBALTKEEP_FLOPPIES. The test
// swaps them by pointing the prefix's dosdevices link a: at another one while the program's
// diskette box is up, before it presses OK, as a user changes the disk before answering.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "backup_support.h"
#include "engine/Engine.h"

using namespace program;
using namespace backup;

namespace {
const char kArchive[] = "A:\\File Backup.bak";
const int kDisks = 6;
const int kSticks = 2;
const int kLeave = 0, kNoDisk = -1;
const unsigned long long kDiskBytes = 1440 * 1024;

std::string Upper(std::string s)
{
    ::CharUpperBuffA(&s[0], (DWORD)s.size());
    return s;
}

// Sample records with random blocks between them: most of it does not compress, as a set of
// real data files that were compressed before.
std::string MixedBytes(size_t size, unsigned seed)
{
    std::string out;
    for (unsigned block = 0; out.size() < size; ++block)
        out += block % 4 == 0 ? SampleBytes(16384, seed + block) : RandomBytes(16384, seed * 131 + block);
    out.resize(size);
    return out;
}

// Runs an action once, at the next progress event of a file being compressed (the file bar is
// set once per event): from inside EngineRun, after the disk in use was taken and written to.
std::function<void()> g_atNextCompressing;
WNDPROC g_fileBarProc;

LRESULT CALLBACK FileBarProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    char status[600] = "";
    ::GetWindowTextA(::GetDlgItem(::GetParent(h), IDC_STATUS), status, sizeof status);
    if (m == PBM_SETPOS && g_atNextCompressing && std::string(status).rfind("Compressing: ", 0) == 0) {
        std::function<void()> action = std::move(g_atNextCompressing);
        g_atNextCompressing = nullptr;
        action();
    }
    return ::CallWindowProcA(g_fileBarProc, h, m, w, l);
}

class Spanning : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* floppies = std::getenv("COBALTKEEP_FLOPPIES");
        const char* prefix = std::getenv("WINEPREFIX");
        if (!floppies || !*floppies)
            GTEST_SKIP() << "COBALTKEEP_FLOPPIES is not set: no diskettes were mounted (tests/wine/floppy/prepare)";
        if (!prefix || !*prefix) GTEST_SKIP() << "WINEPREFIX is not set: the drive A: of the prefix cannot be swapped";
        m_floppies = floppies;
        m_driveLink = std::string(prefix) + "/dosdevices/a:";
        std::string check;
        for (const std::string& medium : Media()) check += "mountpoint -q '" + medium + "' && ";
        if (RunHost(check + "echo mounted") != "mounted\n")
            GTEST_SKIP() << "the diskettes under " << m_floppies << " are not mounted (the mount was refused?)";
        // Every disk starts empty, also when the test runs again on the same mounts.
        std::string wipe;
        for (const std::string& medium : Media()) wipe += "find '" + medium + "' -mindepth 1 -delete && ";
        ASSERT_EQ(RunHost(wipe + "echo wiped"), "wiped\n");
        Insert(1);
        ULARGE_INTEGER avail, total;
        if (::GetDriveTypeA("A:\\") != DRIVE_REMOVABLE || !::GetDiskFreeSpaceExA("A:\\", &avail, &total, nullptr))
            GTEST_SKIP() << "A: is not a removable drive in this prefix: run the prepare script before its wineserver starts";
        ASSERT_EQ(total.QuadPart, kDiskBytes);
    }

    std::string Disk(int n) const { return m_floppies + "/disk" + std::to_string(n); }
    std::string Stick(int n) const { return m_floppies + "/stick" + std::to_string(n); }
    std::vector<std::string> Media() const
    {
        std::vector<std::string> media;
        for (int n = 1; n <= kDisks; ++n) media.push_back(Disk(n));
        for (int n = 1; n <= kSticks; ++n) media.push_back(Stick(n));
        return media;
    }

    // Puts diskette n into drive A: (kNoDisk: empties the drive); returns once the link points there.
    void Insert(int n) { InsertMedium(n == kNoDisk ? m_floppies + "/no-disk" : Disk(n)); }
    void InsertMedium(const std::string& medium)
    {
        ASSERT_EQ(RunHost("ln -sfn '" + medium + "' '" + m_driveLink + "' && echo in"), "in\n") << medium;
    }

    // The box the program shows for a diskette, answered after diskette `insert` was put in
    // (kLeave: the disk in the drive stays there).
    uidriver::Expect DisketteBox(const std::string& caption, const std::string& text, int insert)
    {
        return MediumBox(caption, text, insert == kLeave ? "" : insert == kNoDisk ? m_floppies + "/no-disk" : Disk(insert));
    }
    // The same for any medium ("": the one in the drive stays there).
    uidriver::Expect MediumBox(const std::string& caption, const std::string& text, const std::string& medium)
    {
        uidriver::Expect e = Box(caption, text);
        auto check = e.inspect;
        e.inspect = [this, check, medium](HWND h) {
            check(h);
            if (!medium.empty()) InsertMedium(medium);
        };
        return e;
    }

    // The files directly on a diskette or stick, seen from the host.
    std::string FilesOn(const std::string& medium) { return RunHost("cd '" + medium + "' && ls -A"); }
    std::string FilesOnDisk(int n) { return FilesOn(Disk(n)); }
    std::string PieceOnDisk(int n) { return RunHost("cat '" + Disk(n) + "/File Backup.bak'"); }

    // Fills diskette n from the host, leaving `left` bytes free, as if the medium had less room
    // than it showed when it was put in: the library's next writes meet a full disk.
    void Fill(int n, long long left)
    {
        ASSERT_EQ(RunHost("cd '" + Disk(n) + "' && avail=$(df -B1 --output=avail . | tail -1) && head -c $((avail - " +
                          std::to_string(left) + ")) /dev/zero > filler && echo filled"),
                  "filled\n");
    }

    // Chooses the archive on the restore page (Select Files, typed into the Open dialog).
    void ListFromDrive(HWND h)
    {
        uidriver::Expect pick("Restore Files", "", IDOK);
        pick.type = kArchive;
        uidriver::expect(pick);
        uidriver::click(h, IDC_RESTORE_SELECT);
    }

    std::string m_floppies, m_driveLink;
};

struct File {
    const char* name;  // as the restore page lists it, in upper case
    std::string bytes;
};

// Every restored file, names in upper case and sorted, is one of `files`, byte for byte.
void ExpectRestored(const std::string& dir, const std::vector<File>& files)
{
    std::vector<std::string> names, expected;
    for (auto& name : FilesIn(dir)) names.push_back(Upper(name));
    std::sort(names.begin(), names.end());
    for (auto& f : files) expected.push_back(f.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (auto& f : files) EXPECT_TRUE(ReadFile(dir + f.name) == f.bytes) << f.name << " differs";
}

TEST_F(Spanning, BackupsSpanDisksAndListAndRestoreFromEitherEnd)
{
    g_atNextCompressing = nullptr;
    uidriver::setWatchdog(240000);

    std::string dir = ScratchDir("spanning");
    // About 3.6 MB that packs to some 3.1 MB, written in blocks of 1 MiB: disk 2 is filled from
    // outside while a block is still to come. The second set, 3 MB that does not pack at all,
    // takes three disks.
    const std::vector<File> first = {{"CLIENTS.DAT", MixedBytes(1400000, 1)},
                                     {"CLIENTS.HYP", SampleBytes(200000, 2)},
                                     {"CLIENTS.IDX", RandomBytes(700000, 3)},
                                     {"ORDERS.DAT", MixedBytes(1100000, 4)},
                                     {"ORDERS.TRE", MixedBytes(250000, 5)}},
                            second = {{"NOTES.DAT", RandomBytes(3000000, 6)}};
    for (auto& f : first) WriteFile(dir + f.name, f.bytes);
    for (auto& f : second) WriteFile(dir + f.name, f.bytes);
    std::string restored1 = dir + "restored1\\", restored2 = dir + "restored2\\";
    ::CreateDirectoryA(restored1.c_str(), nullptr);
    ::CreateDirectoryA(restored2.c_str(), nullptr);
    SetCompanionKey(dir.substr(0, dir.size() - 1).c_str());

    RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
        g_fileBarProc = (WNDPROC)::SetWindowLongPtrA(::GetDlgItem(h, IDC_BACKUP_FILE_PROGRESS), GWLP_WNDPROC, (LONG_PTR)FileBarProc);
        {
            SCOPED_TRACE("the first backup: disks 1 to 3; disk 1 once left in, a write on disk 2 finds it full, once no disk");
            Select(h, dir + "CLIENTS.DAT");
            Select(h, dir + "ORDERS.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, kArchive);
            // OK pressed with disk 1 still in, or with the drive empty: the library refuses the
            // drive, which the user learns from the disk-full box alone; the new-diskette event
            // that follows it shows nothing, so the numbering stays with the disks. Disk 2 is
            // filled from outside once it was taken: a write there fails with ERROR_DISK_FULL,
            // and the disk is finished like any other, with the next new-diskette box alone. Each
            // box's number is the disk of the set the diskette put in then becomes.
            uidriver::expect(DisketteBox("Backup", "Please Insert New Diskette 2", kLeave));
            uidriver::Expect second = DisketteBox("Backup", "The Disk is full.\nPlease Insert another Disk", 2);
            second.after = [this](HWND) { g_atNextCompressing = [this] { Fill(2, 8192); }; };
            uidriver::expect(second);
            uidriver::expect(DisketteBox("Backup", "Please Insert New Diskette 3", kNoDisk));
            uidriver::expect(DisketteBox("Backup", "The Disk is full.\nPlease Insert another Disk", 3));
            uidriver::click(h, IDC_BACKUP_START);
            EXPECT_FALSE(g_atNextCompressing) << "disk 2 was never filled";
            EXPECT_EQ(dlg.m_run.g_diskNumber, 2);
            EXPECT_EQ(dlg.m_run.g_diskFull, 0);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
        }
        {
            SCOPED_TRACE("a second backup in the same program run: disks 4 to 6, numbered on from the first");
            Insert(4);
            uidriver::click(h, IDC_BACKUP_NEW);
            Select(h, dir + "NOTES.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, kArchive);
            uidriver::expect(DisketteBox("Backup", "Please Insert New Diskette 4", 5));
            uidriver::expect(DisketteBox("Backup", "Please Insert New Diskette 5", 6));
            uidriver::click(h, IDC_BACKUP_START);
            EXPECT_EQ(dlg.m_run.g_diskNumber, 4);
            EXPECT_EQ(dlg.m_run.g_diskFull, 0);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
        }
        {
            SCOPED_TRACE("the first set listed from its first disk");
            Insert(1);
            ClickTab(h, 1);
            ListFromDrive(h);
            EXPECT_EQ(Items(dlg.m_restoreList), (std::vector<std::string>{"CLIENTS.DAT", "ORDERS.DAT"}));
            std::vector<std::string> catalogue = Items(dlg.m_restoreCatalog);
            ASSERT_EQ(catalogue.size(), first.size());
            for (size_t i = 0; i < catalogue.size(); ++i) {
                EXPECT_EQ(Upper(catalogue[i]), first[i].name);
                EXPECT_EQ((size_t)dlg.m_restoreCatalog.GetItemData((int)i), first[i].bytes.size()) << catalogue[i];
            }
            EXPECT_EQ(uidriver::text(h, IDC_RESTORE_GROUP), "2 Files to Restore");
        }
        {
            SCOPED_TRACE("its restore from disk 1 on; the last disk of the other set is refused as disk 3");
            uidriver::setText(h, IDC_RESTORE_DEST, restored1);
            dlg.m_restoreList.SetSel(-1, TRUE);
            uidriver::expect(DisketteBox("Restore", "Please Insert Next Diskette 2", 2));
            uidriver::expect(DisketteBox("Restore", "Please Insert Next Diskette 3", 6));
            uidriver::expect(DisketteBox("Restore", "Please Insert Next Diskette 3", 3));
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            EXPECT_EQ(dlg.m_restoreTotalProgress.GetPos(), 100);
        }
        {
            SCOPED_TRACE("the second set listed from its last disk and restored from there, disk 1 asked for first");
            Insert(6);
            ListFromDrive(h);
            EXPECT_EQ(Items(dlg.m_restoreList), (std::vector<std::string>{"NOTES.DAT"}));
            EXPECT_EQ(Items(dlg.m_restoreCatalog), (std::vector<std::string>{"NOTES.DAT"}));
            uidriver::setText(h, IDC_RESTORE_DEST, restored2);
            dlg.m_restoreList.SetSel(-1, TRUE);
            uidriver::expect(DisketteBox("Restore", "Please Insert Next Diskette 1", 4));
            uidriver::expect(DisketteBox("Restore", "Please Insert Next Diskette 2", 5));
            uidriver::expect(DisketteBox("Restore", "Please Insert Next Diskette 3", 6));
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
        }
        ::SetWindowLongPtrA(::GetDlgItem(h, IDC_BACKUP_FILE_PROGRESS), GWLP_WNDPROC, (LONG_PTR)g_fileBarProc);
    });
    EXPECT_FALSE(uidriver::quitPosted()) << "no run ended in an error";

    ExpectRestored(restored1, first);
    ExpectRestored(restored2, second);

    // Each disk holds one piece under the archive's name (disk 2 the filler too); the first piece
    // of a set starts with the spanning signature; disk 2's piece ends where its write failed,
    // short of what the disk showed free when it was put in.
    for (int n = 1; n <= kDisks; ++n) {
        EXPECT_EQ(FilesOnDisk(n), n == 2 ? "File Backup.bak\nfiller\n" : "File Backup.bak\n") << "disk " << n;
        std::string piece = PieceOnDisk(n);
        EXPECT_GT(piece.size(), 0u) << "disk " << n;
        EXPECT_LE(piece.size(), kDiskBytes) << "disk " << n;
        if (n == 2) {
            EXPECT_LT(piece.size(), kDiskBytes - 65536) << "disk 2 was found full before its room ran out";
        }
        EXPECT_EQ(piece.substr(0, 4) == "PK\x07\x08", n == 1 || n == 4) << "disk " << n;
    }

    // Both records completed: the line after the closing rule of each (every second rule line).
    std::vector<std::string> lines = CrLfLines(ReadLog(dir + "BACKUP.LOG"));
    std::vector<std::string> archives, results;
    int rules = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("Backed Up To: ", 0) == 0) archives.push_back(lines[i]);
        if (lines[i] == std::string(80, '_') && ++rules % 2 == 0) results.push_back(lines[i + 1]);
    }
    EXPECT_EQ(archives, std::vector<std::string>(2, std::string("Backed Up To: ") + kArchive));
    EXPECT_EQ(results, std::vector<std::string>(2, "File Compression & Backup Completed"));
}

// Whether the file at `path` has the size of `bytes` and starts with the same 64 KiB: enough to
// tell last week's archive from a new piece, without reading megabytes at every event.
bool StartsWithWhole(const std::string& path, const std::string& bytes)
{
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    std::string head(std::min<size_t>(bytes.size(), 65536), '\0');
    DWORD got = 0;
    bool same = ::GetFileSizeEx(f, &size) && (unsigned long long)size.QuadPart == bytes.size() &&
                ::ReadFile(f, &head[0], (DWORD)head.size(), &got, nullptr) && got == head.size() &&
                bytes.compare(0, head.size(), head) == 0;
    ::CloseHandle(f);
    return same;
}

// The weekly backup onto the memory stick that holds last week's archive. A stick is a removable
// drive like a diskette. An archive that fits beside the old one leaves it in place until the new
// one is complete; one that does not takes the old one's room, which Yes to replacing it allows,
// but only once the run has read data and needs that room. A second stick holding an older
// archive of the same name counts that file as room too.
TEST_F(Spanning, AWeeklyBackupOntoTheStickThatHoldsLastWeeksArchive)
{
    struct Case {
        const char* what;
        size_t bytes;       // of the data file, which does not pack
        bool oldKeptToEnd;  // the old archive is there at every event of the run
        int sticks;
    };
    const Case cases[] = {
        {"2 MB: fits beside the old archive", 2000000, true, 1},
        {"6 MB: needs the old archive's room, still one stick", 6000000, false, 1},
        {"12 MB: spans onto a second stick that holds an older archive", 12000000, false, 2},
    };
    uidriver::setWatchdog(240000);
    std::string dir = ScratchDir("stick");
    SetCompanionKey(dir.substr(0, dir.size() - 1).c_str());
    const std::string old = RandomBytes(7000000, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int n = 1; n <= kSticks; ++n) {
            InsertMedium(Stick(n));
            WriteFile(kArchive, old);
        }
        InsertMedium(Stick(1));
        const std::string data = RandomBytes(c.bytes, 41);
        WriteFile(dir + "WEEKLY.DAT", data);
        const std::string restored = dir + "restored" + std::to_string(c.bytes) + "\\";
        ::CreateDirectoryA(restored.c_str(), nullptr);

        // At every progress event of the run: whether last week's archive is still whole.
        int events = 0, oldWhole = 0;
        std::function<void()> look = [&] {
            ++events;
            if (StartsWithWhole(kArchive, old)) ++oldWhole;
            g_atNextCompressing = look;
        };
        RunMainDialog(dir + "BACKUP.LOG", [&](CBackupDlg& dlg, HWND h) {
            g_fileBarProc = (WNDPROC)::SetWindowLongPtrA(::GetDlgItem(h, IDC_BACKUP_FILE_PROGRESS), GWLP_WNDPROC, (LONG_PTR)FileBarProc);
            Select(h, dir + "WEEKLY.DAT");
            uidriver::setText(h, IDC_BACKUP_DEST, kArchive);
            uidriver::expect(Box("Backup", std::string(kArchive) + " already exists.\nWould you like to overwrite it?", IDYES));
            if (c.sticks == 2) uidriver::expect(MediumBox("Backup", "Please Insert New Diskette 2", Stick(2)));
            g_atNextCompressing = look;
            uidriver::click(h, IDC_BACKUP_START);
            g_atNextCompressing = nullptr;
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            EXPECT_EQ(dlg.m_backupTotalProgress.GetPos(), 100);
            EXPECT_EQ(dlg.m_run.g_diskNumber, c.sticks - 1);
            EXPECT_EQ(dlg.m_run.g_diskFull, 0) << "no stick was found full";

            // Listed from the stick in the drive (the last one) and restored from there.
            ClickTab(h, 1);
            ListFromDrive(h);
            EXPECT_EQ(Items(dlg.m_restoreList), (std::vector<std::string>{"WEEKLY.DAT"}));
            uidriver::setText(h, IDC_RESTORE_DEST, restored);
            dlg.m_restoreList.SetSel(-1, TRUE);
            if (c.sticks == 2) {
                uidriver::expect(MediumBox("Restore", "Please Insert Next Diskette 1", Stick(1)));
                uidriver::expect(MediumBox("Restore", "Please Insert Next Diskette 2", Stick(2)));
            }
            uidriver::click(h, IDC_RESTORE_START);
            EXPECT_EQ(dlg.m_run.m_cancel, 0);
            ::SetWindowLongPtrA(::GetDlgItem(h, IDC_BACKUP_FILE_PROGRESS), GWLP_WNDPROC, (LONG_PTR)g_fileBarProc);
        });
        EXPECT_FALSE(uidriver::quitPosted()) << "no run ended in an error";
        ASSERT_GT(events, 0);
        EXPECT_GT(oldWhole, 0) << "the old archive was gone before the run read any data";
        if (c.oldKeptToEnd) {
            EXPECT_EQ(oldWhole, events) << "the old archive went before the new one was complete";
        } else {
            EXPECT_LT(oldWhole, events) << "the old archive's room was never used";
        }
        for (int n = 1; n <= kSticks; ++n)
            EXPECT_EQ(FilesOn(Stick(n)), "File Backup.bak\n") << "stick " << n << ": one archive, no piece left over";
        EXPECT_TRUE(ReadFile(restored + "WEEKLY.DAT") == data) << "the restored file differs";
        if (c.sticks == 1) {
            EXPECT_TRUE(RunHost("cat '" + Stick(2) + "/File Backup.bak'") == old) << "stick 2 was touched";
        }
    }
}
}
