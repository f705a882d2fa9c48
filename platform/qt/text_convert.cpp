/*
 * Carries text between UTF-16 strings and QString by copying code units, and file names by way of
 * their bytes. For display \r\n shrinks to \n, and LinesFromDisplay expands each \n again, so a
 * text comes back unchanged only if its line breaks were all \r\n; a lone \r passes through both
 * ways.
 */
#include "text_convert.h"

#include "utf.h"

#include <QFile>

#include <algorithm>

namespace kplat::qt {

QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

QString LinesForDisplay(std::u16string_view text) {
    QString shown;
    shown.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            shown += QChar(u'\n');
            ++i;
        } else {
            shown += QChar(text[i]);
        }
    }
    return shown;
}

QString LinesForDisplay(std::u16string_view text, std::size_t rows, std::size_t columns, bool wrap,
                        bool& part) {
    // With zero columns the full-row test would hold before each character and none would be
    // shown.
    columns = std::max<std::size_t>(columns, 1);
    QString shown;
    part = false;
    std::size_t i = 0, inLine = 0;
    while (i < text.size() && rows > 0) {
        const bool crlf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
        if (crlf || text[i] == u'\n') {
            shown += QChar(u'\n');
            i += crlf ? 2 : 1;
            inLine = 0;
            --rows;
            continue;
        }
        // Tested after the line break, so a line of exactly columns units costs one row. Wrapped,
        // "abcdefgh" with 2 rows of 3 shows "abcdef" and sets part.
        if (inLine == columns) {
            inLine = 0;
            if (wrap) {
                --rows;
                continue;
            }
            // The rest of an unwrapped line is out of sight: on to the next line break.
            part = true;
            const std::size_t next = text.find(u'\n', i);
            // Stops on the \r of a pair, so the next pass takes both units as one break:
            // unwrapped, with 2 rows of 3, "abcdef\r\nx" shows "abc\nx".
            i = next == std::u16string_view::npos     ? text.size()
                : next > i && text[next - 1] == u'\r' ? next - 1
                                                      : next;
            continue;
        }
        shown += QChar(text[i]);
        ++i;
        ++inLine;
    }
    // Rows may run out before the text does; if the final break used the last row, nothing is left
    // over.
    part = part || i < text.size();
    return shown;
}

std::u16string LinesFromDisplay(const QString& shown) {
    std::u16string text;
    text.reserve(static_cast<std::size_t>(shown.size()));
    for (QChar c : shown) {
        // A paragraph separator is how the text document reports a typed line break.
        if (c == QChar(u'\n') || c == QChar::ParagraphSeparator)
            text += u"\r\n";
        else
            text += static_cast<char16_t>(c.unicode());
    }
    return text;
}

std::u16string PathFromDialog(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return DecodeFileName(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace kplat::qt
