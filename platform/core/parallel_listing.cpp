#include "parallel_listing.h"

#include "blocking_call.h"
#include "fs_probes.h"
#include "spin_wait.h"
#include "transient_errors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat {

namespace {

// Listings read and not taken, plus reads under way, and their bytes, across all listers. Idle
// listers are woken again only once half of it is free, so that the walker does not wake them
// for every folder.
constexpr std::size_t kMaxListings = 1024;
constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
constexpr std::size_t kItemOverhead = 128;
// Listings a walker that shares its CPUs with the listers, or whose listers wait for the disk,
// waits for once it has caught up with them: waking it for each would cost two context
// switches per folder.
constexpr std::size_t kBatch = kMaxListings * 3 / 4;
// Subfolders put in the sequence at a time, of a folder with many.
constexpr std::size_t kPart = 64;

// A read this much slower than a warm one, that read blocks from a disk, waited for the disk:
// another lister may start.
constexpr std::chrono::microseconds kSlowRead{100};
constexpr std::chrono::nanoseconds kWarmPerByte{20};
// How long the walker polls for a read from a warm cache before it sleeps.
constexpr std::chrono::microseconds kWarmWait{50};
// Reads after the last one that waited for the disk during which the read-ahead still acts as
// on a cold disk (more listers, batches for the walker, no polling): a few folders read from
// the disk in a warm tree do not make the rest of the walk cold.
constexpr std::uint32_t kDiskMemory = 512;

// Whether this thread has read from a disk since the count in blocks was taken (a slow read
// may only have waited for a CPU); updates it.
bool ReadFromDisk(long& blocks) {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return true;
    const bool more = usage.ru_inblock > blocks;
    blocks = usage.ru_inblock;
    return more;
}

// Reads fd's listing whole; false when stopped. A folder still being read after a part's time
// with no subfolder so far is left to the walker (false as well), which walks such a folder in
// parts, reporting its files while the rest is read (see file_find.h).
bool ReadForTheWalker(int fd, ListingBuffer& dents, Listing& packed,
                      const std::atomic<bool>& stop) {
    packed.clear();
    for (bool first = true;; first = false) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        if (ReadListingUntil(fd, dents, packed, ListingPartDeadline()))
            return true;
        if (first && !HasSubfolder(packed))
            return false;
    }
}

