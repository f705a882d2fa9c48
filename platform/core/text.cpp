#include "text.h"

#include "sanitizers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::u16string_view kplat::TextView(const char16_t* psz) {
    if (psz == nullptr)
        return {};
#if defined(__SSE2__) && !KPLAT_ASAN && !KPLAT_TSAN
    const char16_t* p = psz;
    // Aligned loads never cross into a page that is not mapped, so reading past the terminator
    // within its sixteen bytes is safe (the sanitizers would still object).
    while (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) {
        if (*p == 0)
            return {psz, static_cast<std::size_t>(p - psz)};
        ++p;
    }
    const __m128i zero = _mm_setzero_si128();
    for (;; p += 8) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)); mask != 0)
            return {psz, static_cast<std::size_t>(p - psz) + __builtin_ctz(mask) / 2};
    }
#else
    return std::u16string_view(psz);
#endif
}

namespace {

// n bytes from `from` to `to`, for sizeof(Block) <= n <= 2 * sizeof(Block): the first block and
// the last, which overlap below two blocks. Both are read before either is written, so `from`
// and `to` may overlap in either direction.
template <class Block> void CopyTwoBlocks(void* to, const void* from, std::size_t n) {
    Block head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, static_cast<const char*>(from) + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(static_cast<char*>(to) + n - sizeof tail, &tail, sizeof tail);
}

struct Block16 {
    std::uint64_t half[2];
};

void CopyUnits(char16_t* to, const char16_t* from, std::size_t n) {
    // Short pieces (a line break, a count, most names) in place, in at most two fixed-size
    // copies: a call costs more than they. The pieces of a text may overlap (a text assigned a
    // later piece of itself): each way reads all it copies before it writes.
    const std::size_t bytes = n * sizeof(char16_t);
    if (bytes <= 8) {
        if (bytes >= 4)
            CopyTwoBlocks<std::uint32_t>(to, from, bytes);
        else if (bytes != 0)
            *to = *from;
        return;
    }
    if (bytes <= 16) {
        CopyTwoBlocks<std::uint64_t>(to, from, bytes);
        return;
    }
    if (bytes <= 32) {
        CopyTwoBlocks<Block16>(to, from, bytes);
        return;
    }
    std::memmove(to, from, bytes);
}

} // namespace

namespace {

// What a thread freed of texts, kept for its next ones: the blocks of texts made with new, and
// heap rooms of texts. A walk makes and drops one of each per reported entry (a notice's text,
// the rebuilt list of names), so they never reach the heap. Without AddressSanitizer only: there
// a use after free must meet freed memory.
constexpr bool kCacheFreed = !KPLAT_ASAN;

constexpr std::align_val_t kBlockAlign{64};
// Rooms larger than this go back to the heap.
constexpr std::uint32_t kLargestCachedRoom = 1024;

struct FreedCache {
    static constexpr int kBlocks = 16;
    static constexpr int kRooms = 8;
    void* blocks[kBlocks];
    int blockCount;
    void* rooms[kRooms]; // oldest first
    int roomCount;
    bool closed; // the thread is ending: what is freed goes back to the heap
};
// Trivially destructible, so it stays usable while the thread's other objects are destroyed;
// the drain below empties and closes it when the thread ends.
constinit thread_local FreedCache t_freed{};

struct FreedCacheDrain {
    bool armed = false;
    ~FreedCacheDrain() {
        FreedCache& c = t_freed;
        c.closed = true;
        while (c.blockCount > 0)
            ::operator delete(c.blocks[--c.blockCount], kBlockAlign);
        while (c.roomCount > 0)
            ::operator delete(c.rooms[--c.roomCount]);
    }
};
thread_local FreedCacheDrain t_freedDrain;

// Makes sure the thread's end drains the cache, once something is kept in it (unused where
// the cache is off).
[[maybe_unused]] void ArmDrain() {
    t_freedDrain.armed = true;
}

} // namespace

CString::Room* CString::TakeRoom(std::size_t n) {
    if constexpr (kCacheFreed) {
        FreedCache& c = t_freed;
        // The newest first; not much more than asked: a short text must not hold on to a long
        // one's room.
        for (int i = c.roomCount - 1; i >= 0; --i) {
            void* const block = c.rooms[i];
            const std::uint32_t capacity = static_cast<Room*>(block)->capacity;
            if (capacity >= n && capacity <= 2 * n) {
                --c.roomCount;
                if (i < c.roomCount)
                    std::memmove(c.rooms + i, c.rooms + i + 1,
                                 sizeof c.rooms[0] * static_cast<std::size_t>(c.roomCount - i));
                return new (block) Room(capacity);
            }
        }
    }
    // The block rounded up to whole cache lines, so that the rooms of texts whose lengths vary
    // a little (a list of names) fit each other. Never past the longest text: that is the
    // limit, not a size.
    constexpr std::size_t kStep = 64;
    const std::size_t bytes =
        (sizeof(Room) + (n + 1) * sizeof(char16_t) + kStep - 1) / kStep * kStep;
    const std::size_t capacity = std::min<std::size_t>(
        (bytes - sizeof(Room)) / sizeof(char16_t) - 1, std::numeric_limits<int>::max());
    void* const block = ::operator new(sizeof(Room) + (capacity + 1) * sizeof(char16_t));
    return new (block) Room(static_cast<std::uint32_t>(capacity));
}

