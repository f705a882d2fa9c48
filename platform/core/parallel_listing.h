// Reading a walk's listings ahead of the walker, with one or more threads at once.
//
// A walk spends much of its time in the kernel reading folders, and on a cold disk a listing is
// mostly waiting for the disk. Here listers read the folders nearest ahead of the walker, several
// at once where that pays, so that the walker seldom waits and the disk has several reads to
// serve.
//
// The folders ahead form one sequence in the walk's depth-first pre-order: a folder read is
// followed at once by its subfolders (in listing order), which come before its later siblings.
// Each lister takes the earliest folder no one reads yet, opens it below the starting folder with
// no symbolic link followed anywhere on the way, reads it and puts its subfolders in the
// sequence. A folder's identity (what tells it from its ancestors) costs a stat only where its
// entry's inode number does not tell it: at a mount, and on file systems that are not known to
// keep folders a tree (fs_probes.h). A folder with many subfolders gets them in parts, as the walk
// nears them, so the sequence stays small. Two ways of opening:
//  - by path (openat2 with RESOLVE_NO_SYMLINKS from the starting folder's descriptor), where the
//    kernel offers it: any number of listers, each opening any folder in one call;
//  - through a folder chain of the lister's own (folder_chain.h: relative opens, component by
//    component, links refused), where openat2 is missing or refused: one lister, whose chain
//    follows the pre-order as the walker's does.
//
// The walker takes listings by exact path: whatever lies before the match is a folder it did
// not enter, and is dropped. A folder being read it waits for (the read is already waiting for
// the disk); one not started yet (but see below), or that a lister could not read, it reads itself
// and offers back, so the read-ahead goes on below it. So does a folder of a great many files (no
// subfolder in its first part of reading): the walker reads it in parts, and offers it once
// complete.
//
// Listings read and not taken, and reads under way, are bounded in number and bytes across all
// listers. A few listers start as folders wait to be read; each read that waits for the disk
// lets one more start, up to a limit. Nobody spins but the walker, for at most a warm read's time
// and only where each thread has a CPU of its own: listers and the walker block on condition
// variables. Where they share CPUs, or wait for the disk, a walker that has caught up with the
// listers waits for a batch of listings (kBatch) rather than for each, and lets them read the
// folder it wants rather than read it between theirs. Out of descriptors or memory the listers stop
// reading and the walker reads the rest itself. Destruction stops the listers and joins them.
//
// The states of a folder in the sequence (Node::State), and who moves it on:
//
//   state          meaning                                       moved on by
//   Pending        waits to be read (in m_todo)                  a lister: Reading; the walker:
//                                                                WalkerReading, or Gone if passed
//   More           a parent's subfolders not yet in the sequence a lister or the walker unfolds
//                  (in m_todo)                                   it into Pending nodes; Gone if
//                                                                passed
//   Reading        a lister reads it, outside the lock           its lister: Ready or Failed, or
//                                                                Gone if the walker dropped it
//   Ready          read; the listing waits for the walker        the walker: Gone (taken, passed)
//   Failed         its lister could not read it                  the walker: WalkerReading
//   WalkerReading  the walker reads it itself                    the walker's Offer: Gone, with
//                                                                its subfolders put after it
//   Gone           taken or passed                               a lister frees it (Sweep)
//
// All moves happen under m_mutex. Only a Reading node is used outside it, by its own lister,
// and stays in place until that lister has finished with it.
#pragma once

#include "adaptive_mutex.h"
#include "folder_chain.h"
#include "free_list_pool.h"
#include "small_thread.h"
#include "stuck_reads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kplat {

