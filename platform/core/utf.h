// Conversion between Linux file names (bytes, usually UTF-8) and the application's UTF-16 text.
//
// Decoding never fails: each byte that is not part of a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, encoded surrogates, values above U+10FFFF, cut sequences)
// becomes the lone surrogate U+DC00 + byte. Encoding turns such a surrogate (U+DC80..U+DCFF)
// back into its byte, so bytes -> text -> bytes is exact for every byte string.
//
// Encoding text that did not come from a decode may meet other lone surrogates (a cut through a
// pair, or U+DC00..U+DC7F). They are written in the generalized three-byte form (0xED ...), the
// way UTF-8 would write them if surrogates were ordinary code points. Such bytes decode back to
// three escape surrogates, not to the original unit; no real file name can hold them anyway.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kplat {

std::u16string DecodeFileName(std::string_view bytes);
std::string EncodeFileName(std::u16string_view text);

// Decodes into out, which has room for bytes.size() code units (each byte yields at most one
// unit; four bytes give a pair). Returns the number of units written.
std::size_t DecodeFileNameTo(char16_t* out, std::string_view bytes);

// The appending form, for hot paths that reuse one buffer.
void AppendEncodedFileName(std::string& out, std::u16string_view text);

} // namespace kplat
