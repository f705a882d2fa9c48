// The loop of a thread that owns windows: it handles the messages sent to its windows from other
// threads, runs the slices of the workers' fibers it serves and the tasks posted to it, and
// waits for more. Every loop that serves a thread's queue is built on it: the headless modal run
// (dialog.h), the waits for workers (thread.h), and the Qt view's dispatcher, which runs one
// burst per event of its own event loop.
//
// A burst: a sent message, one at a time, else a slice of a runnable fiber, again and again,
// until nothing is ready or the burst's budget (slice_budget.h) is used; then, where the loop
// runs them, the posted tasks queued at that moment, one at a time. Messages come before fibers,
// as a low priority would have it. Between bursts the pump asks its caller whether to go on, and
// when a burst found nothing to do it waits for work (owner_wait.h).
//
// Nested loops: a handler may run a loop of its own (a modal run, a wait for workers); it goes
// on with the next messages and tasks, since each was taken out before it ran.
#pragma once

#include "slice_budget.h"

#include <chrono>
#include <functional>
#include <optional>

namespace kplat {

// Whether a pump runs the posted tasks. A loop of the thread's own (a modal run) does; a wait of
// its own does not: input run inside a wait for a worker could start what the wait is there to
// end.
enum class PostedTasks { Run, Leave };

// What the pump asks between two pieces of work: nothing to stop, otherwise how long it may go
// on (a burst, or a wait for work when it finds none) before it asks again.
using PumpLook = std::function<std::optional<std::chrono::nanoseconds>()>;

// Runs the calling thread's queue until look() answers nothing.
void Pump(const PumpLook& look, PostedTasks posted);
// The same until done() holds, waiting as long as it takes.
void PumpUntil(const std::function<bool()>& done, PostedTasks posted);
// One burst of at most budget, posted tasks included, and back. If work is left, the view is
// woken for another (ThreadQueue::SetViewWaker).
void PumpBurst(std::chrono::nanoseconds budget = kSliceBudget);

} // namespace kplat