void CString::GiveRoom(Room* room) noexcept {
    void* const block = room;
    if constexpr (kCacheFreed) {
        FreedCache& c = t_freed;
        if (!c.closed && room->capacity <= kLargestCachedRoom) {
            if (c.roomCount == 0 && c.blockCount == 0)
                ArmDrain();
            // A full cache gives up its oldest room: the newest are the likeliest to fit next.
            if (c.roomCount == FreedCache::kRooms) {
                ::operator delete(c.rooms[0]);
                std::memmove(c.rooms, c.rooms + 1, sizeof c.rooms - sizeof c.rooms[0]);
                --c.roomCount;
            }
            c.rooms[c.roomCount] = block;
            ++c.roomCount;
            return;
        }
    }
    ::operator delete(block);
}

void* CString::operator new(std::size_t size) {
    if constexpr (kCacheFreed) {
        FreedCache& c = t_freed;
        if (c.blockCount > 0)
            return c.blocks[--c.blockCount];
    }
    return ::operator new(size, kBlockAlign);
}

void CString::operator delete(void* p) noexcept {
    if (!p)
        return;
    if constexpr (kCacheFreed) {
        FreedCache& c = t_freed;
        if (!c.closed && c.blockCount < FreedCache::kBlocks) {
            if (c.roomCount == 0 && c.blockCount == 0)
                ArmDrain();
            c.blocks[c.blockCount++] = p;
            return;
        }
    }
    ::operator delete(p, kBlockAlign);
}

void CString::Release(Room* room) noexcept {
    // The last holder sees the count at one (or lent) and needs no atomic write: no other text
    // can take a reference to a room without holding it. Acquire and release order the other
    // holders' reads of the units before the room is reused.
    if (room->holders.load(std::memory_order_acquire) <= 1 ||
        room->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        GiveRoom(room);
}

void CString::FreeHeap() noexcept {
    Room* const room = m_room;
    m_room = nullptr;
    m_capacity = kInline;
    m_length = 0;
    m_inline[0] = 0;
    Release(room);
}

void CString::Grow(std::size_t n) {
    Build(View(), {}, n);
}

void CString::Build(std::u16string_view a, std::u16string_view b, std::size_t capacity) {
    // Built in new room beside the current one, which a or b may lie in and other texts may
    // hold: the current one is dropped last.
    const std::size_t n = a.size() + b.size();
    const std::size_t wanted = std::max(capacity, n);
    if (wanted > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("CString: text too long");
    Room* const old = IsInline() ? nullptr : m_room;
    Room* room = nullptr;
    char16_t* to = m_inline;
    if (wanted > kInline) {
        room = TakeRoom(wanted);
        to = room->Units();
    }
    CopyUnits(to, a.data(), a.size());
    CopyUnits(to + a.size(), b.data(), b.size());
    to[n] = 0;
    if (old)
        Release(old);
    m_room = room;
    m_capacity = room ? room->capacity : static_cast<std::uint32_t>(kInline);
    m_length = static_cast<std::uint32_t>(n);
}

void CString::Assign(std::u16string_view s) {
    if (s.size() > m_capacity || Shared()) {
        Build(s, {}, s.size());
        return;
    }
    CopyUnits(Data(), s.data(), s.size());
    SetLength(s.size());
}

void CString::Append(std::u16string_view s) {
    const std::size_t length = m_length;
    if (length + s.size() > m_capacity) {
        // Grown by half again at least, so that appending one by one stays linear.
        const std::size_t grown = std::size_t{m_capacity} + m_capacity / 2;
        const std::size_t wanted = std::max(length + s.size(), grown);
        if (!IsInline() || wanted > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            Build(View(), s, std::min<std::size_t>(grown, std::numeric_limits<int>::max()));
            return;
        }
        // Out of the object (a name before the list it heads): its whole room as bytes, then s,
        // which may be a piece of it and is read before the object changes.
        Room* const room = TakeRoom(wanted);
        char16_t* const to = room->Units();
        std::memcpy(to, m_inline, sizeof m_inline);
        CopyUnits(to + length, s.data(), s.size());
        to[length + s.size()] = 0;
        m_room = room;
        m_capacity = room->capacity;
        m_length = static_cast<std::uint32_t>(length + s.size());
        return;
    }
    if (Shared()) {
        Build(View(), s, m_capacity);
        return;
    }
    CopyUnits(Data() + length, s.data(), s.size());
    SetLength(length + s.size());
}

CString CString::Left(int nCount) const& {
    if (nCount <= 0)
        return CString();
    if (nCount >= GetLength())
        return *this;
    return CString(View().substr(0, static_cast<std::size_t>(nCount)));
}

void CString::JoinInto(std::u16string_view a, std::u16string_view b) {
    constexpr std::size_t kSlack = 256;
    const std::size_t n = a.size() + b.size();
    if (n > kInline)
        Reserve(n + kSlack);
    char16_t* to = Data();
    CopyUnits(to, a.data(), a.size());
    CopyUnits(to + a.size(), b.data(), b.size());
    SetLength(n);
}

void CString::TruncateRest(int nCount) {
    if (nCount <= 0)
        Empty();
    else
        Build(View().substr(0, static_cast<std::size_t>(nCount)), {}, 0);
}

char16_t* CString::GetBufferSetLength(int nLength) {
    const std::size_t n = nLength > 0 ? static_cast<std::size_t>(nLength) : 0;
    const std::size_t kept = std::min<std::size_t>(n, m_length);
    if (Shared())
        Build(View().substr(0, kept), {}, n);
    else
        Reserve(n);
    SetLength(kept);
    Data()[n] = 0;
    if (!IsInline())
        m_room->holders.store(Room::kLent, std::memory_order_relaxed);
    return Data();
}

void CString::ReleaseBuffer(int nNewLength) {
    std::size_t n = nNewLength > 0 ? static_cast<std::size_t>(nNewLength) : 0;
    if (!IsInline()) {
        if (m_room->holders.load(std::memory_order_relaxed) == Room::kLent)
            m_room->holders.store(1, std::memory_order_relaxed);
        else if (m_room->Shared()) // no buffer was handed out: the units beyond are not kept
            Build(View(), {}, m_capacity);
    }
    if (n > m_capacity)
        n = m_capacity;
    SetLength(n);
}

namespace {

// "00" to "99" as pairs of units: a count text is formatted once per reported file, two digits a
// step.
constexpr auto kDigitPairs = [] {
    std::array<char16_t, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char16_t>(u'0' + i / 10);
        pairs[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
    }
    return pairs;
}();

// The decimal digits of v, written backwards ending at end; returns the first.
char16_t* PutDecimal(char16_t* end, std::uint32_t v) {
    char16_t* p = end;
    while (v >= 100) {
        const std::uint32_t q = v / 100;
        const std::uint32_t r = v - q * 100;
        v = q;
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * r], 2 * sizeof(char16_t));
    }
    if (v >= 10) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * v], 2 * sizeof(char16_t));
    } else {
        *--p = static_cast<char16_t>(u'0' + v);
    }
    return p;
}

