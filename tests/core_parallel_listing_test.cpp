// Listings read ahead by one or more threads: every folder the walker enters gets its own listing
// and identity, in the walk's order, however many listers run, however they open folders (by
// path, or through a chain where openat2 is refused) and however the walker skips; and nothing
// of the listers outlives the read-ahead.
#include "folder_chain.h"
#include "fs_probes.h"
#include "parallel_listing.h"

#include "support/hostile_tree.h"
#include "support/own_mounts.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kplat::Listing;

// The folder's listing and identity as a fresh read gives them (null when it cannot be read).
std::shared_ptr<const Listing> ReadNow(const std::string& path, kplat::DirId& id) {
    const int at = OpenComponentWise(path, /*noFollow=*/true);
    if (at < 0)
        return nullptr;
    const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    if (fd < 0)
        return nullptr;
    struct stat st;
    ::fstat(fd, &st);
    id = {st.st_dev, st.st_ino};
    kplat::ListingBuffer dents;
    Listing packed;
    kplat::ReadWholeListing(fd, dents, packed);
    ::close(fd);
    return packed.empty() ? nullptr : std::make_shared<const Listing>(std::move(packed));
}

// The starting folder's listing, read through chain as a walk reads it before it reads ahead;
// null when the folder cannot be opened.
std::shared_ptr<const Listing> ReadStart(kplat::FolderChain& chain, const std::string& path) {
    const int fd = chain.OpenFresh(path);
    if (fd < 0)
        return nullptr;
    kplat::ReadWholeListing(fd, chain.Dents(), chain.Packed());
    return std::make_shared<const Listing>(chain.Packed());
}

// Opening by path as the kernel allows, or as where openat2 is refused, while it exists.
class Opening {
public:
    explicit Opening(bool refuseByPath) { kplat::RefuseOpenByPathForTests(refuseByPath); }
    ~Opening() { kplat::RefuseOpenByPathForTests(false); }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
};

// Walks below path in pre-order as the enumerator does: takes each folder entered from the
// read-ahead, or reads it itself and offers it back. Enters a folder with probability descend.
// Returns the first folder whose listing or identity is wrong.
struct Walker {
    kplat::ParallelListing& ahead;
    std::mt19937 rng;
    double descend;
    long entered = 0;
    long taken = 0; // of those, listings the read-ahead had

    std::string Visit(const std::string& path, const Listing& listing) {
        for (std::size_t pos = 0; pos < listing.size(); pos += kplat::RecordSize(&listing[pos])) {
            const char* rec = &listing[pos];
            if (!kplat::IsSubfolder(rec) || std::uniform_real_distribution<>(0, 1)(rng) >= descend)
                continue;
            const std::string child = path + "/" + std::string(kplat::RecordName(rec));
            kplat::DirId want, got;
            const std::shared_ptr<const Listing> own = ReadNow(child, want);
            std::shared_ptr<const Listing> listing = ahead.Take(child, got);
            if (listing) {
                ++taken;
            } else {
                listing = own;
                got = want;
                ahead.Offer(child, own, want);
            }
            ++entered;
            if (!listing || *listing != *own || !(got == want))
                return child;
            if (std::string wrong = Visit(child, *listing); !wrong.empty())
                return wrong;
        }
        return "";
    }
};

// A folder with more subfolders than are put in the sequence at a time, each with a few more.
void BuildWideTree(TempTree& tree) {
    for (int i = 0; i < 150; ++i) {
        const std::string d = "w" + std::to_string(i);
        tree.AddFile(d + "/f");
        for (int j = 0; j < 3; ++j)
            tree.AddFolder(d + "/s" + std::to_string(j) + "/t");
    }
}

// A chain of folders whose paths grow far beyond PATH_MAX, each level also holding a file, a
// link to its parent, a link to the top of the file system and a side folder.
void BuildLongPathTree(TempTree& tree) {
    int dir = ::open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int level = 0; level < 24; ++level) {
        const std::string name(250, static_cast<char>('a' + level));
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        const int file = ::openat(dir, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(dir, "side", 0755), 0);
        ASSERT_EQ(::symlinkat("..", dir, "up"), 0);
        ASSERT_EQ(::symlinkat("/", dir, "top"), 0);
    }
    ::close(dir);
}

