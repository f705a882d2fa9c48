// How many CPUs this process may run on, and what that makes worth doing.
//
// Spinning for another thread only pays while that thread runs on another CPU, and a helper
// thread only pays while a CPU is left for it. The count comes from the affinity mask
// (sched_getaffinity), not from the machine, and is read again whenever a worker starts, since a
// process may be moved to other CPUs while it runs (taskset -p, cgroups).
#pragma once

namespace kplat {

// The CPUs the calling thread may run on (at least 1), as last read.
int UsableCpus();
// Reads the affinity mask again and returns the new count.
int RefreshUsableCpus();
// Whether a read-ahead thread beside the walker and the dialog thread has a CPU of its own.
bool ReadAheadPays();
// Whether, short of that, the walker pays for reading ahead itself while it waits for the
// dialog thread: with exactly two CPUs, where it would spin meanwhile. With one, the waiting
// walker leaves its CPU to the dialog thread, and no time is left to fill.
bool ReadAheadWhileWaitingPays();
// How many listers read ahead from the start of a walk whose worker runs on its dialog's thread
// (cooperative_worker.h): one alone falls behind a walker that hands its notices to nobody,
// except with two CPUs, which the walker and one lister fill.
int CooperativeStartListers();

} // namespace kplat