class ParallelListing final : public WatchedReads,
                              public std::enable_shared_from_this<ParallelListing> {
public:
    // Starts reading ahead below walk's starting folder (its deepest level), whose listing is
    // root, with up to startListers threads as folders wait to be read, and at most maxListers
    // (one where it opens through a chain: see above).
    ParallelListing(const FolderChain& walk, std::shared_ptr<const Listing> root, int maxListers,
                    int startListers = 1);
    // Stops, if Stop has not.
    ~ParallelListing();
    // Whether a lister's read covering path is stuck: its walk was given up on.
    bool ReadsStuckAt(std::string_view path) const override;
    ParallelListing(const ParallelListing&) = delete;
    ParallelListing& operator=(const ParallelListing&) = delete;

    // Whether reading ahead started: a descriptor and a thread were had.
    bool Running() const { return m_running; }
    // Stops the listers. Held by a shared_ptr, it does not wait for them: each ends by itself,
    // at once or, one in a read, when the read returns, and the object stays until the last
    // has ended; a read left so counts as stuck (stuck_reads.h) until it returns, since nothing
    // tells a slow read from a dead mount's. Otherwise it waits for them all. Never blocks in
    // the file system itself.
    void Stop();
    // The listing read ahead for the folder path (bytes, as the walker's chain spells it) and the
    // folder's identity, or null when the walker must read it itself (then Offer it).
    std::shared_ptr<const Listing> Take(std::string_view path, DirId& id) {
        bool wouldWait = false;
        return TakeListing(path, id, true, wouldWait);
    }
    // Like Take, for a walker that must not block (a fiber on its dialog's thread): where Take
    // would wait longer than a read from a warm cache takes, null with wouldWait set.
    std::shared_ptr<const Listing> TakeWithoutWaiting(std::string_view path, DirId& id,
                                                      bool& wouldWait) {
        return TakeListing(path, id, false, wouldWait);
    }
    // The walker has read path itself after Take gave it nothing: its listing (null when it
    // could not be listed) and identity, from which reading ahead goes on below it.
    void Offer(std::string_view path, const std::shared_ptr<const Listing>& listing,
               const DirId& id);

private:
    // Take, or with mayWait false its non-waiting form (see TakeWithoutWaiting).
    std::shared_ptr<const Listing> TakeListing(std::string_view path, DirId& id, bool mayWait,
                                               bool& wouldWait);
    // A folder's identity and those of its ancestors up to the starting folder, and whether it
    // is on a tree file system (IsTreeFileSystem).
    struct Ancestry {
        DirId id;
        mutable std::shared_ptr<const Ancestry> up;
        bool tree = false;
        // Lets go of the folders above one at a time: a chain as deep as the tree would
        // otherwise be freed by as many nested calls, more than a lister's small stack holds.
        ~Ancestry() {
            std::shared_ptr<const Ancestry> above = std::move(up);
            while (above && above.use_count() == 1) {
                // The last owner. The count's plain read does not order this thread after the
                // other owners' last use of the folder; a copy made and dropped at once does
                // (its count update acquires), before its link is taken apart.
                { const std::shared_ptr<const Ancestry> order = above; }
                above = std::move(above->up);
            }
        }
    };
    // Pre-order position: the child indices from the starting folder down. Compared
    // lexicographically, earlier in the walk is smaller.
    using Key = std::pmr::vector<std::uint32_t>;
    struct Node {
        // Made in place in the sequence, its path and key in the sequence's memory.
        using allocator_type = std::pmr::polymorphic_allocator<>;
        explicit Node(const allocator_type& a) : path(a), key(a) {}

        // See the table at the top of this file.
        enum class State { Pending, Reading, WalkerReading, Ready, Failed, More, Gone };
        State state = State::Pending;
        bool dropped = false; // passed by the walker while being read
        std::pmr::string path;
        Key key;
        std::shared_ptr<const Ancestry> up; // the parent's
        std::uint64_t ino = 0;              // its inode number in the parent's listing
        DirId id;
        // Ready: the listing. More: the parent's listing, whose subfolders from offset next
        // (the first of them numbered key.back()) are still to be put in the sequence.
        std::shared_ptr<const Listing> listing;
        std::size_t next = 0;
        std::size_t bytes = 0;
    };
    using Seq = std::pmr::list<Node>;

    // The folder whose subfolders a lister reads, open: the one it read last if that has
    // subfolders, else that one's parent, so a subfolder opens at the cost of its name, not of
    // its whole path from the starting folder, which the kernel resolves a name at a time. Kept
    // while the lister waits for room to read on: it is the parent of what comes next when the
    // walker catches up. A lister so holds two descriptors at most, one while it waits.
    class KeptFolder {
    public:
        KeptFolder() = default;
        KeptFolder(int fdIn, const DirId& idIn, bool treeIn) : fd(fdIn), id(idIn), tree(treeIn) {}
        KeptFolder(KeptFolder&& o) noexcept : fd(std::exchange(o.fd, -1)), id(o.id), tree(o.tree) {}
        KeptFolder& operator=(KeptFolder&& o) noexcept {
            if (this != &o) {
                Close();
                fd = std::exchange(o.fd, -1);
                id = o.id;
                tree = o.tree;
            }
            return *this;
        }
        ~KeptFolder() { Close(); }
        void Close();

        int fd = -1;
        DirId id;
        bool tree = false;
    };
    // Opens the folder at path (a node's, which stays put meanwhile; ino its inode number in
    // its parent's listing, up its parent's ancestry) for a lister, below kept when that is its
    // parent, else from the starting folder (in steps past PATH_MAX, where another CPU has the
    // time), closing kept. On a tree file system it opens within the parent's mount, and then
    // sets id and tree (else the caller stats it). Closing the folder is the caller's only when
    // byPath. -1 and shortOfFds set when the descriptors ran out.
    int OpenFolder(const std::pmr::string& path, std::uint64_t ino, const Ancestry* up,
                   KeptFolder& kept, bool& shortOfFds, DirId& id, bool& tree, bool& known);
    // Puts the subfolders of the folder at path (listing, identity id, on a tree file system
    // or not, its own key and ancestry up) in the sequence before at (m_mutex held).
    void AddChildren(Seq::iterator at, std::string_view path, const Key& key,
                     const std::shared_ptr<const Listing>& listing, const DirId& id, bool tree,
                     const std::shared_ptr<const Ancestry>& up);
    // Makes a Pending node in place before at, fill setting its path and key, and enters it in
    // m_todo; when memory runs out meanwhile, none is left half made (m_mutex held).
    template <class Fill> Seq::iterator MakeNode(Seq::iterator at, Fill&& fill);
    // Puts the next part of a More node's subfolders in the sequence before it, removing it
    // when none is left (m_mutex held). Returns the first node now standing in its place.
    Seq::iterator Unfold(Seq::iterator more);
    // Marks a node that is not being read Gone, releasing what it counted (m_mutex held).
    void Leave(Seq::iterator it);
    // Frees the Gone nodes the walker has passed (m_mutex held). Listers do it, not the walker,
    // which has the listings to go through.
    void Sweep();
    // Where the walker's next search starts (m_mutex held).
    Seq::iterator WalkFrom() { return m_walkMark == m_seq.end() ? m_seq.begin() : m_walkMark; }
    // Fills in a node read by a lister; tree goes to its subfolders' ancestry (m_mutex held).
    void Finish(Seq::iterator it, const std::shared_ptr<const Listing>& listing, const DirId& id,
                bool tree);
    bool IsLoop(const DirId& id, const Ancestry* up) const;
    bool MayRead() const;
    // Whether the walker and each lister can have a CPU of their own (m_mutex held).
    bool SpareCpu() const;
    // Whether a walker that caught up waits for a batch of listings (m_mutex held): the listers
    // can read on, and either share its CPUs or wait for the disk (where a wake per folder
    // costs CPU time and gains nothing: the disk sets the pace).
    bool BatchWaitPays() const;
    // Whether a read waited for the disk within the last kDiskMemory reads (m_mutex held).
    bool DiskSeen() const;
    // The walker, lock holding m_mutex: waits for the listers' next notice, 20 ms at most; false
    // when its walk was given up on meanwhile.
    bool AwaitListers(std::unique_lock<AdaptiveMutex>& lock);
    // The same after waking an idle lister, for a walker that lets the listers read a batch.
    bool AwaitBatch(std::unique_lock<AdaptiveMutex>& lock);
    // Starts one more lister if the limit allows (m_mutex held).
    void AddLister();

    int m_startFd = -1;  // by path: the starting folder, opened again for the listers
    FolderChain m_chain; // otherwise: the one lister's chain
    bool m_byPath = false;
    std::size_t m_startLength = 0; // bytes of the starting folder's path
    DirId m_startId;
    bool m_startTree = false; // by path: the starting folder is on a tree file system
    std::vector<DirId> m_outer;
    int m_maxListers;
    // Listers to run while reads are quick; they start as folders wait for them, so a chain of
    // single subfolders keeps one (each lister's thread has a heap of its own).
    int m_wantListers = 1;
    bool m_running = false; // set once, before the walker asks

    mutable AdaptiveMutex m_mutex; // the walker and the listers take it once or twice per folder
    std::condition_variable_any m_work;  // listers: a folder to read, room, or stop
    std::condition_variable_any m_ready; // the walker: a read it waits for has ended
    // The memory of the sequence and its order (m_mutex). Nodes are made by one thread and freed
    // by another: from the heap, each such free and the next allocation in that thread went
    // through a heap lock the other threads take as well.
    FreeListPool m_pool;
    Seq m_seq{&m_pool};
    struct EarlierKey {
        bool operator()(const Key* a, const Key* b) const { return *a < *b; }
    };
    // Pending and More nodes, in order.
    std::pmr::map<const Key*, Seq::iterator, EarlierKey> m_todo{&m_pool};
    // The node the walker took or claimed last (end: none yet); nodes before it are all Gone
    // or being read for nothing.
    Seq::iterator m_walkMark;
    std::size_t m_readyCount = 0;
    std::size_t m_readyBytes = 0;
    std::size_t m_reading = 0;
    int m_idle = 0;
    bool m_walkerWaiting = false;
    // A read waited for the disk before m_finished reached this (DiskSeen).
    std::uint32_t m_diskUntil = 0;
    int m_parked = 0;                     // listers started for the disk, resting
    std::condition_variable_any m_unpark; // those: the disk again, or stop
    // Reads ended so far: the walker polls it without the lock while it waits for a warm read.
    std::atomic<std::uint32_t> m_finished{0};
    std::atomic<bool> m_stop{false}; // written under m_mutex; a read in progress polls it
    bool m_short = false;            // out of descriptors or memory: listers read no more

    // One lister: its thread, and what Stop needs to know of it (m_mutex).
    struct Lister {
        SmallThread thread;
        const std::pmr::string* reading = nullptr; // the path of the folder it reads, if any
        bool ended = false;
        int index = 0; // in the order started: those past m_wantListers were for the disk
    };
    void Run(Lister& lister);
    void RunListings(Lister& lister);
    std::list<Lister> m_listers; // grows under m_mutex until m_stop
    std::condition_variable_any m_listerEnded;
    bool m_stopped = false;
    // The walk's worker, until Stop (its state word says whether the walk was given up on).
    const std::atomic<std::uint32_t>* m_worker = nullptr;
    int m_leftAlone = 0;                          // listers left alone that have not ended yet
    std::shared_ptr<ParallelListing> m_keepAlive; // while m_leftAlone
};

} // namespace kplat
