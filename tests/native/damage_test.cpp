// Damaged and hostile archives: every one ends in a negative handle or -15, never in a crash, a
// hang, a file outside the destination, or a file whose bytes are not what was backed up.
#include "mem_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

class Damage : public FakeIoTest {
protected:
    Damage() : FakeIoTest({"/dest"}) {}

    // Lists `zip` and restores every listed entry into /dest. Whatever the bytes, the run ends
    // with OK or with exactly one -15 as its last event; the archive is left as it was; and the
    // only files written are entries under /dest that hold one of `originals` exactly.
    // Returns the handle or EngineRun's result, whichever failed first (0 when neither did).
    int32_t listAndRestore(const std::string& zip, const std::set<std::string>& originals) {
        io.put("/a.zip", zip);
        g_log.clear();
        int32_t handle = 0;
        auto listed = List("/a.zip", &handle);
        if (handle < 0) return handle;
        std::vector<std::string> names;
        for (auto& l : listed) names.push_back(l.name);
        int32_t rc = names.empty() ? 0 : Restore("/a.zip", names, "/dest");
        if (rc != CRUSH_OK) {
            EXPECT_LT(rc, 0);
            EXPECT_FALSE(g_log.events.empty());
            if (!g_log.events.empty()) {
                EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR);
            }
            EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(),
                                    [](const Event& e) { return e.code == CRUSH_EV_ERROR; }), 1);
        }
        EXPECT_EQ(io.get("/a.zip"), zip);
        for (const std::string& f : io.files()) {
            if (f == "/a.zip") continue;
            EXPECT_EQ(f.rfind("/dest/", 0), 0u) << "written outside the destination: " << f;
            EXPECT_EQ(f.find("~crush"), std::string::npos) << "temporary file left: " << f;
            EXPECT_TRUE(originals.count(io.get(f))) << "restored bytes differ from any original: " << f;
            io.remove(f);
        }
        return rc;
    }

};

// A small archive of ours: a deflated text, a stored random file, an empty file.
std::string SmallArchive(MemIo& io, std::set<std::string>& originals) {
    io.addFolder("/src");
    io.put("/src/text.txt", TextBytes(700));
    io.put("/src/rand.bin", RandomBytes(90, 11));
    io.put("/src/empty.dat", "");
    for (auto p : {"/src/text.txt", "/src/rand.bin", "/src/empty.dat"}) originals.insert(io.get(p));
    EXPECT_EQ(Backup("/a.zip", {"/src/text.txt", "/src/rand.bin", "/src/empty.dat"}), CRUSH_OK);
    std::string zip = io.get("/a.zip");
    io.remove("/src/text.txt");
    io.remove("/src/rand.bin");
    io.remove("/src/empty.dat");
    return zip;
}

TEST_F(Damage, EveryTruncationIsRefused) {
    std::set<std::string> originals;
    const std::string zip = SmallArchive(io, originals);
    ASSERT_EQ(listAndRestore(zip, originals), 0);
    for (size_t len = 0; len < zip.size(); ++len) {
        int32_t handle = 0;
        io.put("/a.zip", zip.substr(0, len));
        List("/a.zip", &handle);
        EXPECT_EQ(handle, CRUSH_E_FORMAT) << "truncated to " << len;
    }
}

TEST_F(Damage, BitFlipsNeverGiveWrongBytesOrStrayFiles) {
    std::set<std::string> originals;
    const std::string zip = SmallArchive(io, originals);
    std::mt19937 rng(20240601);
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string bad = zip;
        size_t bit = rng() % (bad.size() * 8);
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        if (listAndRestore(bad, originals) != 0) ++refused;
    }
    EXPECT_GT(refused, 1000) << "most flips hit a checked field or the data";
}

