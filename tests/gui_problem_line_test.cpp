// The escaping of the program's one-line reports: what may reach a terminal from outside.
#include "problem_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* what;
    // A std::string rather than a C string, so that a row can hold a NUL with text after it.
    std::string in;
    std::string out;
};

// Control characters and bytes of malformed UTF-8 each become \x and two lowercase hex digits,
// while a backslash is doubled so that text already reading \x1b stays distinct from an escaped
// byte.
TEST(ProblemLine, EscapesWhatCouldControlATerminalAndKeepsTheRest) {
    // The literals are split after \x9b because a hex escape takes every hex digit that follows,
    // so the 3 and 1 would join it.
    const Case cases[] = {
        {"plain text", "could not connect to display :0", "could not connect to display :0"},
        {"a title sequence", "\x1b]0;X\x07", "\\x1b]0;X\\x07"},
        {"line breaks, tab, DEL", "a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
        {"a NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"a backslash", "C:\\x", "C:\\\\x"},
        {"printable UTF-8", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 controls as UTF-8 (CSI)",
         "\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},
        {"a lone C1 byte",
         "\x9b"
         "31m",
         "\\x9b31m"},
        {"a cut sequence at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kplat::qt::EscapeControls(c.in), c.out) << c.what;
}

} // namespace
