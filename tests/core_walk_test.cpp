// The walk as the dialog sees it: the notices a walk sends, in order, over small trees, what a
// cancel does wherever it lands, and hostile trees counted against find(1).
#include "support/dialog_driver.h"
#include "support/hostile_tree.h"
#include "support/listing_parts.h"
#include "support/temp_tree.h"
#include "support/worker_placement.h"

#include "Kestrow.h"
#include "folder_walk.h"
#include "sanitizers.h"
#include "thread.h"
#include "thread_queue.h"
#include "utf.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs one walker level on its own thread against dlg the way a start does, but with the
// events set up by the caller, and waits for it while handling its notices.
void RunWorker(RecordingDlg& dlg, const std::u16string& folder) {
    RunModal(dlg, [&] {
        dlg.m_strCurrentFolder = CString(std::u16string_view(folder));
        AfxBeginThread(WalkFolder, static_cast<CKestrowDlg*>(&dlg), THREAD_PRIORITY_LOWEST);
        dlg.WaitForWorker();
        dlg.EndDialog(IDOK);
    });
}

} // namespace

TEST(Walk, SmallTreesGiveTheirNoticesInEnumerationOrder) {
    TempTree t;
    const std::string one = t.Path("one"); // a file here and one in a subfolder
    t.AddFile("one/f");
    t.AddFile("one/d/g");
    const std::string empty = t.Path("empty"); // only "." and ".."
    t.AddFolder("empty");
    const std::string nested = t.Path("nested"); // pre-order through several levels
    for (const char* p : {"a", "a/b", "a/b/c", "e"})
        t.AddFolder(std::string("nested/") + p);
    for (const char* p : {"x", "a/y", "a/b/z", "a/b/c/w", "e/v", "a/b/u"})
        t.AddFile(std::string("nested/") + p);

    for (const std::string& folder : {one, empty, nested}) {
        RecordingDlg dlg;
        // The root level sets the stop event before it sends the completion.
        DWORD stopAtCompletion = WAIT_FAILED;
        dlg.onNotice = [&](RecordingDlg& d, const Notice& n) {
            if (n.kind == Notice::Done)
                stopAtCompletion = WaitForSingleObject(d.m_pStopEvent->m_hObject, 0);
        };
        WalkWith(dlg, U16(folder));
        EXPECT_EQ(Describe(dlg.notices), Describe(ReferenceNotices(folder))) << folder;
        EXPECT_EQ(stopAtCompletion, WAIT_OBJECT_0) << folder;
    }
    // The reference agrees with the spelled-out order for the first tree.
    const auto ref = ReferenceNotices(one);
    ASSERT_EQ(ref.size(), 4u);
    EXPECT_EQ(ref.back().kind, Notice::Done);
}

TEST(Walk, StartingFoldersThatCannotBeListedCompleteAtOnce) {
    TempTree t;
    t.AddFile("file");
    t.AddFile("locked/inside");
    const std::string locked = t.Path("locked");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0) << locked;
    ASSERT_EQ(chmod(t.Path().c_str(), 0755), 0) << t.Path(); // the other user may pass through

    for (const std::string& folder : {t.Path("missing"), t.Path("file"), t.Path("file/below")}) {
        RecordingDlg dlg;
        WalkWith(dlg, U16(folder));
        EXPECT_EQ(Describe(dlg.notices), "DONE\n") << folder;
        EXPECT_EQ(dlg.m_nFolderCount + dlg.m_nFileCount, 0);
    }

    // Unreadable: as another user, since root reads everything.
    const std::string result = RunInChild(
        [&]() -> std::string {
            if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
                return "cannot drop root";
            RecordingDlg dlg;
            WalkWith(dlg, U16(locked));
            return Describe(dlg.notices);
        },
        0, 60);
    EXPECT_EQ(result, "DONE\n");
    chmod(locked.c_str(), 0755);
}

