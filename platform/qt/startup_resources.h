// What the program needs of the process's limits before it builds its window: descriptors,
// threads and address space. Below them Qt and GLib do not fail cleanly (GLib aborts when it
// cannot make an event loop's wakeup, the display connection is lost when a descriptor cannot
// be received, Qt waits for ever for a thread that was never created, or crashes when memory
// runs out), so the program checks first and says what is missing instead.
#pragma once

#include <optional>
#include <string>

namespace kplat::qt {

// Tries to take, and gives back at once, what the window, the folder picker and a walk need
// beyond what the process holds now. Returns a one-line description of what is missing, or
// nothing when everything could be had. Call it before the application object exists.
std::optional<std::string> MissingStartupResource();

} // namespace kplat::qt
