/*
 * Gives the string class its searching, slicing, case folding and printf-style formatting over one
 * std::string. Searches answer -1 when nothing matches, and slices clamp negative arguments to 0
 * and return a new string. A caller that writes through GetBuffer must call ReleaseBuffer
 * afterwards, because until then the length still counts the whole buffer.
 */
#include "String.h"

#include <cstdio>
#include <cstring>
#include <vector>

static char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
static char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes compare unsigned, so 0x80 and above sort after ASCII, and folding to lower case puts '_'
// (95) before 'a' (97). Neither pointer may be null.
int StrICmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(AsciiLower(*a)), cb = static_cast<unsigned char>(AsciiLower(*b));
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int CString::Find(const char* what, int start) const
{
    if (start < 0 || start > GetLength()) return -1;
    size_t at = m_text.find(what, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char c, int start) const
{
    if (start < 0 || start > GetLength()) return -1;
    size_t at = m_text.find(c, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const
{
    size_t at = m_text.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const
{
    if (count < 0) count = 0;
    return CString(m_text.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const
{
    if (count < 0) count = 0;
    if (count >= GetLength()) return *this;
    // "abcdef" with count 2 starts at 6 - 2 = 4 and gives "ef"; the test above keeps the unsigned
    // subtraction from wrapping.
    return CString(m_text.substr(m_text.size() - static_cast<size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    if (first < 0) first = 0;
    if (first >= GetLength() || count <= 0) return CString();
    return CString(m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

int CString::CompareNoCase(const char* other) const { return StrICmp(m_text.c_str(), other ? other : ""); }

void CString::MakeUpper()
{
    for (char& c : m_text) c = AsciiUpper(c);
}

void CString::MakeLower()
{
    for (char& c : m_text) c = AsciiLower(c);
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args)
{
    // Measuring uses up a va_list, so the first pass runs on a copy.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) { m_text.clear(); return; }
    // A separate buffer lets an argument point into this string's own text, which is replaced only
    // at the end.
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    m_text.assign(buffer.data(), static_cast<size_t>(n));
}

char* CString::GetBuffer(int minLength)
{
    if (minLength > GetLength()) m_text.resize(static_cast<size_t>(minLength));
    return &m_text[0];
}

void CString::ReleaseBuffer() { m_text.resize(std::strlen(m_text.c_str())); }
