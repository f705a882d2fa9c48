// The program's command line, answered before any window exists: --help and --version print a
// short text, anything else is refused. Neither needs a display.
#pragma once

#include <optional>

namespace kplat::qt {

// Returns the exit status when the program must end at once (0 after --help or --version, 2
// for an argument it does not take, 1 when the text cannot be given); nothing when there are
// no arguments and the program should start.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv);

} // namespace kplat::qt