TEST_F(Damage, LocalAndCentralHeadersThatDisagreeAreRefused) {
    const std::string text = TextBytes(500);
    std::vector<RawEntry> cases;
    {
        RawEntry e = DeflatedEntry("a.txt", text);
        e.localName = "b.txt";
        cases.push_back(e);
    }
    {
        RawEntry e = StoredEntry("a.txt", text);
        e.localMethod = 8;
        cases.push_back(e);
    }
    {
        RawEntry e = DeflatedEntry("a.txt", text);
        e.flags = 0x0800 | 0x0008;  // claims a data descriptor that is not there
        e.omitDescriptor = true;
        cases.push_back(e);
    }
    {
        RawEntry e = StoredEntry("a.txt", text);
        e.localFlags = 0x0800 | 0x0001;  // encrypted, says the local header alone
        cases.push_back(e);
    }
    for (auto& e : cases) {
        std::string zip = BuildZip({e});
        EXPECT_EQ(listAndRestore(zip, {text}), CRUSH_E_FORMAT) << e.name;
    }
}

TEST_F(Damage, SizesAndChecksumsThatLieAreRefused) {
    const std::string text = TextBytes(100000);
    struct Case { const char* what; RawEntry entry; int32_t expected; };
    std::vector<Case> cases;
    RawEntry small = DeflatedEntry("a.txt", text);
    small.size = 1000;
    cases.push_back({"size below the data", small, CRUSH_E_FORMAT});
    RawEntry large = DeflatedEntry("a.txt", text);
    large.size = text.size() + 1;
    cases.push_back({"size above the data", large, CRUSH_E_FORMAT});
    RawEntry crc = DeflatedEntry("a.txt", text);
    crc.overrideCrc = true;
    crc.crc = 0x12345678;
    cases.push_back({"CRC of other data", crc, CRUSH_E_CRC});
    RawEntry stored = StoredEntry("a.txt", text);
    stored.size = 10;
    cases.push_back({"stored with two sizes", stored, CRUSH_E_FORMAT});
    RawEntry trailing = DeflatedEntry("a.txt", text);
    trailing.data += "junk";
    cases.push_back({"compressed size past the stream", trailing, CRUSH_E_FORMAT});
    for (auto& c : cases) {
        int32_t rc = listAndRestore(BuildZip({c.entry}), {text});
        EXPECT_EQ(rc, c.expected) << c.what;
    }
}

TEST_F(Damage, DeflateBombStopsAtItsDeclaredSize) {
    const std::string zeros(20 << 20, '\0');
    RawEntry bomb = DeflatedEntry("bomb.bin", zeros);
    bomb.size = 20000;  // a plausible ratio for its 20 KiB of deflate
    io.bytesWritten = 0;
    EXPECT_EQ(listAndRestore(BuildZip({bomb}), {}), CRUSH_E_FORMAT);
    EXPECT_LE(io.bytesWritten, 20000u) << "inflation stops at the claimed size";

    RawEntry lying = DeflatedEntry("bomb.bin", "tiny");
    lying.size = 0xFFFFFFF0u;  // no deflate stream of a few bytes gives 4 GiB
    int32_t handle = 0;
    io.put("/a.zip", BuildZip({lying}));
    List("/a.zip", &handle);
    EXPECT_EQ(handle, CRUSH_E_FORMAT);
}