TEST(Walk, EmptyFolderTextWalksTheRootFolder) {
    RecordingDlg dlg;
    // Stop after the first notice: the whole file system is not the point.
    dlg.onNotice = [](RecordingDlg& d, const Notice& n) {
        if (n.kind != Notice::Done && d.notices.size() == 1)
            d.OnBnClickedGo();
    };
    RunModal(dlg, [&] {
        dlg.m_strStartingFolder.Empty();
        dlg.m_btnGo.EnableWindow(TRUE);
        dlg.ClickGo();
        dlg.WaitForWorker();
        dlg.EndDialog(IDOK);
    });
    ASSERT_FALSE(dlg.notices.empty());
    const Notice& first = dlg.notices.front();
    std::string name = kplat::EncodeFileName(first.text);
    if (first.kind == Notice::Folder) {
        ASSERT_EQ(name.rfind('/'), 0u) << name; // "/" and one name
        name = name.substr(1);
    }
    struct stat st {};
    EXPECT_EQ(lstat(("/" + name).c_str(), &st), 0) << name;
}

namespace {

// The raw listing of a folder, "." and ".." included, in the file system's order.
std::vector<std::string> RawOrder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A folder in tree and the name of the entry that the file system lists last in it.
struct LastEntry {
    std::string root;   // the folder's path
    std::string target; // the name of its last entry
};

// A folder "root<k>" in tree holding two files and an entry "t<k>" (a file, or a folder with
// three files) that the file system lists last, after "." and "..". Tries names, and the entry
// made before or after the files (file systems that list by hash, by creation or by reverse
// creation, such as tmpfs), until the order fits; an empty root when none does.
LastEntry RootWithLastEntry(TempTree& tree, bool folder) {
    for (int k = 0; k < 500; ++k) {
        const std::string root = "root" + std::to_string(k);
        const std::string target = "t" + std::to_string(k);
        auto addTarget = [&] {
            if (folder) {
                for (const char* n : {"/p", "/q", "/r"})
                    tree.AddFile(root + "/" + target + n);
            } else {
                tree.AddFile(root + "/" + target);
            }
        };
        const bool targetFirst = k % 2 == 1;
        if (targetFirst)
            addTarget();
        tree.AddFile(root + "/f1");
        tree.AddFile(root + "/f2");
        if (!targetFirst)
            addTarget();
        if (RawOrder(tree.Path(root)).back() == target)
            return {tree.Path(root), target};
    }
    return {};
}

std::size_t IndexOf(const std::vector<Notice>& notices, Notice::Kind kind,
                    const std::string& suffix) {
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const std::string text = kplat::EncodeFileName(notices[i].text);
        if (notices[i].kind == kind && text.size() >= suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return i;
    }
    return notices.size();
}

// Where a cancel lands: the handler of which notice cancels, in a root whose last entry is a
// file or a folder, and whether the completion notice still follows.
struct CancelPoint {
    const char* name;
    bool lastIsFolder;
    // The index of the notice whose handler cancels, given the walk's reference notices and
    // the name of the root's last entry.
    std::function<std::size_t(const std::vector<Notice>&, const std::string&)> at;
    bool completionFollows;
};
void PrintTo(const CancelPoint& c, std::ostream* os) {
    *os << c.name;
}

class WalkCancelInAHandler : public ::testing::TestWithParam<CancelPoint> {};

} // namespace

// Where a cancel lands decides whether the completion notice follows: only when the root level
// is on its last entry (reporting it, or walking below it) does it still come.
TEST_P(WalkCancelInAHandler, GivesNothingMoreButADueCompletion) {
    const CancelPoint& c = GetParam();
    TempTree t;
    const LastEntry last = RootWithLastEntry(t, c.lastIsFolder);
    ASSERT_FALSE(last.root.empty());
    const std::vector<Notice> ref = ReferenceNotices(last.root);
    const std::size_t at = c.at(ref, last.target);
    ASSERT_LT(at + 1, ref.size());
    RecordingDlg dlg;
    dlg.onNotice = [at](RecordingDlg& d, const Notice&) {
        if (d.notices.size() == at + 1)
            d.OnBnClickedGo();
    };
    std::u16string goText;
    WalkWith(dlg, U16(last.root), [&] { goText = dlg.ControlText(IDC_GO); });
    // Nothing but the completion notice (when it is due) follows a cancel handled inside a
    // handler: the worker stops at its next stop test.
    std::vector<Notice> expected(ref.begin(), ref.begin() + static_cast<long>(at) + 1);
    if (c.completionFollows)
        expected.push_back({Notice::Done, {}});
    EXPECT_EQ(Describe(dlg.notices), Describe(expected));
    EXPECT_EQ(goText, u"Go");
}

