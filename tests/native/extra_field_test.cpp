// Extra fields that claim more bytes than their header holds, and input that yields nothing:
// every run ends, raises events as it reads, and leaves no temporary file and nothing outside
// the destination folder.
#include "mem_io.h"
#include "test_support.h"
#include "zip_format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

TEST(ExtraFields, EachFieldMustLieWithinTheExtraData) {
    struct {
        std::string extra;
        bool wellFormed;
        bool zip64;
    } cases[] = {
        {"", true, false},
        {Bytes({0x01, 0x00, 0x00, 0x00}), true, true},
        {Bytes({0x55, 0x54, 0x04, 0x00, 1, 2, 3, 4}), true, false},
        {Bytes({0x55, 0x54, 0x05, 0x00, 1, 2, 3, 4}), false, false},
        {Bytes({0x55, 0x54, 0xFF, 0x00, 0, 0, 0, 0}), false, false},
        {Bytes({0x55, 0x54, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), true, true},
        {Bytes({0x55, 0x54, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00}), false, false},
        {Bytes({0x01, 0x00, 0x00, 0x00, 0x55, 0x54, 0x08, 0x00}), false, true},  // found before the damage
        {Bytes({0x00}), true, false},                                         // padding
        {Bytes({0x00, 0x00, 0x00}), true, false},
        {Bytes({0x55, 0x54, 0x00, 0x00, 0x01, 0x00, 0x00}), true, false},     // a field, then padding
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        EXPECT_EQ(crush::zip::ExtraFieldsWellFormed(c.extra), c.wellFormed);
        EXPECT_EQ(crush::zip::HasZip64Extra(c.extra), c.zip64);
    }
}

class OverrunningExtra : public FakeIoTest {
protected:
    OverrunningExtra() : FakeIoTest({"/dest"}) {}

    // Lists `zip` and restores every entry it lists into /dest, failing the process if either
    // does not end. Returns the catalogue's handle when it is negative, else EngineRun's result.
    int32_t listAndRestore(const std::string& zip, std::vector<std::string>* listed = nullptr) {
        io.put("/a.zip", zip);
        int32_t rc = 0;
        FailIfLongerThan(20, "list and restore", [&] {
            int32_t handle = 0;
            std::vector<std::string> names;
            for (auto& l : List("/a.zip", &handle)) names.push_back(l.name);
            if (listed) *listed = names;
            rc = handle < 0 ? handle : Restore("/a.zip", names, "/dest");
        });
        return rc;
    }

    // The destination holds exactly `expected` (name, bytes) and no temporary file; then empties it.
    void expectDestination(std::vector<std::pair<std::string, std::string>> expected) {
        std::vector<std::string> found;
        for (const std::string& f : io.files()) {
            // The archive, the sources and the removable drive were there before the run.
            if (f == "/a.zip" || f.rfind("/src/", 0) == 0 || f.rfind("/A/", 0) == 0) continue;
            EXPECT_EQ(f.rfind("/dest/", 0), 0u) << "written outside the destination: " << f;
            found.push_back(f.substr(6));
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> names;
        for (auto& [name, bytes] : expected) {
            names.push_back(name);
            if (io.exists("/dest/" + name)) {
                EXPECT_TRUE(io.get("/dest/" + name) == bytes) << name << " differs";
            }
        }
        EXPECT_EQ(found, names);
        for (const std::string& f : found) io.remove("/dest/" + f);
    }

};

// An empty stored entry written streamed, whose local header holds a field of 255 bytes with
// only 4 present. Its central header is sound, so it lists; the restore must end all the same.
TEST_F(OverrunningExtra, StreamedEmptyEntryEndsInAFormatError) {
    RawEntry e = StoredEntry("A.DAT", "");
    e.flags |= 0x0008;
    e.localExtra = Bytes({0x55, 0x54, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00});
    std::vector<std::string> listed;
    ExpectFailedRun(listAndRestore(BuildZip({e}), &listed), CRUSH_E_FORMAT);
    EXPECT_EQ(listed, std::vector<std::string>{"A.DAT"});
    expectDestination({});
}

// An 8-byte body after the field's own header: lengths up to 8 are sound (what follows a short
// field reads as empty fields and padding), every longer one overruns the extra data.
TEST_F(OverrunningExtra, EveryFieldLengthInEveryHeaderEitherFitsOrFails) {
    const std::string data = TextBytes(3000);
    for (bool local : {true, false})
        for (bool streamed : {false, true})
            for (bool deflated : {false, true})
                for (int len = 0; len <= 300; len += len < 20 ? 1 : 70) {
                    SCOPED_TRACE(::testing::Message() << (local ? "local" : "central") << (streamed ? " streamed" : "")
                                                      << (deflated ? " deflated" : " stored") << " length " << len);
                    RawEntry e = deflated ? DeflatedEntry("A.DAT", data) : StoredEntry("A.DAT", data);
                    if (streamed) e.flags |= 0x0008;
                    const std::string extra = Bytes({0x55, 0x54, len & 0xFF, len >> 8, 0, 0, 0, 0, 0, 0, 0, 0});
                    (local ? e.localExtra : e.centralExtra) = extra;
                    g_log.clear();
                    const int32_t rc = listAndRestore(BuildZip({e, StoredEntry("B.DAT", "second")}));
                    if (len <= 8) {
                        EXPECT_EQ(rc, CRUSH_OK) << EngineLastError();
                        expectDestination({{"A.DAT", data}, {"B.DAT", "second"}});
                    } else if (local) {
                        ExpectFailedRun(rc, CRUSH_E_FORMAT);
                        expectDestination({});
                    } else {
                        EXPECT_EQ(rc, CRUSH_E_FORMAT) << "the catalogue refuses the damaged directory";
                        expectDestination({});
                    }
                }
}

// A deflate stream that opens with 5 MB of empty stored blocks yields no byte for a long
// time; the run must still raise an event for every 1 MiB it reads, and honour a stop there.
std::string SlowDeflate(const std::string& plain) {
    std::string out;
    for (int i = 0; i < 1000000; ++i) out += Bytes({0x00, 0x00, 0x00, 0xFF, 0xFF});  // empty, not final
    return out + Deflate(plain);
}

TEST_F(OverrunningExtra, InputThatYieldsNothingStillRaisesEventsAndStops) {
    RawEntry e = DeflatedEntry("A.DAT", "the end");
    e.data = SlowDeflate("the end");
    const std::string zip = BuildZip({e});

    uint64_t lastRead = 0, widestGap = 0;
    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord*, const Event&) {
        widestGap = std::max(widestGap, io.bytesRead - lastRead);
        lastRead = io.bytesRead;
    };
    io.put("/a.zip", zip);
    io.bytesRead = 0;
    ASSERT_EQ(Restore("/a.zip", {"A.DAT"}, "/dest"), CRUSH_OK) << EngineLastError();
    EXPECT_GT(io.bytesRead, zip.size() / 2);
    EXPECT_LE(widestGap, (1u << 20) + 64u * 1024) << "bytes read between two events";
    expectDestination({{"A.DAT", "the end"}});

    // A stop asked for at the fifth event ends the run there, leaving nothing behind.
    g_log.clear();
    g_log.onEvent = [&](EngineFileRecord* record, const Event&) {
        if (g_log.events.size() == 5) record->control = CRUSH_STOP;
    };
    EXPECT_EQ(Restore("/a.zip", {"A.DAT"}, "/dest"), CRUSH_E_STOPPED);
    EXPECT_EQ(g_log.events.size(), 5u) << "no event after the stop";
    expectDestination({});
}

// A spanned set made by the library, with the length of the set's own field changed in the
// first local header (on the first disk) and in the first central header (on the last disk), to
// every value from 0 to past the end of the extra data.
class OverrunningSetMark : public OverrunningExtra {
protected:
    const std::string kArchive = "/A/set.bak";

    void makeSet() {
        io.addFolder("/src");
        io.addFolder("/A");
        io.drivePath = "/A";
        files = {{"ONE.DAT", TextBytes(30000)}, {"TWO.DAT", RandomBytes(30000, 3)}, {"THREE.DAT", "three"}};
        std::vector<std::string> paths;
        for (auto& [name, bytes] : files) {
            io.put("/src/" + name, bytes);
            paths.push_back("/src/" + name);
        }
        io.insert(io.addDisk(12000));
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord*, const Event& ev) {
            if (ev.code == CRUSH_EV_NEW_DISK) io.insert(io.addDisk(12000));
        };
        ASSERT_EQ(Backup(kArchive, paths), CRUSH_OK) << EngineLastError();
        io.insert(-1);
        for (auto& disk : io.disks) pieces.push_back(disk.files.at(kArchive).data);
        ASSERT_GE(pieces.size(), 3u);
    }

    // Puts the pieces back on their disks, `first` in the drive, and restores every file; each
    // 40 puts in the disk it names.
    int32_t restoreFrom(int first) {
        io.insert(-1);
        for (size_t d = 0; d < pieces.size(); ++d) {
            MemIo::Node& node = io.disks[d].files[kArchive];
            node.data = pieces[d];
            node.size = pieces[d].size();
        }
        io.insert(first);
        g_log.clear();
        g_log.onEvent = [&](EngineFileRecord*, const Event& ev) {
            if (ev.code == CRUSH_EV_NEXT_DISK) io.insert(int(ev.value) - 1);
        };
        std::vector<std::string> names;
        for (auto& f : files) names.push_back(f.first);
        int32_t rc = 0;
        FailIfLongerThan(20, "spanned restore", [&] { rc = Restore(kArchive, names, "/dest"); });
        return rc;
    }

    // Every length of the field whose 16-bit length sits at `at` in piece `disk`: the run ends,
    // restoring everything only with the true length, else failing with one -15 and leaving
    // nothing behind.
    void tryEveryLength(size_t disk, size_t at, size_t extraLen, int first) {
        const std::string original = pieces[disk];
        const unsigned trueLen = uint8_t(original[at]) | unsigned(uint8_t(original[at + 1])) << 8;
        ASSERT_LE(trueLen + 4, extraLen);
        for (unsigned len = 0; len <= extraLen + 4; ++len) {
            SCOPED_TRACE(::testing::Message() << "disk " << disk + 1 << " length " << len << " of " << trueLen);
            pieces[disk][at] = char(len & 0xFF);
            pieces[disk][at + 1] = char(len >> 8);
            const int32_t rc = restoreFrom(first);
            if (len == trueLen) {
                EXPECT_EQ(rc, CRUSH_OK) << EngineLastError();
                expectDestination(files);
            } else {
                EXPECT_LT(rc, 0);
                EXPECT_EQ(std::count_if(g_log.events.begin(), g_log.events.end(),
                                        [](const Event& e) { return e.code == CRUSH_EV_ERROR; }),
                          1);
                expectDestination({});
            }
            EXPECT_EQ(io.temporaryFiles(), std::vector<std::string>{});
        }
        pieces[disk] = original;
    }

    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> pieces;
};