// Opens rel below dir with NoLinksResolve() and resolve, in steps shorter than PATH_MAX, each
// below the one before; -1 with errno set when a step fails or a name alone is too long.
int OpenInSteps(int dir, std::string_view rel, int flags, std::uint64_t resolve) {
    std::string step;
    int at = dir;
    for (;;) {
        std::size_t cut = rel.size();
        if (cut >= PATH_MAX) {
            cut = rel.rfind('/', PATH_MAX - 1);
            if (cut == std::string_view::npos || cut == 0) {
                if (at != dir)
                    ::close(at);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        step.assign(rel.substr(0, cut));
        const int fd = RetryTransient(
            [&] { return OpenAt2(at, step.c_str(), flags, NoLinksResolve() | resolve); });
        const int err = errno;
        if (at != dir)
            ::close(at);
        errno = err;
        if (fd < 0 || cut == rel.size())
            return fd;
        at = fd;
        rel.remove_prefix(cut + 1);
    }
}

} // namespace

ParallelListing::ParallelListing(const FolderChain& walk, std::shared_ptr<const Listing> root,
                                 int maxListers, int startListers)
    : m_maxListers(maxListers), m_walkMark(m_seq.end()) {
    m_worker = WorkerOfCall();
    if (walk.StartFd() < 0)
        return;
    m_byPath = OpenByPathWorks();
    if (m_byPath) {
        m_startFd = ::fcntl(walk.StartFd(), F_DUPFD_CLOEXEC, 0);
        if (m_startFd < 0)
            return;
    } else {
        if (!m_chain.StartAt(walk))
            return;
        m_maxListers = 1; // the chain is the lister's own
        startListers = 1;
    }
    m_wantListers = std::clamp(startListers, 1, m_maxListers);
    m_outer = walk.OuterAncestors();
    m_startLength = walk.StartPath().size();
    m_startId = walk.DeepestId();
    m_startTree = m_byPath && IsTreeFileSystem(m_startFd);
    std::lock_guard lock(m_mutex);
    AddChildren(m_seq.end(), walk.StartPath(), Key{&m_pool}, root, m_startId, m_startTree, nullptr);
    // One lister per folder waiting, up to those wanted; more start as more wait (RunListings).
    const std::size_t first = std::clamp<std::size_t>(m_todo.size(), 1, m_wantListers);
    for (std::size_t i = 0; i < first; ++i)
        AddLister();
    m_running = !m_listers.empty();
}

ParallelListing::~ParallelListing() {
    Stop();
    if (m_startFd >= 0)
        ::close(m_startFd);
}

bool ParallelListing::ReadsStuckAt(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    const bool givenUp =
        m_leftAlone > 0 ||
        (m_worker && worker_state::Phase(m_worker->load(std::memory_order_acquire)) ==
                         worker_state::kAbandoned);
    return givenUp && std::any_of(m_listers.begin(), m_listers.end(), [&](const Lister& l) {
               return l.reading && ReadCovers(*l.reading, path);
           });
}

void ParallelListing::Stop() {
    std::unique_lock lock(m_mutex);
    if (std::exchange(m_stopped, true))
        return;
    m_stop.store(true, std::memory_order_relaxed);
    m_work.notify_all();
    m_unpark.notify_all();
    m_ready.notify_all();
    // No lister starts another once m_stop is set. Held by a shared_ptr, this object waits for
    // none: each lister ends by itself, at once or, one in a read, when its read returns (a
    // stuck one when the dead mount answers), and the last holds this object till then.
    if (std::shared_ptr<ParallelListing> self = weak_from_this().lock()) {
        for (Lister& l : m_listers)
            if (!l.ended) {
                l.thread.Detach();
                ++m_leftAlone;
            }
        if (m_leftAlone > 0)
            m_keepAlive = std::move(self);
        m_worker = nullptr; // it may go now: m_leftAlone says that the reads are left alone
        return;
    }
    m_listerEnded.wait(lock, [this] {
        return std::all_of(m_listers.begin(), m_listers.end(),
                           [](const Lister& l) { return l.ended; });
    });
    lock.unlock();
    for (Lister& l : m_listers)
        l.thread.Join();
}

void ParallelListing::AddLister() {
    if (m_stop.load(std::memory_order_relaxed) ||
        m_listers.size() >= static_cast<std::size_t>(m_maxListers))
        return;
    // As many listers as can start.
    try {
        Lister& lister = m_listers.emplace_back();
        lister.index = static_cast<int>(m_listers.size()) - 1;
        if (!lister.thread.Start([this, &lister] { Run(lister); }))
            m_listers.pop_back();
    } catch (const std::bad_alloc&) {
    }
}

bool ParallelListing::SpareCpu() const {
    return UsableCpus() > static_cast<int>(m_listers.size());
}

bool ParallelListing::DiskSeen() const {
    return static_cast<std::int32_t>(m_diskUntil - m_finished.load(std::memory_order_relaxed)) > 0;
}

bool ParallelListing::BatchWaitPays() const {
    return (!SpareCpu() || DiskSeen()) && !m_short && !m_listers.empty();
}

bool ParallelListing::MayRead() const {
    return m_readyCount + m_reading < kMaxListings && m_readyBytes < kMaxBytes;
}

template <class Fill>
ParallelListing::Seq::iterator ParallelListing::MakeNode(Seq::iterator at, Fill&& fill) {
    const Seq::iterator it = m_seq.emplace(at);
    try {
        fill(*it);
        m_todo.emplace(&it->key, it);
    } catch (...) {
        m_seq.erase(it);
        throw;
    }
    return it;
}

void ParallelListing::AddChildren(Seq::iterator at, std::string_view path, const Key& key,
                                  const std::shared_ptr<const Listing>& listing, const DirId& id,
                                  bool tree, const std::shared_ptr<const Ancestry>& up) {
    if (!HasSubfolder(*listing))
        return;
    auto ancestry = std::make_shared<const Ancestry>(Ancestry{id, up, tree});
    const Seq::iterator it = MakeNode(at, [&](Node& more) {
        more.path = path;
        more.key.reserve(key.size() + 1);
        more.key = key;
        more.key.push_back(0);
    });
    it->state = Node::State::More;
    it->up = std::move(ancestry);
    it->listing = listing;
    Unfold(it);
}

ParallelListing::Seq::iterator ParallelListing::Unfold(Seq::iterator more) {
    m_todo.erase(&more->key);
    const Listing& listing = *more->listing;
    Seq::iterator first = more;
    bool any = false;
    std::size_t made = 0;
    while (more->next < listing.size() && made < kPart) {
        const char* rec = listing.data() + more->next;
        more->next += RecordSize(rec);
        if (!IsSubfolder(rec))
            continue;
        const Seq::iterator it = MakeNode(more, [&](Node& child) {
            child.path.reserve(more->path.size() + 1 + RecordNameLength(rec));
            child.path = more->path;
            child.path += '/';
            child.path.append(RecordName(rec));
            child.key = more->key;
        });
        it->up = more->up;
        it->ino = RecordIno(rec);
        ++more->key.back();
        if (!any) {
            first = it;
            any = true;
        }
        ++made;
    }
    // Any subfolder left?
    std::size_t pos = more->next;
    while (pos < listing.size() && !IsSubfolder(listing.data() + pos))
        pos += RecordSize(listing.data() + pos);
    more->next = pos;
    if (pos < listing.size()) {
        m_todo.emplace(&more->key, more);
        return any ? first : more;
    }
    const Seq::iterator after = m_seq.erase(more);
    return any ? first : after;
}

void ParallelListing::Leave(Seq::iterator it) {
    switch (it->state) {
    case Node::State::Ready:
        --m_readyCount;
        m_readyBytes -= it->bytes;
        break;
    case Node::State::Pending:
    case Node::State::More:
        m_todo.erase(&it->key);
        break;
    default:
        break;
    }
    it->state = Node::State::Gone;
    it->listing.reset();
}

void ParallelListing::Sweep() {
    Seq::iterator end = m_seq.begin();
    while (end != m_seq.end() && end != m_walkMark && end->state == Node::State::Gone)
        ++end;
    m_seq.erase(m_seq.begin(), end);
}

void ParallelListing::Finish(Seq::iterator it, const std::shared_ptr<const Listing>& listing,
                             const DirId& id, bool tree) {
    if (!listing) {
        it->state = Node::State::Failed;
        return;
    }
    it->state = Node::State::Ready;
    it->id = id;
    it->listing = listing;
    it->bytes = kItemOverhead + it->path.size() + listing->size();
    ++m_readyCount;
    m_readyBytes += it->bytes;
    AddChildren(std::next(it), it->path, it->key, listing, id, tree, it->up);
}

void ParallelListing::KeptFolder::Close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int ParallelListing::OpenFolder(const std::pmr::string& path, std::uint64_t ino, const Ancestry* up,
                                KeptFolder& kept, bool& shortOfFds, DirId& id, bool& tree,
                                bool& known) {
    known = false;
    int fd;
    if (m_byPath) {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // Opened from a folder on a tree file system without crossing a mount, the folder is on
        // that folder's device, and its inode number is the one its entry gave. A mount crossed
        // (EXDEV) is opened again as any folder, and is then stat'ed.
        auto within = [&](bool tryWithin, dev_t dev, auto open) {
            if (!tryWithin)
                return open(std::uint64_t{0});
            const int got = open(WithinMountResolve());
            if (got >= 0) {
                id = {dev, static_cast<ino_t>(ino)};
                tree = known = true;
                return got;
            }
            return errno == EXDEV ? open(std::uint64_t{0}) : got;
        };
        if (kept.fd >= 0 && up && up->id == kept.id) {
            // A child of the kept folder: its name below that folder's descriptor, which is the
            // same folder and stays put whatever happens to the path meanwhile. The kept folder
            // stays open for the child's siblings, which come next unless the child has
            // subfolders (then the child is kept instead).
            const char* name = path.c_str() + path.rfind('/') + 1;
            fd = within(kept.tree, kept.id.dev, [&](std::uint64_t resolve) {
                return RetryTransient(
                    [&] { return OpenAt2(kept.fd, name, kFlags, NoLinksResolve() | resolve); });
            });
        } else {
            kept.Close();
            // Below the starting folder. A path too long for one call is opened in steps where
            // another CPU can take that time; on one CPU it is the walker's own time, and the
            // walker opens it a name at a time anyway, so it is left to the walker. Within the
            // starting folder's mount only where the parent is in it, else that would fail.
            const std::string_view rel = std::string_view(path).substr(m_startLength + 1);
            fd = rel.size() < PATH_MAX || UsableCpus() > 1
                     ? within(m_startTree && up && up->tree && up->id.dev == m_startId.dev,
                              m_startId.dev,
                              [&](std::uint64_t resolve) {
                                  return OpenInSteps(m_startFd, rel, kFlags, resolve);
                              })
                     : -1;
        }
        shortOfFds = fd < 0 && (errno == EMFILE || errno == ENFILE);
        if (shortOfFds)
            kept.Close(); // the walker needs it more
    } else {
        fd = m_chain.OpenBelow(path);
        shortOfFds = fd < 0 && m_chain.ShortOfFds();
    }
    return fd;
}

bool ParallelListing::IsLoop(const DirId& id, const Ancestry* up) const {
    for (; up != nullptr; up = up->up.get())
        if (up->id == id)
            return true;
    return std::ranges::find(m_outer, id) != m_outer.end();
}

void ParallelListing::Run(Lister& lister) {
    // Whoever ends last of the listers left alone frees the read-ahead, after the lock is let go.
    std::shared_ptr<ParallelListing> last;
    RunListings(lister);
    std::lock_guard lock(m_mutex);
    lister.ended = true;
    if (lister.thread.Joinable()) {
        m_listerEnded.notify_all();
    } else if (--m_leftAlone == 0) {
        last = std::move(m_keepAlive);
    }
}

void ParallelListing::RunListings(Lister& lister) {
    ListingBuffer dents;
    Listing packed;
    long blocksRead = 0;
    ReadFromDisk(blocksRead);
    KeptFolder kept;
    std::unique_lock lock(m_mutex);
    // The folder this lister reads while the lock is let go, if any: on running out of memory it
    // is given back to the walker.
    Seq::iterator reading;
    bool isReading = false;
    try {
        for (;;) {
            for (;;) {
                if (m_stop.load(std::memory_order_relaxed) || m_short)
                    break;
                // A lister started for the disk rests while reads are quick again.
                if (lister.index >= m_wantListers && !DiskSeen()) {
                    kept.Close();
                    ++m_parked;
                    m_unpark.wait(lock);
                    --m_parked;
                    continue;
                }
                if (!m_todo.empty() && MayRead())
                    break;
                ++m_idle;
                m_work.wait(lock);
                --m_idle;
            }
            if (m_stop.load(std::memory_order_relaxed) || m_short) {
                if (!m_byPath)
                    m_chain.Reset(); // its descriptors are the walker's to use now
                return;
            }
            Sweep();
            const Seq::iterator it = m_todo.begin()->second;
            if (it->state == Node::State::More) {
                Unfold(it);
                continue;
            }
            m_todo.erase(m_todo.begin());
            it->state = Node::State::Reading;
            ++m_reading;
            reading = it;
            isReading = true;
            // The node stays put while it is Reading: only its lister removes it.
            const std::shared_ptr<const Ancestry> up = it->up;
            const std::uint64_t ino = it->ino;
            lister.reading = &it->path;
            lock.unlock();

            const auto start = std::chrono::steady_clock::now();
            std::shared_ptr<const Listing> listing;
            DirId id;
            bool tree = false;
            bool known = false;
            bool shortOfFds = false;
            // Not beside a read of it that was left stuck: the walker waits for that one.
            const int fd = StuckReads::Any(it->path) ? -1
                                                     : OpenFolder(it->path, ino, up.get(), kept,
                                                                  shortOfFds, id, tree, known);
            if (fd >= 0) {
                struct stat st;
                if (known || RetryTransient([&] { return ::fstat(fd, &st); }) == 0) {
                    if (!known) {
                        id = {st.st_dev, st.st_ino};
                        // The same device is the same file system; only a new one is asked.
                        tree = m_byPath &&
                               (up && up->id.dev == id.dev ? up->tree : IsTreeFileSystem(fd));
                    }
                    // A loop, like a folder that cannot be read, is left to the walker to refuse.
                    if (!IsLoop(id, up.get()) && ReadForTheWalker(fd, dents, packed, m_stop) &&
                        !packed.empty())
                        listing = std::make_shared<const Listing>(packed);
                }
                if (!m_byPath)
                    m_chain.Trim();
                else if (listing && HasSubfolder(*listing))
                    kept = KeptFolder(fd, id, tree); // its subfolders may well come next
                else
                    ::close(fd); // its siblings may: their parent stays kept
            }
            const auto spent = std::chrono::steady_clock::now() - start;
            const bool slow = spent > kSlowRead + kWarmPerByte * (listing ? listing->size() : 0) &&
                              ReadFromDisk(blocksRead);

            lock.lock();
            lister.reading = nullptr;
            if (!lister.thread.Joinable()) {
                // Left alone in a read that was stuck: it has returned, and its walk has gone.
                lock.unlock();
                StuckReads::ReadReturned();
                return;
            }
            --m_reading;
            isReading = false;
            m_finished.fetch_add(1, std::memory_order_relaxed);
            if (slow)
                m_diskUntil = m_finished.load(std::memory_order_relaxed) + kDiskMemory;
            if (shortOfFds)
                m_short = true; // the walker needs the descriptors more
            if (it->dropped)
                it->state = Node::State::Gone;
            else
                Finish(it, listing, id, tree);
            Sweep();
            if (m_walkerWaiting &&
                (!BatchWaitPays() || m_readyCount >= kBatch || m_todo.empty() || !MayRead()))
                m_ready.notify_all();
            if (slow) {
                if (m_parked > 0)
                    m_unpark.notify_one();
                else
                    AddLister();
            }
            // This lister takes the next folder itself: another is woken, or started while
            // fewer run than wanted, only for a second.
            if (m_todo.size() > 1 && MayRead()) {
                if (m_idle > 0)
                    m_work.notify_one();
                else if (m_listers.size() < static_cast<std::size_t>(m_wantListers))
                    AddLister();
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory (a tight address-space limit): reading ahead stops, like when the
        // descriptors run out, and the walker reads the folder this lister had and the rest.
        if (!lock.owns_lock())
            lock.lock();
        if (isReading) {
            --m_reading;
            m_finished.fetch_add(1, std::memory_order_relaxed);
            reading->state = reading->dropped ? Node::State::Gone : Node::State::Failed;
        }
        m_short = true;
        if (!m_byPath)
            m_chain.Reset();
        m_work.notify_all();
        m_unpark.notify_all();
        m_ready.notify_all();
    }
}

bool ParallelListing::AwaitListers(std::unique_lock<AdaptiveMutex>& lock) {
    m_walkerWaiting = true;
    m_ready.wait_for(lock, std::chrono::milliseconds(20));
    m_walkerWaiting = false;
    // A walk given up on waits no more: nothing waits for its listings.
    return !GivenUpInCall();
}

bool ParallelListing::AwaitBatch(std::unique_lock<AdaptiveMutex>& lock) {
    if (m_idle > 0)
        m_work.notify_one();
    return AwaitListers(lock);
}

std::shared_ptr<const Listing> ParallelListing::TakeListing(std::string_view path, DirId& id,
                                                            bool mayWait, bool& wouldWait) {
    wouldWait = false;
    bool waitedForPending = false;
    bool waitedForBatch = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        Seq::iterator it = WalkFrom();
        while (it != m_seq.end()) {
            if (it->dropped || it->state == Node::State::Gone) {
                ++it;
            } else if (it->state == Node::State::More) {
                it = Unfold(it);
            } else if (it->path == path) {
                break;
            } else {
                ++it;
            }
        }
        // Folders before the match were not entered: drop them (a read under way ends first).
        for (Seq::iterator d = WalkFrom(); d != it; ++d) {
            if (d->state == Node::State::Reading)
                d->dropped = true;
            else if (d->state != Node::State::Gone)
                Leave(d);
        }
        if (it == m_seq.end()) {
            if (!m_seq.empty())
                m_walkMark = std::prev(m_seq.end());
            return nullptr;
        }
        switch (it->state) {
        case Node::State::Ready: {
            // A walker that has caught up with listers it shares the CPUs with, and whose
            // folder was read meanwhile, still lets them read a batch first: otherwise it
            // catches up again at the next folder.
            if (mayWait && !waitedForBatch && BatchWaitPays() && m_readyCount < kBatch &&
                (m_reading > 0 || (!m_todo.empty() && MayRead()))) {
                waitedForBatch = true;
                if (!AwaitBatch(lock))
                    return nullptr;
                continue;
            }
            std::shared_ptr<const Listing> listing = std::move(it->listing);
            id = it->id;
            Leave(it);
            m_walkMark = it;
            if (m_idle > 0 && !m_todo.empty() && m_readyCount + m_reading <= kMaxListings / 2 &&
                m_readyBytes <= kMaxBytes / 2)
                m_work.notify_all();
            return listing;
        }
        case Node::State::Reading: {
            // A second read would only wait as well. From a warm cache the read ends within
            // microseconds, sooner than a sleeping walker would be woken: then it polls for a
            // while first, where another CPU lets the lister go on meanwhile. Once a read has
            // waited for the disk, it only sleeps.
            const std::uint32_t seen = m_finished.load(std::memory_order_relaxed);
            if (!DiskSeen() && SpareCpu()) {
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kWarmWait;
                while (m_finished.load(std::memory_order_relaxed) == seen &&
                       std::chrono::steady_clock::now() < until)
                    for (int i = 0; i < 64 && m_finished.load(std::memory_order_relaxed) == seen;
                         ++i)
                        CpuRelax();
                lock.lock();
                if (m_finished.load(std::memory_order_relaxed) != seen)
                    continue;
            }
            if (!mayWait) {
                wouldWait = true;
                return nullptr;
            }
            if (!AwaitListers(lock))
                return nullptr;
            continue;
        }
        case Node::State::Pending:
            // Where the listers share the CPUs with the walker or wait for the disk, the walker
            // lets them read it, with the batch after it, rather than read it itself between
            // theirs; but only once, and not when none would: a lister may be stuck.
            if (!waitedForPending && BatchWaitPays() && MayRead()) {
                if (!mayWait) {
                    wouldWait = true;
                    return nullptr;
                }
                waitedForPending = true;
                if (!AwaitBatch(lock))
                    return nullptr;
                continue;
            }
            m_todo.erase(&it->key);
            it->state = Node::State::WalkerReading;
            m_walkMark = it;
            return nullptr;
        case Node::State::Failed:
            it->state = Node::State::WalkerReading;
            m_walkMark = it;
            return nullptr;
        default:
            return nullptr;
        }
    }
}

void ParallelListing::Offer(std::string_view path, const std::shared_ptr<const Listing>& listing,
                            const DirId& id) {
    std::lock_guard lock(m_mutex);
    if (m_walkMark != m_seq.end()) {
        const Seq::iterator it = m_walkMark;
        if (it->state != Node::State::WalkerReading || it->path != path)
            return;
        // The same device is the same file system as the parent's; another one is taken as
        // not a tree, at the cost of a stat per folder below it.
        if (listing)
            AddChildren(std::next(it), it->path, it->key, listing, id,
                        it->up && it->up->id.dev == id.dev && it->up->tree, it->up);
        Leave(it);
        if (m_idle > 0 && !m_todo.empty() && MayRead())
            m_work.notify_all();
        return;
    }
}

} // namespace kplat
