// The text of a label or group box as shown and announced, without its mnemonic marks.
#pragma once

#include <string>
#include <string_view>

namespace kplat {

// "&" marks the next character as the mnemonic and is dropped, "&&" is one literal "&", and a
// trailing lone "&" marks nothing, so it stays as a character.
std::u16string WithoutMnemonics(std::u16string_view text);

} // namespace kplat