TEST_F(OverrunningSetMark, EveryLengthInTheFirstLocalHeaderEndsTheRun) {
    makeSet();
    // The spanning signature, then the local header: its extra data after the 30 bytes and name.
    const std::string& first = pieces[0];
    const size_t nameLen = uint8_t(first[4 + 26]), extraLen = uint8_t(first[4 + 28]) | uint8_t(first[4 + 29]) << 8;
    const size_t extraAt = 4 + 30 + nameLen;
    ASSERT_EQ(uint8_t(first[extraAt]) | uint8_t(first[extraAt + 1]) << 8, crush::zip::kExtraSetMark);
    tryEveryLength(0, extraAt + 2, extraLen, 0);
}

TEST_F(OverrunningSetMark, EveryLengthInTheFirstCentralHeaderEndsTheRun) {
    makeSet();
    const size_t last = pieces.size() - 1;
    const std::string& piece = pieces[last];
    const size_t end = piece.size() - 22;
    const size_t cd = uint8_t(piece[end + 16]) | uint8_t(piece[end + 17]) << 8 | uint8_t(piece[end + 18]) << 16;
    const size_t nameLen = uint8_t(piece[cd + 28]), extraLen = uint8_t(piece[cd + 30]) | uint8_t(piece[cd + 31]) << 8;
    const size_t extraAt = cd + 46 + nameLen;
    ASSERT_EQ(uint8_t(piece[extraAt]) | uint8_t(piece[extraAt + 1]) << 8, crush::zip::kExtraSetMark);
    tryEveryLength(last, extraAt + 2, extraLen, int(last));
}

}  // namespace
