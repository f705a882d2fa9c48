#include "file_find.h"

#include "blocking_call.h"
#include "cooperative_worker.h"
#include "cpu_budget.h"
#include "folder_chain.h"
#include "listing_prefetch.h"
#include "parallel_listing.h"
#include "utf.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using kplat::Listing;

namespace {

constexpr std::u16string_view kSuffix = u"\\*.*";

// How long an open that finds no descriptor free waits for one before the folder is taken as
// unreadable, and the longest pause between two tries.
constexpr std::chrono::milliseconds kFdWaitLimit{1000};
constexpr std::chrono::milliseconds kFdWaitStep{20};

} // namespace

// The rest of a folder's listing, read a part at a time through a descriptor of its own (a
// duplicate, so it goes on where the first part ended): the walk's chain may drop its own or
// start afresh meanwhile. Only parts without a subfolder come before the rest (see List).
class kplat::ListingParts {
public:
    ListingParts(int fd, std::string_view path, const DirId& id, bool start)
        : m_fd(fd), m_path(path), m_id(id), m_start(start) {}
    ~ListingParts() { ::close(m_fd); }
    ListingParts(const ListingParts&) = delete;
    ListingParts& operator=(const ListingParts&) = delete;

    // The next part; null when nothing was left. Done once the listing has ended.
    std::shared_ptr<Listing> Next() {
        auto part = std::make_shared<Listing>();
        m_done = ReadListingUntil(m_fd, m_dents, *part, ListingPartDeadline());
        return part->empty() ? nullptr : std::move(part);
    }
    // Reads the rest of the listing onto part.
    void ReadRest(Listing& part) {
        m_done =
            ReadListingUntil(m_fd, m_dents, part, std::chrono::steady_clock::time_point::max());
    }
    bool Done() const { return m_done; }
    const std::string& Path() const { return m_path; }
    const DirId& Id() const { return m_id; }
    bool IsStart() const { return m_start; } // the starting folder's

private:
    const int m_fd;
    std::vector<char> m_dents;
    const std::string m_path;
    const DirId m_id;
    const bool m_start;
    bool m_done = false;
};

namespace {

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

// A thread's walk: its chain of folders, the read-ahead of listings below the starting folder
// while the starting folder's enumerator is alive, and the folder texts of its enumerators.
class ThreadWalk {
public:
    // threadOwned: the calling thread's own walk, which goes when the thread ends; otherwise a
    // cooperative worker's (cooperative_worker.h), which reads ahead only in a way whose
    // listings are taken without waiting.
    explicit ThreadWalk(bool threadOwned) : m_threadOwned(threadOwned) {}
    ~ThreadWalk();

    // The listing of target (folder bytes), read now or ahead; null when it cannot be listed
    // or is empty. The folder is then the chain's deepest level. tookAhead: TakeAhead has
    // already been asked for it.
    std::shared_ptr<const Listing> List(std::string_view target, bool tookAhead = false);
    // The listing of target if it was read ahead and taking it need not wait; else null, and
    // asked says whether the read-ahead has answered for it (List then need not ask again).
    // Only a cooperative worker's walk takes listings here; a thread's takes them in List.
    std::shared_ptr<const Listing> TakeAhead(std::string_view target, bool& asked);
    void Release(std::size_t level, std::uint64_t serial);
    // The rest of the listing that List left to be read in parts, if any.
    std::unique_ptr<kplat::ListingParts> TakeParts() { return std::move(m_parts); }
    // The next part of parts' folder; null when nothing was left.
    std::shared_ptr<const Listing> ListPart(kplat::ListingParts& parts);