INSTANTIATE_TEST_SUITE_P(
    Walk, WalkCancelInAHandler,
    ::testing::Values(CancelPoint{"AtAnEntryThatIsNotTheLast", false,
                                  [](const std::vector<Notice>&,
                                     const std::string&) -> std::size_t { return 0; },
                                  false},
                      CancelPoint{"ReportingTheRootsLastEntry", false,
                                  [](const std::vector<Notice>& r, const std::string& target) {
                                      return IndexOf(r, Notice::File, target);
                                  },
                                  true},
                      CancelPoint{"ReportingTheRootsLastEntryAFolder", true,
                                  [](const std::vector<Notice>& r, const std::string& target) {
                                      return IndexOf(r, Notice::Folder, "/" + target);
                                  },
                                  true},
                      CancelPoint{"WalkingBelowTheRootsLastEntry", true,
                                  [](const std::vector<Notice>& r, const std::string& target) {
                                      return IndexOf(r, Notice::Folder, "/" + target) + 2;
                                  },
                                  true}),
    [](const ::testing::TestParamInfo<CancelPoint>& info) { return std::string(info.param.name); });

// Folders of many files read in parts walk as a whole: as the starting folder, with subfolders
// among its files wherever its parts fall, and below it, where the read-ahead leaves them to the
// walker and goes on beside and below them. A cancel lands in one as anywhere else: nothing
// but the due completion follows.
TEST(Walk, FoldersReadInPartsWalkAsAWhole) {
    TempTree t;
    for (int i = 0; i < 4000; ++i) { // several reads' worth each
        const std::string name = "/a-file-with-a-name-of-some-length-" + std::to_string(i);
        for (const char* folder : {"flat", "mixed", "nest/files", "nest/mixed"})
            t.AddFile(folder + name);
    }
    for (const char* p :
         {"mixed/sub/a", "mixed/sub/deeper/b", "mixed/zz/c", "nest/a/b/c/d", "nest/mixed/sub/e",
          "nest/mixed/sub/deeper/f", "nest/mixed/zz/g", "nest/z/y/x/h", "nest/z/w"})
        t.AddFile(p);
    EveryReadAPart parts;
    for (const char* folder : {"flat", "mixed", "nest"}) {
        const std::vector<Notice> ref = ReferenceNotices(t.Path(folder));
        RecordingDlg dlg;
        WalkWith(dlg, U16(t.Path(folder)));
        EXPECT_EQ(Describe(dlg.notices), Describe(ref)) << folder;
    }
    // The middle of either walk lies in a folder of files; the last notice is on the root's
    // last entry or below it, where the completion is due.
    struct Cut {
        std::size_t at; // the notice whose handler cancels
        bool completionFollows;
    };
    for (const char* folder : {"flat", "nest"}) {
        const std::vector<Notice> ref = ReferenceNotices(t.Path(folder));
        for (const Cut& cut : {Cut{ref.size() / 2, false}, Cut{ref.size() - 2, true}}) {
            RecordingDlg dlg;
            dlg.onNotice = [&](RecordingDlg& d, const Notice&) {
                if (d.notices.size() == cut.at + 1)
                    d.OnBnClickedGo();
            };
            WalkWith(dlg, U16(t.Path(folder)));
            std::vector<Notice> expected(ref.begin(), ref.begin() + static_cast<long>(cut.at) + 1);
            if (cut.completionFollows)
                expected.push_back({Notice::Done, {}});
            EXPECT_EQ(Describe(dlg.notices), Describe(expected))
                << folder << ", cancel at " << cut.at;
        }
    }
}

TEST(Walk, CancelBeforeTheFirstLevelGivesNoNoticeAtAll) {
    TempTree t;
    t.AddFile("a");
    RecordingDlg dlg;
    // A start and its cancel, both before the worker's first level begins.
    ResetEvent(dlg.m_pRootEvent->m_hObject);
    ResetEvent(dlg.m_pStopEvent->m_hObject);
    SetEvent(dlg.m_pRootEvent->m_hObject);
    SetEvent(dlg.m_pStopEvent->m_hObject);
    RunWorker(dlg, U16(t.Path()));
    EXPECT_EQ(Describe(dlg.notices), "");
}