TEST_F(Damage, OverlappingEntriesAndMisplacedDirectoriesAreRefused) {
    const std::string a = TextBytes(300), b = TextBytes(200);
    RawEntry first = StoredEntry("a.txt", a), second = StoredEntry("b.txt", b);
    second.centralOffset = 0;  // both central entries point at the first local header
    std::string overlapping = BuildZip({first, second});

    std::string good = BuildZip({StoredEntry("a.txt", a)});
    std::string cdPastEnd = good;
    cdPastEnd[cdPastEnd.size() - 6] = char(0x7F);  // central directory offset beyond the file
    std::string countTooHigh = good;
    countTooHigh[countTooHigh.size() - 12] = 5;  // five entries in a directory of one
    // Both sizes of the stored entry, local and central, raised from 300 to 511.
    std::string packedIntoDirectory = BuildZip({StoredEntry("a.txt", a)});
    const size_t cd = packedIntoDirectory.size() - 22 - 46 - 5;
    for (size_t at : {size_t(18), size_t(22), cd + 20, cd + 24}) {
        packedIntoDirectory[at] = char(0xFF);
        packedIntoDirectory[at + 1] = char(0x01);
    }

    // Offsets short of where the directory lies are read as data put in front of the archive
    // only when the first entry's local header then lies where its offset says.
    std::string cdShort = BuildZip({first, StoredEntry("b.txt", b)});
    cdShort[cdShort.size() - 6] = char(uint8_t(cdShort[cdShort.size() - 6]) - 10);
    std::string junkBeforeDirectory = good;
    const size_t goodCd = good.size() - 22 - 46 - 5;
    junkBeforeDirectory.insert(goodCd, 10, 'J');  // the offsets, the directory's too, as they were
    // An offset that the stub's size carries past 2^64 to the start of the file.
    const std::string stub = "#!/bin/sh\nexit 0\n";
    RawEntry wrapping = StoredEntry("b.txt", b);
    wrapping.centralOffset = 0xFFFFFFFF;
    std::string zip64;
    for (uint64_t v : {uint64_t(0x00080001), uint64_t(0) - stub.size()})
        for (int k = 0; k < (v == 0x00080001 ? 4 : 8); ++k) zip64 += char(uint8_t(v >> (8 * k)));
    wrapping.centralExtra = zip64;
    const std::string stubbedWrapping = stub + BuildZip({wrapping, first});
    std::string trailingJunk = good + std::string(100, '\0') + "\x01";

    struct { const char* what; std::string zip; } cases[] = {
        {"two entries share one local header", overlapping},
        {"directory offset beyond the file", cdPastEnd},
        {"more entries than the directory holds", countTooHigh},
        {"entry data reaching into the directory", packedIntoDirectory},
        {"directory offset short, entries where they were", cdShort},
        {"bytes between the entries and the directory", junkBeforeDirectory},
        {"data in front, an offset that wraps past 2^64", stubbedWrapping},
        {"zeros and then other bytes after the end record", trailingJunk}};
    for (auto& c : cases) {
        int32_t handle = 0;
        io.put("/a.zip", c.zip);
        List("/a.zip", &handle);
        EXPECT_EQ(handle, CRUSH_E_FORMAT) << c.what << ": refused at listing";
        int32_t rc = listAndRestore(c.zip, {a, b});
        EXPECT_TRUE(rc == CRUSH_E_FORMAT) << c.what << ": " << rc;
    }
}

// A file whose ZIP64 locator puts the ZIP64 end record on another disk, or counts more than one,
// is a piece of a split set whatever its other end records say, as other readers take it: the
// listing and the run refuse it as they refuse any split set. With its locator naming the first
// disk the same file lists and restores.
TEST_F(Damage, AZip64LocatorNamingAnotherDiskIsASplitSet) {
    const std::string text = TextBytes(500);
    struct { const char* what; uint32_t disk, disks; int32_t expected; } cases[] = {
        {"the first disk of one", 0, 1, CRUSH_OK},
        {"the first disk, no count", 0, 0, CRUSH_OK},
        {"disk 1 of one", 1, 1, CRUSH_E_FORMAT},
        {"disk 1, no count", 1, 0, CRUSH_E_FORMAT},
        {"disk 0xFFFFFFFF", 0xFFFFFFFF, 1, CRUSH_E_FORMAT},
        {"the first of two disks", 0, 2, CRUSH_E_FORMAT}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEnd end;
        end.zip64 = true;
        end.locatorDisk = c.disk;
        end.locatorDisks = c.disks;
        io.put("/a.zip", BuildZip({DeflatedEntry("a.txt", text)}, end));
        int32_t handle = 0;
        const std::vector<Listed> listed = List("/a.zip", &handle);
        EXPECT_EQ(handle < 0 ? handle : CRUSH_OK, c.expected) << "listing";
        EXPECT_EQ(listed.size(), c.expected == CRUSH_OK ? 1u : 0u);
        g_log.clear();
        EXPECT_EQ(Restore("/a.zip", {"a.txt"}, "/dest"), c.expected) << "run";
        EXPECT_EQ(io.exists("/dest/a.txt"), c.expected == CRUSH_OK);
        if (io.exists("/dest/a.txt")) {
            EXPECT_EQ(io.get("/dest/a.txt"), text);
            io.remove("/dest/a.txt");
        }
    }
}

