// The application's text type: a length-carrying string of UTF-16 code units with value
// semantics. Every length, index and cut counts UTF-16 code units; a cut may leave a lone
// surrogate, which is kept as it is.
//
// This provides a subset of the original; that is intentional: it has the copy, join, left
// part, comparison, formatting and string loading the program uses, and the buffer access the
// layer needs. Format knows only the conversions listed below, without widths or flags.
//
// Texts of up to kInline units live in the object itself, which fills one cache line: a file
// name handed to another thread then arrives with its object, not one line further on, and
// copying one allocates nothing. A longer text's room is shared by its copies, which take a
// reference to it (an atomic count: copies are made on one thread and dropped on another); a
// text that changes makes the room its own first, copying it when another text holds it too. A
// deep folder's path is copied several times a level, and each copy is then one increment.
//
// A buffer handed out by GetBufferSetLength stays this text's alone until ReleaseBuffer: copies
// made meanwhile are deep, so writing through it changes no other text.
#pragma once

#include "win_types.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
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
    CString(const CString& s) : CString() { Share(s); }
    CString(CString&& s) noexcept : CString() { Steal(s); }
    ~CString() {
        if (!IsInline())
            Release(m_room);
    }

    CString& operator=(const CString& s) {
        if (this == &s)
            return *this;
        if (s.IsInline()) {
            // A short text (a count) is copied whole, as bytes, into this object.
            if (!IsInline())
                FreeHeap();
            std::memcpy(m_inline, s.m_inline, sizeof m_inline);
            m_length = s.m_length;
        } else if (s.m_room->Hold()) {
            // Held before ours is dropped: the two may be the same room.
            if (!IsInline())
                FreeHeap();
            m_room = s.m_room;
            m_capacity = s.m_capacity;
            m_length = s.m_length;
        } else {
            Assign(s.View());
        }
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
    CString& operator=(std::u16string_view s) {
        Assign(s);
        return *this;
    }

    int GetLength() const { return static_cast<int>(m_length); }
    bool IsEmpty() const { return m_length == 0; }
    void Empty() {
        if (Shared())
            FreeHeap();
        else
            SetLength(0);
    }

    // First nCount code units: nothing for 0 or less, the whole text at or above the length.
    CString Left(int nCount) const&;
    CString Left(int nCount) && {
        Truncate(nCount);
        return std::move(*this);
    }
    // Cuts the text in place to its first nCount code units (same bounds as Left).
    void Truncate(int nCount) {
        if (nCount >= GetLength())
            return;
        if (nCount > 0 && !Shared())
            SetLength(static_cast<std::size_t>(nCount));
        else
            TruncateRest(nCount);
    }

    // Room for nLength code units to be written directly, this text's alone; ReleaseBuffer(n)
    // then sets the length to n (at most nLength). The text before is kept up to nLength units.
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
        CString r;
        if (!r.JoinInline(a, b))
            r.JoinInto(a.View(), b ? std::u16string_view(b) : std::u16string_view());
        return r;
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
    // Whether a and b hold the very same units in memory: then they are equal without a look at
    // the units, since a room that two texts hold is never changed in place.
    friend bool SameRoom(const CString& a, const CString& b) {
        return a.Data() == b.Data() && a.m_length == b.m_length;
    }
    std::u16string Str() const { return std::u16string(View()); }

    // A text made with new (a walk makes one per reported entry and deletes it after the
    // send) takes a block of its own cache line, from a small cache of the calling thread's
    // freed ones: no trip through the heap, and the thread that reads it pulls in one line.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept;

private:
    // A text's room beyond the object, and the units after it: held by every text that is a
    // copy of the one that made it.
    struct Room {
        // While the one text that holds it has handed its buffer out (GetBufferSetLength):
        // copies of it are then deep.
        static constexpr std::uint32_t kLent = 0;
        // Texts that hold the room (kLent counts as one). Changed by other threads' copies too.
        std::atomic<std::uint32_t> holders;
        std::uint32_t capacity; // units it holds, without the terminator
        explicit Room(std::uint32_t units) : holders(1), capacity(units) {}
        char16_t* Units() { return reinterpret_cast<char16_t*>(this + 1); }
        // Takes a reference for a copy; false while the buffer is lent.
        bool Hold() {
            if (holders.load(std::memory_order_relaxed) == kLent)
                return false;
            holders.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // Whether another text holds it too. Acquire: what that text read of the units before
        // dropping it comes before this text's writes.
        bool Shared() const { return holders.load(std::memory_order_acquire) > 1; }
    };
    static_assert(sizeof(Room) % alignof(char16_t) == 0);

    static CString Join(std::u16string_view a, std::u16string_view b) {
        CString r;
        r.JoinInto(a, b);
        return r;
    }
    // This text, empty, becomes a followed by b (see operator+).
    void JoinInto(std::u16string_view a, std::u16string_view b);
    // This text, empty, becomes a followed by b when a is in its object and the two fit in this
    // one (a name and a line break): a's whole room copied as bytes, b's units as they are
    // counted. False, with this text's units undefined, when they do not fit.
    bool JoinInline(const CString& a, const char16_t* b) {
        if (!a.IsInline() || !b)
            return false;
        std::memcpy(m_inline, a.m_inline, sizeof m_inline);
        for (std::size_t n = a.m_length; n <= kInline; ++n, ++b) {
            m_inline[n] = *b;
            if (*b == 0) {
                m_length = static_cast<std::uint32_t>(n);
                return true;
            }
        }
        return false;
    }
    // Format's general case: the whole format, conversion by conversion.
    void FormatList(const char16_t* pszFormat, va_list args);

    // The inline test reads the same line as the text, so reading a text never waits for a
    // pointer first.
    bool IsInline() const { return m_capacity == kInline; }
    const char16_t* Data() const { return IsInline() ? m_inline : m_room->Units(); }
    // Only once the room is this text's own (see Shared): the units are written through it.
    char16_t* Data() { return IsInline() ? m_inline : m_room->Units(); }
    bool Shared() const { return !IsInline() && m_room->Shared(); }
    // This text, empty, becomes a copy of s.
    void Share(const CString& s) {
        if (s.IsInline()) {
            // The whole inline room, as bytes: one fixed-size copy instead of a call.
            std::memcpy(m_inline, s.m_inline, sizeof m_inline);
            m_length = s.m_length;
        } else if (s.m_room->Hold()) {
            m_room = s.m_room;
            m_capacity = s.m_capacity;
            m_length = s.m_length;
        } else {
            Assign(s.View());
        }
    }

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
    // Makes the text a followed by b, in room of its own for capacity units at least; a and b
    // may be pieces of this text. Room that fits in the object is taken only from the heap.
    void Build(std::u16string_view a, std::u16string_view b, std::size_t capacity);
    void Assign(std::u16string_view s);
    void Append(std::u16string_view s);
    // This text takes s's units, and s is left empty. Inline: a chain such as (a + b).Left(n)
    // hands its text on by moves, and a move into a new text needs no check of what it held.
    void Steal(CString& s) noexcept {
        if (!IsInline())
            FreeHeap();
        if (s.IsInline()) {
            // The whole inline room, as bytes: one fixed-size copy instead of a call.
            std::memcpy(m_inline, s.m_inline, sizeof m_inline);
        } else {
            m_room = s.m_room;
            m_capacity = s.m_capacity;
            s.m_room = nullptr;
            s.m_capacity = kInline;
        }
        m_length = s.m_length;
        s.m_length = 0;
        s.m_inline[0] = 0;
    }
    // Truncate's other cases: nothing is left, or the room is held by another text too.
    void TruncateRest(int nCount);
    // A room for n units at least and the terminator, held once; from the thread's cache of
    // freed rooms when one fits (see text.cpp).
    static Room* TakeRoom(std::size_t n);
    // A room no text holds any more, back to the cache or the heap.
    static void GiveRoom(Room* room) noexcept;
    // Drops one hold on room, giving it back when it was the last.
    static void Release(Room* room) noexcept;
    // Drops this text's heap room; the text is then empty and inline.
    void FreeHeap() noexcept;

    // The text when it outgrows the object (null while inline).
    Room* m_room = nullptr;
    std::uint32_t m_length = 0;
    std::uint32_t m_capacity = kInline; // units the text may hold, without the terminator
    char16_t m_inline[kInline + 1];
};

using CStringW = CString;