// The same through the button: a click on Go and one on Cancel in the same handler call, before
// the worker's first level begins. The cancel sets the root event too, so the first level is not
// the root, even for a folder it cannot list (which would have it complete at once). Held on the
// dialog's thread, where the worker cannot begin between the two clicks.
TEST(Walk, GoAndCancelInOneHandlerCallGiveNoNoticeAtAll) {
    const ScopedWorkerPlacement onTheDialogsThread(kplat::WorkerPlacement::Cooperative);
    TempTree t;
    t.AddFile("a");
    for (const std::string& folder : {t.Path(), t.Path("missing")}) {
        RecordingDlg dlg;
        RunModal(dlg, [&] {
            dlg.m_strStartingFolder = CString(std::u16string_view(U16(folder)));
            dlg.m_btnGo.EnableWindow(TRUE);
            dlg.ClickGo();
            dlg.ClickGo();
            dlg.WaitForWorker();
            dlg.EndDialog(IDOK);
        });
        EXPECT_EQ(Describe(dlg.notices), "") << folder;
    }
}

// A folder notice that was not handled (the dialog's window is gone) left the current folder as
// it was: the walker must not descend, or it would walk the same folder again, for ever.
TEST(Walk, AFolderNoticeThatWasNotHandledIsNotDescendedInto) {
    TempTree t;
    t.AddFile("sub/f");
    t.AddFile("g");
    const std::string result = RunInChild(
        [&]() -> std::string {
            RecordingDlg dlg;
            HWND gone = nullptr;
            RunModal(dlg, [&] {
                gone = dlg.m_hWnd;
                dlg.EndDialog(IDOK);
            });
            dlg.m_hWnd = gone; // a handle whose window no longer exists
            dlg.m_strCurrentFolder = CString(std::u16string_view(U16(t.Path())));
            ResetEvent(dlg.m_pRootEvent->m_hObject);
            ResetEvent(dlg.m_pStopEvent->m_hObject);
            WalkFolder(static_cast<CKestrowDlg*>(&dlg));
            dlg.m_hWnd = nullptr;
            return Describe(dlg.notices);
        },
        0, 30);
    EXPECT_EQ(result, "");
}

// An entry that a level fetched after its last stop test is still reported after a cancel: a
// cancel that lands while the walker reads the next part of a folder read in parts is followed
// by exactly that one entry's notice, and nothing more.
TEST(Walk, TheEntryBeingFetchedWhenACancelLandsIsStillReported) {
    TempTree t;
    for (int i = 0; i < 5000; ++i) // several reads' worth
        t.AddFile("flat/a-file-with-a-name-of-some-length-" + std::to_string(i));
    EveryReadAPart parts;
    RecordingDlg dlg;
    kplat::ThreadQueue& dialogThread = kplat::ThreadQueue::Current();
    std::mutex mutex;
    std::condition_variable cancelled;
    bool once = false, done = false;
    std::size_t noticesAtCancel = 0;
    kplat::SetBeforeListingPartForTests([&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (std::exchange(once, true))
                return;
        }
        // The click reaches the dialog's thread while this read waits; then the dialog waits
        // for the worker to end, and ends.
        dialogThread.PostTask([&] {
            noticesAtCancel = dlg.notices.size();
            dlg.ClickGo();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            cancelled.notify_all();
            dialogThread.PostTask([&] {
                dlg.WaitForWorker();
                dlg.EndDialog(IDOK);
            });
        });
        std::unique_lock<std::mutex> lock(mutex);
        cancelled.wait(lock, [&] { return done; });
    });
    RunModal(dlg, [&] {
        dlg.m_strStartingFolder = CString(std::u16string_view(U16(t.Path("flat"))));
        dlg.m_btnGo.EnableWindow(TRUE);
        dlg.ClickGo();
    });
    kplat::SetBeforeListingPartForTests(nullptr);
    ASSERT_TRUE(done) << "the folder was not read in parts";
    ASSERT_GT(noticesAtCancel, 0u);
    ASSERT_LT(noticesAtCancel, 5000u);
    ASSERT_EQ(dlg.notices.size(), noticesAtCancel + 1) << "notices after the cancel";
    EXPECT_EQ(dlg.notices.back().kind, Notice::File);
}

