#include "text.h"

#include <cstdarg>

CString CString::Left(int nCount) const& {
    if (nCount <= 0)
        return CString();
    if (nCount >= GetLength())
        return *this;
    return CString(m_str.substr(0, static_cast<std::size_t>(nCount)));
}

CString CString::Join(std::u16string_view a, std::u16string_view b) {
    constexpr std::size_t kSlack = 256;
    CString r;
    r.m_str.reserve(a.size() + b.size() + kSlack);
    r.m_str.append(a);
    r.m_str.append(b);
    return r;
}

void CString::Truncate(int nCount) {
    if (nCount <= 0)
        m_str.clear();
    else if (nCount < GetLength())
        m_str.resize(static_cast<std::size_t>(nCount));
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
    m_str = std::move(out);
}
