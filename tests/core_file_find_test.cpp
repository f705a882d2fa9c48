// Directory enumeration and the file-name conversion beneath it.

#include "file_find.h"
#include "utf.h"

#include "support/hostile_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using kplat::DecodeFileName;
using kplat::EncodeFileName;

namespace {

// ---- File names: bytes <-> UTF-16 ----

struct NameCase {
    const char* what;
    std::string bytes;
    std::u16string text;
};

TEST(FileNameUtf, DecodesAndEncodesBackExactly) {
    const std::vector<NameCase> cases = {
        {"empty", "", u""},
        {"ASCII", "plain.txt", u"plain.txt"},
        {"two-byte", "caf\xc3\xa9", u"caf\u00e9"},
        {"three-byte", "\xe2\x82\xac", u"\u20ac"},
        {"four-byte gives a pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        {"pair whose low half looks like an escape", "\xf0\x90\x82\x80", u"\U00010080"},
        {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        {"stray continuation", "a\x80z", {u'a', 0xDC80, u'z'}},
        {"byte 0xFF", "\xff", {0xDCFF}},
        {"0xFE 0xF5 0xC1", "\xfe\xf5\xc1", {0xDCFE, 0xDCF5, 0xDCC1}},
        {"overlong two-byte", "\xc0\xaf", {0xDCC0, 0xDCAF}},
        {"overlong three-byte", "\xe0\x80\xaf", {0xDCE0, 0xDC80, 0xDCAF}},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", {0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF}},
        {"encoded surrogate", "\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        {"cut before ASCII",
         "\xe2\x82"
         "A",
         {0xDCE2, 0xDC82, u'A'}},
        {"cut at the end", "a\xf0\x9f\x98", {u'a', 0xDCF0, 0xDC9F, 0xDC98}},
        {"lead byte then valid sequence", "\xc3\xc3\xa9", {0xDCC3, 0x00E9}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeFileName(c.bytes), c.text);
        EXPECT_EQ(EncodeFileName(c.text), c.bytes);
    }
}

TEST(FileNameUtf, EncodesOtherLoneSurrogatesInThreeBytes) {
    // Text cut inside a pair, or escapes below 0x80 that no decode produces.
    EXPECT_EQ(EncodeFileName(std::u16string{0xD83D}), "\xed\xa0\xbd");
    EXPECT_EQ(EncodeFileName(std::u16string{0xD83D, u'a'}), "\xed\xa0\xbd"
                                                            "a");
    EXPECT_EQ(EncodeFileName(std::u16string{0xDE00}), "\xed\xb8\x80");
    EXPECT_EQ(EncodeFileName(std::u16string{0xDC41}), "\xed\xb1\x81");
    EXPECT_EQ(EncodeFileName(std::u16string{0xD800, 0xDCFF}), "\xf0\x90\x83\xbf");
}

TEST(FileNameUtf, RandomBytesRoundTripAndRandomTextToo) {
    std::mt19937 rng(20240611);
    // Bytes drawn mostly from the ranges where decoders go wrong.
    const std::string alphabet = "a/\\.\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xee"
                                 "\xef\xf0\xf1\xf3\xf4\xf5\xff";
    for (int i = 0; i < 200000; ++i) {
        std::string bytes(rng() % 14, '\0');
        for (char& b : bytes)
            b = (rng() % 4 == 0) ? static_cast<char>(rng() % 256)
                                 : alphabet[rng() % alphabet.size()];
        const std::u16string text = DecodeFileName(bytes);
        ASSERT_EQ(EncodeFileName(text), bytes) << "case " << i;
        ASSERT_LE(text.size(), bytes.size());
    }
    // Well-formed text (no lone surrogates) survives text -> bytes -> text.
    for (int i = 0; i < 50000; ++i) {
        std::u16string text;
        for (int n = static_cast<int>(rng() % 8); n > 0; --n) {
            char32_t cp = rng() % 0x110000;
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD;
            if (cp >= 0x10000) {
                text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                text += static_cast<char16_t>(cp);
            }
        }
        ASSERT_EQ(DecodeFileName(EncodeFileName(text)), text) << "case " << i;
    }
}

// ---- Enumeration ----

CString Pattern(const std::string& folderBytes) {
    return CString(DecodeFileName(folderBytes)) + u"\\*.*";
}

struct Entry {
    bool dir;
    bool dots;
    std::u16string path;
};

// One folder's listing through the enumerator, by name in bytes; false when FindFile fails.
bool List(const CString& pattern, std::map<std::string, Entry>& out) {
    CFileFind finder;
    BOOL more = finder.FindFile(pattern);
    const bool found = more != FALSE;
    while (more) {
        more = finder.FindNextFileW();
        out[EncodeFileName(finder.GetFileName().Str())] = {
            finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY) != FALSE, finder.IsDots() != FALSE,
            finder.GetFilePath().Str()};
    }
    return found;
}

TEST(FileFind, ListsEveryEntryWithTheDirectoryAttributeOnlyOnRealFolders) {
    TempDir tmp;
    BuildHostileTree(tmp.path);
    std::map<std::string, Entry> listed;
    ASSERT_TRUE(List(Pattern(tmp.path), listed));

    // What the folder really holds, by lstat.
    std::map<std::string, bool> expected;
    DIR* d = ::opendir(tmp.path.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        struct stat st;
        ASSERT_EQ(::lstat((tmp.path + "/" + e->d_name).c_str(), &st), 0);
        expected[e->d_name] = S_ISDIR(st.st_mode);
    }
    ::closedir(d);

    ASSERT_EQ(listed.size(), expected.size());
    const std::u16string folder = DecodeFileName(tmp.path);
    for (const auto& [name, isDir] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(listed.count(name), 1u);
        const Entry& e = listed[name];
        EXPECT_EQ(e.dir, isDir);
        EXPECT_EQ(e.dots, name == "." || name == "..");
        EXPECT_EQ(e.path, folder + u"/" + DecodeFileName(name));
    }
    // Links to folders, the FIFO: entries without the directory attribute.
    for (const char* name : {"up", "self", "todir", "dangling", "fifo"})
        EXPECT_FALSE(listed[name].dir) << name;

    // Within a walk a link is not followed, even when asked for as a folder (it may have
    // replaced one since the listing was read); a real folder beside it opens.
    CFileFind parent;
    ASSERT_TRUE(parent.FindFile(Pattern(tmp.path)));
    CFileFind child;
    EXPECT_FALSE(child.FindFile(CString(folder) + u"/todir\\*.*"));
    EXPECT_TRUE(child.FindFile(CString(folder) + u"/back\\slash\\*.*"));

    // Only the final "\*.*" is the pattern: this folder's own name ends with it.
    std::map<std::string, Entry> inner;
    ASSERT_TRUE(List(Pattern(tmp.path + "/pat\\*.*"), inner));
    EXPECT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner.count("x"), 1u);
}

TEST(FileFind, FolderWithOnlyDotsGivesTrueThenJustTheDots) {
    TempDir tmp;
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(Pattern(tmp.path)));
    std::set<std::u16string> names;
    ASSERT_TRUE(finder.FindNextFileW());
    EXPECT_TRUE(finder.IsDots() && finder.IsDirectory());
    names.insert(finder.GetFileName().Str());
    ASSERT_FALSE(finder.FindNextFileW());
    // The last entry stays current after the FALSE.
    EXPECT_TRUE(finder.IsDots() && finder.IsDirectory());
    names.insert(finder.GetFileName().Str());
    EXPECT_EQ(names, (std::set<std::u16string>{u".", u".."}));
    EXPECT_FALSE(finder.FindNextFileW());
}

