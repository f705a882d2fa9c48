// Conversions between the core's exact UTF-16 texts and what Qt widgets show.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace kplat::qt {

// The same code units, unchanged (lone surrogates included).
QString ToQString(std::u16string_view text);
std::u16string ToU16(const QString& text);

// A multi-line edit shows each "\r\n" as one line break; the way back writes "\r\n" again.
QString LinesForDisplay(std::u16string_view text);
// The beginning of a multi-line text as LinesForDisplay shows it, enough to fill rows lines of
// columns code units each: a wrapped line takes as many rows as its length needs, an unwrapped
// one is cut at columns. part tells whether anything was left out.
QString LinesForDisplay(std::u16string_view text, std::size_t rows, std::size_t columns, bool wrap,
                        bool& part);
std::u16string LinesFromDisplay(const QString& shown);

// A confirmed path from a Qt dialog in the core's file-name convention: the bytes Qt would
// use for it, decoded as the enumerator decodes names.
std::u16string PathFromDialog(const QString& path);

} // namespace kplat::qt
