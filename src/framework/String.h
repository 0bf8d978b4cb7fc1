#pragma once
// CString: 8-bit text in the system code page, a value type over std::string.
#include <cstdarg>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* s) : m_text(s ? s : "") {}
    CString(const char* s, int length) : m_text(s, static_cast<size_t>(length)) {}
    CString(const std::string& s) : m_text(s) {}

    operator const char*() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char GetAt(int i) const { return m_text[static_cast<size_t>(i)]; }

    // Index of the first occurrence (exact letter case), or -1.
    int Find(const char* what, int start = 0) const;
    int Find(char c, int start = 0) const;
    // Index of the last occurrence of c, or -1.
    int ReverseFind(char c) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    // 0 when equal ignoring ASCII letter case, as _stricmp in the "C" locale.
    int CompareNoCase(const char* other) const;
    void MakeUpper();
    void MakeLower();

    void Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void FormatV(const char* format, va_list args);

    // A writable buffer of at least minLength characters; ReleaseBuffer trims at the first NUL.
    char* GetBuffer(int minLength);
    void ReleaseBuffer();

    CString& operator=(const char* s) { m_text = s ? s : ""; return *this; }
    CString& operator+=(const CString& s) { m_text += s.m_text; return *this; }
    CString& operator+=(const char* s) { m_text += s ? s : ""; return *this; }
    CString& operator+=(char c) { m_text += c; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_text + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_text); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

private:
    std::string m_text;
};

// Comparison ignoring ASCII letter case, as the run-time library's _stricmp in the "C" locale.
int StrICmp(const char* a, const char* b);
