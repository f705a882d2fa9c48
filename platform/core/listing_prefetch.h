// Reading a walk's listings ahead of the walker.
//
// A walk spends much of its time in the kernel reading folders. A helper thread walks the same
// tree ahead of the walker, in the same depth-first pre-order, reads each folder's listing the
// way the enumerator does (its own chain of folders: relative opens, links never followed,
// ancestor loops refused) and queues it with the folder's path. The walker then takes a listing
// instead of reading it. Taking matches by exact path: whatever lies before the match in the
// queue is a folder the walker did not enter, and is dropped; when nothing matches (the helper
// is behind, or the walker is off its path) the walker reads the folder itself.
//
// The queue holds a bounded number of listings and bytes; the helper waits while it is full.
// When the process runs out of descriptors the helper stops and closes its own: the walker
// needs them more, and reads the rest itself.
// Destruction stops the helper between two reads and joins it: nothing of it outlives the walk.
#pragma once

#include "folder_chain.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kplat {

class ListingPrefetch {
public:
    // Starts reading ahead below walk's starting folder, whose listing is root. Running() says
    // whether the helper could start (it needs a descriptor and a thread).
    ListingPrefetch(const FolderChain& walk, std::shared_ptr<const Listing> root);
    ~ListingPrefetch();
    ListingPrefetch(const ListingPrefetch&) = delete;
    ListingPrefetch& operator=(const ListingPrefetch&) = delete;

    bool Running() const { return m_thread.joinable(); }

    // The listing read ahead for the folder path (bytes, as the walker's chain spells it) and
    // the folder's identity, or null when the walker must read it itself (not read yet, not on
    // the helper's path, or the helper could not list it).
    std::shared_ptr<const Listing> Take(std::string_view path, DirId& id);

private:
    struct Ahead {
        std::string path;
        DirId id;
        std::shared_ptr<const Listing> listing; // null: the helper could not list the folder
        std::size_t bytes = 0;                  // counted against the budget
    };

    void Run();
    // Queues item, waiting while the budget is full; false when told to stop.
    bool Publish(Ahead&& item);
    // Whether a helper waiting to queue m_waitingBytes more may go on (m_mutex held).
    bool MayResume() const;

    FolderChain m_chain; // the helper's own, used only on its thread once started
    std::shared_ptr<const Listing> m_root;

    std::mutex m_mutex;
    std::condition_variable m_resume;
    std::deque<Ahead> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_helperWaiting = false;
    std::size_t m_waitingBytes = 0;
    std::atomic<bool> m_stop{false};

    std::thread m_thread; // last: started once everything above is ready
};

} // namespace kplat