// How many decimal digits v has: from its highest bit, corrected by one power of ten.
std::size_t DecimalDigits(std::uint32_t v) {
    // 0 first, so that 0 counts one digit as 1 to 9 do.
    static constexpr std::uint32_t kPowers[] = {0,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
    const std::size_t guess = (static_cast<std::size_t>(std::bit_width(v | 1)) * 1233) >> 12;
    return guess + 1 - (v < kPowers[guess] ? 1 : 0);
}

// The magnitude of v, INT_MIN included.
std::uint32_t Magnitude(int v) {
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// Decimal rendering of v, ending at end (room for 11 units); returns the first unit.
char16_t* PutInt(char16_t* end, int v) {
    char16_t* p = PutDecimal(end, Magnitude(v));
    if (v < 0)
        *--p = u'-';
    return p;
}

char16_t* PutHex(char16_t* end, std::uint32_t v) {
    char16_t* p = end;
    do {
        const unsigned d = v & 15;
        *--p = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
        v >>= 4;
    } while (v != 0);
    return p;
}

void AppendUnits(std::u16string& out, const char16_t* first, const char16_t* end) {
    out.append(first, static_cast<std::size_t>(end - first));
}

} // namespace

void CString::Format(const char16_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // A count text ("%d" alone) is formatted once per reported file: straight into the text.
    if (pszFormat && pszFormat[0] == u'%' && pszFormat[1] == u'd' && pszFormat[2] == u'\0') {
        const int v = va_arg(args, int);
        va_end(args);
        const std::size_t n = DecimalDigits(Magnitude(v)) + (v < 0 ? 1 : 0);
        // At most 11 units: the object holds them, and so does every room.
        static_assert(kInline >= 11);
        if (Shared())
            FreeHeap();
        PutInt(Data() + n, v);
        SetLength(n);
        return;
    }
    FormatList(pszFormat, args);
    va_end(args);
}

void CString::FormatList(const char16_t* pszFormat, va_list args) {
    constexpr std::size_t kDigits = 11; // the longest number, "-2147483648"
    char16_t buf[kDigits];
    std::u16string out;
    for (const char16_t* p = pszFormat; p && *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case u'd':
            AppendUnits(out, PutInt(buf + kDigits, va_arg(args, int)), buf + kDigits);
            break;
        case u'u':
            AppendUnits(out, PutDecimal(buf + kDigits, va_arg(args, unsigned)), buf + kDigits);
            break;
        case u'x':
            AppendUnits(out, PutHex(buf + kDigits, va_arg(args, unsigned)), buf + kDigits);
            break;
        case u's': {
            const char16_t* s = va_arg(args, const char16_t*);
            out += (s ? s : u"");
            break;
        }
        case u'%':
            out += u'%';
            break;
        case u'\0':
            --p; // a lone trailing '%' is dropped
            break;
        default:
            out += u'%';
            out += *p;
            break;
        }
    }
    Assign(out);
}
