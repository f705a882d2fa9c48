#include "listing_prefetch.h"

#include <system_error>
#include <utility>
#include <vector>

namespace kplat {

namespace {

// How far the helper may get ahead: listings queued, and their bytes (records, path and the
// bookkeeping around them). Once full it waits until the walker has taken half of it, so the
// two threads do not wake each other for every folder.
constexpr std::size_t kMaxListings = 256;
constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
constexpr std::size_t kItemOverhead = 128;

} // namespace

ListingPrefetch::ListingPrefetch(const FolderChain& walk, std::shared_ptr<const Listing> root)
    : m_root(std::move(root)) {
    if (!m_chain.StartAt(walk))
        return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_chain.Reset(); // no thread: the walker reads everything itself
    }
}

ListingPrefetch::~ListingPrefetch() {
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

bool ListingPrefetch::Publish(Ahead&& item) {
    item.bytes = kItemOverhead + item.path.size() + (item.listing ? item.listing->size() : 0);
    std::unique_lock lock(m_mutex);
    const bool fits = m_queue.size() < kMaxListings &&
                      (m_queue.empty() || m_queuedBytes + item.bytes <= kMaxBytes);
    if (!fits) {
        m_helperWaiting = true;
        m_waitingBytes = item.bytes;
        m_resume.wait(lock, [this] { return MayResume(); });
        m_helperWaiting = false;
    }
    if (m_stop.load(std::memory_order_relaxed))
        return false;
    m_queuedBytes += item.bytes;
    m_queue.push_back(std::move(item));
    return true;
}

std::shared_ptr<const Listing> ListingPrefetch::Take(std::string_view path, DirId& id) {
    std::lock_guard lock(m_mutex);
    std::size_t match = 0;
    while (match < m_queue.size() && m_queue[match].path != path)
        ++match;
    std::shared_ptr<const Listing> listing;
    std::size_t drop = match; // folders before the match were not entered
    if (match < m_queue.size()) {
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

void ListingPrefetch::Run() {
    // The folders being walked, from the starting folder down: each one's listing, where its
    // next subfolder is looked for, its level in the chain and the length of its path.
    struct Frame {
        std::shared_ptr<const Listing> listing;
        std::size_t next;
        std::size_t level;
        std::size_t pathEnd;
    };
    std::string path(m_chain.StartPath());
    std::vector<Frame> stack;
    stack.push_back({std::move(m_root), 0, 0, path.size()});

    while (!stack.empty()) {
        Frame& top = stack.back();
        const Listing& listing = *top.listing;
        while (top.next < listing.size() && !IsSubfolder(listing.data() + top.next))
            top.next += RecordSize(listing.data() + top.next);
        if (top.next >= listing.size()) {
            stack.pop_back();
            continue;
        }
        const std::string_view name = RecordName(listing.data() + top.next);
        top.next += RecordSize(listing.data() + top.next);
        path.resize(top.pathEnd);
        path += '/';
        path.append(name);

        // The same steps and refusals as the walker's own read; a folder it cannot list is
        // queued without a listing, so the walker reads (and refuses) it itself.
        Ahead item{path, {}, nullptr};
        const int fd = m_chain.OpenChild(top.level, name);
        if (fd < 0 && m_chain.ShortOfFds()) {
            // The process is out of descriptors: reading ahead yields to the walker, which
            // needs them. What is queued stays; the walker reads the rest itself.
            m_chain.Reset();
            return;
        }
        if (fd >= 0) {
            if (!ReadListing(fd, m_chain.Dents(), m_chain.Packed(), &m_stop))
                return;
            m_chain.Trim();
            if (!m_chain.Packed().empty()) {
                item.id = m_chain.DeepestId();
                item.listing = std::make_shared<const Listing>(m_chain.Packed());
            }
        }
        std::shared_ptr<const Listing> below = item.listing;
        if (!Publish(std::move(item)))
            return;
        if (below) // top is not used past this point: the push may move it
            stack.push_back({std::move(below), 0, m_chain.DeepestIndex(), path.size()});
    }
}

} // namespace kplat
