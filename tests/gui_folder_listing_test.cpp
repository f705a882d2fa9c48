// The file-system side of the folder picker: names as shown, folders listed with their exact
// bytes, and typed paths turned into exact ones.
#include "gui_support.h"

#include "folder_listing.h"
#include "folder_places.h"
#include "support/flaky_mount.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kplat::qt::FolderEntry;

// One bad byte gives one U+FFFD, even inside a sequence that started well: the cut-off "\xe2\x82"
// shows two marks, and the three bytes of an encoded surrogate show three. The shown text
// therefore loses information, and two different names can look the same, which is what the next
// test relies on.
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

// Typed text can only carry U+FFFD where a name holds a bad byte, so each such component is looked
// up by its shown form in its parent folder. Exactly one match gives the real bytes; no match, or
// a folder that can't be listed, keeps the typed text as UTF-8; several matches give no path at
// all.
TEST(FolderListingTest, TypedPathsBecomeExactCleanPaths) {
    // Folders as a lister would give them, with look-alike names.
    const std::map<std::string, std::vector<std::string>> folders = {
        {"/home/u", {"odd\xfe", "bad\xff", "bad\xef\xbf\xbd", "plain"}},
        {"/home/u/odd\xfe", {"in\x80"}},
    };
    // Stands in for the real listing so that the test needs no such folders on disk. A folder
    // absent from the map, such as "/elsewhere", returns false and plays the unreadable one.
    const kplat::qt::FolderLister list = [&](const std::string& folder,
                                             std::vector<FolderEntry>& entries) {
        entries.clear();
        const auto it = folders.find(folder);
        if (it == folders.end())
            return false;
        // Kind flags are left at their defaults here, because the expected paths depend on names
        // alone.
        for (const std::string& name : it->second)
            entries.push_back({name, kplat::qt::ShownName(name)});
        return true;
    };
    struct Case {
        QString typed;
        // Empty when the typed text is ambiguous; otherwise absolute, with repeated slashes, "."
        // and ".." already taken out.
        std::string path;
        // Expected true for text that ends in a slash, since the cleaned path no longer shows that
        // a folder was asked for.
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
        // The home folder, and a "~" that is a name.
        {QStringLiteral("~"), "/home/me", false, {}},
        {QStringLiteral("~/"), "/home/me", true, {}},
        {QStringLiteral("~//docs/../_"), "/home/me/_", false, {}},
        {QStringLiteral("~me/_"), "/home/u/~me/_", false, {}},
        {QStringLiteral("./~"), "/home/u/~", false, {}},
        {QStringLiteral("/x/~/_"), "/x/~/_", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Relative text starts from "/home/u", while a leading "~" alone or before a slash stands
        // for the second path. That one is passed with a slash at its end, and the results must
        // still be "/home/me" and "/home/me/_" without a doubled slash.
        const kplat::qt::TypedPath typed =
            kplat::qt::ResolveTypedPath("/home/u", "/home/me/", c.typed, list);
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
    // The target is relative, so it is resolved from the folder that holds the link, not from the
    // working directory of the test.
    ASSERT_EQ(::symlink("sub", (root + "/to sub").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);

    std::vector<FolderEntry> entries;
    ASSERT_EQ(kplat::qt::ListFolder(root, entries), 0);
    // Keyed by exact bytes, which also keeps the check free of the order in which the file system
    // returns entries.
    std::map<std::string, std::pair<bool, bool>> kinds; // name -> folder, link
    for (const FolderEntry& e : entries) {
        EXPECT_EQ(e.shown, kplat::qt::ShownName(e.name));
        kinds[e.name] = {e.folder, e.link};
    }
    // The folder flag follows a link to its target while the link flag describes the entry itself:
    // "to sub" has both, and "dangling" is still listed, as a link that is no folder.
    const std::map<std::string, std::pair<bool, bool>> expected = {
        {"sub", {true, false}},   {"file", {false, false}},    {"bad\xff", {true, false}},
        {"to sub", {true, true}}, {"dangling", {false, true}},
    };
    EXPECT_EQ(kinds, expected);
    EXPECT_TRUE(kplat::qt::IsFolder(root + "/to sub"));
    int error = 0;
    EXPECT_FALSE(kplat::qt::IsFolder(root + "/file", &error));
    EXPECT_EQ(error, ENOTDIR);
    // The listing reports failure as the errno value itself, with 0 for success.
    EXPECT_EQ(kplat::qt::ListFolder(root + "/missing", entries), ENOENT);
}

// Derives the shown name from the bytes, as a listing does, so the two can't disagree in a test.
// The link flag keeps its default.
FolderEntry Entry(const std::string& name, bool folder = false) {
    return {name, kplat::qt::ShownName(name), folder};
}

// "file01", "File1" and "file1" all carry the value 1. Without regard to case "file01" comes
// first, as '0' sorts before '1'; the other two are then equal, and the byte 'F' (0x46) puts
// "File1" before 'f' (0x66). The two "bad" names look identical, so only their bytes, 0xef before
// 0xff, fix their order.
TEST(FolderListingTest, NamesShowFoldersFirstInNaturalOrder) {
    std::vector<FolderEntry> entries = {
        Entry("file10"),
        Entry("x"),
        Entry("file9"),
        Entry("dir10", true),
        Entry("File1"),
        Entry("a10b"),
        Entry("file01"),
        Entry("X"),
        Entry("file"),
        Entry("a2c"),
        Entry("dir9", true),
        Entry("10"),
        Entry("a2b"),
        Entry("bad\xff"),
        Entry("9"),
        Entry("file1"),
        Entry("bad\xef\xbf\xbd"),
    };
    kplat::qt::SortForShowing(entries);
    std::vector<std::string> names;
    for (const FolderEntry& e : entries)
        names.push_back(e.name);
    // Numbers by value, before letters; names equal so by case-blind text, then by bytes.
    const std::vector<std::string> expected = {
        "dir9",  "dir10",           "9",       "10",   "a2b",    "a2c",
        "a10b",  "bad\xef\xbf\xbd", "bad\xff", "file", "file01", "File1",
        "file1", "file9",           "file10",  "X",    "x",
    };
    EXPECT_EQ(names, expected);
}

// Matches in the typed case win: "Doc" finds only "Documents", although "docs" would fit without
// case. Only when there are none is case ignored, as for "DOW", where the shared beginning is
// taken in the spelling of the first match. A single match is completed whole, with a slash if it
// is a folder, and leaves no candidates.
TEST(FolderListingTest, CompletionTakesTheTypedNameAsFarAsItsMatchesAgree) {
    const std::vector<FolderEntry> entries = {
        Entry(".config", true),   Entry("docs", true),  Entry("Documents", true),
        Entry("Downloads", true), Entry("music", true), Entry("download.txt"),
        Entry("notes.txt"),
    };
    struct Case {
        QString typed;
        bool foldersOnly;
        QString text;
        QStringList candidates;
    };
    const std::vector<Case> cases = {
        {"Doc", false, "Documents/", {}},
        {"/x/mu", false, "/x/music/", {}},
        {"not", false, "notes.txt", {}},
        {"Do", false, "Do", {"Documents/", "Downloads/"}},
        {"do", false, "do", {"docs/", "download.txt"}},
        {"do", true, "docs/", {}},
        {"DOW", false, "Download", {"Downloads/", "download.txt"}}, // case ignored: none match
        {".", false, ".config/", {}},
        {"x", false, "x", {}},
        {"~", false, "~/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The third argument, false here, keeps hidden names out, yet a typed "." still finds
        // ".config".
        const kplat::qt::Completion completion =
            kplat::qt::CompleteTyped(c.typed, entries, false, c.foldersOnly);
        EXPECT_EQ(completion.text, c.text);
        EXPECT_EQ(completion.candidates, c.candidates);
    }
    // Hidden names match with hidden files shown; a shared beginning never ends in half a pair.
    EXPECT_EQ(kplat::qt::CompleteTyped("", entries, true, true).candidates.size(), 5);
    // In UTF-16 these two faces are D83D DE00 and D83D DE01, so they agree on their first unit
    // only. Keeping it would leave a lone surrogate in the text, so nothing is added after "e/".
    const std::vector<FolderEntry> faces = {Entry("\xf0\x9f\x98\x80 one"),
                                            Entry("\xf0\x9f\x98\x81 two")};
    EXPECT_EQ(kplat::qt::CompleteTyped("e/", faces, false, false).text, QStringLiteral("e/"));
}

// A row is kept or dropped by its file system type, its mount point and the root field before it.
// "/" is not offered, nor is "/etc/hosts", whose root field names a path inside another file
// system.
TEST(FolderListingTest, VolumesAreWholeFileSystemsThatHoldData) {
    // Details that a parser must cope with: "\040" is an escaped space in a mount point, and the
    // optional fields before the lone "-" vary in number, so the type has to be found from that
    // dash. On "/mnt/over" mount 38 sits on top of mount 37 and hides it, so neither is expected.
    const std::string table =
        "22 1 0:21 / /proc rw - proc proc rw\n"
        "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 25 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "31 25 0:30 / /tmp rw - tmpfs tmpfs rw\n"
        "32 25 8:3 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
        "33 25 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "34 25 0:41 / /run/media/me/DISK rw - exfat /dev/sdc1 rw\n"
        "35 25 8:1 /var/lib/docker/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
        "36 25 0:42 / /mnt/share rw,relatime shared:5 master:2 - nfs4 server:/export rw\n"
        "37 25 0:43 / /mnt/over rw - ext4 /dev/sdd1 rw\n"
        "38 37 0:44 / /mnt/over rw - tmpfs tmpfs rw\n"
        "39 25 0:45 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "40 25 0:46 / /sys/fs/fuse/connections rw - fusectl fusectl rw\n"
        "41 25 0:47 / /home/me/remote rw - fuse.sshfs me@host: rw\n"
        "42 25 0:48 / /dev/shm rw - tmpfs tmpfs rw\n"
        "43 25 0:49 / /boot/efi rw - vfat /dev/sda3 rw"; // the last line without its end
    // In the order of the table, not sorted.
    const std::vector<std::string> expected = {
        "/home",      "/media/usb stick", "/run/media/me/DISK",
        "/mnt/share", "/home/me/remote",  "/boot/efi"};
    EXPECT_EQ(kplat::qt::VolumesIn(table), expected);
}

using Kinds = std::map<std::string, std::pair<bool, bool>>; // name -> folder, link

// A repeated name would collapse into one key here, so callers that care about duplicates must
// also compare the number of entries.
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
    // Each name is over 150 bytes, so the names alone come to more than 60,000 bytes.
    for (int i = 0; i < 400; ++i)
        tree.AddFile("big/" + longName + std::to_string(i));
    tree.AddFolder("big/sub");
    tree.AddFolder("nested/deeper/still");
    ASSERT_EQ(::symlink("sub", tree.Path("big/to sub").c_str()), 0);
    std::vector<FolderEntry> entries;
    // The reference listing is taken straight from the real folder, before any failing mount is
    // put over it.
    ASSERT_EQ(kplat::qt::ListFolder(tree.Path("big"), entries), 0);
    const Kinds expected = KindsOf(entries);

    for (const char* error : {"EINTR", "EAGAIN", "ENOMEM", "EMFILE", "ENFILE"}) {
        SCOPED_TRACE(error);
        // A new mount for each error starts its counts afresh, which the exact counts below need.
        FlakyMount fs(tree.Path(), {"--fail", "all", "--errno", error, "--no-types"});
        if (!fs.Ok())
            GTEST_SKIP() << fs.Why();
        EXPECT_EQ(kplat::qt::ListFolder(fs.Path() + "/big", entries), 0);
        // Catches entries listed twice after a retry, which the comparison by name can't see.
        EXPECT_EQ(entries.size(), expected.size());
        EXPECT_TRUE(KindsOf(entries) == expected);
        // Every name on the way is looked up for the first time here.
        EXPECT_TRUE(kplat::qt::IsFolder(fs.Path() + "/nested/deeper/still"));
        // The files alone account for 400 first lookups that fail, one for each name.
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
        // A non-zero result doesn't mean an empty list: what was read before the error stays in
        // the entries, so a caller can show it along with the error.
        EXPECT_EQ(kplat::qt::ListFolder(fs.Path() + "/big", entries), EIO);
        EXPECT_GT(entries.size(), 0u);
        EXPECT_LT(entries.size(), expected.size());
    }
    {
        SCOPED_TRACE("an error that passes only after many attempts: given up on");
        // No error is named, and EINTR is what comes back. With 1000 failures in store, a loop
        // that retried EINTR without a limit would go past the bound of 100 below.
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
    // Each level is made and opened relative to the descriptor of the one above, because the
    // kernel refuses a whole path of this length with ENAMETOOLONG.
    std::vector<int> fds{::open(tree.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::string path = tree.Root().string();
    // Each level adds 201 characters, so the loop ends with the last folder's parent already at
    // PATH_MAX characters or more. Splitting off just the last name would not be enough to reach
    // it.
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
    // The single-folder check has to cope with the same length, one level deeper.
    EXPECT_TRUE(kplat::qt::IsFolder(path + "/leaf\xff"));

    for (const int fd : fds)
        ::close(fd);
}

} // namespace
