#include "listing_prefetch.h"

#include "blocking_call.h"

#include <system_error>
#include <utility>

namespace kplat {

namespace {

// How far the read-ahead may get ahead: listings queued, and their bytes (records, path and the
// bookkeeping around them). Once full, a helper waits until the walker has taken half of it, so
// the two threads do not wake each other for every folder.
constexpr std::size_t kMaxListings = 256;
constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
constexpr std::size_t kItemOverhead = 128;

// The most one read of a listing asks for: a helper reads big parts; a step taken while the
// walker waits reads a few dozen entries, so that the reply does not wait long for it.
constexpr std::size_t kHelperRead = 64 * 1024;
constexpr std::size_t kStepRead = 4 * 1024;

} // namespace

ListingPrefetch::ListingPrefetch(const FolderChain& walk, std::shared_ptr<const Listing> root,
                                 Mode mode)
    : m_mode(mode) {
    const bool whileWaiting = mode == Mode::WhileWaiting;
    if (whileWaiting && (!SameMountOpensWork() || !OnLocalFileSystem(walk.StartFd())))
        return;
    if (!m_chain.StartAt(walk, whileWaiting))
        return;
    m_path.assign(m_chain.StartPath());
    m_stack.push_back({std::move(root), 0, 0, m_path.size()});
    if (whileWaiting) {
        m_running = true;
        SetSendWaitWork(this);
        return;
    }
    try {
        m_thread = std::thread([this] { Run(); });
        m_running = true;
    } catch (const std::system_error&) {
        m_chain.Reset(); // no thread: the walker reads everything itself
    }
}

ListingPrefetch::~ListingPrefetch() {
    if (m_mode == Mode::WhileWaiting) {
        if (m_running)
            SetSendWaitWork(nullptr);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop.store(true, std::memory_order_relaxed);
    }
    m_resume.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool ListingPrefetch::MayResume() const {
    if (m_stop.load(std::memory_order_relaxed))
        return true;
    if (m_queue.size() > kMaxListings / 2 || m_queuedBytes > kMaxBytes / 2)
        return false;
    return m_queue.empty() || m_queuedBytes + m_waitingBytes <= kMaxBytes;
}

bool ListingPrefetch::Publish(bool wait) {
    m_item.bytes =
        kItemOverhead + m_item.path.size() + (m_item.listing ? m_item.listing->size() : 0);
    std::unique_lock lock(m_mutex);
    const bool fits = m_queue.size() < kMaxListings &&
                      (m_queue.empty() || m_queuedBytes + m_item.bytes <= kMaxBytes);
    if (!fits) {
        if (!wait)
            return false;
        m_helperWaiting = true;
        m_waitingBytes = m_item.bytes;
        m_resume.wait(lock, [this] { return MayResume(); });
        m_helperWaiting = false;
    }
    if (m_stop.load(std::memory_order_relaxed))
        return false;
    m_queuedBytes += m_item.bytes;
    m_queue.push_back(std::move(m_item));
    return true;
}

std::shared_ptr<const Listing> ListingPrefetch::TakeQueued(std::string_view path, DirId& id,
                                                           bool& found) {
    std::lock_guard lock(m_mutex);
    std::size_t match = 0;
    while (match < m_queue.size() && m_queue[match].path != path)
        ++match;
    std::shared_ptr<const Listing> listing;
    std::size_t drop = match; // folders before the match were not entered
    found = match < m_queue.size();
    if (found) {
        listing = std::move(m_queue[match].listing);
        id = m_queue[match].id;
        ++drop;
    }
    for (std::size_t i = 0; i < drop; ++i)
        m_queuedBytes -= m_queue[i].bytes;
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(drop));
    if (m_helperWaiting && MayResume())
        m_resume.notify_one();
    return listing;
}

std::shared_ptr<const Listing> ListingPrefetch::TakeWithoutWaiting(std::string_view path, DirId& id,
                                                                   bool& wouldWait) {
    if (m_mode != Mode::OwnThread)
        return ListingSource::TakeWithoutWaiting(path, id, wouldWait);
    wouldWait = false;
    return Take(path, id);
}

std::shared_ptr<const Listing> ListingPrefetch::Take(std::string_view path, DirId& id) {
    bool found = false;
    std::shared_ptr<const Listing> listing = TakeQueued(path, id, found);
    if (found || m_mode != Mode::WhileWaiting)
        return listing;
    // The walker has caught up with its read-ahead: if the folder it wants is the one being
    // read (or the next one), finishing that read costs less than starting another.
    if (m_phase == Phase::Open)
        Advance();
    if ((m_phase != Phase::Read && m_phase != Phase::Queue) || m_item.path != path)
        return listing;
    while (m_phase == Phase::Read || m_phase == Phase::Queue)
        if (Advance() != Step::Progress)
            break;
    return TakeQueued(path, id, found);
}

bool ListingPrefetch::StepWhileWaiting() {
    if (m_phase == Phase::Done || IsInertWorker())
        return false;
    if (m_phase == Phase::Queue)
        return Advance() == Step::Progress; // no file system: queueing only
    bool progress = false;
    BlockingCall([&] { progress = Advance() == Step::Progress; });
    return progress;
}

ListingPrefetch::Step ListingPrefetch::Advance() {
    const bool whileWaiting = m_mode == Mode::WhileWaiting;
    switch (m_phase) {
    case Phase::Done:
        return Step::Done;

    case Phase::Open: {
        // The next subfolder in pre-order; the walk is over when there is none.
        for (;;) {
            if (m_stack.empty()) {
                m_phase = Phase::Done;
                return Step::Done;
            }
            Frame& top = m_stack.back();
            const Listing& listing = *top.listing;
            while (top.next < listing.size() && !IsSubfolder(listing.data() + top.next))
                top.next += RecordSize(listing.data() + top.next);
            if (top.next < listing.size())
                break;
            m_stack.pop_back();
        }
        Frame& top = m_stack.back();
        const char* rec = top.listing->data() + top.next;
        const std::string_view name = RecordName(rec);
        top.next += RecordSize(rec);
        m_path.resize(top.pathEnd);
        m_path += '/';
        m_path.append(name);
        m_item = Ahead{m_path, {}, nullptr};

        // The same steps and refusals as the walker's own read; a folder it cannot list is
        // queued without a listing, so the walker reads (and refuses) it itself.
        const int fd = m_chain.OpenChild(top.level, name);
        if (fd < 0 && m_chain.ShortOfFds()) {
            // The process is out of descriptors: reading ahead yields to the walker, which
            // needs them. What is queued stays; the walker reads the rest itself.
            m_chain.Reset();
            m_phase = Phase::Done;
            return Step::Done;
        }
        if (fd < 0) {
            m_phase = Phase::Queue;
            return Step::Progress;
        }
        m_fd = fd;
        m_chain.Packed().clear();
        m_phase = Phase::Read;
        return Step::Progress;
    }

    case Phase::Read: {
        const ReadPart part =
            ReadListingPart(m_fd, m_chain.Dents(), m_chain.Packed(),
                            whileWaiting ? kStepRead : kHelperRead, !whileWaiting);
        if (part == ReadPart::More)
            return Step::Progress;
        m_fd = -1;
        m_chain.Trim();
        if (part == ReadPart::End && !m_chain.Packed().empty()) {
            m_item.id = m_chain.DeepestId();
            m_item.listing = std::make_shared<const Listing>(m_chain.Packed());
        }
        m_phase = Phase::Queue;
        [[fallthrough]]; // queueing costs little more: in the same step
    }

    case Phase::Queue: {
        std::shared_ptr<const Listing> below = m_item.listing;
        if (!Publish(!whileWaiting)) {
            if (whileWaiting)
                return Step::Full;
            m_phase = Phase::Done; // told to stop
            return Step::Done;
        }
        if (below)
            m_stack.push_back({std::move(below), 0, m_chain.DeepestIndex(), m_path.size()});
        m_phase = Phase::Open;
        return Step::Progress;
    }
    }
    return Step::Done;
}

void ListingPrefetch::Run() {
    while (!m_stop.load(std::memory_order_relaxed))
        if (Advance() == Step::Done)
            return;
}

} // namespace kplat