// The worker runs at the lowest priority: the layer starts it so (a thread of its own at a
// raised nice value, or a fiber that gives way to other programs as such a thread would).
TEST(Walk, TheWorkerRunsAtTheLowestPriority) {
    TempTree t;
    for (int i = 0; i < 20; ++i)
        t.AddFile("d/f" + std::to_string(i));
    RecordingDlg dlg;
    int priority = THREAD_PRIORITY_NORMAL;
    dlg.onNotice = [&](RecordingDlg& d, const Notice& n) {
        if (n.kind == Notice::File)
            priority = kplat::WorkerPriority(static_cast<CKestrowDlg*>(&d));
    };
    WalkWith(dlg, U16(t.Path()));
    EXPECT_EQ(priority, THREAD_PRIORITY_LOWEST);
}

TEST(Walk, AtMostOneNoticeFollowsACancelAtARandomMoment) {
    TempTree t;
    BuildChain(t.Path(), "c", 40, true);
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        RecordingDlg dlg;
        std::size_t cancelledAt = 0;
        RunModal(dlg, [&] {
            dlg.m_strStartingFolder = CString(std::u16string_view(U16(t.Path())));
            dlg.m_btnGo.EnableWindow(TRUE);
            dlg.ClickGo();
            // Let some notices through, then cancel between two of them.
            const int wait = static_cast<int>(rng() % 200);
            PumpFor(std::chrono::microseconds(wait));
            cancelledAt = dlg.notices.size();
            dlg.ClickGo();
            dlg.WaitForWorker();
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");
            dlg.EndDialog(IDOK);
        });
        std::size_t after = 0;
        for (std::size_t i = cancelledAt; i < dlg.notices.size(); ++i)
            if (dlg.notices[i].kind != Notice::Done)
                ++after;
        EXPECT_LE(after, 1u) << "round " << round << " cancelled after " << cancelledAt;
    }
}

TEST(Walk, HostileTreeCountsAsFindDoesWithFewDescriptors) {
    TempTree t;
    BuildHostileTree(t.Path());
    const FindCounts want = CountWithFind(t.Path());
    const std::string result = RunInChild(
        [&]() -> std::string {
            RecordingDlg dlg;
            WalkWith(dlg, U16(t.Path()));
            std::string out = "folders=" + std::to_string(dlg.m_nFolderCount) +
                              " files=" + std::to_string(dlg.m_nFileCount);
            // Every folder reported opens again by the path it was reported with.
            int bad = 0;
            for (const Notice& n : dlg.notices) {
                if (n.kind != Notice::Folder)
                    continue;
                const int fd = OpenComponentWise(kplat::EncodeFileName(n.text), true);
                if (fd < 0)
                    ++bad;
                else
                    close(fd);
            }
            return out + " unopenable=" + std::to_string(bad);
        },
        256, 300);
    EXPECT_EQ(result, "folders=" + std::to_string(want.dirs) +
                          " files=" + std::to_string(want.others) + " unopenable=0");
}

namespace {

// The real dialog's walk of folder, keeping only its totals: "folders=N files=M".
std::string CountedWalk(const std::string& folder) {
    CKestrowDlg dlg;
    RunModal(
        dlg,
        [&] {
            dlg.m_strStartingFolder = CString(kplat::DecodeFileName(folder));
            dlg.m_btnGo.EnableWindow(TRUE);
            dlg.OnBnClickedGo();
            kplat::WaitForThreadsStartedWith(&dlg);
            dlg.EndDialog(IDOK);
        },
        std::chrono::seconds(240));
    return "folders=" + std::to_string(dlg.m_nFolderCount) +
           " files=" + std::to_string(dlg.m_nFileCount);
}

constexpr bool kSanitized = KPLAT_ASAN || KPLAT_TSAN;

// The process's address space in use, in bytes (VmSize), or 0.
unsigned long long AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

int OpenDescriptors() {
    return EntriesIn("/proc/self/fd") - 3; // ".", ".." and the listing's own
}

} // namespace

// A level keeps its name, not its whole path: chains whose paths grow to half a megabyte walk
// in a gigabyte of address space beyond what the process holds already, the worker's large
// stack included (a copy of the path per level would need several gigabytes).
TEST(Walk, DeepChainsWalkWithinALimitedAddressSpace) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
    struct Chain {
        int depth;
        std::size_t nameLength;
    };
    for (const Chain c : {Chain{2000, 255}, Chain{20000, 5}}) {
        TempTree t;
        BuildChain(t.Path(), std::string(c.nameLength, 'n'), c.depth, false);
        const std::string result = RunInChild(
            [&]() -> std::string {
                const unsigned long long limit = AddressSpaceInUse() + (1ull << 30);
                rlimit lim{limit, limit};
                if (limit == 1ull << 30 || setrlimit(RLIMIT_AS, &lim) != 0)
                    return "cannot limit the address space";
                return CountedWalk(t.Path());
            },
            0, 300);
        EXPECT_EQ(result, "folders=" + std::to_string(c.depth) + " files=1")
            << c.depth << " levels of " << c.nameLength << "-byte names";
    }
}