    kplat::FolderChain& Chain() { return m_chain; }
    kplat::WalkText& Text() { return m_text; }

private:
    int OpenWhenFdsFree(std::size_t parent, std::string_view name, std::string_view target);
    // The listing of target (the child name of level parent) from the read-ahead, its folder
    // adopted as the chain's deepest level; with mayWait false, null and wouldWait set where
    // taking it would wait. Null when the read-ahead has none.
    std::shared_ptr<const Listing> Adopt(std::size_t parent, std::string_view name,
                                         std::string_view target, bool mayWait, bool& wouldWait);
    // Reads the listing of fd, the chain's deepest level, into the chain's records: whole, or
    // only a first part with m_parts set for the rest (see List).
    void Read(int fd, std::string_view target, bool start);
    // Starts reading ahead below the starting folder, whose listing (or the rest of it after
    // parts without a subfolder) is listing, when it has subfolders.
    void ReadAheadBelow(const std::shared_ptr<const Listing>& listing);

    kplat::WalkText m_text;
    kplat::FolderChain m_chain;
    std::unique_ptr<kplat::ListingSource> m_ahead; // after m_chain: stopped first
    const bool m_threadOwned;
    bool m_starved = false; // an open waited in vain for a descriptor, and none has worked since
    std::unique_ptr<kplat::ListingParts> m_parts;
};

thread_local bool t_walkGone = false;

ThreadWalk& CurrentWalk() {
    if (kplat::CooperativeWorker* worker = kplat::CooperativeWorker::Current()) {
        std::shared_ptr<void>& slot = worker->WalkSlot();
        if (!slot)
            slot = std::make_shared<ThreadWalk>(false);
        return *static_cast<ThreadWalk*>(slot.get());
    }
    thread_local ThreadWalk walk(true);
    return walk;
}

ThreadWalk::~ThreadWalk() {
    m_ahead.reset();
    if (m_threadOwned)
        t_walkGone = true;
}

std::shared_ptr<const Listing> ThreadWalk::Adopt(std::size_t parent, std::string_view name,
                                                 std::string_view target, bool mayWait,
                                                 bool& wouldWait) {
    wouldWait = false;
    kplat::DirId id;
    std::shared_ptr<const Listing> ready =
        mayWait ? m_ahead->Take(target, id) : m_ahead->TakeWithoutWaiting(target, id, wouldWait);
    return ready && m_chain.AdoptChild(parent, name, id) ? ready : nullptr;
}

std::shared_ptr<const Listing> ThreadWalk::TakeAhead(std::string_view target, bool& asked) {
    asked = false;
    if (!m_ahead || m_threadOwned)
        return nullptr;
    std::string_view name;
    const std::size_t parent = m_chain.ParentOf(target, name);
    if (parent == kplat::FolderChain::kNoParent)
        return nullptr;
    bool wouldWait = false;
    std::shared_ptr<const Listing> ready = Adopt(parent, name, target, false, wouldWait);
    asked = !wouldWait;
    return ready;
}

std::shared_ptr<const Listing> ThreadWalk::List(std::string_view target, bool tookAhead) {
    std::string_view name;
    const std::size_t parent = m_chain.ParentOf(target, name);
    int fd;
    if (parent != kplat::FolderChain::kNoParent) {
        if (m_ahead && !tookAhead) {
            bool wouldWait = false;
            if (std::shared_ptr<const Listing> ready = Adopt(parent, name, target, true, wouldWait))
                return ready;
        }
        fd = m_chain.OpenChild(parent, name);
    } else {
        m_ahead.reset(); // a new walk: the old one's read-ahead is of no use
        m_parts.reset();
        fd = m_chain.OpenFresh(target);
    }
    if (fd < 0 && m_chain.ShortOfFds())
        fd = OpenWhenFdsFree(parent, name, target);
    if (fd < 0) {
        if (m_ahead)
            m_ahead->Offer(target, nullptr, {});
        return nullptr;
    }
    m_starved = false;
    Read(fd, target, parent == kplat::FolderChain::kNoParent);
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
    if (parent == kplat::FolderChain::kNoParent)
        ReadAheadBelow(listing);
    return listing;
}

void ThreadWalk::Read(int fd, std::string_view target, bool start) {
    // A folder that takes long to read goes out in parts, unless a subfolder has shown: the
    // walk may descend before the rest is read, and the read-ahead below a folder plans from
    // its whole listing.
    kplat::Listing& packed = m_chain.Packed();
    packed.clear();
    if (kplat::ReadListingUntil(fd, m_chain.Dents(), packed, kplat::ListingPartDeadline()))
        return;
    const int own = kplat::HasSubfolder(packed) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0)
        m_parts = std::make_unique<kplat::ListingParts>(own, target, m_chain.DeepestId(), start);
    else
        kplat::ReadListingUntil(fd, m_chain.Dents(), packed,
                                std::chrono::steady_clock::time_point::max());
}

