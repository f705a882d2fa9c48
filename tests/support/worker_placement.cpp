#include "support/worker_placement.h"

#include <cstdlib>
#include <cstring>

namespace {

// Read once before any test runs.
[[maybe_unused]] const bool g_threads = [] {
    const char* v = std::getenv("KESTROW_TEST_WORKER_THREADS");
    if (v && std::strcmp(v, "1") == 0)
        kplat::SetWorkerPlacement(kplat::WorkerPlacement::OwnThread);
    return v != nullptr;
}();

} // namespace
