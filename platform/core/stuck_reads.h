// Reading, again and again, a folder that never answers (a dead network mount).
//
// A read that a wait gave up on (blocking_call.h) stays blocked in the kernel until its folder
// answers, and with it the thread and the descriptor it holds. A user retrying on such a folder
// would leave one more stuck reader behind at every try, until the process had no descriptor or
// thread left. So the reads that may get stuck are known, and a reader of the same folder (or of
// one below it) does not block beside a stuck one: a lister leaves the folder to its walker, and
// the walker waits for the stuck read to return, a wait that can be given up on at once. What a
// stuck folder holds is held once.
//
// The reads that are known, each stuck once a wait has given up on the worker it reads for:
//  - the walker's own reads (the starting folder, a folder no lister read for it), one
//    KnownRead each for as long as it lasts;
//  - the reads of a walk's listers (parallel_listing.h), which the read-ahead answers for: it is
//    watched while it lives, and still when it outlives its walk for a lister left alone in a
//    read that does not return.
// Until a wait has given up on some worker, nothing is looked up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kplat {

// Whether reading path means reading the folder known first: path is it, or lies below it.
bool ReadCovers(std::string_view known, std::string_view path);

// Reads in progress that something else answers for (a read-ahead's listers).
class WatchedReads {
public:
    // Whether one of its reads that is stuck covers path.
    virtual bool ReadsStuckAt(std::string_view path) const = 0;

protected:
    ~WatchedReads() = default;
};

// One read of the walker's own, known for its lifetime.
class KnownRead {
public:
    // A read of path (folder bytes, as the walk spells it) for the worker whose state word is
    // worker (null: not a worker's, never stuck).
    KnownRead(std::string_view path, const std::atomic<std::uint32_t>* worker);
    // The read has returned: readers waiting for it go on.
    ~KnownRead();
    KnownRead(const KnownRead&) = delete;
    KnownRead& operator=(const KnownRead&) = delete;

    bool StuckAt(std::string_view path) const;

private:
    const std::string_view m_path; // the caller's, which lives as long as the read
    const std::atomic<std::uint32_t>* const m_worker;
};

class StuckReads {
public:
    // A wait has given up on a worker: from now on the known reads are looked at.
    static void WorkerGivenUp();
    // reads are looked at too while they live (a weak pointer: they may go at any time).
    static void Watch(std::weak_ptr<const WatchedReads> reads);
    // Whether a read of path, or of a folder above it, is stuck now.
    static bool Any(std::string_view path);
    // Before a read of path: waits while a read of path or of a folder above it is stuck, or
    // until stop() holds (false then: the caller does not read).
    static bool AwaitNone(std::string_view path, const std::function<bool()>& stop);
    // A stuck read has returned, or a watched one may have: waiters look again.
    static void ReadReturned();
};

} // namespace kplat
