#include "encoded_path.h"

#include "utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kplat {

namespace {

// Units a and b have in common from the start: compared a block at a time with memcmp, which
// is many times faster than a unit at a time on a deep folder's text, then a word at a time.
std::size_t CommonPrefix(std::u16string_view a, std::u16string_view b) {
    constexpr std::size_t kBlock = 256;
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * 2) == 0)
        i += kBlock;
    // Then four units at a time, as one word each.
    auto four = [](const char16_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    while (i + 4 <= n && four(a.data() + i) == four(b.data() + i))
        i += 4;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Texts shorter than this are encoded whole (see Set).
constexpr std::size_t kWholeBelow = 256;

} // namespace

const std::string& EncodedPath::Set(std::u16string_view text) {
    // A usual path is encoded whole: at its length that is cheaper than finding where it parts.
    // Nothing of it is kept to compare with, so the next long one is encoded whole as well.
    if (text.size() < kWholeBelow) {
        m_bytes.clear();
        AppendEncodedFileName(m_bytes, text);
        m_text.clear();
        return m_bytes;
    }
    // Where the two texts part, moved back to a separator both have there (or to an end): the
    // bytes before it stay. A separator is its own byte and no encoding of other units holds
    // that byte, and a unit before a separator is encoded alone either way (no pair ends in
    // one), so the bytes of the common part are exactly those already held.
    std::size_t cut = CommonPrefix(m_text, text);
    auto boundary = [](std::u16string_view t, std::size_t at) {
        return at == t.size() || t[at] == u'/';
    };
    if (!boundary(m_text, cut) || !boundary(text, cut)) {
        const std::size_t sep =
            cut == 0 ? std::u16string_view::npos : std::u16string_view(m_text).rfind(u'/', cut - 1);
        cut = sep == std::u16string_view::npos ? 0 : sep;
    }
    // The byte where cut falls: counted back over the separators of the old text's tail.
    std::size_t keep = m_bytes.size();
    if (cut == 0) {
        keep = 0;
    } else if (cut < m_text.size()) {
        const auto tail = std::u16string_view(m_text).substr(cut);
        auto separators = std::count(tail.begin(), tail.end(), u'/');
        while (separators > 0) {
            keep = m_bytes.rfind('/', keep - 1);
            --separators;
        }
    }
    m_bytes.resize(keep);
    m_text.resize(cut);
    const std::u16string_view rest = text.substr(cut);
    AppendEncodedFileName(m_bytes, rest);
    m_text.append(rest);
    return m_bytes;
}

} // namespace kplat
