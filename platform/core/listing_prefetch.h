// Reading a walk's listings ahead of the walker.
//
// A walk spends much of its time in the kernel reading folders. The read-ahead walks the same
// tree ahead of the walker, in the same depth-first pre-order, reads each folder's listing the
// way the enumerator does (its own chain of folders: relative opens, links never followed,
// ancestor loops refused) and queues it with the folder's path. The walker then takes a listing
// instead of reading it. Taking matches by exact path: whatever lies before the match in the
// queue is a folder the walker did not enter, and is dropped; when nothing matches (the
// read-ahead is behind, or the walker is off its path) the walker reads the folder itself.
//
// The read-ahead goes in small steps (find the next folder and open it; read part of its
// listing; queue it), driven in one of two ways:
//  - OwnThread: a helper thread of its own takes step after step, and waits while the queue
//    is full. It pays where a CPU is left for it beside the walker and the dialog thread.
//  - WhileWaiting: the walker takes the steps itself while it waits for the replies to its
//    notices (see send_wait_work.h), so that with two CPUs the reading fills time it would
//    spin anyway. Such a step holds the walker in its wait, so it must never block for long:
//    this mode reads only on the starting folder's own mount, and only a local file system
//    (see OnLocalFileSystem); a folder that would cross into another mount, or whose entries
//    have no type, is queued unlisted and read by the walker itself. Each step runs inside a
//    BlockingCall, like the walker's own reads. When the walker needs the folder the
//    read-ahead is reading right now, it finishes that read instead of starting its own.
//
// The queue holds a bounded number of listings and bytes. When the process runs out of
// descriptors the read-ahead stops and closes its own: the walker needs them more, and reads
// the rest itself. Destruction stops the helper between two steps and joins it: nothing of it
// outlives the walk.
#pragma once

#include "folder_chain.h"
#include "listing_source.h"
#include "send_wait_work.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kplat {

class ListingPrefetch final : public ListingSource, public SendWaitWork {
public:
    enum class Mode { OwnThread, WhileWaiting };

    // Starts reading ahead below walk's starting folder, whose listing is root. Running() says
    // whether it could start (it needs a descriptor, and a thread or a local file system).
    // WhileWaiting installs the read-ahead as the calling thread's send-wait work, until
    // destruction.
    ListingPrefetch(const FolderChain& walk, std::shared_ptr<const Listing> root, Mode mode);
    ~ListingPrefetch();
    ListingPrefetch(const ListingPrefetch&) = delete;
    ListingPrefetch& operator=(const ListingPrefetch&) = delete;

    bool Running() const override { return m_running; }

    // Null when the listing is not read yet, not on the read-ahead's path, or could not be read.
    std::shared_ptr<const Listing> Take(std::string_view path, DirId& id) override;
    // Never waits with a thread of its own; stepping in place could block.
    std::shared_ptr<const Listing> TakeWithoutWaiting(std::string_view path, DirId& id,
                                                      bool& wouldWait) override;

    bool StepWhileWaiting() override;

private:
    struct Ahead {
        std::string path;
        DirId id;
        std::shared_ptr<const Listing> listing; // null: the read-ahead could not list the folder
        std::size_t bytes = 0;                  // counted against the budget
    };
    // The folders being walked, from the starting folder down: each one's listing, where its
    // next subfolder is looked for, its level in the chain and the length of its path.
    struct Frame {
        std::shared_ptr<const Listing> listing;
        std::size_t next;
        std::size_t level;
        std::size_t pathEnd;
    };
    enum class Phase { Open, Read, Queue, Done };
    enum class Step { Progress, Full, Done };

    // One step of the read-ahead.
    Step Advance();
    void Run();
    // Queues m_item if the budget has room for it; with wait, waits for room (false when told
    // to stop).
    bool Publish(bool wait);
    // Whether a helper waiting to queue m_waitingBytes more may go on (m_mutex held).
    bool MayResume() const;
    // Removes what lies before path's listing in the queue, and that listing; found says
    // whether it was there.
    std::shared_ptr<const Listing> TakeQueued(std::string_view path, DirId& id, bool& found);

    const Mode m_mode;
    bool m_running = false;

    // The read-ahead's walk, used only by whoever steps it (the helper, or the walker).
    FolderChain m_chain;
    std::vector<Frame> m_stack;
    std::string m_path;
    Phase m_phase = Phase::Open;
    Ahead m_item; // the folder being read or waiting to be queued
    int m_fd = -1;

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
