/*
 * Turns the name bytes stored with an entry into UTF-8, decides whether such a name may become a
 * file name, and cuts, joins and compares paths. NextCodePoint is the one decoder: IsValidUtf8
 * refuses what it marks invalid, while FoldName keeps those bytes. DecodeEntryName belongs before
 * IsSafeEntryName, which expects UTF-8 and catches a flagged name that is not. Nothing is kept
 * between calls.
 */
#include "entry_names.h"

#include "io.h"
#include "zip_format.h"

#include <zlib.h>

#include <cstring>

namespace crush {
namespace {

bool IsAnySeparator(char c) { return c == '/' || c == '\\'; }

// Unicode code points of code page 437's upper half, 0x80 to 0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at s[i], advancing i; an invalid sequence yields 0xFFFFFFFF.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    auto b = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t c = b(i);
    // The lead byte's top bits give the length; 0 stands for a stray continuation byte or an
    // impossible lead. E2 82 AC has lead 1110xxxx, so three bytes: 2, then 0x82, then 0x20AC.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A bad lead or a sequence cut short skips one byte only, so decoding picks up again at the
    // next one and a loop over the string always advances.
    if (len == 0 || i + size_t(len) > s.size()) { ++i; return 0xFFFFFFFF; }
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        if ((b(i + size_t(k)) & 0xC0) != 0x80) { ++i; return 0xFFFFFFFF; }
        cp = (cp << 6) | (b(i + size_t(k)) & 0x3F);
    }
    // The smallest value each length may encode, by length. C0 AF decodes to 0x2F, below the 0x80
    // of two bytes, and is invalid: otherwise a slash could be spelled in a second way. Surrogates
    // and values above 0x10FFFF are refused as well, and here the whole sequence is skipped.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    i += size_t(len);
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFF;
    return cp;
}

// Simple upper-to-lower folding for the scripts Windows file names commonly use.
uint32_t FoldCase(uint32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    // 0xD7 is the multiplication sign, which has no lower case; 0xDF lies outside the range and
    // stays as it is.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
    // These capitals lie 80 below their small letters, not 32: 0x401 becomes 0x451.
    if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
    // Both separators fold to one, so names that differ only in the slash used compare equal.
    if (cp == '\\') return '/';
    return cp;
}

// ASCII letters only: the bytes of longer UTF-8 sequences pass through unchanged.
std::string Upper(std::string s) {
    for (auto& c : s) if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

}  // namespace

// A path that ends in a separator has an empty file name.
std::string FileNameOfPath(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
#ifdef _WIN32
    if (i == 0 && path.size() >= 2 && path[1] == ':') i = 2;  // "C:name"
#endif
    return path.substr(i);
}

std::string FolderOfPath(const std::string& path) {
    size_t i = path.size();
    while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
    if (i == 0) {
#ifdef _WIN32
        if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
#endif
        return std::string();
    }
    // Drops the separators between folder and name, even doubled ones, but stops at one character
    // so that "/" survives. For "C:\x" this leaves end at 2, just after the colon, and the
    // separator is put back below.
    size_t end = i;
    while (end > 1 && IsPathSeparator(path[end - 1])) --end;
    // Keep the separator of a root ("/", "C:\").
    if (end == 1 && IsPathSeparator(path[0])) return path.substr(0, 1);
    if (end == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, end);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string f = folder;
    // The caller may type the folder with a trailing backslash on any platform.
    while (!f.empty() && IsAnySeparator(f.back())) f.pop_back();
    // A folder of nothing but separators is the root and must stay absolute; an empty folder gives
    // the bare name.
    if (f.empty() && !folder.empty()) return std::string(1, kPathSeparator) + name;
    if (f.empty()) return name;
    return f + kPathSeparator + name;
}

bool IsValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();)
        if (NextCodePoint(s, i) == 0xFFFFFFFF) return false;
    return true;
}

std::string FoldName(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        uint32_t cp = NextCodePoint(s, i);
        // Two names that differ only in invalid bytes therefore stay different.
        if (cp == 0xFFFFFFFF) out.append(s, start, i - start);  // kept byte for byte
        else AppendUtf8(out, FoldCase(cp));
    }
    return out;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) { return FoldName(a) == FoldName(b); }

std::string DecodeEntryName(const std::string& raw, uint16_t flags, uint16_t versionMadeBy,
                            const std::string& extra) {
    // The flag is taken at its word: the bytes are not validated here.
    if (flags & zip::kFlagUtf8) return raw;
    std::string field;
    // The field holds a version byte, the CRC-32 of the raw name and then the UTF-8 name, so more
    // than 5 bytes means that a name is present.
    if (zip::FindExtraField(extra, zip::kExtraUnicodePath, &field) && field.size() > 5) {
        zip::Unpacker f(reinterpret_cast<const uint8_t*>(field.data()), field.size());
        const uint8_t version = f.u8();
        const uint32_t crc = f.u32();
        std::string name = f.bytes(f.left());
        uint32_t rawCrc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size())));
        // A CRC-32 that does not match means the field was made for another raw name, as when an
        // entry was renamed without updating it; the raw name is decoded instead.
        if (version == 1 && crc == rawCrc && IsValidUtf8(name)) return name;
    }
    uint16_t host = versionMadeBy >> 8;
    // For the two hosts named here the bytes are read as code page 437 even if they happen to form
    // valid UTF-8. For other hosts that is only the last resort.
    if (host != zip::kHostMsdos && host != zip::kHostNtfs && IsValidUtf8(raw)) return raw;
    std::string out;
    // Byte 0x81 takes table entry 1, 0x00FC, and is written as C3 BC.
    for (unsigned char c : raw) AppendUtf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
    return out;
}

bool IsSafeEntryName(const std::string& name, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.empty()) return refuse("empty name");
    // Counted in bytes, not characters: 128 two-byte letters make 256 and are refused.
    if (name.size() > 255) return refuse("name too long");
    if (!IsValidUtf8(name)) return refuse("name is not valid UTF-8");
    if (name == "." || name == "..") return refuse("relative folder name");
    for (unsigned char c : name) {
        if (IsAnySeparator(char(c))) return refuse("name has a folder part");
        if (c == ':') return refuse("drive letter or stream name");
        if (c < 0x20 || std::strchr("<>\"|?*", c)) return refuse("character not allowed in file names");
    }
    if (name.back() == '.' || name.back() == ' ') return refuse("trailing dot or blank");
    // Windows opens a device for its name with any extension, and ignores blanks before the dot.
    std::string base = Upper(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // "aux .tar.gz" is cut at its first dot to "AUX ", loses the blank and matches.
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* d : kDevices)
        if (base == d) return refuse("device name");
    // The exact length matters: "COM1.txt" is refused, while "COM10" is an ordinary name.
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '0' && base[3] <= '9')
        return refuse("device name");
    // COM and LPT with a superscript digit (the UTF-8 of ¹ ² ³) are devices too.
    if (base.size() == 5 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        uint8_t(base[3]) == 0xC2 && (uint8_t(base[4]) == 0xB9 || uint8_t(base[4]) == 0xB2 || uint8_t(base[4]) == 0xB3))
        return refuse("device name");
    return true;
}

}  // namespace crush