TEST(FileFind, EmptyFolderTextListsTheRootFolder) {
    std::map<std::string, Entry> listed;
    ASSERT_TRUE(List(u"\\*.*", listed));
    std::set<std::string> expected;
    DIR* d = ::opendir("/");
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d))
        expected.insert(e->d_name);
    ::closedir(d);
    std::set<std::string> names;
    for (const auto& [name, e] : listed) {
        names.insert(name);
        EXPECT_EQ(e.path, u"/" + DecodeFileName(name));
    }
    EXPECT_EQ(names, expected);
}

// Makes the next entry named name current; false when the listing has none.
bool AdvanceTo(CFileFind& finder, const char16_t* name) {
    for (BOOL more = TRUE; more;) {
        more = finder.FindNextFileW();
        if (finder.GetFileName() == name)
            return true;
    }
    return false;
}

TEST(FileFind, EntryPathsStayRightWhateverOrderEnumeratorsAreUsedIn) {
    TempDir tmp;
    for (const char* p : {"/a", "/a/x", "/b", "/b/long folder name", "/b/long folder name/y"})
        ASSERT_EQ(::mkdir((tmp.path + p).c_str(), 0755), 0) << p;
    const CString root(DecodeFileName(tmp.path));
    const std::u16string r = root.Str();

    CFileFind a, ax, b, again;
    ASSERT_TRUE(a.FindFile(root + u"/a\\*.*"));
    ASSERT_TRUE(AdvanceTo(a, u"x"));
    ASSERT_TRUE(ax.FindFile(a.GetFilePath() + u"\\*.*")); // nested, as a walk does
    ASSERT_TRUE(AdvanceTo(ax, u"."));
    // Beside them, alive at the same time: a folder that lies below neither, longer than both.
    ASSERT_TRUE(b.FindFile(root + u"/b/long folder name\\*.*"));
    ASSERT_TRUE(AdvanceTo(b, u"y"));
    EXPECT_EQ(a.GetFilePath().Str(), r + u"/a/x");
    EXPECT_EQ(ax.GetFilePath().Str(), r + u"/a/x/.");
    EXPECT_EQ(b.GetFilePath().Str(), r + u"/b/long folder name/y");
    // The first folder once more, and its first enumerator ends before the second.
    ASSERT_TRUE(again.FindFile(root + u"/a\\*.*"));
    ASSERT_TRUE(AdvanceTo(again, u"x"));
    a.Close();
    EXPECT_EQ(again.GetFilePath().Str(), r + u"/a/x");
    EXPECT_EQ(ax.GetFilePath().Str(), r + u"/a/x/.");
    EXPECT_EQ(b.GetFilePath().Str(), r + u"/b/long folder name/y");

    // One separator between a folder text and a name, also when the text ends with one.
    CFileFind slash;
    ASSERT_TRUE(slash.FindFile(root + u"/\\*.*"));
    ASSERT_TRUE(AdvanceTo(slash, u"a"));
    EXPECT_EQ(slash.GetFilePath().Str(), r + u"/a");
    ASSERT_TRUE(slash.FindFile(u"/\\*.*"));
    ASSERT_TRUE(slash.FindNextFileW());
    const std::u16string top = slash.GetFilePath().Str();
    EXPECT_EQ(top, u"/" + slash.GetFileName().Str());
}