// An unsafe name is never listed (a listed entry is one the run restores), and the run refuses
// it when it is asked for anyway.
TEST_F(Damage, UnsafeEntryNamesAreRefusedAndNothingIsWritten) {
    io.addFolder("/dest/sub");
    const char* names[] = {"../evil.txt", "..\\evil.txt", "/evil.txt", "\\evil.txt", "C:\\evil.txt", "C:evil.txt",
                           "\\\\server\\share\\evil.txt", "CON", "nul.txt", "COM1", "LPT1.log", "evil.",
                           "evil ", "evil.txt:stream", "sub/evil.txt", "sub\\evil.txt", "..", "aux.dat"};
    for (const char* name : names) {
        std::string zip = BuildZip({StoredEntry("fine.txt", "fine"), StoredEntry(name, "evil")});
        io.put("/a.zip", zip);
        const std::vector<Listed> listed = List("/a.zip");
        ASSERT_EQ(listed.size(), 1u) << name;
        EXPECT_EQ(listed[0].name, "fine.txt") << name;
        g_log.clear();
        int32_t rc = Restore("/a.zip", {name}, "/dest");
        EXPECT_EQ(rc, CRUSH_E_UNSAFE) << name;
        ASSERT_FALSE(g_log.events.empty());
        EXPECT_EQ(g_log.events.back().code, CRUSH_EV_ERROR) << name;
        EXPECT_EQ(io.files(), std::vector<std::string>{"/a.zip"}) << name;
    }
}

// The end record is the one whose comment ends exactly at the end of the file, wherever else its
// signature stands: in an entry's data with a comment length that also reaches the end, or in
// the real record's own comment.
TEST_F(Damage, AnEndRecordSignatureElsewhereIsNotTheEndRecord) {
    auto fakeEnd = [](uint16_t commentLength) {
        return std::string("PK\x05\x06", 4) + std::string(16, '\0') + char(commentLength & 0xFF) + char(commentLength >> 8);
    };
    auto withComment = [](std::string zip, const std::string& comment) {
        zip[zip.size() - 2] = char(comment.size() & 0xFF);
        zip[zip.size() - 1] = char(comment.size() >> 8);
        return zip + comment;
    };
    const std::string text = TextBytes(300);
    // In the data: the fake record's comment length is set, on a first build, to reach the end.
    std::string inData = BuildZip({StoredEntry("a.txt", text + fakeEnd(0))});
    const size_t fakeAt = inData.find("PK\x05\x06");
    ASSERT_LT(fakeAt, inData.size() - 22);
    const std::string data = text + fakeEnd(uint16_t(inData.size() - fakeAt - 22));
    inData = BuildZip({StoredEntry("a.txt", data)});
    ASSERT_EQ(inData.find("PK\x05\x06"), fakeAt);
    struct {
        const char* what;
        std::string zip, bytes;
    } cases[] = {{"in the data, reaching the end", inData, data},
                 {"in the comment", withComment(BuildZip({StoredEntry("a.txt", text)}), fakeEnd(0) + "signed"), text}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        io.put("/a.zip", c.zip);
        const std::vector<Listed> listed = List("/a.zip");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].name, "a.txt");
        EXPECT_EQ(Restore("/a.zip", {"a.txt"}, "/dest"), CRUSH_OK);
        EXPECT_TRUE(io.get("/dest/a.txt") == c.bytes);
        io.remove("/dest/a.txt");
    }
}

// Encrypted data and methods other than stored and deflate are not listed either; the run refuses
// such an entry when it is asked for anyway.
TEST_F(Damage, EntriesTheRunCannotReadAreNotListed) {
    RawEntry encrypted = StoredEntry("locked.txt", "secret");
    encrypted.flags |= 0x0001;
    RawEntry bzip2 = StoredEntry("packed.txt", "other method");
    bzip2.method = 12;
    for (const RawEntry& odd : {encrypted, bzip2}) {
        io.put("/a.zip", BuildZip({StoredEntry("fine.txt", "fine"), odd}));
        const std::vector<Listed> listed = List("/a.zip");
        ASSERT_EQ(listed.size(), 1u) << odd.name;
        EXPECT_EQ(listed[0].name, "fine.txt") << odd.name;
        g_log.clear();
        ExpectFailedRun(Restore("/a.zip", {odd.name}, "/dest"), CRUSH_E_FORMAT);
        EXPECT_EQ(io.files(), std::vector<std::string>{"/a.zip"}) << odd.name;
    }
}

}  // namespace
