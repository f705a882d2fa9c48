#include "text.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

void CopyUnits(char16_t* to, const char16_t* from, std::size_t n) {
    if (n)
        std::memmove(to, from, n * sizeof(char16_t));
}

} // namespace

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
        CopyUnits(m_inline, s.m_inline, s.m_length + 1);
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

void appendUnsigned(std::u16string& out, unsigned long long v, unsigned base) {
    char16_t buf[32];
    int n = 32;
    do {
        unsigned d = static_cast<unsigned>(v % base);
        buf[--n] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
        v /= base;
    } while (v != 0);
    out.append(buf + n, static_cast<std::size_t>(32 - n));
}

} // namespace

void CString::Format(const char16_t* pszFormat, ...) {
    std::u16string out;
    va_list args;
    va_start(args, pszFormat);
    for (const char16_t* p = pszFormat; p && *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case u'd': {
            long long v = va_arg(args, int);
            if (v < 0) {
                out += u'-';
                v = -v;
            }
            appendUnsigned(out, static_cast<unsigned long long>(v), 10);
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
