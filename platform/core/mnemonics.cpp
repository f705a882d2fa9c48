/*
 * Strips mnemonic marks in one left-to-right pass.
 */
#include "mnemonics.h"

namespace kplat {

std::u16string WithoutMnemonics(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after a mark is copied unexamined, so "&&&a" gives "&a".
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

} // namespace kplat
