#include "file_find.h"

#include "utf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::u16string_view kSuffix = u"\\*.*";

// Descriptors a thread's chain keeps open at most, and how many of the deepest folders always
// keep theirs (the walk comes back to them most often).
constexpr std::size_t kMaxKeptFds = 32;
constexpr std::size_t kWindow = 8;
// Reopening a dropped folder walks down from the nearest open one; about this many of the
// folders passed on the way keep their descriptor, evenly spaced, so the next reopen is short.
constexpr std::size_t kLadder = 8;

constexpr unsigned char kFlagDir = 1;
constexpr unsigned char kFlagDots = 2;
constexpr std::size_t kRecordHeader = 3;

std::atomic<std::uint64_t> g_nextSerial{1};

struct DirId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const DirId&, const DirId&) = default;
};

bool IdOf(int fd, DirId& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// One folder of the chain: the path prefix naming it, its identity, its descriptor if kept,
// and whether the enumerator that listed it is still alive (only then may it get children).
struct Level {
    std::size_t end = 0;
    DirId id;
    int fd = -1;
    std::uint64_t serial = 0;
    bool live = true;
};

// The folders from a walk's starting folder down to the one listed last, for one thread.
// A child is opened relative to its parent's descriptor; dropped descriptors are reopened
// component by component from the nearest kept one, without following links.
class Chain {
public:
    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain();

    // Opens target (folder bytes; "" is "/") for listing and makes it the deepest level.
    // Returns the level's descriptor (owned by the chain) or -1.
    int Open(std::string_view target);
    std::uint64_t DeepestSerial() const { return m_levels.back().serial; }
    std::size_t DeepestIndex() const { return m_levels.size() - 1; }
    void Release(std::size_t level, std::uint64_t serial);
    // Brings the kept descriptors back within the budget.
    void Trim();

    std::string& Target() { return m_target; }
    std::vector<char>& Dents() { return m_dents; }
    std::vector<char>& Packed() { return m_packed; }

private:
    int OpenChild(std::size_t parent, std::string_view name);
    int OpenFresh(std::string_view target);
    int FdOf(std::size_t level);
    bool IsAncestor(const DirId& id, std::size_t deepest) const;
    void CollectOuterAncestors(int fd);
    void Truncate(std::size_t count);
    void Reset();
    int OpenAt(int dirfd, const char* name, int flags);
    bool ShedFds(int inUse);
    std::string_view NameOf(std::size_t level) const {
        const std::size_t begin = m_levels[level - 1].end + 1;
        return std::string_view(m_path).substr(begin, m_levels[level].end - begin);
    }

    std::string m_path; // the deepest level's path bytes; each level names a prefix
    std::vector<Level> m_levels;
    std::vector<DirId> m_outer; // the starting folder's own ancestors, nearest first
    std::size_t m_kept = 0;
    std::string m_target;
    std::vector<char> m_dents;
    std::vector<char> m_packed;
};

thread_local bool t_chainGone = false;

Chain& ThreadChain() {
    thread_local Chain chain;
    return chain;
}

Chain::~Chain() {
    Reset();
    t_chainGone = true;
}

void Chain::Reset() {
    Truncate(0);
    m_outer.clear();
    m_path.clear();
}

void Chain::Truncate(std::size_t count) {
    while (m_levels.size() > count) {
        if (m_levels.back().fd >= 0) {
            CloseFd(m_levels.back().fd);
            --m_kept;
        }
        m_levels.pop_back();
    }
}

void Chain::Release(std::size_t level, std::uint64_t serial) {
    if (level < m_levels.size() && m_levels[level].serial == serial)
        m_levels[level].live = false;
}

int Chain::Open(std::string_view target) {
    // Levels whose enumerators are gone take no more children.
    std::size_t alive = m_levels.size();
    while (alive > 0 && !m_levels[alive - 1].live)
        --alive;
    Truncate(alive);

    // A walk asks for a child of a live level: "<that level's path>/<name>".
    const std::size_t slash = target.rfind('/');
    if (slash != std::string_view::npos && !m_levels.empty()) {
        const std::string_view name = target.substr(slash + 1);
        if (!name.empty() && name != "." && name != "..") {
            for (std::size_t i = m_levels.size(); i-- > 0;) {
                if (m_levels[i].end < slash)
                    break;
                if (m_levels[i].end == slash && m_path.compare(0, slash, target, 0, slash) == 0)
                    return OpenChild(i, name);
            }
        }
    }
    return OpenFresh(target);
}

int Chain::OpenChild(std::size_t parent, std::string_view name) {
    Truncate(parent + 1);
    const int pfd = FdOf(parent);
    if (pfd < 0)
        return -1;
    m_path.resize(m_levels[parent].end);
    m_path += '/';
    m_path.append(name);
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

int Chain::OpenFresh(std::string_view target) {
    Reset();
    m_path.assign(target);
    const char* path = m_path.empty() ? "/" : m_path.c_str();
    int fd = -1;
    if (std::strlen(path) < PATH_MAX) {
        // A starting folder is taken as the user named it, links included.
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // Too long for one call: resolve it component by component.
        int cur = path[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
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
                ::openat(cur, comp.c_str(), (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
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
            fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    }
    DirId id;
    if (fd < 0 || !IdOf(fd, id)) {
        CloseFd(fd);
        m_path.clear();
        return -1;
    }
    CollectOuterAncestors(fd);
    m_levels.push_back({m_path.size(), id, fd, g_nextSerial++, true});
    ++m_kept;
    return fd;
}

void Chain::CollectOuterAncestors(int fd) {
    DirId self;
    if (!IdOf(fd, self))
        return;
    int cur = -1;
    for (int base = fd;;) {
        const int up = ::openat(base, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        CloseFd(cur);
        DirId id;
        if (up < 0 || !IdOf(up, id) || id == self) { // ".." of the root is the root
            if (up >= 0)
                ::close(up);
            return;
        }
        m_outer.push_back(id);
        self = id;
        cur = up;
        base = up;
    }
}

bool Chain::IsAncestor(const DirId& id, std::size_t deepest) const {
    for (std::size_t i = 0; i <= deepest; ++i)
        if (m_levels[i].id == id)
            return true;
    for (const DirId& o : m_outer)
        if (o == id)
            return true;
    return false;
}

int Chain::FdOf(std::size_t level) {
    if (m_levels[level].fd >= 0)
        return m_levels[level].fd;
    std::size_t from = level;
    while (m_levels[from].fd < 0)
        --from; // level 0 always keeps its descriptor
    const std::size_t step = std::max<std::size_t>(1, (level - from) / kLadder);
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
        if (k == level || level - k < kWindow || (k - from) % step == 0) {
            m_levels[k].fd = next;
            ++m_kept;
        }
        cur = next;
    }
    return cur;
}

void Chain::Trim() {
    while (m_kept > kMaxKeptFds) {
        // Drop the kept descriptor whose loss leaves the smallest gap between kept neighbours,
        // never level 0 or the deepest few.
        const std::size_t limit = m_levels.size() > kWindow ? m_levels.size() - kWindow : 0;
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
bool Chain::ShedFds(int inUse) {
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

int Chain::OpenAt(int dirfd, const char* name, int flags) {
    int fd = ::openat(dirfd, name, flags);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && ShedFds(dirfd))
        fd = ::openat(dirfd, name, flags);
    return fd;
}

// Reads the whole listing of fd into packed records; a read error ends it early.
void ReadListing(int fd, std::vector<char>& dents, std::vector<char>& packed) {
    if (dents.size() < 64 * 1024)
        dents.resize(64 * 1024);
    packed.clear();
    for (;;) {
        const ssize_t n = ::getdents64(fd, dents.data(), dents.size());
        if (n <= 0)
            break;
        for (ssize_t pos = 0; pos < n;) {
            const char* rec = dents.data() + pos;
            unsigned short reclen;
            unsigned char type;
            std::memcpy(&reclen, rec + offsetof(struct dirent64, d_reclen), sizeof reclen);
            std::memcpy(&type, rec + offsetof(struct dirent64, d_type), sizeof type);
            const char* name = rec + offsetof(struct dirent64, d_name);
            const std::size_t len = std::strlen(name);
            pos += reclen;

            bool dir = type == DT_DIR;
            if (type == DT_UNKNOWN) {
                struct stat st;
                dir = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            unsigned char flags = dir ? kFlagDir : 0;
            if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))
                flags |= kFlagDots;

            const std::size_t at = packed.size();
            packed.resize(at + kRecordHeader + len);
            packed[at] = static_cast<char>(len & 0xFF);
            packed[at + 1] = static_cast<char>(len >> 8);
            packed[at + 2] = static_cast<char>(flags);
            std::memcpy(packed.data() + at + kRecordHeader, name, len);
        }
    }
}

std::size_t RecordNameLength(const char* rec) {
    return static_cast<unsigned char>(rec[0]) |
           (static_cast<std::size_t>(static_cast<unsigned char>(rec[1])) << 8);
}

} // namespace

CFileFind::~CFileFind() {
    Close();
}

void CFileFind::Close() {
    if (m_serial != 0 && !t_chainGone)
        ThreadChain().Release(m_level, m_serial);
    m_serial = 0;
    m_listing.clear();
    m_listing.shrink_to_fit();
    m_folder.clear();
    m_folder.shrink_to_fit();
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
    if (t_chainGone)
        return FALSE;
    Chain& chain = ThreadChain();
    std::string& target = chain.Target();
    target.clear();
    kplat::AppendEncodedFileName(target, folder);
    if (target.find('\0') != std::string::npos)
        return FALSE; // no folder name holds a NUL

    const int fd = chain.Open(target);
    if (fd < 0)
        return FALSE;
    const std::size_t level = chain.DeepestIndex();
    const std::uint64_t serial = chain.DeepestSerial();
    ReadListing(fd, chain.Dents(), chain.Packed());
    chain.Trim();
    if (chain.Packed().empty()) {
        chain.Release(level, serial);
        return FALSE;
    }
    m_listing.assign(chain.Packed().begin(), chain.Packed().end());
    m_folder.assign(folder);
    m_level = level;
    m_serial = serial;
    return TRUE;
}

BOOL CFileFind::FindNextFileW() {
    if (m_next >= m_listing.size())
        return FALSE;
    m_current = m_next;
    m_next += kRecordHeader + RecordNameLength(m_listing.data() + m_current);
    return m_next < m_listing.size() ? TRUE : FALSE;
}

BOOL CFileFind::MatchesMask(DWORD dwMask) const {
    if (m_current == SIZE_MAX)
        return FALSE;
    const DWORD attributes = (m_listing[m_current + 2] & kFlagDir) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    return (attributes & dwMask) != 0 ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const {
    if (m_current == SIZE_MAX)
        return FALSE;
    return (m_listing[m_current + 2] & kFlagDots) ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const {
    if (m_current == SIZE_MAX)
        return CString();
    const char* rec = m_listing.data() + m_current;
    return CString(kplat::DecodeFileName({rec + kRecordHeader, RecordNameLength(rec)}));
}

CString CFileFind::GetFilePath() const {
    if (m_current == SIZE_MAX)
        return CString();
    const char* rec = m_listing.data() + m_current;
    const std::size_t len = RecordNameLength(rec);
    std::u16string path;
    path.reserve(m_folder.size() + 1 + len);
    path = m_folder;
    path += u'/';
    kplat::AppendDecodedFileName(path, {rec + kRecordHeader, len});
    return CString(std::move(path));
}