std::shared_ptr<const Listing> ThreadWalk::ListPart(kplat::ListingParts& parts) {
    std::shared_ptr<Listing> part = parts.Next();
    if (!parts.Done() && part && kplat::HasSubfolder(*part))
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

void ThreadWalk::ReadAheadBelow(const std::shared_ptr<const Listing>& listing) {
    if (kplat::HasSubfolder(*listing)) {
        // A walk may follow: read the folders below ahead of it, on a thread of its own where
        // a CPU is left for one, else while this thread waits for its notices' replies.
        using Mode = kplat::ListingPrefetch::Mode;
        std::unique_ptr<kplat::ListingSource> ahead;
        if (!m_threadOwned || kplat::ReadAheadPays()) {
            // A cooperative worker takes listings on its owner's thread, which must not wait for
            // them, so it always has listers, as many from the start as the CPUs allow; more
            // start once reads wait for the disk.
            const int limit = ListerLimit();
            const int start = m_threadOwned ? 1 : std::min(limit, kplat::CooperativeStartListers());
            ahead = std::make_unique<kplat::ParallelListing>(m_chain, listing, limit, start);
            if (!ahead->Running())
                ahead = std::make_unique<kplat::ListingPrefetch>(m_chain, listing, Mode::OwnThread);
        } else if (kplat::ReadAheadWhileWaitingPays()) {
            ahead = std::make_unique<kplat::ListingPrefetch>(m_chain, listing, Mode::WhileWaiting);
        }
        if (ahead && ahead->Running())
            m_ahead = std::move(ahead);
    }
}

int ThreadWalk::OpenWhenFdsFree(std::size_t parent, std::string_view name,
                                std::string_view target) {
    // Out of descriptors: a folder that is not opened now would be missing from the walk. The
    // read-ahead gives its descriptors back and reads no further, then the walk waits for
    // descriptors that the rest of the program closes. Only a process left without any for
    // a long while takes the folder as unreadable, and then does not wait again until an open
    // works.
    m_ahead.reset();
    auto pause = std::chrono::milliseconds(1);
    std::chrono::milliseconds waited{0};
    for (;;) {
        const int fd = parent != kplat::FolderChain::kNoParent ? m_chain.OpenChild(parent, name)
                                                               : m_chain.OpenFresh(target);
        if (fd >= 0 || !m_chain.ShortOfFds())
            return fd;
        if (m_starved || waited >= kFdWaitLimit) {
            m_starved = true;
            return -1;
        }
        std::this_thread::sleep_for(pause);
        waited += pause;
        pause = std::min(pause * 2, kFdWaitStep);
    }
}

void ThreadWalk::Release(std::size_t level, std::uint64_t serial) {
    // The starting folder's enumerator gone: the walk is over, and so is its read-ahead.
    if (m_chain.Release(level, serial) && level == 0)
        m_ahead.reset();
}

} // namespace

CFileFind::CFileFind() = default;

CFileFind::~CFileFind() {
    Close();
}

void CFileFind::Close() {
    if (m_serial != 0 && !t_walkGone) {
        // Closing the starting folder's enumerator joins the read-ahead, which may be blocked.
        ThreadWalk& walk = CurrentWalk();
        if (m_level != 0 && kplat::CooperativeWorker::Current())
            walk.Release(m_level, m_serial); // closes descriptors only
        else
            kplat::BlockingCall([&] { walk.Release(m_level, m_serial); });
    }
    m_serial = 0;
    m_listing.reset();
    m_more.reset();
    m_parts.reset();
    m_folder.Clear();
    m_next = 0;
    m_current = SIZE_MAX;
}

