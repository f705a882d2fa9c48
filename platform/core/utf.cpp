#include "utf.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kplat {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence starting at p (at most n bytes available) and its
// code point, or 0 when the lead byte does not start one.
std::size_t DecodeOne(const unsigned char* p, std::size_t n, char32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2 || !IsContinuation(p[1]))
            return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || !IsContinuation(p[2]))
            return 0;
        // Second byte range excludes overlongs (E0) and surrogates (ED).
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi)
            return 0;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4 || !IsContinuation(p[2]) || !IsContinuation(p[3]))
            return 0;
        // Second byte range excludes overlongs (F0) and values above U+10FFFF (F4).
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < lo || p[1] > hi)
            return 0;
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Number of leading ASCII bytes, eight at a time.
std::size_t AsciiPrefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

// Copies the leading ASCII bytes into out as code units and returns how many; a walk decodes
// one name per entry, nearly always all ASCII, so this goes sixteen bytes at a time.
std::size_t WidenAscii(char16_t* out, const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(v) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
    if (n - i >= 8) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(v) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
            i += 8;
        }
    }
    // Fewer than eight bytes left after at least eight ASCII ones: the last eight bytes in one
    // step, rewriting the units before i with the same values.
    if (n >= 8 && i < n && n - i < 8) {
        const std::size_t last = n - 8;
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + last));
        if (_mm_movemask_epi8(v) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + last), _mm_unpacklo_epi8(v, zero));
            return n;
        }
    }
#endif
    const std::size_t ascii = i + AsciiPrefix(p + i, n - i);
    for (; i < ascii; ++i)
        out[i] = p[i];
    return ascii;
}

// Writes the leading ASCII units of p as bytes into out and returns how many; a walk encodes
// the path of every folder it enters, nearly always all ASCII, so this goes eight at a time.
std::size_t NarrowAscii(char* out, const char16_t* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i above = _mm_set1_epi16(static_cast<short>(0xFF80)); // the bits of non-ASCII
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, above), zero)) != 0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n && p[i] < 0x80; ++i)
        out[i] = static_cast<char>(p[i]);
    return i;
}

} // namespace

std::size_t DecodeFileNameTo(char16_t* out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();

    std::size_t i = WidenAscii(out, p, n);
    char16_t* o = out + i;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = DecodeOne(p + i, n - i, cp);
        if (len == 0) {
            *o++ = static_cast<char16_t>(kEscapeBase + b);
            ++i;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            i += len;
        } else {
            *o++ = static_cast<char16_t>(cp);
            i += len;
        }
    }
    return static_cast<std::size_t>(o - out);
}

void AppendEncodedFileName(std::string& out, std::u16string_view text) {
    const std::size_t n = text.size();
    const std::size_t base = out.size();
    // The ASCII start first, in room for a byte a unit: nearly always the whole text.
    out.resize(base + n);
    std::size_t i = NarrowAscii(out.data() + base, text.data(), n);
    if (i == n)
        return;
    // The rest: a code unit needs at most three bytes (a pair needs four for two units).
    out.resize(base + i + 3 * (n - i));
    char* o = out.data() + base + i;
    auto put = [&o](unsigned v) { *o++ = static_cast<char>(v); };
    while (i < n) {
        const char16_t u = text[i];
        if (u < 0x80) {
            put(u);
            ++i;
        } else if (u < 0x800) {
            put(0xC0 | (u >> 6));
            put(0x80 | (u & 0x3F));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
            i += 2;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            put(u - kEscapeBase); // an escaped byte
            ++i;
        } else {
            // Any other BMP unit, lone surrogates included, in the three-byte form.
            put(0xE0 | (u >> 12));
            put(0x80 | ((u >> 6) & 0x3F));
            put(0x80 | (u & 0x3F));
            ++i;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::u16string DecodeFileName(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    out.resize(DecodeFileNameTo(out.data(), bytes));
    return out;
}

std::string EncodeFileName(std::u16string_view text) {
    std::string out;
    AppendEncodedFileName(out, text);
    return out;
}

} // namespace kplat