TEST(FileFind, FindFileFailsForWhatCannotBeListed) {
    TempDir tmp;
    BuildHostileTree(tmp.path);
    const CString root(DecodeFileName(tmp.path));
    struct Case {
        const char* what;
        CString pattern;
        bool found;
    };
    const std::vector<Case> cases = {
        {"missing folder", root + u"/nothing here\\*.*", false},
        {"regular file", root + u"/plain.txt\\*.*", false},
        {"FIFO", root + u"/fifo\\*.*", false},
        {"dangling link", root + u"/dangling\\*.*", false},
        {"no pattern suffix", root, false},
        {"other pattern", root + u"\\*", false},
        {"slash before the pattern", root + u"/*.*", false},
        {"NUL in the folder text", root + CString(u"/empty\0x", 8) + u"\\*.*", false},
        {"a starting folder reached through a link", root + u"/todir\\*.*", true},
        {"a starting folder with a dot-dot", root + u"/empty/..\\*.*", true},
    };
    for (const Case& c : cases) {
        CFileFind finder;
        EXPECT_EQ(finder.FindFile(c.pattern) != FALSE, c.found) << c.what;
    }
}

// Capabilities that let root read any folder.
bool DropDacOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~mask;
    data[0].permitted &= ~mask;
    data[0].inheritable &= ~mask;
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(FileFind, UnreadableFolderGivesFalse) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp.path + "/locked").c_str(), 0), 0);
    ASSERT_EQ(::mkdir((tmp.path + "/locked/inside").c_str(), 0755), 0);
    const std::string result = RunInChild(
        [&]() -> std::string {
            if (::geteuid() == 0 && !DropDacOverride())
                return "cannot drop capabilities";
            CFileFind finder;
            if (finder.FindFile(Pattern(tmp.path + "/locked")))
                return "locked folder listed as a starting folder";
            // Within a walk: reported as a folder, not listed.
            BOOL more = finder.FindFile(Pattern(tmp.path));
            if (!more)
                return "readable parent not listed";
            bool seen = false;
            while (more) {
                more = finder.FindNextFileW();
                if (finder.IsDirectory() && !finder.IsDots()) {
                    seen = true;
                    CFileFind child;
                    if (child.FindFile(finder.GetFilePath() + u"\\*.*"))
                        return "locked folder listed within a walk";
                }
            }
            return seen ? "" : "locked folder not reported";
        },
        0);
    EXPECT_EQ(result, "");
}

