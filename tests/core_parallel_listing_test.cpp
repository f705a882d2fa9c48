// Listings read ahead by several threads at once: every folder the walker enters gets its own
// listing and identity, in the walk's order, however many listers run and however the walker
// skips; and nothing of the listers outlives the read-ahead.
#include "folder_chain.h"
#include "parallel_listing.h"

#include "support/hostile_tree.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kplat::Listing;

// The folder's listing and identity as a fresh read gives them (null when it cannot be read).
std::shared_ptr<const Listing> ReadNow(const std::string& path, kplat::DirId& id) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    ::fstat(fd, &st);
    id = {st.st_dev, st.st_ino};
    std::vector<char> dents;
    Listing packed;
    kplat::ReadListing(fd, dents, packed);
    ::close(fd);
    return packed.empty() ? nullptr : std::make_shared<const Listing>(std::move(packed));
}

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

TEST(ParallelListing, EveryFolderEnteredGetsItsOwnListingInOrder) {
    TempTree tree;
    BuildWideTree(tree); // 150 + 450 + 450 folders
    const long all = 150 + 450 + 450;
    struct Case {
        int listers;
        double descend;
    };
    long taken = 0;
    for (const Case c : {Case{1, 1.0}, Case{8, 1.0}, Case{8, 0.6}, Case{8, 0.1}, Case{3, 0.9}}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            kplat::FolderChain chain;
            const int fd = chain.OpenFresh(tree.Path());
            ASSERT_GE(fd, 0);
            kplat::ReadListing(fd, chain.Dents(), chain.Packed());
            const auto root = std::make_shared<const Listing>(chain.Packed());
            kplat::ParallelListing ahead(chain, root, c.listers, c.listers);
            if (!ahead.Running()) {
                GTEST_SKIP() << "no opening by path here (openat2)";
            }
            Walker w{ahead, std::mt19937(seed), c.descend};
            EXPECT_EQ(w.Visit(tree.Path(), *root), "")
                << c.listers << " listers, descend " << c.descend << ", seed " << seed;
            if (c.descend == 1.0) {
                EXPECT_EQ(w.entered, all);
            }
            taken += w.taken;
        }
    }
    EXPECT_GT(taken, 0) << "the walker read every folder itself";
}

TEST(ParallelListing, EndingMidWalkStopsEveryLister) {
    TempTree tree;
    BuildWideTree(tree);
    // In a child, on a thread of its own: nothing else starts threads meanwhile.
    const std::string result = RunInChild(
        [&]() -> std::string {
            const int threadsBefore = EntriesIn("/proc/self/task");
            const int fdsBefore = EntriesIn("/proc/self/fd");
            {
                kplat::FolderChain chain;
                const int fd = chain.OpenFresh(tree.Path());
                if (fd < 0)
                    return "cannot open the tree";
                kplat::ReadListing(fd, chain.Dents(), chain.Packed());
                const auto root = std::make_shared<const Listing>(chain.Packed());
                kplat::ParallelListing ahead(chain, root, 8, 8);
                kplat::DirId id; // one folder taken; the rest is being read or waits for room
                ahead.Take(tree.Path() + "/" + std::string(kplat::RecordName(root->data())), id);
            }
            if (TasksOnceSettledAt(threadsBefore) != threadsBefore)
                return "a lister outlived the read-ahead";
            if (EntriesIn("/proc/self/fd") != fdsBefore)
                return "descriptors left open";
            return "";
        },
        0, 60);
    EXPECT_EQ(result, "");
}

} // namespace
