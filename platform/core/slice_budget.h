// The one budget of a thread that owns windows: how long its own work may hold the thread at a
// stretch before the loop it runs looks at everything else again (painting, input, timers, a
// Cancel). Every other bound of that kind derives from it.
#pragma once

#include <chrono>

namespace kplat {

// One burst of the pump (pump.h): sent messages and the slices of the workers' fibers it serves,
// a slice ending with its burst. Long enough to handle notices in bulk, short enough that the
// view gets the thread back within a frame (it paints about 60 times a second).
inline constexpr std::chrono::milliseconds kSliceBudget{8};

} // namespace kplat
