// The application's text type: a length-carrying string of UTF-16 code units with value
// semantics. Every length, index and cut counts UTF-16 code units; a cut may leave a lone
// surrogate, which is kept as it is.
//
// This provides a subset of the original; that is intentional: it has the copy, join, left
// part, comparison, formatting and string loading the program uses, and the buffer access the
// layer needs. Copies are deep, not shared by reference counting (short texts fit in the object
// anyway); Format knows only the conversions listed below, without widths or flags.
//
// Texts of up to kInline units live in the object itself, which fills one cache line: a file
// name handed to another thread then arrives with its object, not one line further on, and
// copying one allocates nothing.
#pragma once

#include "win_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kplat {

// A zero-terminated text's units before the terminator, found sixteen bytes at a time: a deep
// folder's path handed on as a pointer is long.
std::u16string_view TextView(const char16_t* psz);

} // namespace kplat

class CString {
public:
    static constexpr std::size_t kInline = 23;

    CString() noexcept { m_inline[0] = 0; }
    CString(const char16_t* psz) : CString(kplat::TextView(psz)) {}
    CString(const char16_t* p, int nLength)
        : CString(std::u16string_view(p, nLength > 0 ? static_cast<std::size_t>(nLength) : 0)) {}
    CString(std::u16string_view s) : CString() { Assign(s); }
    CString(const CString& s) : CString() { Assign(s.View()); }
    CString(CString&& s) noexcept : CString() { Steal(s); }
    ~CString() {
        if (!IsInline())
            FreeHeap();
    }

    CString& operator=(const CString& s) {
        if (this != &s)
            Assign(s.View());
        return *this;
    }
    CString& operator=(CString&& s) noexcept {
        if (this != &s)
            Steal(s);
        return *this;
    }
    CString& operator=(const char16_t* psz) {
        Assign(kplat::TextView(psz));
        return *this;
    }

    int GetLength() const { return static_cast<int>(m_length); }
    bool IsEmpty() const { return m_length == 0; }
    void Empty() { SetLength(0); }

    // First nCount code units: nothing for 0 or less, the whole text at or above the length.
    CString Left(int nCount) const&;
    CString Left(int nCount) && {
        Truncate(nCount);
        return std::move(*this);
    }
    // Cuts the text in place to its first nCount code units (same bounds as Left).
    void Truncate(int nCount);

    // Room for nLength code units to be written directly; ReleaseBuffer(n) then sets the
    // length to n (at most nLength). The text before is kept up to nLength units.
    char16_t* GetBufferSetLength(int nLength);
    void ReleaseBuffer(int nNewLength);

    // A text of at most maxUnits units that fill writes into the room it is given, returning
    // how many it wrote: for the layer's hot paths (a file name per reported entry), without
    // the buffer calls above.
    template <class Fill> static CString Filled(std::size_t maxUnits, Fill fill) {
        CString r;
        r.Reserve(maxUnits);
        r.SetLength(fill(r.Data()));
        return r;
    }

    // printf-like formatting into this text; supports %d, %u, %x, %s (UTF-16) and %%.
    void Format(const char16_t* pszFormat, ...);

    // Loads string resource nID of the module; FALSE (and an empty text) when it is missing.
    BOOL LoadString(UINT nID);

    const char16_t* GetString() const { return Data(); }
    operator const char16_t*() const { return Data(); }
    char16_t GetAt(int i) const { return Data()[i]; }

    CString& operator+=(const CString& s) {
        Append(s.View());
        return *this;
    }
    CString& operator+=(const char16_t* psz) {
        Append(kplat::TextView(psz));
        return *this;
    }
    CString& operator+=(char16_t ch) {
        Append(std::u16string_view(&ch, 1));
        return *this;
    }

    // A join leaves room for a further one, and a join on a temporary appends to it, so a
    // chain such as a + b + c allocates once.
    friend CString operator+(const CString& a, const CString& b) {
        return Join(a.View(), b.View());
    }
    friend CString operator+(const CString& a, const char16_t* b) {
        return Join(a.View(), b ? std::u16string_view(b) : std::u16string_view());
    }
    friend CString operator+(const char16_t* a, const CString& b) {
        return Join(a ? std::u16string_view(a) : std::u16string_view(), b.View());
    }
    friend CString operator+(CString&& a, const CString& b) {
        a.Append(b.View());
        return std::move(a);
    }
    friend CString operator+(CString&& a, const char16_t* b) {
        a.Append(b ? std::u16string_view(b) : std::u16string_view());
        return std::move(a);
    }
    friend bool operator==(const CString& a, const CString& b) { return a.View() == b.View(); }
    friend bool operator==(const CString& a, const char16_t* b) {
        return a.View() == (b ? std::u16string_view(b) : std::u16string_view());
    }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }

    std::u16string_view View() const { return {Data(), m_length}; }
    std::u16string Str() const { return std::u16string(View()); }

    // A text made with new (a walk makes one per reported entry and deletes it after the
    // send) takes a block of its own cache line, from a small cache of the calling thread's
    // freed ones: no trip through the heap, and the thread that reads it pulls in one line.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept;

private:
    static CString Join(std::u16string_view a, std::u16string_view b);

    // The inline test reads the same line as the text, so reading a text never waits for a
    // pointer first.
    bool IsInline() const { return m_capacity == kInline; }
    const char16_t* Data() const { return IsInline() ? m_inline : m_heap; }
    char16_t* Data() { return IsInline() ? m_inline : m_heap; }

    void SetLength(std::size_t n) {
        m_length = static_cast<std::uint32_t>(n);
        Data()[n] = 0;
    }
    // Makes room for n units at least when there is less, keeping the text.
    void Reserve(std::size_t n) {
        if (n > m_capacity)
            Grow(n);
    }
    void Grow(std::size_t n);
    // Makes the text a followed by b, in room for capacity units at least; a and b may be
    // pieces of this text.
    void Build(std::u16string_view a, std::u16string_view b, std::size_t capacity);
    void Assign(std::u16string_view s);
    void Append(std::u16string_view s);
    void Steal(CString& s) noexcept;
    // Gives the heap room back (to the thread's cache of freed rooms, see text.cpp).
    void FreeHeap() noexcept;

    // The text when it outgrows the object: room for m_capacity units and the terminator,
    // owned by this text (null while inline).
    char16_t* m_heap = nullptr;
    std::uint32_t m_length = 0;
    std::uint32_t m_capacity = kInline; // units the text may hold, without the terminator
    char16_t m_inline[kInline + 1];
};

using CStringW = CString;
