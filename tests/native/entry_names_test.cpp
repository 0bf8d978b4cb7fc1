/*
 * Checks how names found in an archive are decoded and judged before they become files, and how
 * paths are split, joined and compared. Each test runs a table of inputs through functions that
 * work on strings alone, so no filesystem is set up. An entry name has to be a single plain file
 * name, and a folder is added to it only by JoinPath.
 */
#include "entry_names.h"

#include <gtest/gtest.h>

using namespace crush;

TEST(EntryNames, RefusesNamesThatLeaveTheFolderOrNameADevice) {
    // Even a harmless folder such as "sub/a.txt" is refused. Windows finds a device behind CON or
    // COM1 whatever the extension, and takes the superscript digit in "COM\xC2\xB9" for a 1. It
    // also drops trailing dots and blanks, so "a." would land on "a". The last name is an overlong
    // encoding of "/", which is not valid UTF-8.
    const char* refused[] = {
        "", ".", "..", "../x.txt", "..\\x.txt", "a/../../x", "/etc/passwd", "\\Windows\\x.dll",
        "C:\\x.txt", "C:x.txt", "c:", "\\\\server\\share\\x", "//server/share/x", "sub/a.txt", "sub\\a.txt",
        "CON", "con", "Nul.txt", "PRN.log", "AUX", "COM1", "com9.dat", "LPT1", "lpt5.txt", "CON .txt",
        "CONIN$", "conout$.x", "CLOCK$", "COM\xC2\xB9", "a.", "a..", "a ", "a. ", "file.txt:stream",
        "file.txt::$DATA", "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "a\tb", "bad\xFF.txt", "\xC0\xAF"};
    for (const char* name : refused) {
        std::string why;
        EXPECT_FALSE(IsSafeEntryName(name, &why)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
    // 255 characters are accepted further down, so this is the first length over the limit. The
    // reason may be left out by passing nullptr.
    EXPECT_FALSE(IsSafeEntryName(std::string(256, 'a'), nullptr));
}

TEST(EntryNames, AcceptsPlainFileNames) {
    // Near misses of the rules above: COM10 has one digit too many, LPT has none, and NULL and
    // CONSOLE only begin like a device. Dots are fine at the start or in the middle.
    const char* accepted[] = {"a.txt", "DATA.DAT", "CONSOLE.TXT", "COM10", "LPT", "NULL", "con_x.txt",
                              ".hidden", "x..y", "caf\xC3\xA9.txt", "name with blanks.doc", "COM0x"};
    for (const char* name : accepted) {
        std::string why;
        EXPECT_TRUE(IsSafeEntryName(name, &why)) << name << ": " << why;
    }
    EXPECT_TRUE(IsSafeEntryName(std::string(255, 'a'), nullptr));
}

TEST(EntryNames, FileNameOfPathDropsTheFolder) {
    // A path that ends in a separator gives an empty name, which IsSafeEntryName refuses.
    struct { const char* path; const char* name; } cases[] = {
        {"/home/u/a.txt", "a.txt"}, {"a.txt", "a.txt"}, {"/a", "a"}, {"/dir/", ""}};
    for (auto& c : cases) EXPECT_EQ(FileNameOfPath(c.path), c.name) << c.path;
}

TEST(EntryNames, JoinPathTakesFoldersWithOrWithoutTrailingSeparator) {
    // Any number of trailing separators of either kind becomes a single "/". For a root nothing
    // else is left, so the result is "/x".
    struct { const char* folder; const char* joined; } cases[] = {
        {"/dest", "/dest/x"}, {"/dest/", "/dest/x"}, {"/dest\\", "/dest/x"}, {"/dest\\\\", "/dest/x"},
        {"/", "/x"}, {"\\", "/x"}, {"rel", "rel/x"}};
    for (auto& c : cases) EXPECT_EQ(JoinPath(c.folder, "x"), c.joined) << c.folder;
    EXPECT_EQ(FolderOfPath("/a/b/c.zip"), "/a/b");
    EXPECT_EQ(FolderOfPath("/c.zip"), "/");
    EXPECT_EQ(FolderOfPath("c.zip"), "");
}

TEST(EntryNames, SameNameIgnoresCaseAndSeparatorKind) {
    EXPECT_TRUE(SameNameIgnoringCase("C:\\Data\\X.DAT", "c:/data/x.dat"));
    // Both letters take two bytes in UTF-8, so folding ASCII letters alone would not match them.
    EXPECT_TRUE(SameNameIgnoringCase("CAF\xC3\x89.TXT", "caf\xC3\xA9.txt"));  // É and é
    EXPECT_FALSE(SameNameIgnoringCase("a.txt", "a.txt2"));
    EXPECT_FALSE(SameNameIgnoringCase("a.txt", "b.txt"));
}

TEST(EntryNames, DecodesStoredNamesByFlagExtraFieldAndHost) {
    const std::string cafeUtf8 = "caf\xC3\xA9";
    // Info-ZIP Unicode Path field: id 0x7075, version 1, CRC-32 of the raw name, UTF-8 name.
    auto unicodePath = [&](uint32_t crc) {
        std::string x = "\x75\x70";
        // The length counts what follows it: 1 byte of version, 4 of CRC and 5 of name, so 10.
        // Numbers are stored low byte first, and the next line adds the high byte, 0.
        x += char(5 + cafeUtf8.size());
        x += '\0';
        x += '\x01';
        for (int i = 0; i < 4; ++i) x += char(crc >> (8 * i));
        return x + cafeUtf8;
    };
    const uint32_t crcOfCp437 = 0x71D308CBu;  // crc32("caf\x82")
    // The high byte of madeBy is the host, 0 for DOS and 3 for Unix. The CRC ties the extra field
    // to the raw name it was written for: in the last case it belongs to "caf\x82", not to
    // "plain", so the raw name counts.
    struct { std::string raw; uint16_t flags; uint16_t madeBy; std::string extra; std::string want; } cases[] = {
        {cafeUtf8, 0x0800, 0x0014, "", cafeUtf8},                        // flag set: UTF-8
        {"caf\x82", 0, 0x0014, "", cafeUtf8},                            // DOS host: code page 437
        {cafeUtf8, 0, 0x0314, "", cafeUtf8},                             // Unix host, valid UTF-8
        {"caf\x82", 0, 0x0314, "", cafeUtf8},                            // Unix host, not UTF-8: 437
        {"caf\x82", 0, 0x0014, unicodePath(crcOfCp437), cafeUtf8},
        {"plain", 0, 0x0014, unicodePath(crcOfCp437), "plain"},  // stale field ignored
    };
    for (auto& c : cases) EXPECT_EQ(DecodeEntryName(c.raw, c.flags, c.madeBy, c.extra), c.want) << c.raw;
}
