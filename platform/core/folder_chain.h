// The chain of open folders a walk goes down, and the packed listing records read from them.
//
// Both the enumerator (CFileFind, on the walking thread) and the read-ahead of listings (on its
// helper thread) use these: each keeps its own chain, since a chain belongs to one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kplat {

// A folder's listing: records of two bytes name length (low byte first), one flag byte and the
// name's bytes, in the file system's order.
using Listing = std::vector<char>;

constexpr unsigned char kFlagDir = 1;
constexpr unsigned char kFlagDots = 2;
constexpr std::size_t kRecordHeader = 3;

inline std::size_t RecordNameLength(const char* rec) {
    return static_cast<unsigned char>(rec[0]) |
           (static_cast<std::size_t>(static_cast<unsigned char>(rec[1])) << 8);
}
inline unsigned char RecordFlags(const char* rec) {
    return static_cast<unsigned char>(rec[2]);
}
inline std::string_view RecordName(const char* rec) {
    return {rec + kRecordHeader, RecordNameLength(rec)};
}
inline std::size_t RecordSize(const char* rec) {
    return kRecordHeader + RecordNameLength(rec);
}
// A folder a walk descends into: a real directory other than "." and "..".
inline bool IsSubfolder(const char* rec) {
    return (RecordFlags(rec) & (kFlagDir | kFlagDots)) == kFlagDir;
}

// Reads the whole listing of fd into packed (reusing dents as the read buffer); a read error
// ends it early. With stop, a set flag ends it between two reads: then false.
bool ReadListing(int fd, std::vector<char>& dents, Listing& packed,
                 const std::atomic<bool>* stop = nullptr);
// Reads on in fd's listing, appending its records to packed, until the listing ends (true) or
// a read ends after deadline with at least 64 KiB of records appended (false: more may follow).
bool ReadListingUntil(int fd, std::vector<char>& dents, Listing& packed,
                      std::chrono::steady_clock::time_point deadline);
// A folder still being read after a few milliseconds, with no subfolder in what was read of it
// (a folder of a great many files), is walked in parts of that much reading each (see
// file_find.h). The end of a part read from now; the time set before, set to zero (every read a
// part, for tests) or back.
std::chrono::steady_clock::time_point ListingPartDeadline();
std::chrono::nanoseconds SetListingPartTime(std::chrono::nanoseconds time);

// One read of a listing in parts: appends the records of one read of up to bytes to packed.
// More: the listing may go on; End: it is complete (or a read error ended it). Without mayStat
// an entry of unknown type is not looked up (the look-up may leave the folder's file system):
// then Refused, and packed is incomplete.
enum class ReadPart { More, End, Refused };
ReadPart ReadListingPart(int fd, std::vector<char>& dents, Listing& packed, std::size_t bytes,
                         bool mayStat);
bool HasSubfolder(const Listing& listing);

// Whether opens that stay on one mount (FolderChain::StartAt with sameMount) work here, and
// whether fd's folder lies on a local disk or in memory, where a read cannot wait for a server
// that has gone.
bool SameMountOpensWork();
bool OnLocalFileSystem(int fd);
// openat2: opens name below dirfd with flags, resolved as resolve (RESOLVE_*) says; -1 and errno
// as openat.
int OpenAt2(int dirfd, const char* name, int flags, std::uint64_t resolve);

struct DirId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const DirId&, const DirId&) = default;
};

// The folders from a walk's starting folder down to the one opened last. A child is opened
// relative to its parent's descriptor, never through a symbolic link, and refused when it is
// one of its own ancestors (a bind mount). Only a few descriptors stay open, fewer under a low
// open-file limit: dropped ones are reopened component by component from the nearest kept one,
// so neither PATH_MAX nor the open-file limit bounds a walk. When the process runs out of
// descriptors the chain gives up its own but the starting folder's and tries once more; an
// open that still fails says so (ShortOfFds), so that the caller can wait instead of taking
// the folder as unreadable.
class FolderChain {
public:
    static constexpr std::size_t kNoParent = SIZE_MAX;

    FolderChain() = default;
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;
    ~FolderChain();

