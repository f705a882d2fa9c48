// The walk behind the enumerators (file_find.h): one per worker, whichever way the worker runs.
//
// A walk is a worker's nested enumerators, each started on a path its enclosing one gave out.
// The walk keeps what they share: the chain of open folders from the starting folder down
// (folder_chain.h), the read-ahead of the listings below the starting folder while the starting
// folder's enumerator is alive (parallel_listing.h), and one folder text that the nested
// enumerators name prefixes of (folder_text.h). So a walk is bounded neither by PATH_MAX nor by
// the descriptor limit, and its memory grows with its longest path, not with depth times path
// length. A folder text that is not a child of a live level starts the walk afresh there.
//
// Which road reads a folder's listing:
//
//   condition                                  who reads
//   the starting folder                        the walker (it has to be read to plan anything)
//   below it, openat2 works                    listers, ahead of the walker, opening a subfolder
//                                              of the folder they keep (the one read last, or
//                                              its parent) below its descriptor and any other by
//                                              path: as folders wait, up to one with one usable
//                                              CPU, four with two, three with three or four, four
//                                              with five or more; one more for
//                                              each read that waited for the disk, up to 8 (1
//                                              under a limit on the address space or the data
//                                              size), resting once reads are quick again
//   a path too long to open in one call, not   a lister in steps below PATH_MAX; with one
//   below a lister's kept folder               usable CPU the walker, a name at a time
//   below it, openat2 missing or refused       one lister opening through a chain of its own
//   no lister could start (no thread, no       the walker, folder by folder
//   descriptor), or the read-ahead has ended
//   a folder still being read after a part's   the walker, a part at a time as the enumerator
//   time with no subfolder in it (a folder of  reaches the end of one (listers leave such a
//   a great many files)                        folder to it), through a descriptor of its own
//   out of descriptors                         the read-ahead ends and gives its own back; the
//                                              walker waits for one as long as it takes rather
//                                              than skip a folder
//   out of memory                              the read-ahead ends; the walker tries once more,
//                                              and failing that the walk ends without its total
//
// Where the walk runs: a worker on its dialog's thread (a fiber, cooperative_worker.h) takes a
// listing read ahead in place when taking it need not wait; every call that may block (opening
// and reading a folder, waiting for a lister, ending the read-ahead) goes through the blocking-
// call mark (blocking_call.h), which runs it on the fiber's helper thread. A worker on a thread of
// its own makes the same calls in place, under the same mark.
#pragma once

#include "encoded_path.h"
#include "folder_chain.h"
#include "folder_text.h"
#include "listing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kplat {

class ParallelListing;

// The fewest descriptors a walk needs free to go on: the starting folder's, and two more while
// it looks up the folders above it and opens the first one below it. With fewer it waits for
// ever (for descriptors the rest of the program gives back).
inline constexpr int kWalkDescriptors = 3;

// For tests: fn runs before each read of a folder's next part, on the thread that reads it;
// null for none.
void SetBeforeListingPartForTests(std::function<void()> fn);

// The rest of a folder's listing, read a part at a time through a descriptor of its own (a
// duplicate, so it goes on where the first part ended): the walk's chain may drop its own or
// start afresh meanwhile. Only parts without a subfolder come before the rest.
class ListingParts {
public:
    ListingParts(int fd, std::string_view path, const DirId& id, bool start)
        : m_fd(fd), m_path(path), m_id(id), m_start(start) {}
    ~ListingParts();
    ListingParts(const ListingParts&) = delete;
    ListingParts& operator=(const ListingParts&) = delete;

    // The next part; null when nothing was left. Done once the listing has ended.
    std::shared_ptr<Listing> Next();
    // Reads the rest of the listing onto part.
    void ReadRest(Listing& part);
    bool Done() const { return m_done; }
    const std::string& Path() const { return m_path; }
    const DirId& Id() const { return m_id; }
    bool IsStart() const { return m_start; } // the starting folder's

private:
    const int m_fd;
    ListingBuffer m_dents;
    const std::string m_path;
    const DirId m_id;
    const bool m_start;
    bool m_done = false;
};

class FolderWalk {
public:
    // The calling worker's walk (its fiber's, or its thread's), made on first use; null once a
    // thread's walk has gone with its thread.
    static FolderWalk* OfCaller();
    // threadOwned: a thread's own walk, which goes when the thread ends.
    explicit FolderWalk(bool threadOwned);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // What an enumerator gets for its folder.
    struct Opened {
        std::shared_ptr<const Listing> listing;
        std::unique_ptr<ListingParts> parts; // the rest, to be read a part at a time, or null
        std::size_t level = 0;               // the folder's level in the chain, and its serial
        std::uint64_t serial = 0;
    };
    // Lists folder (a folder text, "" for "/"), read now or ahead, as the chain's deepest level;
    // false when it cannot be listed or holds no entry.
    bool Open(std::u16string_view folder, Opened& opened);
    // The next part of a folder read in parts; null when nothing was left.
    std::shared_ptr<const Listing> ReadOn(ListingParts& parts);
    // The enumerator of level (named by serial) is done with it; the starting folder's ends the
    // walk's read-ahead.
    void Close(std::size_t level, std::uint64_t serial);

    WalkText& Text() { return m_text; }

private:
    // The listing of target (folder bytes), read now or ahead; null when it cannot be listed or
    // is empty. tookAhead: TakeAhead has already been asked for it.
    std::shared_ptr<const Listing> List(std::string_view target, bool tookAhead);
    // The listing of target if it was read ahead and taking it need not wait; else null, and
    // asked says whether the read-ahead has answered for it (List then need not ask again).
    std::shared_ptr<const Listing> TakeAhead(std::string_view target, bool& asked);
    // The listing of target (the child name of level parent) from the read-ahead, its folder
    // adopted as the chain's deepest level; with mayWait false, null and wouldWait set where
    // taking it would wait. Null when the read-ahead has none.
    std::shared_ptr<const Listing> Adopt(std::size_t parent, std::string_view name,
                                         std::string_view target, bool mayWait, bool& wouldWait);
    int OpenWhenFdsFree(std::size_t parent, std::string_view name, std::string_view target);
    // Runs call under the blocking-call mark; out of memory, once more without the read-ahead.
    template <class Call> void WithMemory(Call call);
    // Reads the listing of fd, the chain's deepest level, into the chain's records: whole, or
    // only a first part with m_parts set for the rest.
    void Read(int fd, std::string_view target, bool start);
    // The next part of parts' folder (see ReadOn), read in place.
    std::shared_ptr<const Listing> ListPart(ListingParts& parts);
    // Starts reading ahead below the starting folder, whose listing (or the rest of it after
    // parts without a subfolder) is listing, when it has subfolders.
    void ReadAheadBelow(const std::shared_ptr<const Listing>& listing);
    // Stops the read-ahead and lets go of it (parallel_listing.h: Stop).
    void StopAhead();

    WalkText m_text;
    EncodedPath m_target; // the folder opened last, as bytes
    FolderChain m_chain;
    std::shared_ptr<ParallelListing> m_ahead; // after m_chain: stopped first
    const bool m_threadOwned;
    std::unique_ptr<ListingParts> m_parts; // what List left to be read in parts
};

} // namespace kplat
