// The file-system side of the folder picker: names as shown, folders listed with their exact
// bytes, and typed paths turned into exact ones.
#include "gui_support.h"

#include "folder_listing.h"
#include "support/flaky_mount.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kplat::qt::FolderEntry;

TEST(FolderListingTest, ShownNamesReplaceEveryByteThatIsNotUtf8) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"plain name", QStringLiteral("plain name")},
        {"bad\xff", QStringLiteral("bad\uFFFD")},
        {"a\xff\xfe", QStringLiteral("a\uFFFD\uFFFD")},
        {"caf\xc3\xa9", QStringLiteral("caf\u00E9")},
        {"\xf0\x9f\x98\x80!", QString::fromUtf8("\xf0\x9f\x98\x80!")}, // a pair stays whole
        {"\xed\xa0\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD")},        // an encoded surrogate
        {"cut\xe2\x82", QStringLiteral("cut\uFFFD\uFFFD")},
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(kplat::qt::ShownName(bytes), shown) << bytes;
}

TEST(FolderListingTest, TypedPathsBecomeExactCleanPaths) {
    // Folders as a lister would give them, with look-alike names.
    const std::map<std::string, std::vector<std::string>> folders = {
        {"/home/u", {"odd\xfe", "bad\xff", "bad\xef\xbf\xbd", "plain"}},
        {"/home/u/odd\xfe", {"in\x80"}},
    };
    const kplat::qt::FolderLister list = [&](const std::string& folder,
                                             std::vector<FolderEntry>& entries) {
        entries.clear();
        const auto it = folders.find(folder);
        if (it == folders.end())
            return false;
        for (const std::string& name : it->second)
            entries.push_back({name, kplat::qt::ShownName(name)});
        return true;
    };
    struct Case {
        QString typed;
        std::string path;
        bool folderOnly = false;
        QString ambiguous;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("_"), "/home/u/_", false, {}},
        {QStringLiteral("/tmp/x/_"), "/tmp/x/_", false, {}},
        {QStringLiteral("/tmp//x/./_"), "/tmp/x/_", false, {}},
        {QStringLiteral("../v/_"), "/home/v/_", false, {}},
        {QStringLiteral("/../.."), "/", false, {}},
        {QStringLiteral("/tmp/x/"), "/tmp/x", true, {}},
        {QStringLiteral("odd\uFFFD/_"), "/home/u/odd\xfe/_", false, {}},
        {QStringLiteral("/home/u/odd\uFFFD/in\uFFFD/_"), "/home/u/odd\xfe/in\x80/_", false, {}},
        // A look-alike of nothing in its folder, and one in a folder that cannot be read.
        {QStringLiteral("new\uFFFD"), "/home/u/new\xef\xbf\xbd", false, {}},
        {QStringLiteral("/elsewhere/odd\uFFFD"), "/elsewhere/odd\xef\xbf\xbd", false, {}},
        {QStringLiteral("bad\uFFFD/_"), "", false, QStringLiteral("bad\uFFFD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const kplat::qt::TypedPath typed = kplat::qt::ResolveTypedPath("/home/u", c.typed, list);
        EXPECT_EQ(typed.path, c.path);
        EXPECT_EQ(typed.folderOnly, c.folderOnly);
        EXPECT_EQ(typed.ambiguous, c.ambiguous);
    }
}

TEST(FolderListingTest, ListsEntriesWithTheirKinds) {
    TempTree tree;
    tree.AddFolder("sub");
    tree.AddFile("file");
    tree.AddFolder("bad\xff");
    const std::string root = tree.Root().string();
    ASSERT_EQ(::symlink("sub", (root + "/to sub").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);

    std::vector<FolderEntry> entries;
    ASSERT_EQ(kplat::qt::ListFolder(root, entries), 0);
    std::map<std::string, std::pair<bool, bool>> kinds; // name -> folder, link
    for (const FolderEntry& e : entries) {
        EXPECT_EQ(e.shown, kplat::qt::ShownName(e.name));
        kinds[e.name] = {e.folder, e.link};
    }
    const std::map<std::string, std::pair<bool, bool>> expected = {
        {"sub", {true, false}},   {"file", {false, false}},    {"bad\xff", {true, false}},
        {"to sub", {true, true}}, {"dangling", {false, true}},
    };
    EXPECT_EQ(kinds, expected);
    EXPECT_TRUE(kplat::qt::IsFolder(root + "/to sub"));
    int error = 0;
    EXPECT_FALSE(kplat::qt::IsFolder(root + "/file", &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(kplat::qt::ListFolder(root + "/missing", entries), ENOENT);
}

using Kinds = std::map<std::string, std::pair<bool, bool>>; // name -> folder, link

Kinds KindsOf(const std::vector<FolderEntry>& entries) {
    Kinds kinds;
    for (const FolderEntry& e : entries)
        kinds[e.name] = {e.folder, e.link};
    return kinds;
}

// On a file system whose every operation fails at its first attempt with an error that passes,
// a listing is whole, every kind is right and a folder is a folder; an error that stays costs
// what it cannot read, and no more than a few attempts.
TEST(FolderListingTest, TransientErrorsAreRetriedAndPersistentOnesCostWhatTheyCannotRead) {
    TempTree tree;
    // More entries than one read of a listing takes, so that a later read fails mid-listing.
    const std::string longName(150, 'n');
    for (int i = 0; i < 400; ++i)
        tree.AddFile("big/" + longName + std::to_string(i));
    tree.AddFolder("big/sub");
    tree.AddFolder("nested/deeper/still");
    ASSERT_EQ(::symlink("sub", tree.Path("big/to sub").c_str()), 0);
    std::vector<FolderEntry> entries;
    ASSERT_EQ(kplat::qt::ListFolder(tree.Path("big"), entries), 0);
    const Kinds expected = KindsOf(entries);

    for (const char* error : {"EINTR", "EAGAIN", "ENOMEM", "EMFILE", "ENFILE"}) {
        SCOPED_TRACE(error);
        FlakyMount fs(tree.Path(), {"--fail", "all", "--errno", error, "--no-types"});
        if (!fs.Ok())
            GTEST_SKIP() << fs.Why();
        EXPECT_EQ(kplat::qt::ListFolder(fs.Path() + "/big", entries), 0);
        EXPECT_EQ(entries.size(), expected.size());
        EXPECT_TRUE(KindsOf(entries) == expected);
        // Every name on the way is looked up for the first time here.
        EXPECT_TRUE(kplat::qt::IsFolder(fs.Path() + "/nested/deeper/still"));
        EXPECT_GE(fs.Injected("getattr"), 400);
        EXPECT_EQ(fs.Injected("opendir"), 1);
        EXPECT_EQ(fs.Injected("readdir"), 1);
        EXPECT_EQ(fs.Injected("readdir-later"), 1);
    }

    {
        SCOPED_TRACE("an error that stays: the listing up to it");
        FlakyMount fs(tree.Path(), {"--fail", "readdir-later", "--errno", "EIO"});
        if (!fs.Ok())
            GTEST_SKIP() << fs.Why();
        EXPECT_EQ(kplat::qt::ListFolder(fs.Path() + "/big", entries), EIO);
        EXPECT_GT(entries.size(), 0u);
        EXPECT_LT(entries.size(), expected.size());
    }
    {
        SCOPED_TRACE("an error that passes only after many attempts: given up on");
        FlakyMount fs(tree.Path(), {"--fail", "opendir", "--times", "1000"});
        if (!fs.Ok())
            GTEST_SKIP() << fs.Why();
        EXPECT_EQ(kplat::qt::ListFolder(fs.Path() + "/big", entries), EINTR);
        EXPECT_GT(fs.Injected("opendir"), 1);
        EXPECT_LT(fs.Injected("opendir"), 100);
    }
}

// A folder whose path is longer than the system's path limit is still listed.
TEST(FolderListingTest, ListsAFolderBeyondThePathLengthLimit) {
    TempTree tree;
    const std::string name(200, 'n');
    std::vector<int> fds{::open(tree.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::string path = tree.Root().string();
    while (path.size() <= PATH_MAX + 200) {
        ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0700), 0);
        fds.push_back(::openat(fds.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
        path += "/" + name;
    }
    ASSERT_EQ(::mkdirat(fds.back(), "leaf\xff", 0700), 0);

    std::vector<FolderEntry> entries;
    EXPECT_EQ(kplat::qt::ListFolder(path, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "leaf\xff");
    EXPECT_TRUE(entries[0].folder);
    EXPECT_TRUE(kplat::qt::IsFolder(path + "/leaf\xff"));

    for (const int fd : fds)
        ::close(fd);
}

} // namespace
