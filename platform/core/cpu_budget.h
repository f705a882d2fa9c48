// How many CPUs this process may run on, and what that makes worth doing.
//
// Spinning for another thread only pays while that thread runs on another CPU, and how many
// listers a walk starts with depends on the CPUs too (folder_walk.cpp). The count comes from the
// affinity mask (sched_getaffinity), not from the machine, and is read again whenever a worker
// starts, since a process may be moved to other CPUs while it runs (taskset -p, cgroups).
#pragma once

namespace kplat {

// The CPUs the calling thread may run on (at least 1), as last read.
int UsableCpus();
// Reads the affinity mask again and returns the new count.
int RefreshUsableCpus();

} // namespace kplat