// Running out of descriptors makes the walk wait or read ahead less, never skip a folder.
// The limits leave the walk from three descriptors to a dozen beyond what the process holds.
TEST(Walk, ExactAtLowDescriptorLimits) {
    TempTree t;
    // 5 levels of 5 folders, each holding two files: 3,905 folders.
    std::function<void(const std::string&, int)> fill = [&](const std::string& dir, int depth) {
        if (depth == 0)
            return;
        t.AddFile(dir + "f1");
        t.AddFile(dir + "f2");
        for (int i = 0; i < 5; ++i) {
            const std::string sub = dir + "d" + std::to_string(i);
            t.AddFolder(sub);
            fill(sub + "/", depth - 1);
        }
    };
    fill("", 5);
    const FindCounts want = CountWithFind(t.Path());
    const std::string expected =
        "folders=" + std::to_string(want.dirs) + " files=" + std::to_string(want.others);
    const std::string result = RunInChild(
        [&]() -> std::string {
            const int held = OpenDescriptors();
            for (const int spare : {3, 4, 6, 9, 13}) {
                rlimit lim{};
                getrlimit(RLIMIT_NOFILE, &lim);
                lim.rlim_cur = static_cast<rlim_t>(held + spare);
                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    return "cannot lower the descriptor limit";
                for (int run = 0; run < 4; ++run)
                    if (const std::string got = CountedWalk(t.Path()); got != expected)
                        return got + " with " + std::to_string(spare) + " descriptors to spare";
            }
            return expected;
        },
        0, 300);
    EXPECT_EQ(result, expected);
}

// Short of descriptors for longer than any fixed patience (here 1.5 s, while another thread of
// the process holds every one), a walk waits for them rather than take a folder as unreadable,
// and then counts exactly.
TEST(Walk, WaitsForDescriptorsAsLongAsItTakes) {
    TempTree t;
    for (int i = 0; i < 20; ++i)
        t.AddFile("d" + std::to_string(i % 4) + "/f" + std::to_string(i));
    const FindCounts want = CountWithFind(t.Path());
    const std::string expected =
        "folders=" + std::to_string(want.dirs) + " files=" + std::to_string(want.others);
    const std::string result = RunInChild(
        [&]() -> std::string {
            std::mutex mutex;
            std::condition_variable held;
            bool holding = false;
            std::thread holder([&] {
                std::vector<int> fds;
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    fds.push_back(fd);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    holding = true;
                }
                held.notify_all();
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                for (const int fd : fds)
                    ::close(fd);
            });
            {
                std::unique_lock<std::mutex> lock(mutex);
                held.wait(lock, [&] { return holding; });
            }
            const std::string got = CountedWalk(t.Path());
            holder.join();
            return got;
        },
        64, 120);
    EXPECT_EQ(result, expected);
}

// The top of the file system: its folders are "/usr", "/etc", ..., never "//usr".
TEST(Walk, RootFolderGivesFolderPathsWithOneSlash) {
    std::set<std::string> top;
    DIR* d = opendir("/");
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d))
        top.insert(e->d_name);
    closedir(d);

    RecordingDlg dlg;
    dlg.onNotice = [](RecordingDlg& r, const Notice& n) {
        if (n.kind != Notice::Done && r.notices.size() == 200)
            r.OnBnClickedGo(); // enough: the whole file system is not the point
    };
    WalkWith(dlg, u"/");
    std::size_t topFolders = 0;
    for (const Notice& n : dlg.notices) {
        if (n.kind != Notice::Folder)
            continue;
        const std::string path = kplat::EncodeFileName(n.text);
        ASSERT_EQ(path.find("//"), std::string::npos) << path;
        ASSERT_EQ(path[0], '/') << path;
        const std::size_t second = path.find('/', 1);
        EXPECT_EQ(top.count(path.substr(1, second == std::string::npos ? second : second - 1)), 1u)
            << path;
        topFolders += second == std::string::npos;
    }
    EXPECT_GT(topFolders, 0u);
}
