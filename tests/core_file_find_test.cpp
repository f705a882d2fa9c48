// Directory enumeration and the file-name conversion beneath it.

#include "cpu_budget.h"
#include "encoded_path.h"
#include "file_find.h"
#include "fs_probes.h"
#include "listing.h"
#include "utf.h"

#include "support/hostile_tree.h"
#include "support/listing_parts.h"
#include "support/own_mounts.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sched.h>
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
    const char* name;
    std::string bytes;
    std::u16string text;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class FileNameUtfCase : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameUtfCase, DecodesAndEncodesBackExactly) {
    EXPECT_EQ(DecodeFileName(GetParam().bytes), GetParam().text);
    EXPECT_EQ(EncodeFileName(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    FileNameUtf, FileNameUtfCase,
    ::testing::Values(
        NameCase{"Empty", "", u""}, NameCase{"Ascii", "plain.txt", u"plain.txt"},
        NameCase{"TwoByte", "caf\xc3\xa9", u"caf\u00e9"},
        NameCase{"ThreeByte", "\xe2\x82\xac", u"\u20ac"},
        NameCase{"FourByteGivesAPair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        NameCase{"PairWhoseLowHalfLooksLikeAnEscape", "\xf0\x90\x82\x80", u"\U00010080"},
        NameCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        NameCase{"StrayContinuation", "a\x80z", {u'a', 0xDC80, u'z'}},
        NameCase{"Byte0xFF", "\xff", {0xDCFF}},
        NameCase{"Bytes0xFE0xF50xC1", "\xfe\xf5\xc1", {0xDCFE, 0xDCF5, 0xDCC1}},
        NameCase{"OverlongTwoByte", "\xc0\xaf", {0xDCC0, 0xDCAF}},
        NameCase{"OverlongThreeByte", "\xe0\x80\xaf", {0xDCE0, 0xDC80, 0xDCAF}},
        NameCase{"OverlongFourByte", "\xf0\x8f\xbf\xbf", {0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF}},
        NameCase{"EncodedSurrogate", "\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},
        NameCase{"BeyondU10FFFF", "\xf4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
        NameCase{"CutBeforeAscii",
                 "\xe2\x82"
                 "A",
                 {0xDCE2, 0xDC82, u'A'}},
        NameCase{"CutAtTheEnd", "a\xf0\x9f\x98", {u'a', 0xDCF0, 0xDC9F, 0xDC98}},
        NameCase{"LeadByteThenValidSequence", "\xc3\xc3\xa9", {0xDCC3, 0x00E9}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(FileNameUtf, EncodesOtherLoneSurrogatesInThreeBytes) {
    // Text cut inside a pair, or escapes below 0x80 that no decode produces.
    EXPECT_EQ(EncodeFileName(std::u16string{0xD83D}), "\xed\xa0\xbd");
    EXPECT_EQ(EncodeFileName(std::u16string{0xD83D, u'a'}), "\xed\xa0\xbd"
                                                            "a");
    EXPECT_EQ(EncodeFileName(std::u16string{0xDE00}), "\xed\xb8\x80");
    EXPECT_EQ(EncodeFileName(std::u16string{0xDC41}), "\xed\xb1\x81");
    EXPECT_EQ(EncodeFileName(std::u16string{0xD800, 0xDCFF}), "\xf0\x90\x83\xbf");
}

TEST(FileNameUtf, AsciiRunsOfEveryLengthAroundOneOtherByte) {
    // Names are widened, and paths narrowed back, in blocks: every length and every place of a
    // byte that is not ASCII (an escaped byte, or a unit below 0x100 that needs two bytes), with
    // a guard behind the room the caller gives for the units.
    const std::pair<std::string, char16_t> others[] = {{"\xff", 0xDCFF}, {"\xc3\xa9", 0x00E9}};
    for (const auto& [otherBytes, otherUnit] : others) {
        for (std::size_t n = 0; n <= 40; ++n) {
            for (std::size_t odd = 0; odd <= n; ++odd) { // odd == n: all ASCII
                std::string bytes;
                std::u16string want;
                for (std::size_t k = 0; k < n; ++k) {
                    const bool other = k == odd;
                    bytes += other ? otherBytes : std::string(1, static_cast<char>('a' + k % 26));
                    want += other ? otherUnit : static_cast<char16_t>(u'a' + k % 26);
                }
                std::u16string out(n + 8, u'#');
                const std::size_t written = kplat::DecodeFileNameTo(out.data(), bytes);
                ASSERT_EQ(out.substr(0, written), want)
                    << "length " << n << ", other byte at " << odd;
                ASSERT_EQ(out.substr(written), std::u16string(n + 8 - written, u'#'))
                    << "length " << n;
                ASSERT_EQ(EncodeFileName(want), bytes) << "length " << n << ", other at " << odd;
            }
        }
    }
}

TEST(FileNameUtf, PathsEncodedFromWhereTheyPartAreExact) {
    // A walk's folder texts, encoded from where each parts from the one before: down, beside, up
    // and elsewhere, with names whose units pair or escape across the separators, and long ones
    // that span the blocks compared at a time. Each must give what a whole encode gives.
    std::mt19937 rng(20261225);
    const std::u16string pieces[] = {u"a",
                                     u"b",
                                     u"\u00e9",
                                     std::u16string{0xD83D},
                                     std::u16string{0xDE00},
                                     std::u16string{0xD83D, 0xDE00},
                                     std::u16string{0xDC80},
                                     std::u16string{0xDCFF},
                                     std::u16string(300, u'c'),
                                     u""};
    auto name = [&] {
        std::u16string n;
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k)
            n += pieces[rng() % std::size(pieces)];
        return n;
    };
    kplat::EncodedPath path;
    std::vector<std::u16string> levels{u""}; // the folder text of each level down to the last
    for (int step = 0; step < 4000; ++step) {
        switch (rng() % 4) {
        case 0: // down
            levels.push_back(levels.back() + u'/' + name());
            break;
        case 1: // beside
            if (levels.size() > 1)
                levels.back() = levels[levels.size() - 2] + u'/' + name();
            break;
        case 2: // up
            if (levels.size() > 1)
                levels.resize(1 + rng() % (levels.size() - 1));
            break;
        default: // a text of its own, sharing any part of a unit with the one before
            levels.back() = levels.back().substr(0, rng() % (levels.back().size() + 1)) + name();
            break;
        }
        const std::u16string& text = levels.back();
        ASSERT_EQ(path.Set(text), EncodeFileName(text)) << "step " << step;
    }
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
    TempTree tmp;
    BuildHostileTree(tmp.Path());
    std::map<std::string, Entry> listed;
    ASSERT_TRUE(List(Pattern(tmp.Path()), listed));

    // What the folder really holds, by lstat.
    std::map<std::string, bool> expected;
    DIR* d = ::opendir(tmp.Path().c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        struct stat st;
        ASSERT_EQ(::lstat((tmp.Path() + "/" + e->d_name).c_str(), &st), 0);
        expected[e->d_name] = S_ISDIR(st.st_mode);
    }
    ::closedir(d);

    ASSERT_EQ(listed.size(), expected.size());
    const std::u16string folder = DecodeFileName(tmp.Path());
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
    ASSERT_TRUE(parent.FindFile(Pattern(tmp.Path())));
    CFileFind child;
    EXPECT_FALSE(child.FindFile(CString(folder) + u"/todir\\*.*"));
    EXPECT_TRUE(child.FindFile(CString(folder) + u"/back\\slash\\*.*"));

    // Only the final "\*.*" is the pattern: this folder's own name ends with it.
    std::map<std::string, Entry> inner;
    ASSERT_TRUE(List(Pattern(tmp.Path() + "/pat\\*.*"), inner));
    EXPECT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner.count("x"), 1u);
}

// A starting folder read in parts lists as a whole: every entry once, in the file system's
// order, FindNextFileW false at the last one only, even when another starting folder is
// enumerated on the same thread between two parts.
TEST(FileFind, AStartingFolderReadInPartsListsAsAWhole) {
    TempTree tmp;
    for (int i = 0; i < 5000; ++i) // several reads' worth
        tmp.AddFile("flat/a-file-with-a-name-of-some-length-" + std::to_string(i));
    tmp.AddFile("other/x");
    const std::string flat = tmp.Path("flat");
    std::vector<std::string> raw;
    DIR* d = ::opendir(flat.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d))
        raw.emplace_back(e->d_name);
    ::closedir(d);

    EveryReadAPart parts;
    const int fdsBefore = EntriesIn("/proc/self/fd");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(Pattern(flat)));
    // The folder's own descriptor and the one its parts are read through.
    EXPECT_EQ(EntriesIn("/proc/self/fd"), fdsBefore + 2);
    std::vector<std::string> names;
    std::vector<std::size_t> falseAt;
    for (BOOL more = TRUE; more;) {
        more = finder.FindNextFileW();
        if (!more)
            falseAt.push_back(names.size());
        names.push_back(EncodeFileName(finder.GetFileName().Str()));
        ASSERT_EQ(EncodeFileName(finder.GetFilePath().Str()), flat + "/" + names.back());
        if (names.size() == raw.size() / 2) {
            std::map<std::string, Entry> other;
            EXPECT_TRUE(List(Pattern(tmp.Path("other")), other));
            EXPECT_EQ(other.size(), 3u);
        }
    }
    EXPECT_EQ(names, raw);
    EXPECT_EQ(falseAt, std::vector<std::size_t>{raw.size() - 1});
    EXPECT_FALSE(finder.FindNextFileW());
    finder.Close(); // the chain keeps its starting folder's descriptor until the next start
    EXPECT_EQ(EntriesIn("/proc/self/fd"), fdsBefore + 1);
}

TEST(FileFind, FolderWithOnlyDotsGivesTrueThenJustTheDots) {
    TempTree tmp;
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(Pattern(tmp.Path())));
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
    TempTree tmp;
    for (const char* p : {"/a", "/a/x", "/b", "/b/long folder name", "/b/long folder name/y"})
        ASSERT_EQ(::mkdir((tmp.Path() + p).c_str(), 0755), 0) << p;
    const CString root(DecodeFileName(tmp.Path()));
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

// A pattern, given as what follows the hostile tree's root, and whether FindFile finds
// anything for it.
struct PatternCase {
    const char* name;
    std::u16string afterRoot;
    bool found;
};
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

// The hostile tree is built once for every pattern.
class FileFindPattern : public ::testing::TestWithParam<PatternCase> {
protected:
    static void SetUpTestSuite() {
        s_tree = std::make_unique<TempTree>();
        BuildHostileTree(s_tree->Path());
    }
    static void TearDownTestSuite() { s_tree.reset(); }
    static std::unique_ptr<TempTree> s_tree;
};
std::unique_ptr<TempTree> FileFindPattern::s_tree;

TEST_P(FileFindPattern, FindFileFailsForWhatCannotBeListed) {
    ASSERT_TRUE(s_tree);
    const CString pattern = CString(DecodeFileName(s_tree->Path())) +
                            CString(std::u16string_view(GetParam().afterRoot));
    CFileFind finder;
    EXPECT_EQ(finder.FindFile(pattern) != FALSE, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    FileFind, FileFindPattern,
    ::testing::Values(
        PatternCase{"MissingFolder", u"/nothing here\\*.*", false},
        PatternCase{"RegularFile", u"/plain.txt\\*.*", false},
        PatternCase{"Fifo", u"/fifo\\*.*", false},
        PatternCase{"DanglingLink", u"/dangling\\*.*", false},
        PatternCase{"NoPatternSuffix", u"", false}, PatternCase{"OtherPattern", u"\\*", false},
        PatternCase{"SlashBeforeThePattern", u"/*.*", false},
        PatternCase{"NulInTheFolderText", std::u16string(u"/empty\0x\\*.*", 12), false},
        PatternCase{"NulAfterThePattern", std::u16string(u"/empty\\*.*\0/plain.txt", 21), true},
        PatternCase{"AStartingFolderReachedThroughALink", u"/todir\\*.*", true},
        PatternCase{"AStartingFolderWithADotDot", u"/empty/..\\*.*", true}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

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
    TempTree tmp;
    // A folder inside, so that the locked folder has something to hide; locked last, since
    // only root may create entries in a folder of mode 0.
    ASSERT_EQ(::mkdir((tmp.Path() + "/locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp.Path() + "/locked/inside").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp.Path() + "/locked").c_str(), 0), 0);
    const std::string result = RunInChild(
        [&]() -> std::string {
            if (::geteuid() == 0 && !DropDacOverride())
                return "cannot drop capabilities";
            CFileFind finder;
            if (finder.FindFile(Pattern(tmp.Path() + "/locked")))
                return "locked folder listed as a starting folder";
            // Within a walk: reported as a folder, not listed.
            BOOL more = finder.FindFile(Pattern(tmp.Path()));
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
    TempTree tmp;
    BuildHostileTree(tmp.Path());
    const FindCounts expected = CountWithFind(tmp.Path());
    ASSERT_GT(expected.dirs, kHostileChainDepth);

    const std::string result = RunInChild(
        [&]() -> std::string {
            const CString root(DecodeFileName(tmp.Path()));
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
    TempTree tmp;
    BuildChain(tmp.Path(), "cc", kDepth, true);
    const std::string result = RunInChild(
        [&]() -> std::string {
            WalkResult r;
            r.keepPaths = false;
            if (!Walk(CString(DecodeFileName(tmp.Path())), r))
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
            why = "loop-mounting an ext2 image needs root";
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
    TempTree tmp;
    TypelessExt2 fs(tmp.Path());
    if (!fs.mounted)
        GTEST_SKIP() << "no ext2 without file types: " << fs.why;
    const std::string m = fs.mountPoint;
    // Readable but not searchable by its owner: no entry of it can be looked at more closely.
    ASSERT_EQ(::mkdir((m + "/locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m + "/open").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m + "/open/sub").c_str(), 0755), 0);
    const int file = ::open((m + "/open/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << m << "/open/f";
    ::close(file);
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

TEST(FileFind, BindMountOfAnAncestorIsReportedButNotEntered) {
    TempTree tmp;
    const std::string a = tmp.Path() + "/a";
    ASSERT_EQ(::mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((a + "/toRoot").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((a + "/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((a + "/b/toA").c_str(), 0755), 0);

    // In a child with a mount namespace of its own, whose mounts end with it, and a watchdog:
    // entering a bind would recurse without end.
    const std::string result = RunInChild(
        [&]() -> std::string {
            const ScopedBind toRoot(tmp.Path(), a + "/toRoot");
            const ScopedBind toA(a, a + "/b/toA");
            if (!toRoot.mounted || !toA.mounted)
                return "skip: bind mounts are refused here";
            WalkResult r;
            if (!Walk(CString(DecodeFileName(tmp.Path())), r))
                return "root not listed";
            if (r.dirs != 4 || r.others != 0) // a, toRoot, b, toA
                return "counts " + std::to_string(r.dirs) + "/" + std::to_string(r.others);
            const std::u16string root = DecodeFileName(tmp.Path());
            if (std::set<std::u16string>(r.notEntered.begin(), r.notEntered.end()) !=
                std::set<std::u16string>{root + u"/a/toRoot", root + u"/a/b/toA"})
                return "wrong folders not entered";
            return "";
        },
        0, 60, EnterOwnMountNamespaceOrSkip);
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "");
}

// ---- Walks with the read-ahead of listings ----

// Confines the calling thread to two of its CPUs for good (in a child) and reads the count
// again; false when it has only one.
bool PinToTwoCpus() {
    cpu_set_t all, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2)
        return false;
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &two);
            ++n;
        }
    return sched_setaffinity(0, sizeof two, &two) == 0 && kplat::RefreshUsableCpus() == 2;
}

// A tree of `depth` levels in tree, below its folder at (relative, "" for the root, else ending
// in "/"), each folder holding `fanout` folders and two files; the folders of the last level
// are empty.
void BuildFanTree(TempTree& tree, int depth, int fanout, const std::string& at = "") {
    if (depth == 0)
        return;
    for (const char* f : {"f1", "f2"})
        tree.AddFile(at + f);
    for (int i = 0; i < fanout; ++i) {
        const std::string sub = at + "d" + std::to_string(i);
        tree.AddFolder(sub);
        BuildFanTree(tree, depth - 1, fanout, sub + "/");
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
    TempTree tmp;
    BuildFanTree(tmp, 4, 4); // 340 folders below the root: more than the read-ahead holds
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
    // The read-ahead as this machine runs it, as two CPUs run it (fewer listers at first), and
    // as it runs where openat2 is refused (one lister opening through a chain).
    struct Drive {
        const char* what;
        bool twoCpus;
        bool throughChain;
    };
    const std::vector<Drive> drives = {
        {"on all CPUs", false, false},
        {"on two CPUs", true, false},
        {"without openat2", false, true},
    };
    for (const Drive& d : drives) {
        const std::string result = RunInChild(
            [&]() -> std::string {
                if (d.twoCpus && !PinToTwoCpus())
                    return "";
                kplat::RefuseOpenByPathForTests(d.throughChain);
                for (const Case& c : cases) {
                    for (unsigned seed = 1; seed <= 5; ++seed) {
                        Wander w{std::mt19937(seed), c.descend, c.again};
                        if (std::string failure = w.Visit(tmp.Path()); !failure.empty())
                            return std::string(c.what) + ", seed " + std::to_string(seed) + ": " +
                                   failure;
                        if (c.descend == 1.0 && w.entered != 1 + 4 + 16 + 64 + 256)
                            return "a full walk entered " + std::to_string(w.entered);
                    }
                }
                return "";
            },
            64, 120);
        EXPECT_EQ(result, "") << d.what;
    }
}

TEST(FileFindReadAhead, ClosingTheStartingFolderEndsTheHelperAtOnce) {
    TempTree tmp;
    BuildFanTree(tmp, 5, 4);
    // In a child: a helper left running would otherwise hang or outlive the test.
    const std::string result = RunInChild(
        [&]() -> std::string {
            const int fdsBefore = EntriesIn("/proc/self/fd");
            std::string failure;
            std::thread walker([&] {
                const int threadsBefore = EntriesIn("/proc/self/task");
                for (const bool enterOne : {false, true}) {
                    {
                        CFileFind root;
                        BOOL more = root.FindFile(Pattern(tmp.Path()));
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
                    if (TasksOnceSettledAt(threadsBefore) != threadsBefore)
                        failure = "a thread outlived the walk";
                }
            });
            walker.join();
            if (failure.empty() && EntriesIn("/proc/self/fd") != fdsBefore)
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
    TempTree tmp;
    BuildFanTree(tmp, 5, 4); // more folders than the read-ahead holds: it cannot finish
    const std::string result = RunInChild(
        [&]() -> std::string {
            // Every walk of a folder with subfolders reads ahead below it.
            const int threadsBefore = EntriesIn("/proc/self/task");
            for (const std::string& folder : {tmp.Path() + "/", std::string("/")}) {
                // The last folder's read-ahead has ended; its threads may still be listed.
                if (TasksOnceSettledAt(threadsBefore) != threadsBefore)
                    return "the read-ahead outlived its walk";
                CFileFind root;
                BOOL more = root.FindFile(Pattern(folder));
                if (EntriesIn("/proc/self/task") == threadsBefore)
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
                    if (EntriesIn("/proc/self/task") == threadsBefore)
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
