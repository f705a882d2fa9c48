#include "folder_walk.h"

#include "blocking_call.h"
#include "cooperative_worker.h"
#include "cpu_budget.h"
#include "parallel_listing.h"
#include "stuck_reads.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kplat {

namespace {

// The longest pause between two tries of an open that found no descriptor free.
constexpr std::chrono::milliseconds kFdWaitStep{20};

// Listers reading ahead at most: more than CPUs pays on a cold disk, where they mostly wait.
constexpr int kListers = 8;

// Each lister reserves a thread stack and may get a heap arena of its own; under a limit on the
// address space (or on the data size, which counts both) they would take the room the walk
// itself needs, so then one reads ahead alone.
int ListerLimit() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit lim{};
        if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            return 1;
    }
    return kListers;
}

// Listers from the start of a walk (measured on a tree of a million entries). Reading is most
// of a walk's work: with three or four CPUs, three listers keep the walker busy, with five or
// more four do (a CPU each, the walker's too), and more only contend for the read-ahead's lock.
// Where the threads share CPUs, the walker waits for listings in batches (parallel_listing.h):
// on two CPUs four listers leave it the share of CPU time that its part of the work needs, so
// that it seldom catches up with them; on one CPU a single lister does, with the fewest context
// switches.
int StartListers() {
    const int cpus = UsableCpus();
    if (cpus == 1)
        return 1;
    if (cpus == 2)
        return 4;
    return cpus >= 5 ? 4 : 3;
}

thread_local bool t_walkGone = false;

std::mutex g_beforePartMutex;
std::function<void()> g_beforePart;

} // namespace

ListingParts::~ListingParts() {
    ::close(m_fd);
}

void SetBeforeListingPartForTests(std::function<void()> fn) {
    const std::lock_guard<std::mutex> lock(g_beforePartMutex);
    g_beforePart = std::move(fn);
}

std::shared_ptr<Listing> ListingParts::Next() {
    std::function<void()> before;
    {
        const std::lock_guard<std::mutex> lock(g_beforePartMutex);
        before = g_beforePart;
    }
    if (before)
        before();
    auto part = std::make_shared<Listing>();
    m_done = ReadListingUntil(m_fd, m_dents, *part, ListingPartDeadline());
    return part->empty() ? nullptr : std::move(part);
}

void ListingParts::ReadRest(Listing& part) {
    ReadWholeListing(m_fd, m_dents, part);
    m_done = true;
}

FolderWalk* FolderWalk::OfCaller() {
    if (CooperativeWorker* worker = CooperativeWorker::Current()) {
        std::unique_ptr<FolderWalk>& slot = worker->Walk();
        if (!slot)
            slot = std::make_unique<FolderWalk>(false);
        return slot.get();
    }
    if (t_walkGone)
        return nullptr;
    thread_local FolderWalk walk(true);
    return &walk;
}

FolderWalk::FolderWalk(bool threadOwned) : m_threadOwned(threadOwned) {}

FolderWalk::~FolderWalk() {
    StopAhead();
    if (m_threadOwned)
        t_walkGone = true;
}

bool FolderWalk::Open(std::u16string_view folder, Opened& opened) {
    const std::string& target = m_target.Set(folder);
    if (target.find('\0') != std::string::npos)
        return false; // no folder name holds a NUL

    // A listing read ahead is taken in place where that cannot wait; opening and reading the
    // folder may block.
    bool asked = false;
    std::shared_ptr<const Listing> listing = TakeAhead(target, asked);
    if (!listing)
        WithMemory([&] { listing = List(target, asked); });
    opened.parts = std::move(m_parts);
    if (!listing)
        return false;
    opened.listing = std::move(listing);
    opened.level = m_chain.DeepestIndex();
    opened.serial = m_chain.DeepestSerial();
    return true;
}

std::shared_ptr<const Listing> FolderWalk::ReadOn(ListingParts& parts) {
    std::shared_ptr<const Listing> more;
    WithMemory([&] { more = ListPart(parts); });
    return more;
}

template <class Call> void FolderWalk::WithMemory(Call call) {
    try {
        BlockingCall(call);
    } catch (const std::bad_alloc&) {
        // Out of memory: the read-ahead's listings and threads go, and the walker tries once
        // more alone. Failing again, the walk cannot go on (see thread.h, WorkerFailures).
        StopAhead();
        BlockingCall(call);
    }
}

void FolderWalk::Close(std::size_t level, std::uint64_t serial) {
    // The starting folder's enumerator gone: the walk is over, and so is its read-ahead (whose
    // listers end by themselves). Any other level's only marks the chain.
    if (m_chain.Release(level, serial) && level == 0)
        StopAhead();
}

std::shared_ptr<const Listing> FolderWalk::Adopt(std::size_t parent, std::string_view name,
                                                 std::string_view target, bool mayWait,
                                                 bool& wouldWait) {
    wouldWait = false;
    DirId id;
    std::shared_ptr<const Listing> ready =
        mayWait ? m_ahead->Take(target, id) : m_ahead->TakeWithoutWaiting(target, id, wouldWait);
    return ready && m_chain.AdoptChild(parent, name, id) ? ready : nullptr;
}

