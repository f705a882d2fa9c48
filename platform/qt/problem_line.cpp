/*
 * Turns bytes of any kind into a single printable line and writes it to standard error.
 * EscapeControls walks the text once; at a byte of 0x80 or more it asks PrintableSequence whether
 * a whole printable character starts there, and what is refused goes through AppendEscaped one
 * byte at a time.
 */
#include "problem_line.h"

#include <cstdio>

namespace kplat::qt {

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The length of the valid UTF-8 sequence of a printable character at text[i], or 0.
std::size_t PrintableSequence(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 could start only overlong forms, so the overlong test below need not cover
    // length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF and the C1 controls.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    // C2 9B decodes to 0x9B, a C1 control, and gets 0; the caller then writes \xc2\x9b.
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp <= 0x9F)
        return 0;
    return length;
}

} // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            // Doubled, so that a literal \x1b in the text stays distinct from an escaped byte.
            out += "\\\\";
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = byte >= 0x80 ? PrintableSequence(text, i) : 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            AppendEscaped(out, byte);
            // One byte only: the next may start a valid character, so E2 41 becomes \xe2A.
            ++i;
        }
    }
    return out;
}

void PrintProblem(std::string_view text) {
    const std::string line = "kestrow: " + EscapeControls(text) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace kplat::qt
