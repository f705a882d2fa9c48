// Where the tests' workers run. By default where the program runs them (a fiber on the dialog's
// thread); with KESTROW_TEST_WORKER_THREADS=1 in the environment, the whole suite runs with a
// thread per worker instead (ctest registers it both ways). A test about what only one of the
// two can do (a worker thread blocked in a send nobody has handled yet) holds a placement.
#pragma once

#include "thread.h"

class ScopedWorkerPlacement {
public:
    explicit ScopedWorkerPlacement(kplat::WorkerPlacement placement)
        : m_saved(kplat::CurrentWorkerPlacement()) {
        kplat::SetWorkerPlacement(placement);
    }
    ~ScopedWorkerPlacement() { kplat::SetWorkerPlacement(m_saved); }
    ScopedWorkerPlacement(const ScopedWorkerPlacement&) = delete;
    ScopedWorkerPlacement& operator=(const ScopedWorkerPlacement&) = delete;

private:
    kplat::WorkerPlacement m_saved;
};