std::shared_ptr<const Listing> FolderWalk::TakeAhead(std::string_view target, bool& asked) {
    asked = false;
    if (!m_ahead)
        return nullptr;
    std::string_view name;
    const std::size_t parent = m_chain.ParentOf(target, name);
    if (parent == FolderChain::kNoParent)
        return nullptr;
    bool wouldWait = false;
    std::shared_ptr<const Listing> ready = Adopt(parent, name, target, false, wouldWait);
    asked = !wouldWait;
    return ready;
}

std::shared_ptr<const Listing> FolderWalk::List(std::string_view target, bool tookAhead) {
    std::string_view name;
    const std::size_t parent = m_chain.ParentOf(target, name);
    if (parent != FolderChain::kNoParent) {
        if (m_ahead && !tookAhead) {
            bool wouldWait = false;
            if (std::shared_ptr<const Listing> ready = Adopt(parent, name, target, true, wouldWait))
                return ready;
        }
    } else {
        StopAhead(); // a new walk: the old one's read-ahead is of no use
        m_parts.reset();
    }
    // Not beside a read of the same folder left stuck in the kernel (a dead mount, a walk given
    // up on): for that one to return. Nothing waits for a walk that is given up on meanwhile.
    if (GivenUpInCall() || !StuckReads::AwaitNone(target, [] { return GivenUpInCall(); }))
        return nullptr;
    const KnownRead reading(target, WorkerOfCall());
    int fd = parent != FolderChain::kNoParent ? m_chain.OpenChild(parent, name)
                                              : m_chain.OpenFresh(target);
    if (fd < 0 && m_chain.ShortOfFds())
        fd = OpenWhenFdsFree(parent, name, target);
    if (fd < 0) {
        if (m_ahead)
            m_ahead->Offer(target, nullptr, {});
        return nullptr;
    }
    Read(fd, target, parent == FolderChain::kNoParent);
    m_chain.Trim();
    if (m_chain.Packed().empty()) {
        m_chain.Release(m_chain.DeepestIndex(), m_chain.DeepestSerial());
        if (m_ahead)
            m_ahead->Offer(target, nullptr, {});
        return nullptr;
    }
    auto listing = std::make_shared<const Listing>(m_chain.Packed());
    // The read-ahead may go on below this folder; one read in parts shows its subfolders only
    // with the rest of its listing (ListPart).
    if (m_ahead && !m_parts)
        m_ahead->Offer(target, listing, m_chain.DeepestId());
    if (parent == FolderChain::kNoParent)
        ReadAheadBelow(listing);
    return listing;
}

void FolderWalk::Read(int fd, std::string_view target, bool start) {
    // A folder that takes long to read goes out in parts, unless a subfolder has shown: the
    // walk may descend before the rest is read, and the read-ahead below a folder plans from
    // its whole listing.
    Listing& packed = m_chain.Packed();
    packed.clear();
    if (ReadListingUntil(fd, m_chain.Dents(), packed, ListingPartDeadline()))
        return;
    const int own = HasSubfolder(packed) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0)
        m_parts = std::make_unique<ListingParts>(own, target, m_chain.DeepestId(), start);
    else
        ReadWholeListing(fd, m_chain.Dents(), packed);
}

std::shared_ptr<const Listing> FolderWalk::ListPart(ListingParts& parts) {
    const KnownRead reading(parts.Path(), WorkerOfCall());
    std::shared_ptr<Listing> part = parts.Next();
    if (!parts.Done() && part && HasSubfolder(*part))
        parts.ReadRest(*part); // the walk may descend now: the rest at once, for the read-ahead
    if (parts.Done()) {
        // The listing is complete; what came before this part held no subfolder.
        if (parts.IsStart()) {
            if (part && m_chain.DeepestIndex() == 0 && !m_ahead)
                ReadAheadBelow(part);
        } else if (m_ahead) {
            m_ahead->Offer(parts.Path(), part, parts.Id());
        }
    }
    return part;
}

void FolderWalk::ReadAheadBelow(const std::shared_ptr<const Listing>& listing) {
    if (!HasSubfolder(*listing))
        return;
    const int limit = ListerLimit();
    auto ahead =
        std::make_shared<ParallelListing>(m_chain, listing, limit, std::min(limit, StartListers()));
    if (ahead->Running()) {
        StuckReads::Watch(ahead);
        m_ahead = std::move(ahead);
    }
}

void FolderWalk::StopAhead() {
    if (m_ahead) {
        m_ahead->Stop();
        m_ahead.reset();
    }
}

int FolderWalk::OpenWhenFdsFree(std::size_t parent, std::string_view name,
                                std::string_view target) {
    // Out of descriptors: a folder that is not opened now would be missing from the walk. The
    // read-ahead gives its descriptors back and reads no further, then the walk waits for
    // descriptors that the rest of the program closes, as long as it takes: until an open
    // works, or the worker is given up on (a Cancel, then a new start or the end of the
    // program), whose walk then ends without its total.
    StopAhead();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const int fd = parent != FolderChain::kNoParent ? m_chain.OpenChild(parent, name)
                                                        : m_chain.OpenFresh(target);
        if (fd >= 0 || !m_chain.ShortOfFds() || GivenUpInCall())
            return fd;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kFdWaitStep);
    }
}

} // namespace kplat
