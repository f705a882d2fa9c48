#include "folder_chain.h"

#include "transient_errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat {

namespace {

// Descriptors a chain keeps open at most, and how many of the deepest folders always keep
// theirs (the walk comes back to them most often).
constexpr std::size_t kMaxKeptFds = 32;
constexpr std::size_t kWindow = 8;
// Reopening a dropped folder walks down from the nearest open one; about this many of the
// folders passed on the way keep their descriptor, evenly spaced, so the next reopen is short.
constexpr std::size_t kLadder = 8;

// A walk runs up to two chains, the walker's and, where the kernel cannot open by path, its
// read-ahead's. Under a low open-file limit each keeps at most an eighth of the limit, so that
// with the few it opens on the way the two leave most descriptors to the rest of the program.
std::size_t KeptFdBudget() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return kMaxKeptFds;
    return static_cast<std::size_t>(std::clamp<rlim_t>(lim.rlim_cur / 8, 2, kMaxKeptFds));
}

std::atomic<std::uint64_t> g_nextSerial{1};

bool IdOf(int fd, DirId& id) {
    struct stat st;
    if (RetryTransient([&] { return ::fstat(fd, &st); }) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

FolderChain::~FolderChain() {
    Reset();
}

void FolderChain::Reset() {
    Truncate(0);
    m_outer.clear();
    m_path.clear();
}

void FolderChain::Truncate(std::size_t count) {
    while (m_levels.size() > count) {
        if (m_levels.back().fd >= 0) {
            CloseFd(m_levels.back().fd);
            --m_kept;
        }
        m_levels.pop_back();
    }
}

bool FolderChain::Release(std::size_t level, std::uint64_t serial) {
    if (level >= m_levels.size() || m_levels[level].serial != serial)
        return false;
    m_levels[level].live = false;
    return true;
}

std::size_t FolderChain::ParentOf(std::string_view target, std::string_view& name) {
    // Levels whose enumerators are gone take no more children.
    std::size_t alive = m_levels.size();
    while (alive > 0 && !m_levels[alive - 1].live)
        --alive;
    Truncate(alive);

    // A walk asks for a child of a live level: "<that level's path>/<name>".
    const std::size_t slash = target.rfind('/');
    if (slash == std::string_view::npos || m_levels.empty())
        return kNoParent;
    name = target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return kNoParent;
    for (std::size_t i = m_levels.size(); i-- > 0;) {
        if (m_levels[i].end < slash)
            break;
        if (m_levels[i].end == slash && m_path.compare(0, slash, target, 0, slash) == 0)
            return i;
    }
    return kNoParent;
}

void FolderChain::AppendChildPath(std::size_t parent, std::string_view name) {
    m_path.resize(m_levels[parent].end);
    m_path += '/';
    m_path.append(name);
}

int FolderChain::OpenChild(std::size_t parent, std::string_view name) {
    m_short = false;
    Truncate(parent + 1);
    const int pfd = FdOf(parent);
    if (pfd < 0)
        return -1;
    AppendChildPath(parent, name);
    int fd = OpenAt(pfd, m_path.c_str() + m_levels[parent].end + 1,
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DirId id;
    if (!IdOf(fd, id) || IsAncestor(id, parent)) {
        CloseFd(fd);
        return -1;
    }
    m_levels.push_back({m_path.size(), id, fd, g_nextSerial++, true});
    ++m_kept;
    return fd;
}

int FolderChain::OpenBelow(std::string_view path) {
    m_short = false;
    // The deepest level whose path is path itself or a folder above it.
    std::size_t level = m_levels.size();
    for (;;) {
        if (level == 0)
            return -1;
        const std::size_t end = m_levels[--level].end;
        if (end <= path.size() && path.compare(0, end, m_path, 0, end) == 0 &&
            (end == path.size() || path[end] == '/'))
            break;
    }
    if (m_levels[level].end == path.size()) {
        Truncate(level + 1);
        return FdOf(level);
    }
    int fd = -1;
    for (std::size_t pos = m_levels[level].end; pos < path.size();) {
        const std::size_t begin = pos + 1;
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        fd = OpenChild(level, path.substr(begin, end - begin));
        if (fd < 0)
            return -1;
        level = DeepestIndex();
        pos = end;
    }
    return fd;
}

bool FolderChain::AdoptChild(std::size_t parent, std::string_view name, const DirId& id) {
    Truncate(parent + 1);
    if (IsAncestor(id, parent))
        return false;
    AppendChildPath(parent, name);
    m_levels.push_back({m_path.size(), id, -1, g_nextSerial++, true});
    return true;
}

bool FolderChain::StartAt(const FolderChain& other) {
    Reset();
    if (other.m_levels.empty())
        return false;
    const Level& start = other.m_levels[0];
    int fd = ::fcntl(start.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    m_path.assign(other.StartPath());
    m_outer = other.m_outer;
    m_budget = KeptFdBudget();
    m_levels.push_back({start.end, start.id, fd, g_nextSerial++, true});
    ++m_kept;
    return true;
}

int FolderChain::OpenFresh(std::string_view target) {
    Reset();
    m_short = false;
    m_budget = KeptFdBudget();
    m_path.assign(target);
    const char* path = m_path.empty() ? "/" : m_path.c_str();
    int fd = -1;
    if (std::strlen(path) < PATH_MAX) {
        // A starting folder is taken as the user named it, links included.
        fd = OpenAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // Too long for one call: resolve it component by component.
        int cur =
            path[0] == '/' ? OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
        std::string_view rest(path);
        while (cur != -1) {
            const std::size_t b = rest.find_first_not_of('/');
            if (b == std::string_view::npos)
                break;
            rest.remove_prefix(b);
            const std::size_t e = rest.find('/');
            const std::string comp(rest.substr(0, e));
            rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
            const bool last = rest.find_first_not_of('/') == std::string_view::npos;
            const int next =
                OpenAt(cur, comp.c_str(), (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
            if (cur != AT_FDCWD)
                ::close(cur);
            cur = next;
            if (last) {
                fd = next;
                cur = -1;
            }
        }
        if (cur >= 0) { // only slashes: the root itself
            ::close(cur);
            fd = OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    }
    DirId id;
    if (fd < 0 || !IdOf(fd, id) || !CollectOuterAncestors(fd)) {
        CloseFd(fd);
        m_outer.clear();
        m_path.clear();
        return -1;
    }
    if (!m_path.empty() && m_path.back() == '/')
        m_path.pop_back(); // "/" itself: its children are "/<name>"
    m_levels.push_back({m_path.size(), id, fd, g_nextSerial++, true});
    ++m_kept;
    return fd;
}

// False only when an ancestor could not be opened for want of a descriptor: the list would be
// short, and a bind mount of a missed ancestor would be walked.
bool FolderChain::CollectOuterAncestors(int fd) {
    DirId self;
    if (!IdOf(fd, self))
        return true;
    int cur = -1;
    for (int base = fd;;) {
        const int up = OpenAt(base, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        CloseFd(cur);
        DirId id;
        if (up < 0 || !IdOf(up, id) || id == self) { // ".." of the root is the root
            if (up >= 0)
                ::close(up);
            return !m_short;
        }
        m_outer.push_back(id);
        self = id;
        cur = up;
        base = up;
    }
}

bool FolderChain::IsAncestor(const DirId& id, std::size_t deepest) const {
    for (std::size_t i = 0; i <= deepest; ++i)
        if (m_levels[i].id == id)
            return true;
    for (const DirId& o : m_outer)
        if (o == id)
            return true;
    return false;
}

std::size_t FolderChain::Window() const {
    return std::min(kWindow, m_budget / 4);
}

std::size_t FolderChain::Ladder() const {
    return std::min(kLadder, m_budget / 4);
}

int FolderChain::FdOf(std::size_t level) {
    if (m_levels[level].fd >= 0)
        return m_levels[level].fd;
    std::size_t from = level;
    while (m_levels[from].fd < 0)
        --from; // level 0 always keeps its descriptor
    const std::size_t window = Window();
    const std::size_t ladder = Ladder();
    const std::size_t step = ladder == 0 ? 0 : std::max<std::size_t>(1, (level - from) / ladder);
    int cur = m_levels[from].fd;
    for (std::size_t k = from + 1; k <= level; ++k) {
        const std::string name(NameOf(k));
        int next = OpenAt(cur, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_levels[k - 1].fd != cur)
            ::close(cur);
        DirId id;
        if (next >= 0 && (!IdOf(next, id) || !(id == m_levels[k].id)))
            CloseFd(next); // replaced since it was listed
        if (next < 0)
            return -1;
        if (k == level || level - k < window || (step != 0 && (k - from) % step == 0)) {
            m_levels[k].fd = next;
            ++m_kept;
        }
        cur = next;
    }
    return cur;
}

void FolderChain::Trim() {
    const std::size_t window = Window();
    while (m_kept > m_budget) {
        // Drop the kept descriptor whose loss leaves the smallest gap between kept neighbours,
        // never level 0 or the deepest few.
        const std::size_t limit = m_levels.size() > window ? m_levels.size() - window : 0;
        std::size_t victim = 0, best = SIZE_MAX, prev = 0;
        for (std::size_t i = 1; i < m_levels.size(); ++i) {
            if (m_levels[i].fd < 0)
                continue;
            if (prev != 0 && prev < limit) {
                // prev is a candidate: its neighbours are the one before it and i.
                std::size_t before = prev - 1;
                while (m_levels[before].fd < 0)
                    --before;
                if (i - before < best) {
                    best = i - before;
                    victim = prev;
                }
            }
            prev = i;
        }
        if (victim == 0)
            return;
        CloseFd(m_levels[victim].fd);
        --m_kept;
    }
}

// Closes every kept descriptor but level 0's and inUse; true when any was closed.
bool FolderChain::ShedFds(int inUse) {
    bool shed = false;
    for (std::size_t i = 1; i < m_levels.size(); ++i) {
        if (m_levels[i].fd >= 0 && m_levels[i].fd != inUse) {
            CloseFd(m_levels[i].fd);
            --m_kept;
            shed = true;
        }
    }
    return shed;
}

int FolderChain::OpenAt(int dirfd, const char* name, int flags) {
    const auto open = [&] { return RetryTransient([&] { return ::openat(dirfd, name, flags); }); };
    int fd = open();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        if (ShedFds(dirfd))
            fd = open();
        if (fd < 0 && (errno == EMFILE || errno == ENFILE))
            m_short = true;
    }
    return fd;
}

} // namespace kplat
