#include "text.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

void CopyUnits(char16_t* to, const char16_t* from, std::size_t n) {
    if (n)
        std::memmove(to, from, n * sizeof(char16_t));
}

} // namespace

namespace {

// The freed blocks of texts made with new, per thread. Without AddressSanitizer only: there a
// use after delete must meet a freed block.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif
#else
constexpr bool kCacheBlocks = true;
#endif

constexpr std::align_val_t kBlockAlign{64};

struct BlockCache {
    static constexpr int kSize = 16;
    void* blocks[kSize];
    int count;
    bool closed; // the thread is ending: blocks go back to the heap
};
// Trivially destructible, so it stays usable while the thread's other objects are destroyed;
// the drain below empties and closes it when the thread ends.
constinit thread_local BlockCache t_blocks{};

struct BlockCacheDrain {
    bool armed = false;
    ~BlockCacheDrain() {
        BlockCache& c = t_blocks;
        c.closed = true;
        while (c.count > 0)
            ::operator delete(c.blocks[--c.count], kBlockAlign);
    }
};
thread_local BlockCacheDrain t_blocksDrain;

} // namespace

void* CString::operator new(std::size_t size) {
    if constexpr (kCacheBlocks) {
        BlockCache& c = t_blocks;
        if (c.count > 0)
            return c.blocks[--c.count];
    }
    return ::operator new(size, kBlockAlign);
}

void CString::operator delete(void* p) noexcept {
    if (!p)
        return;
    if constexpr (kCacheBlocks) {
        BlockCache& c = t_blocks;
        if (!c.closed && c.count < BlockCache::kSize) {
            if (c.count == 0)
                t_blocksDrain.armed = true; // makes sure the thread's end drains the cache
            c.blocks[c.count++] = p;
            return;
        }
    }
    ::operator delete(p, kBlockAlign);
}

void CString::Reserve(std::size_t n) {
    if (n <= m_capacity)
        return;
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("CString: text too long");
    auto heap = std::make_unique_for_overwrite<char16_t[]>(n + 1);
    CopyUnits(heap.get(), Data(), m_length + 1);
    m_heap = std::move(heap);
    m_capacity = static_cast<std::uint32_t>(n);
}

void CString::Build(std::u16string_view a, std::u16string_view b, std::size_t capacity) {
    // Built beside the current buffer, which a or b may lie in.
    CString built;
    built.Reserve(std::max(capacity, a.size() + b.size()));
    CopyUnits(built.Data(), a.data(), a.size());
    CopyUnits(built.Data() + a.size(), b.data(), b.size());
    built.SetLength(a.size() + b.size());
    Steal(built);
}

void CString::Assign(std::u16string_view s) {
    if (s.size() > m_capacity) {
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
        Build(View(), s, std::min<std::size_t>(grown, std::numeric_limits<int>::max()));
        return;
    }
    CopyUnits(Data() + length, s.data(), s.size());
    SetLength(length + s.size());
}

void CString::Steal(CString& s) noexcept {
    if (s.IsInline()) {
        m_heap.reset();
        m_capacity = kInline;
        // The whole inline room, as bytes: one fixed-size copy instead of a call.
        std::memcpy(m_inline, s.m_inline, sizeof m_inline);
    } else {
        m_heap = std::move(s.m_heap);
        m_capacity = s.m_capacity;
    }
    m_length = s.m_length;
    s.m_heap.reset();
    s.m_capacity = kInline;
    s.SetLength(0);
}

CString CString::Left(int nCount) const& {
    if (nCount <= 0)
        return CString();
    if (nCount >= GetLength())
        return *this;
    return CString(View().substr(0, static_cast<std::size_t>(nCount)));
}

CString CString::Join(std::u16string_view a, std::u16string_view b) {
    constexpr std::size_t kSlack = 256;
    const std::size_t n = a.size() + b.size();
    CString r;
    r.Reserve(n > kInline ? n + kSlack : 0);
    r.Append(a);
    r.Append(b);
    return r;
}

void CString::Truncate(int nCount) {
    if (nCount <= 0)
        SetLength(0);
    else if (nCount < GetLength())
        SetLength(static_cast<std::size_t>(nCount));
}

char16_t* CString::GetBufferSetLength(int nLength) {
    const std::size_t n = nLength > 0 ? static_cast<std::size_t>(nLength) : 0;
    Reserve(n);
    SetLength(std::min<std::size_t>(n, m_length));
    Data()[n] = 0;
    return Data();
}

void CString::ReleaseBuffer(int nNewLength) {
    std::size_t n = nNewLength > 0 ? static_cast<std::size_t>(nNewLength) : 0;
    if (n > m_capacity)
        n = m_capacity;
    SetLength(n);
}

namespace {

// Digits of v in base 10 or 16, written backwards ending at end; returns the first.
char16_t* PutUnsigned(char16_t* end, unsigned long long v, unsigned base) {
    char16_t* p = end;
    if (base == 16) {
        do {
            const unsigned d = static_cast<unsigned>(v & 15);
            *--p = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
            v >>= 4;
        } while (v != 0);
        return p;
    }
    do {
        *--p = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    return p;
}

// Decimal rendering of v, ending at end (room for 11 units); returns the first unit.
char16_t* PutInt(char16_t* end, int v) {
    const long long wide = v;
    char16_t* p = PutUnsigned(end, static_cast<unsigned long long>(wide < 0 ? -wide : wide), 10);
    if (wide < 0)
        *--p = u'-';
    return p;
}

void appendUnsigned(std::u16string& out, unsigned long long v, unsigned base) {
    char16_t buf[32];
    char16_t* first = PutUnsigned(buf + 32, v, base);
    out.append(first, static_cast<std::size_t>(buf + 32 - first));
}

} // namespace

void CString::Format(const char16_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // A count text ("%d" alone) is formatted once per reported file: straight into the text.
    if (pszFormat && pszFormat[0] == u'%' && pszFormat[1] == u'd' && pszFormat[2] == u'\0') {
        char16_t buf[12];
        char16_t* first = PutInt(buf + 12, va_arg(args, int));
        va_end(args);
        Assign(std::u16string_view(first, static_cast<std::size_t>(buf + 12 - first)));
        return;
    }
    std::u16string out;
    for (const char16_t* p = pszFormat; p && *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case u'd': {
            char16_t buf[12];
            char16_t* first = PutInt(buf + 12, va_arg(args, int));
            out.append(first, static_cast<std::size_t>(buf + 12 - first));
            break;
        }
        case u'u':
            appendUnsigned(out, va_arg(args, unsigned), 10);
            break;
        case u'x':
            appendUnsigned(out, va_arg(args, unsigned), 16);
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
    va_end(args);
    Assign(out);
}