    // The level that target (folder bytes) is a child of, when it reads "<path of a live
    // level>/<name>" (name is then set); kNoParent for a folder to start afresh. Levels whose
    // enumerators are gone are dropped first.
    std::size_t ParentOf(std::string_view target, std::string_view& name);
    // Opens parent's child name as the deepest level. Returns its descriptor (the chain's) or -1.
    int OpenChild(std::size_t parent, std::string_view name);
    // Makes parent's child name, listed elsewhere with identity id, the deepest level without
    // opening it (it is opened only if a child of it must be). False for an ancestor loop.
    bool AdoptChild(std::size_t parent, std::string_view name, const DirId& id);
    // Starts the chain afresh at target ("" is "/"), taken as named, links included. One
    // final "/" of target is not part of the starting folder's path: its children read
    // "<target>child" then, so the root "/" has the children "/usr", "/etc", ...
    int OpenFresh(std::string_view target);
    // Starts the chain at other's starting folder, with a descriptor of its own. False when no
    // descriptor is left. With sameMount, every later open stays on the starting folder's mount:
    // one that would cross into another (a mount point, a bind mount) fails, without the other
    // file system being asked anything.
    bool StartAt(const FolderChain& other, bool sameMount = false);

    std::size_t DeepestIndex() const { return m_levels.size() - 1; }
    std::uint64_t DeepestSerial() const { return m_levels.back().serial; }
    const DirId& DeepestId() const { return m_levels.back().id; }
    // The starting folder's own ancestors, nearest first: a folder that is one of them is a
    // loop too.
    const std::vector<DirId>& OuterAncestors() const { return m_outer; }
    // The starting folder's descriptor (-1 when the chain is empty).
    int StartFd() const { return m_levels.empty() ? -1 : m_levels[0].fd; }
    // The path of the starting folder, as opened.
    std::string_view StartPath() const {
        return std::string_view(m_path).substr(0, m_levels.empty() ? 0 : m_levels[0].end);
    }
    // Marks a level as taking no more children; true when serial named it.
    bool Release(std::size_t level, std::uint64_t serial);
    // Brings the kept descriptors back within the budget.
    void Trim();
    // Whether the last OpenChild or OpenFresh failed for want of a descriptor (EMFILE, ENFILE).
    bool ShortOfFds() const { return m_short; }
    void Reset();

    std::string& Target() { return m_target; }
    std::vector<char>& Dents() { return m_dents; }
    Listing& Packed() { return m_packed; }

private:
    // One folder of the chain: the path prefix naming it, its identity, its descriptor if kept,
    // and whether the enumerator that listed it is still alive (only then may it get children).
    struct Level {
        std::size_t end = 0;
        DirId id;
        int fd = -1;
        std::uint64_t serial = 0;
        bool live = true;
    };

    int FdOf(std::size_t level);
    // How many of the deepest folders always keep their descriptor, and about how many of
    // those passed on the way down to a dropped one keep theirs: fewer on a small budget.
    std::size_t Window() const;
    std::size_t Ladder() const;
    bool IsAncestor(const DirId& id, std::size_t deepest) const;
    bool CollectOuterAncestors(int fd);
    void Truncate(std::size_t count);
    void AppendChildPath(std::size_t parent, std::string_view name);
    int OpenAt(int dirfd, const char* name, int flags);
    int Open(int dirfd, const char* name, int flags) const; // one try, as m_sameMount says
    bool ShedFds(int inUse);
    std::string_view NameOf(std::size_t level) const {
        const std::size_t begin = m_levels[level - 1].end + 1;
        return std::string_view(m_path).substr(begin, m_levels[level].end - begin);
    }

    std::string m_path; // the deepest level's path bytes; each level names a prefix
    std::vector<Level> m_levels;
    std::vector<DirId> m_outer; // the starting folder's own ancestors, nearest first
    std::size_t m_kept = 0;
    std::size_t m_budget = 2; // descriptors kept at most, set from the limit at each start
    bool m_short = false;
    bool m_sameMount = false;
    std::string m_target;
    std::vector<char> m_dents;
    Listing m_packed;
};

} // namespace kplat
