#include "stuck_reads.h"

#include "blocking_call.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kplat {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const KnownRead*> reads;                    // under mutex
    std::vector<std::weak_ptr<const WatchedReads>> watched; // under mutex
    std::atomic<bool> anyGivenUp{false};
};

// Never destroyed: a lister left alone in a read (parallel_listing.h) may return from it while
// the process ends, after static objects have gone.
Registry& TheRegistry() {
    static Registry* const registry = new Registry;
    return *registry;
}

// How often a waiter looks again: whether it was given up on is seen only by looking.
constexpr std::chrono::milliseconds kLook{20};

// Whether a known read covering path is stuck now (r.mutex held; the watched reads are looked at
// after it is let go, since theirs may be held by a caller of ReadReturned).
bool AnyStuck(Registry& r, std::string_view path, std::unique_lock<std::mutex>& lock) {
    if (std::any_of(r.reads.begin(), r.reads.end(),
                    [&](const KnownRead* read) { return read->StuckAt(path); }))
        return true;
    std::erase_if(r.watched, [](const auto& w) { return w.expired(); });
    const std::vector<std::weak_ptr<const WatchedReads>> watched = r.watched;
    lock.unlock();
    const bool stuck = std::any_of(watched.begin(), watched.end(), [&](const auto& w) {
        const std::shared_ptr<const WatchedReads> reads = w.lock();
        return reads && reads->ReadsStuckAt(path);
    });
    lock.lock();
    return stuck;
}

} // namespace

bool ReadCovers(std::string_view known, std::string_view path) {
    if (!path.starts_with(known))
        return false;
    return path.size() == known.size() || known.ends_with('/') || path[known.size()] == '/';
}

KnownRead::KnownRead(std::string_view path, const std::atomic<std::uint32_t>* worker)
    : m_path(path), m_worker(worker) {
    Registry& r = TheRegistry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.reads.push_back(this);
}

KnownRead::~KnownRead() {
    Registry& r = TheRegistry();
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        std::erase(r.reads, this);
    }
    r.changed.notify_all();
}

bool KnownRead::StuckAt(std::string_view path) const {
    return m_worker &&
           worker_state::Phase(m_worker->load(std::memory_order_acquire)) ==
               worker_state::kAbandoned &&
           ReadCovers(m_path, path);
}

void StuckReads::WorkerGivenUp() {
    TheRegistry().anyGivenUp.store(true, std::memory_order_release);
}

void StuckReads::Watch(std::weak_ptr<const WatchedReads> reads) {
    Registry& r = TheRegistry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    std::erase_if(r.watched, [](const auto& w) { return w.expired(); });
    r.watched.push_back(std::move(reads));
}

void StuckReads::ReadReturned() {
    Registry& r = TheRegistry();
    { const std::lock_guard<std::mutex> lock(r.mutex); }
    r.changed.notify_all();
}

bool StuckReads::Any(std::string_view path) {
    Registry& r = TheRegistry();
    if (!r.anyGivenUp.load(std::memory_order_acquire))
        return false;
    std::unique_lock<std::mutex> lock(r.mutex);
    return AnyStuck(r, path, lock);
}

bool StuckReads::AwaitNone(std::string_view path, const std::function<bool()>& stop) {
    Registry& r = TheRegistry();
    if (!r.anyGivenUp.load(std::memory_order_acquire))
        return true;
    std::unique_lock<std::mutex> lock(r.mutex);
    while (AnyStuck(r, path, lock)) {
        if (stop())
            return false;
        r.changed.wait_for(lock, kLook);
    }
    return true;
}

} // namespace kplat