BOOL CFileFind::FindFile(LPCTSTR pstrName, DWORD /*dwUnused*/) {
    Close();
    std::u16string_view folder = u".";
    if (pstrName != nullptr) {
        folder = pstrName;
        if (!folder.ends_with(kSuffix))
            return FALSE;
        folder.remove_suffix(kSuffix.size());
    }
    if (t_walkGone || kplat::IsInertWorker())
        return FALSE;
    ThreadWalk& walk = CurrentWalk();
    std::string& target = walk.Chain().Target();
    target.clear();
    kplat::AppendEncodedFileName(target, folder);
    if (target.find('\0') != std::string::npos)
        return FALSE; // no folder name holds a NUL

    // A listing read ahead is taken in place where that cannot wait (a cooperative worker's);
    // opening and reading the folder may block.
    bool asked = false;
    std::shared_ptr<const Listing> listing = walk.TakeAhead(target, asked);
    if (!listing)
        kplat::BlockingCall([&] { listing = walk.List(target, asked); });
    m_parts = walk.TakeParts();
    if (!listing)
        return FALSE;
    m_listing = std::move(listing);
    walk.Text().Attach(m_folder, folder);
    m_level = walk.Chain().DeepestIndex();
    m_serial = walk.Chain().DeepestSerial();
    if (kplat::IsInertWorker()) { // given up on while reading: the listing is of no use
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CFileFind::FindNextFileW() {
    if (!m_listing)
        return FALSE;
    if (m_next >= m_listing->size()) {
        if (!m_more)
            return FALSE;
        m_listing = std::move(m_more);
        m_next = 0;
    }
    m_current = m_next;
    m_next += kplat::RecordSize(m_listing->data() + m_current);
    if (m_next < m_listing->size())
        return TRUE;
    // The end of a part: whether anything follows is known only once the next is read.
    m_more = ReadOn();
    return m_more ? TRUE : FALSE;
}

std::shared_ptr<const Listing> CFileFind::ReadOn() {
    std::shared_ptr<const Listing> more;
    if (m_parts && !t_walkGone && !kplat::IsInertWorker()) {
        ThreadWalk& walk = CurrentWalk();
        kplat::BlockingCall([&] { more = walk.ListPart(*m_parts); });
        if (kplat::IsInertWorker()) // given up on while reading: the walk ends here
            more.reset();
    }
    if (!more || m_parts->Done())
        m_parts.reset();
    return more;
}

BOOL CFileFind::MatchesMask(DWORD dwMask) const {
    if (m_current == SIZE_MAX)
        return FALSE;
    const bool dir = kplat::RecordFlags(m_listing->data() + m_current) & kplat::kFlagDir;
    const DWORD attributes = dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    return (attributes & dwMask) != 0 ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const {
    if (m_current == SIZE_MAX)
        return FALSE;
    return (kplat::RecordFlags(m_listing->data() + m_current) & kplat::kFlagDots) ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const {
    if (m_current == SIZE_MAX)
        return CString();
    // Decoded straight into the text: a usual name needs no allocation at all.
    const std::string_view name = kplat::RecordName(m_listing->data() + m_current);
    return CString::Filled(
        name.size(), [name](char16_t* units) { return kplat::DecodeFileNameTo(units, name); });
}

CString CFileFind::GetFilePath() const {
    if (m_current == SIZE_MAX)
        return CString();
    const std::string_view name = kplat::RecordName(m_listing->data() + m_current);
    const std::u16string_view folder = m_folder.View();
    // One separator: the root "/" (or any folder text ending in one) gets no second.
    const std::size_t head = folder.size() + (folder.ends_with(u'/') ? 0 : 1);
    CString r;
    char16_t* units = r.GetBufferSetLength(static_cast<int>(head + name.size()));
    std::copy(folder.begin(), folder.end(), units);
    units[head - 1] = u'/';
    const std::size_t decoded = kplat::DecodeFileNameTo(units + head, name);
    r.ReleaseBuffer(static_cast<int>(head + decoded));
    return r;
}