// ---- Walking whole trees ----

struct WalkResult {
    long dirs = 0;
    long others = 0;
    bool keepPaths = true;
    std::vector<std::u16string> folders;    // every folder reported
    std::vector<std::u16string> notEntered; // folders whose FindFile said FALSE
    std::vector<std::u16string> shortFiles; // files whose path fits in PATH_MAX
};

// Recurses the way the application's walker does: one enumerator per level, the child's
// FindFile on GetFilePath while the parent is in the middle of its listing.
bool Walk(const CString& folder, WalkResult& r) {
    CFileFind finder;
    BOOL more = finder.FindFile(folder + u"\\*.*");
    const bool found = more != FALSE;
    while (more) {
        more = finder.FindNextFileW();
        if (!finder.MatchesMask(FILE_ATTRIBUTE_DIRECTORY)) {
            ++r.others;
            const CString name = finder.GetFileName();
            if (r.keepPaths && folder.GetLength() + name.GetLength() < 1000)
                r.shortFiles.push_back(finder.GetFilePath().Str());
        } else if (!finder.IsDots()) {
            ++r.dirs;
            const CString path = finder.GetFilePath();
            if (r.keepPaths)
                r.folders.push_back(path.Str());
            if (!Walk(path, r))
                r.notEntered.push_back(path.Str());
        }
    }
    return found;
}

