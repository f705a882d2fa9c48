// The application's text type: a length-carrying string of UTF-16 code units with value
// semantics. Every length, index and cut counts UTF-16 code units; a cut may leave a lone
// surrogate, which is kept as it is.
#pragma once

#include "win_types.h"

#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char16_t* psz) : m_str(psz ? psz : u"") {}
    CString(const char16_t* p, int nLength) : m_str(p, nLength > 0 ? nLength : 0) {}
    CString(std::u16string_view s) : m_str(s) {}
    CString(std::u16string&& s) noexcept : m_str(std::move(s)) {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }

    // First nCount code units: nothing for 0 or less, the whole text at or above the length.
    CString Left(int nCount) const&;
    CString Left(int nCount) && {
        Truncate(nCount);
        return std::move(*this);
    }
    // Cuts the text in place to its first nCount code units (same bounds as Left).
    void Truncate(int nCount);

    // printf-like formatting into this text; supports %d, %u, %x, %s (UTF-16) and %%.
    void Format(const char16_t* pszFormat, ...);

    // Loads string resource nID of the module; FALSE (and an empty text) when it is missing.
    BOOL LoadString(UINT nID);

    const char16_t* GetString() const { return m_str.c_str(); }
    operator const char16_t*() const { return m_str.c_str(); }
    char16_t GetAt(int i) const { return m_str[static_cast<std::size_t>(i)]; }

    CString& operator=(const char16_t* psz) {
        m_str.assign(psz ? psz : u"");
        return *this;
    }
    CString& operator+=(const CString& s) {
        m_str += s.m_str;
        return *this;
    }
    CString& operator+=(const char16_t* psz) {
        m_str += (psz ? psz : u"");
        return *this;
    }
    CString& operator+=(char16_t ch) {
        m_str += ch;
        return *this;
    }

    // Puts s in front of the current text (one allocation at most).
    void Prepend(std::u16string_view s) { m_str.insert(0, s); }

    friend CString operator+(const CString& a, const CString& b) {
        return Join(a.View(), b.View());
    }
    friend CString operator+(const CString& a, const char16_t* b) {
        return Join(a.View(), b ? std::u16string_view(b) : std::u16string_view());
    }
    friend CString operator+(const char16_t* a, const CString& b) {
        return Join(a ? std::u16string_view(a) : std::u16string_view(), b.View());
    }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const char16_t* b) { return a.m_str == b; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }

    std::u16string_view View() const { return m_str; }
    const std::u16string& Str() const { return m_str; }
    std::u16string& Str() { return m_str; }

private:
    // A join leaves room for a further one (joins come in chains, as in a + b + c), so the
    // chain allocates once.
    static CString Join(std::u16string_view a, std::u16string_view b);
    std::u16string m_str;
};

using CStringW = CString;