TEST(ParallelListing, EveryFolderEnteredGetsItsOwnListingInOrder) {
    TempTree wide;
    BuildWideTree(wide); // 150 + 450 + 450 folders
    TempTree deep;
    BuildLongPathTree(deep); // 24 + 24 folders, paths up to 6,000 bytes
    struct Tree {
        const char* what;
        const TempTree& tree;
        long folders;
    };
    const Tree trees[] = {{"wide", wide, 150 + 450 + 450}, {"long paths", deep, 48}};
    struct Case {
        int listers;
        double descend;
    };
    const Case cases[] = {{1, 1.0}, {8, 1.0}, {8, 0.6}, {8, 0.1}, {3, 0.9}};
    for (const bool throughChain : {false, true}) {
        if (!throughChain && !kplat::OpenByPathWorks()) {
            ADD_FAILURE() << "openat2 with RESOLVE_NO_SYMLINKS is refused here";
            continue;
        }
        const Opening opening(throughChain);
        const char* how = throughChain ? "through a chain" : "by path";
        for (const Tree& t : trees) {
            long taken = 0;
            // One walk of the tree beside a read-ahead, after a pause for its listers if asked.
            auto walk = [&](const Case c, unsigned seed, bool pause) {
                kplat::FolderChain chain;
                const auto root = ReadStart(chain, t.tree.Path());
                ASSERT_NE(root, nullptr);
                kplat::ParallelListing ahead(chain, root, c.listers, c.listers);
                ASSERT_TRUE(ahead.Running()) << how;
                if (pause)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Walker w{ahead, std::mt19937(seed), c.descend};
                EXPECT_EQ(w.Visit(t.tree.Path(), *root), "")
                    << t.what << ", " << how << ", " << c.listers << " listers, descend "
                    << c.descend << ", seed " << seed;
                if (c.descend == 1.0) {
                    EXPECT_EQ(w.entered, t.folders) << t.what << ", " << how;
                }
                taken += w.taken;
            };
            for (const Case c : cases)
                for (unsigned seed = 1; seed <= 3; ++seed)
                    walk(c, seed, false);
            // On a loaded machine a lister may not have been scheduled before the walker was
            // through: more walks, each after a pause in which the listers can start reading.
            for (unsigned more = 0; taken == 0 && more < 50; ++more)
                walk({1, 1.0}, more, true);
            EXPECT_GT(taken, 0) << t.what << ", " << how << ": the walker read every folder itself";
        }
    }
}

TEST(ParallelListing, FoldersBelowAMountHaveThatMountsIdentities) {
    // A tree with a file system of another kind mounted in it (its folders have another device
    // and inode numbers of their own) and a bind mount of one of its folders (the same device,
    // the bound folder's inode numbers): each folder's identity, however a lister came to it,
    // is the one a stat gives.
    TempTree tree;
    for (const char* f : {"a/b/c", "a/d", "e/f", "m", "n/o"})
        tree.AddFolder(f);
    const std::string result = RunInChild(
        [&]() -> std::string {
            const std::string m = tree.Path("m");
            if (::mount("kestrow-test", m.c_str(), "tmpfs", 0, "size=1m") != 0)
                return "skip: tmpfs cannot be mounted here";
            for (const char* f : {"/x", "/x/y", "/x/y/w", "/z"})
                if (::mkdir((m + f).c_str(), 0755) != 0)
                    return "cannot fill the tmpfs";
            const ScopedBind bind(tree.Path("a"), tree.Path("e/f"));
            if (!bind.mounted)
                return "skip: bind mounts are refused here";
            constexpr long kFolders = 9 + 4 + 3; // a b c d e f m n o, x y w z, f's b c d
            for (const bool throughChain : {false, true}) {
                const Opening opening(throughChain);
                for (const int listers : {1, 3}) {
                    long taken = 0;
                    for (unsigned round = 0; round < 20 && taken == 0; ++round) {
                        kplat::FolderChain chain;
                        const auto root = ReadStart(chain, tree.Path());
                        if (!root)
                            return "cannot open the tree";
                        kplat::ParallelListing ahead(chain, root, listers, listers);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        Walker w{ahead, std::mt19937(round), 1.0};
                        const std::string how =
                            std::string(throughChain ? "through a chain, " : "by path, ") +
                            std::to_string(listers) + " listers: ";
                        if (std::string wrong = w.Visit(tree.Path(), *root); !wrong.empty())
                            return how + "wrong listing or identity at " + wrong;
                        if (w.entered != kFolders)
                            return how + std::to_string(w.entered) + " folders entered";
                        taken += w.taken;
                    }
                    if (taken == 0)
                        return "the walker read every folder itself";
                }
            }
            return "";
        },
        0, 60, EnterOwnMountNamespaceOrSkip);
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "");
}

TEST(ParallelListing, EndingMidWalkStopsEveryLister) {
    TempTree tree;
    BuildWideTree(tree);
    // In a child, on a thread of its own: nothing else starts threads meanwhile.
    const std::string result = RunInChild(
        [&]() -> std::string {
            for (const bool throughChain : {false, true}) {
                const Opening opening(throughChain);
                const int threadsBefore = EntriesIn("/proc/self/task");
                const int fdsBefore = EntriesIn("/proc/self/fd");
                {
                    kplat::FolderChain chain;
                    const auto root = ReadStart(chain, tree.Path());
                    if (!root)
                        return "cannot open the tree";
                    kplat::ParallelListing ahead(chain, root, 8, 8);
                    kplat::DirId id; // one folder taken; the rest is being read or waits for room
                    ahead.Take(tree.Path() + "/" + std::string(kplat::RecordName(root->data())),
                               id);
                }
                const std::string how = throughChain ? " (through a chain)" : " (by path)";
                if (TasksOnceSettledAt(threadsBefore) != threadsBefore)
                    return "a lister outlived the read-ahead" + how;
                if (EntriesIn("/proc/self/fd") != fdsBefore)
                    return "descriptors left open" + how;
            }
            return "";
        },
        0, 60);
    EXPECT_EQ(result, "");
}

} // namespace
