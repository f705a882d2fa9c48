// The chain of open folders a walk goes down.
//
// Each thread that opens folders for a walk keeps its own chain: the walker (folder_walk.h) and
// the read-ahead's lister where the kernel cannot open by path (parallel_listing.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "listing.h"

namespace kplat {

// A folder's identity: what tells a folder from its ancestors (a bind mount of one is a loop).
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
    // descriptor is left.
    bool StartAt(const FolderChain& other);
    // Opens the folder at path ("<starting folder's path>/<names>") as the deepest level,
    // component by component from the deepest level that names a prefix of it, each one as
    // OpenChild opens it. Returns its descriptor (the chain's) or -1.
    int OpenBelow(std::string_view path);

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
    // Whether the last OpenChild, OpenBelow or OpenFresh failed for want of a descriptor (EMFILE,
    // ENFILE).
    bool ShortOfFds() const { return m_short; }
    void Reset();

    ListingBuffer& Dents() { return m_dents; }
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
    ListingBuffer m_dents;
    Listing m_packed;
};

} // namespace kplat