// Every reported path must name the entry again: short ones by lstat, long folders (a sample)
// by opening them component by component without following links.
std::string CheckPathsReopen(const WalkResult& r) {
    for (const std::u16string& f : r.shortFiles) {
        struct stat st;
        if (::lstat(EncodeFileName(f).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return "file path does not name a file: " + EncodeFileName(f);
    }
    for (std::size_t i = 0; i < r.folders.size(); ++i) {
        const std::string bytes = EncodeFileName(r.folders[i]);
        struct stat st;
        if (bytes.size() < PATH_MAX) {
            if (::lstat(bytes.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return "folder path does not name a folder: " + bytes;
        } else if (i % 37 == 0 || i + 1 == r.folders.size()) {
            const int fd = OpenComponentWise(bytes, true);
            const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                return "long folder path does not reopen, length " + std::to_string(bytes.size());
        }
    }
    return "";
}

TEST(FileFind, WalkOfHostileTreeMatchesFindWithFewDescriptors) {
    TempDir tmp;
    BuildHostileTree(tmp.path);
    const FindCounts expected = CountWithFind(tmp.path);
    ASSERT_GT(expected.dirs, kHostileChainDepth);

    const std::string result = RunInChild(
        [&]() -> std::string {
            const CString root(DecodeFileName(tmp.path));
            std::string failure;
            // Three walks: two threads one after the other, then the second thread again.
            auto walk = [&] {
                WalkResult r;
                if (!Walk(root, r))
                    failure = "root not listed";
                else if (r.dirs != expected.dirs || r.others != expected.others)
                    failure = "counts " + std::to_string(r.dirs) + "/" + std::to_string(r.others) +
                              ", find says " + std::to_string(expected.dirs) + "/" +
                              std::to_string(expected.others);
                else if (!r.notEntered.empty())
                    failure = "folder not entered: " + EncodeFileName(r.notEntered.front());
                else
                    failure = CheckPathsReopen(r);
                return failure.empty();
            };
            std::thread first(walk);
            first.join();
            if (!failure.empty())
                return failure;
            std::thread second([&] {
                if (walk())
                    walk();
            });
            second.join();
            return failure;
        },
        256);
    EXPECT_EQ(result, "");
}

TEST(FileFind, ChainFiveThousandDeepWithSiblingsIsWalkedCompletely) {
    // Siblings make the walk come back to folders whose descriptors were given up long ago.
    constexpr int kDepth = 5000;
    TempDir tmp;
    BuildChain(tmp.path, "cc", kDepth, true);
    const std::string result = RunInChild(
        [&]() -> std::string {
            WalkResult r;
            r.keepPaths = false;
            if (!Walk(CString(DecodeFileName(tmp.path)), r))
                return "root not listed";
            if (r.dirs != 2 * kDepth || r.others != kDepth + 1 || !r.notEntered.empty())
                return "counts " + std::to_string(r.dirs) + "/" + std::to_string(r.others) +
                       ", not entered " + std::to_string(r.notEntered.size());
            return "";
        },
        256);
    EXPECT_EQ(result, "");
}

// Runs a program found in the system folders or in PATH, its output discarded; true when it
// ran and exited 0. Everything the child needs is made before the fork: it only execs.
bool RunQuietly(const std::vector<std::string>& args) {
    std::vector<std::string> programs;
    std::string dirs = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH"))
        dirs += std::string(":") + path;
    for (std::size_t b = 0, e; b <= dirs.size(); b = e + 1) {
        e = std::min(dirs.find(':', b), dirs.size());
        if (e > b)
            programs.push_back(dirs.substr(b, e - b) + "/" + args[0]);
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const std::string& program : programs)
            ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ext2 file system made without the filetype feature, loop-mounted at mountPoint for the
// test's life: its listings give no entry a type. why says what was missing when it is not.
struct TypelessExt2 {
    std::string image, mountPoint, why;
    bool mounted = false;

    explicit TypelessExt2(const std::string& dir)
        : image(dir + "/ext2.img"), mountPoint(dir + "/mnt") {
        if (::geteuid() != 0) {
            why = "mounting needs root";
            return;
        }
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 8 << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized || ::mkdir(mountPoint.c_str(), 0755) != 0) {
            why = "cannot make the image";
        } else if (!RunQuietly({"mkfs.ext2", "-q", "-F", "-O", "^filetype", image})) {
            why = "mkfs.ext2 (e2fsprogs) is missing or failed";
        } else if (!RunQuietly({"mount", "-o", "loop,nosuid,nodev", image, mountPoint})) {
            why = "no loop mount here";
        } else {
            mounted = true;
        }
    }
    ~TypelessExt2() {
        if (mounted && ::umount2(mountPoint.c_str(), 0) != 0)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
};

TEST(FileFind, DotsAreFoldersWhereTheFileSystemGivesNoType) {
    TempDir tmp;
    TypelessExt2 fs(tmp.path);
    if (!fs.mounted)
        GTEST_SKIP() << "no ext2 without file types: " << fs.why;
    const std::string m = fs.mountPoint;
    // Readable but not searchable by its owner: no entry of it can be looked at more closely.
    ASSERT_EQ(::mkdir((m + "/locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m + "/open").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m + "/open/sub").c_str(), 0755), 0);
    ::close(::open((m + "/open/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_EQ(::chmod((m + "/locked").c_str(), 0644), 0);
    const FindCounts want = CountWithFind(m);

    const std::string result = RunInChild(
        [&]() -> std::string {
            if (!DropDacOverride())
                return "cannot drop capabilities";
            struct Case {
                const char* folder;
                std::map<std::string, bool> dirs; // every entry, and whether it is a folder
            };
            const std::vector<Case> cases = {
                {"/locked", {{".", true}, {"..", true}}},
                {"/open", {{".", true}, {"..", true}, {"sub", true}, {"f", false}}},
            };
            for (const Case& c : cases) {
                std::map<std::string, Entry> listed;
                if (!List(Pattern(m + c.folder), listed))
                    return std::string(c.folder) + " not listed";
                std::map<std::string, bool> dirs;
                for (const auto& [name, e] : listed) {
                    dirs[name] = e.dir;
                    if (e.dots != (name == "." || name == ".."))
                        return std::string(c.folder) + ": dots wrong for " + name;
                }
                if (dirs != c.dirs)
                    return std::string(c.folder) + ": wrong directory attributes";
            }
            WalkResult r;
            if (!Walk(CString(DecodeFileName(m)), r))
                return "mount not listed";
            return "counts " + std::to_string(r.dirs) + "/" + std::to_string(r.others);
        },
        0, 60);
    EXPECT_EQ(result, "counts " + std::to_string(want.dirs) + "/" + std::to_string(want.others));
}

// A bind mount undone when the test ends.
struct BindMount {
    std::string target;
    bool mounted = false;
    BindMount(const std::string& source, const std::string& where) : target(where) {
        mounted = ::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (mounted)
            ::umount2(target.c_str(), MNT_DETACH);
    }
};

TEST(FileFind, BindMountOfAnAncestorIsReportedButNotEntered) {
    TempDir tmp;
    const std::string a = tmp.path + "/a";
    ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((a + "/toRoot").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((a + "/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((a + "/b/toA").c_str(), 0755), 0);
    BindMount toRoot(tmp.path, a + "/toRoot");
    if (!toRoot.mounted)
        GTEST_SKIP() << "bind mounts are not permitted here";
    BindMount toA(a, a + "/b/toA");
    ASSERT_TRUE(toA.mounted);

    // In a child with a watchdog: entering a bind would recurse without end.
    const std::string result = RunInChild(
        [&]() -> std::string {
            WalkResult r;
            if (!Walk(CString(DecodeFileName(tmp.path)), r))
                return "root not listed";
            if (r.dirs != 4 || r.others != 0) // a, toRoot, b, toA
                return "counts " + std::to_string(r.dirs) + "/" + std::to_string(r.others);
            const std::u16string root = DecodeFileName(tmp.path);
            if (std::set<std::u16string>(r.notEntered.begin(), r.notEntered.end()) !=
                std::set<std::u16string>{root + u"/a/toRoot", root + u"/a/b/toA"})
                return "wrong folders not entered";
            return "";
        },
        0, 60);
    EXPECT_EQ(result, "");
}

// ---- Walks with the read-ahead of listings ----

// A tree of `depth` levels below root, each folder holding `fanout` folders and two files;
// the folders of the last level are empty.
void BuildFanTree(const std::string& root, int depth, int fanout) {
    if (depth == 0)
        return;
    for (const char* f : {"/f1", "/f2"})
        ::close(::open((root + f).c_str(), O_CREAT | O_WRONLY, 0644));
    for (int i = 0; i < fanout; ++i) {
        const std::string sub = root + "/d" + std::to_string(i);
        ::mkdir(sub.c_str(), 0755);
        BuildFanTree(sub, depth - 1, fanout);
    }
}

// A folder's entries in the file system's order, "name/" for a real folder.
std::vector<std::string> ReadDirInOrder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            struct stat st;
            const bool dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISDIR(st.st_mode);
            names.push_back(std::string(e->d_name) + (dir ? "/" : ""));
        }
        ::closedir(d);
    }
    return names;
}

int CountIn(const char* procFolder) {
    int n = 0;
    if (DIR* d = ::opendir(procFolder)) {
        while (readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Walks like the application, but enters each folder only with probability descend, and
// afterwards lists some folders again (probability again) and, when again is not 0, sometimes
// the first subfolder of a level once more after the level's last entry: folders the read-ahead has
// passed, skipped or not reached. Every listing must be the folder's own, in order. Returns the
// first mismatch.
struct Wander {
    std::mt19937 rng;
    double descend;
    double again;
    long entered = 0;

    std::string Visit(const std::string& folder) {
        ++entered;
        CFileFind finder;
        BOOL more = finder.FindFile(Pattern(folder));
        std::vector<std::string> seen;
        std::string first;
        while (more) {
            more = finder.FindNextFileW();
            const std::string name = EncodeFileName(finder.GetFileName().Str());
            seen.push_back(name + (finder.IsDirectory() ? "/" : ""));
            if (!finder.IsDirectory() || finder.IsDots())
                continue;
            const std::string child = EncodeFileName(finder.GetFilePath().Str());
            if (first.empty())
                first = child;
            std::uniform_real_distribution<double> coin(0, 1);
            if (coin(rng) < descend) {
                if (std::string failure = Visit(child); !failure.empty())
                    return failure;
                if (coin(rng) < again)
                    if (std::string failure = Visit(child); !failure.empty())
                        return failure;
            }
        }
        if (seen != ReadDirInOrder(folder))
            return "wrong listing for " + folder;
        if (!first.empty() && again > 0 && rng() % 4 == 0)
            return Visit(first);
        return "";
    }
};

TEST(FileFindReadAhead, EveryFolderEnteredGetsItsOwnListingHoweverTheWalkSkips) {
    TempDir tmp;
    BuildFanTree(tmp.path, 4, 4); // 340 folders below the root: more than the read-ahead holds
    struct Case {
        const char* what;
        double descend;
        double again;
    };
    const std::vector<Case> cases = {
        {"every folder", 1.0, 0.0},
        {"no folder below the root", 0.0, 0.0},
        {"most folders, some twice", 0.8, 0.3},
        {"few folders", 0.2, 0.5},
    };
    const std::string result = RunInChild(
        [&]() -> std::string {
            for (const Case& c : cases) {
                for (unsigned seed = 1; seed <= 5; ++seed) {
                    Wander w{std::mt19937(seed), c.descend, c.again};
                    if (std::string failure = w.Visit(tmp.path); !failure.empty())
                        return std::string(c.what) + ", seed " + std::to_string(seed) + ": " +
                               failure;
                    if (c.descend == 1.0 && w.entered != 1 + 4 + 16 + 64 + 256)
                        return "a full walk entered " + std::to_string(w.entered);
                }
            }
            return "";
        },
        64, 120);
    EXPECT_EQ(result, "");
}

TEST(FileFindReadAhead, ClosingTheStartingFolderEndsTheHelperAtOnce) {
    TempDir tmp;
    BuildFanTree(tmp.path, 5, 4);
    // In a child: a helper left running would otherwise hang or outlive the test.
    const std::string result = RunInChild(
        [&]() -> std::string {
            const int fdsBefore = CountIn("/proc/self/fd");
            std::string failure;
            std::thread walker([&] {
                const int threadsBefore = CountIn("/proc/self/task");
                for (const bool enterOne : {false, true}) {
                    {
                        CFileFind root;
                        BOOL more = root.FindFile(Pattern(tmp.path));
                        // The walk stops early: the helper is still reading, or waits with a
                        // full queue.
                        while (more && enterOne) {
                            more = root.FindNextFileW();
                            if (root.IsDirectory() && !root.IsDots()) {
                                CFileFind child;
                                child.FindFile(root.GetFilePath() + u"\\*.*");
                                break;
                            }
                        }
                    }
                    if (CountIn("/proc/self/task") != threadsBefore)
                        failure = "a thread outlived the walk";
                }
            });
            walker.join();
            if (failure.empty() && CountIn("/proc/self/fd") != fdsBefore)
                failure = "descriptors left open";
            return failure;
        },
        0, 60);
    EXPECT_EQ(result, "");
}

// A folder text ending in "/", the root "/" above all: its children are "<text><name>", opened
// below it as in any walk, and the read-ahead started for it goes on while the walk enters them
// (a child taken for a new starting folder would stop it).
TEST(FileFindReadAhead, GoesOnBelowAFolderTextEndingInASlash) {
    TempDir tmp;
    BuildFanTree(tmp.path, 5, 4); // more folders than the read-ahead holds: it cannot finish
    const std::string result = RunInChild(
        [&]() -> std::string {
            for (const std::string& folder : {tmp.path + "/", std::string("/")}) {
                const int threadsBefore = CountIn("/proc/self/task");
                CFileFind root;
                BOOL more = root.FindFile(Pattern(folder));
                if (CountIn("/proc/self/task") == threadsBefore)
                    return "no read-ahead for " + folder;
                int entered = 0;
                while (more && entered < 3) {
                    more = root.FindNextFileW();
                    if (!root.IsDirectory() || root.IsDots())
                        continue;
                    const std::string path = EncodeFileName(root.GetFilePath().Str());
                    if (path != folder + EncodeFileName(root.GetFileName().Str()))
                        return "child path " + path;
                    CFileFind child;
                    child.FindFile(root.GetFilePath() + u"\\*.*");
                    ++entered;
                    if (CountIn("/proc/self/task") == threadsBefore)
                        return "read-ahead stopped by entering " + path;
                }
                if (entered == 0)
                    return "no folder in " + folder;
            }
            return "";
        },
        0, 60);
    EXPECT_EQ(result, "");
}

} // namespace
