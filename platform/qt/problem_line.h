// The program's one-line reports on standard error ("kestrow: ..."). Their text may hold what
// came from outside (a display name, a message of Qt's), so control bytes are escaped: nothing
// the report carries can move the cursor, retitle the terminal or fake another line.
#pragma once

#include <string>
#include <string_view>

namespace kplat::qt {

// text with every control byte (C0 and DEL), every control character of UTF-8 (U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 written as \xNN, and a backslash as
// \\; everything else, printable UTF-8 included, stays as it is.
std::string EscapeControls(std::string_view text);

// Writes "kestrow: ", the escaped text and a line break to standard error, and flushes it.
void PrintProblem(std::string_view text);

} // namespace kplat::qt
