// Start and cancel: the button states through every transition, restarts right after a cancel,
// ending the dialog while a walk runs, and a randomized stress of all of it.
#include "support/dialog_driver.h"
#include "support/hostile_tree.h"
#include "support/temp_tree.h"
#include "support/worker_placement.h"

#include "file_dialog.h"
#include "input.h"
#include "thread.h"
#include "thread_queue.h"
#include "utf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <tuple>

namespace {

// A tree of about files * (1 + folders) entries: folders folders of files files each, beside
// files files of its own.
void BuildWideTree(TempTree& tree, int folders, int files) {
    for (int d = 0; d < folders; ++d) {
        const std::string dir = "d" + std::to_string(d);
        tree.AddFolder(dir);
        for (int f = 0; f < files; ++f)
            tree.AddFile(dir + "/f" + std::to_string(f));
    }
    for (int f = 0; f < files; ++f)
        tree.AddFile("top" + std::to_string(f));
}

void ChooseFolder(RecordingDlg& dlg, const std::u16string& path) {
    kplat::SetNextFileDialogAnswer([path] { return std::optional<std::u16string>(path); });
    kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_SET_FOLDER));
}

void CancelChooser(RecordingDlg& dlg) {
    kplat::SetNextFileDialogAnswer([] { return std::optional<std::u16string>(); });
    kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_SET_FOLDER));
}

struct Look {
    std::u16string go;
    bool goEnabled;
    bool chooserEnabled;
    bool stopSignalled;
    bool operator==(const Look&) const = default;
};

Look LookOf(RecordingDlg& dlg) {
    return {dlg.ControlText(IDC_GO), dlg.ControlEnabled(IDC_GO), dlg.ControlEnabled(IDC_SET_FOLDER),
            WaitForSingleObject(dlg.m_pStopEvent->m_hObject, 0) == WAIT_OBJECT_0};
}

std::string Show(const Look& l) {
    return kplat::EncodeFileName(l.go) + (l.goEnabled ? " enabled" : " disabled") +
           (l.chooserEnabled ? ", chooser enabled" : ", chooser disabled") +
           (l.stopSignalled ? ", stop set" : ", stop reset");
}

int OpenDescriptors() {
    return EntriesIn("/proc/self/fd");
}

// The descriptors open once the read-ahead's listers left to end alone (a walk's end does not
// wait for one still in a read) have ended: at most expected, or what is open after 10 s.
int DescriptorsOnceSettled(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int open = OpenDescriptors();
    while (open > expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        open = OpenDescriptors();
    }
    return open;
}

const Look kFresh{u"Go", false, true, true};
const Look kReady{u"Go", true, true, true};
const Look kRunning{u"Cancel", true, false, false};

} // namespace

namespace {

// What a row of the transition table does to the dialog.
enum class Step { Choose, CancelChoice, ChooseTop, Go, Complete, LateCompletion };

void Do(Step step, RecordingDlg& d, const TempTree& tree) {
    switch (step) {
    case Step::Choose:
        ChooseFolder(d, U16(tree.Path("_")));
        break;
    case Step::CancelChoice:
        CancelChooser(d);
        break;
    case Step::ChooseTop: // the top of the file system
        ChooseFolder(d, u"/_");
        break;
    case Step::Go: // Go or Cancel, whichever the button reads
        d.ClickGo();
        break;
    case Step::Complete:
        d.WaitForWorker();
        break;
    case Step::LateCompletion:
        d.OnSearchDone(0, 0);
        break;
    }
}

struct Transition {
    const char* name;
    std::vector<Step> setup; // from Fresh to the row's state
    Step event;
    Look after;
};
void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

class StartCancelTransition : public ::testing::TestWithParam<Transition> {};

} // namespace

TEST_P(StartCancelTransition, LeavesTheButtonsInTheirNextState) {
    TempTree t;
    BuildWideTree(t, 3, 3);
    const Transition& row = GetParam();
    RecordingDlg dlg;
    Look after{};
    RunModal(dlg, [&] {
        EXPECT_EQ(LookOf(dlg), kFresh);
        for (Step s : row.setup)
            Do(s, dlg, t);
        Do(row.event, dlg, t);
        after = LookOf(dlg);
        dlg.WaitForWorker();
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(after, row.after) << Show(after);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTransition, StartCancelTransition,
    ::testing::Values(
        Transition{"FreshFolderChosen", {}, Step::Choose, kReady},
        Transition{"FreshChoiceCancelled", {}, Step::CancelChoice, kFresh},
        Transition{"FreshTopOfTheFileSystemChosen", {}, Step::ChooseTop, kReady},
        Transition{"ReadyFolderChosen", {Step::Choose}, Step::Choose, kReady},
        Transition{
            "ReadyChoiceCancelledGoStaysEnabled", {Step::Choose}, Step::CancelChoice, kReady},
        Transition{"ReadyGo", {Step::Choose}, Step::Go, kRunning},
        Transition{"RunningCancel", {Step::Choose, Step::Go}, Step::Go, kReady},
        Transition{"RunningCompletion", {Step::Choose, Step::Go}, Step::Complete, kReady},
        Transition{"ReadyLateCompletionOfACancelledRun",
                   {Step::Choose, Step::Go, Step::Go, Step::Complete},
                   Step::LateCompletion,
                   kReady}),
    [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

namespace {

// What the file dialog returns and the starting folder that follows; inTree puts the tree's
// path in front of both.
struct Choice {
    const char* name;
    bool inTree;
    std::u16string answer; // empty for Cancel
    std::u16string folder;
};
void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.name;
}

class StartCancelChoice : public ::testing::TestWithParam<Choice> {};

} // namespace

TEST_P(StartCancelChoice, ShowsTheFolderAndClearsTheTotals) {
    TempTree t;
    BuildWideTree(t, 2, 2);
    const std::u16string base = U16(t.Path());
    const Choice& c = GetParam();
    const std::u16string answer = c.answer.empty() || !c.inTree ? c.answer : base + c.answer;
    const std::u16string folder = c.inTree ? base + c.folder : c.folder;
    // After a run that completed (its texts are empty, the controls show its totals) and after
    // one cancelled at its first file (the texts still hold what the controls show).
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "after a cancelled run" : "after a completed run");
        RecordingDlg d2;
        if (cancelled)
            d2.onNotice = [](RecordingDlg& d, const Notice& n) {
                if (n.kind == Notice::File && d.m_nFileCount == 1)
                    d.ClickGo();
            };
        RunModal(d2, [&] {
            d2.m_strStartingFolder = CString(std::u16string_view(base));
            d2.m_btnGo.EnableWindow(TRUE);
            d2.ClickGo();
            d2.WaitForWorker();
            ASSERT_NE(d2.ControlText(IDC_FILE_COUNT), u""); // the last run's totals are shown
            if (answer.empty())
                CancelChooser(d2);
            else
                ChooseFolder(d2, answer);
            EXPECT_EQ(d2.m_strStartingFolder.Str(), folder);
            EXPECT_EQ(d2.ControlText(IDC_STARTING_FOLDER), folder);
            EXPECT_EQ(d2.ControlText(IDC_CURRENT_FOLDER), folder);
            for (int id : {IDC_FILE_LIST, IDC_FOLDER_COUNT, IDC_FILE_COUNT})
                EXPECT_EQ(d2.ControlText(id), u"") << id;
            d2.EndDialog(IDOK);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StartCancelChoice,
    ::testing::Values(Choice{"AFolderOfTheTree", true, u"/_", u""},
                      Choice{"TheTopOfTheFileSystem", false, u"/_", u"/"},
                      Choice{"AnyOtherNameIsCutByTwo", false, u"/x", u""},
                      Choice{"Cancel", false, u"", u""},
                      Choice{"AnExistingFileConfirmed", true, u"/notes.txt", u"/notes.t"},
                      Choice{"PercentIsAnOrdinaryCharacter", true, u"/100%/_", u"/100%"}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

TEST(StartCancel, GoAgainAfterACompletedRunWalksTheSameFolderAgain) {
    TempTree t;
    BuildWideTree(t, 3, 2);
    const std::u16string folder = U16(t.Path());
    const std::vector<Notice> want = ReferenceNotices(t.Path());
    RecordingDlg dlg;
    // A walk that strays out of the folder (the whole file system) is cut short.
    dlg.onNotice = [&](RecordingDlg& d, const Notice& n) {
        if (n.kind == Notice::Folder && n.text.rfind(folder + u"/", 0) != 0)
            d.OnBnClickedGo();
    };
    RunModal(dlg, [&] {
        ChooseFolder(dlg, folder + u"/_");
        for (int run = 0; run < 2; ++run) {
            dlg.notices.clear();
            dlg.ClickGo();
            EXPECT_EQ(dlg.ControlText(IDC_CURRENT_FOLDER), folder) << "run " << run;
            dlg.WaitForWorker();
            EXPECT_EQ(Describe(dlg.notices), Describe(want)) << "run " << run;
            EXPECT_EQ(dlg.ControlText(IDC_STARTING_FOLDER), folder) << "run " << run;
        }
        dlg.EndDialog(IDOK);
    });
}

TEST(StartCancel, TheChooserWaitsForACancelledWorkerStillInANotice) {
    const ScopedWorkerPlacement threads(kplat::WorkerPlacement::OwnThread); // blocked in a send
    TempTree a, b;
    // The starting folder holds one folder only: the walk's first notice is a folder notice,
    // which would move the current folder if it were handled after the choice.
    a.AddFile("sub/f");
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        ChooseFolder(dlg, U16(a.Path("_")));
        dlg.ClickGo();
        auto& q = kplat::ThreadQueue::Current();
        {
            Watchdog dog(std::chrono::seconds(60), "the first notice");
            while (!q.HasSent())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The worker is blocked in its send until this thread handles the notice.
        ASSERT_TRUE(dlg.notices.empty());
        dlg.ClickGo(); // cancel
        ChooseFolder(dlg, U16(b.Path("_")));
        const int aliveAfterChoice = kplat::RunningThreadCount();
        const bool noticeLeft = q.HasSent();
        dlg.WaitForWorker(); // handles whatever the choice left behind
        EXPECT_EQ(aliveAfterChoice, 0);
        EXPECT_FALSE(noticeLeft);
        ASSERT_FALSE(dlg.notices.empty());
        EXPECT_EQ(dlg.notices.front(), (Notice{Notice::Folder, U16(a.Path("sub"))}));
        EXPECT_EQ(dlg.m_strCurrentFolder.Str(), U16(b.Path()));
        EXPECT_EQ(dlg.m_strStartingFolder.Str(), U16(b.Path()));
        EXPECT_EQ(dlg.m_strFolderCount.Str(), u"");
        dlg.EndDialog(IDOK);
    });
}

TEST(StartCancel, ACancelShowsTheStateReachedAndAStartKeepsTheTexts) {
    // Twenty folders of one file each and nothing else: pre-order gives folder, file, folder,
    // file..., and no cancel below lands on the root's last entry, so no completion follows.
    TempTree t;
    for (int d = 0; d < 20; ++d)
        t.AddFile("d" + std::to_string(d) + "/f" + std::to_string(d));
    const std::u16string start = U16(t.Path());
    struct Shown {
        std::u16string folders, files, current, list, go;
        bool chooser;
        bool operator==(const Shown&) const = default;
    };
    const auto shown = [](RecordingDlg& d) {
        return Shown{d.ControlText(IDC_FOLDER_COUNT),
                     d.ControlText(IDC_FILE_COUNT),
                     d.ControlText(IDC_CURRENT_FOLDER),
                     d.ControlText(IDC_FILE_LIST),
                     d.ControlText(IDC_GO),
                     d.ControlEnabled(IDC_SET_FOLDER)};
    };
    const auto describe = [](const Shown& s) {
        return kplat::EncodeFileName(s.folders + u" | " + s.files + u" | " + s.current + u" | " +
                                     s.list + u" | " + s.go) +
               (s.chooser ? " | chooser enabled" : " | chooser disabled");
    };
    RecordingDlg dlg;
    int folders = 0, files = 0;
    std::function<bool()> cancelNow; // asked after every notice of the running walk
    Shown beforeCancel, afterCancel;
    dlg.onNotice = [&](RecordingDlg& d, const Notice& n) {
        folders += n.kind == Notice::Folder;
        files += n.kind == Notice::File;
        if (cancelNow && cancelNow()) {
            cancelNow = nullptr;
            beforeCancel = shown(d);
            d.ClickGo();
            afterCancel = shown(d);
        }
    };
    const auto runUntil = [&](std::function<bool()> when) {
        folders = files = 0;
        dlg.notices.clear();
        cancelNow = std::move(when);
        dlg.ClickGo();
        const Shown atStart = shown(dlg);
        dlg.WaitForWorker();
        for (const Notice& n : dlg.notices)
            EXPECT_NE(n.kind, Notice::Done) << "a cancel on the root's last entry";
        return atStart;
    };
    RunModal(dlg, [&] {
        ChooseFolder(dlg, start + u"/_");

        // Cancelled on entering the third folder: the folder notice did not refresh, the
        // cancel does, and shows the total and the folder not shown so far.
        runUntil([&] { return folders == 3; });
        const std::u16string third = dlg.notices.back().text;
        EXPECT_EQ(beforeCancel.folders, u"2") << describe(beforeCancel);
        EXPECT_EQ(afterCancel, (Shown{u"3", u"2", third, u"", u"Go", true}))
            << describe(afterCancel);
        ASSERT_EQ(dlg.notices.size(), 5u) << Describe(dlg.notices);

        // A start shows its starting folder beside what the cancelled run left; this run is
        // cancelled at its first file.
        Shown atStart = runUntil([&] { return files == 1; });
        EXPECT_EQ(atStart, (Shown{u"3", u"2", start, u"", u"Cancel", false})) << describe(atStart);
        ASSERT_EQ(dlg.notices.size(), 2u) << Describe(dlg.notices);
        const std::u16string list = dlg.notices.back().text + u"\r\n";
        EXPECT_EQ(afterCancel, (Shown{u"1", u"1", dlg.notices.front().text, list, u"Go", true}))
            << describe(afterCancel);

        // The next start keeps that file list too; cancelled at its first notice.
        atStart = runUntil([] { return true; });
        EXPECT_EQ(atStart, (Shown{u"1", u"1", start, list, u"Cancel", false})) << describe(atStart);
        dlg.EndDialog(IDOK);
    });
}

TEST(StartCancel, CancelThenGoAtOnceNeverOverlapsWalkers) {
    TempTree a, b;
    BuildWideTree(a, 40, 30);
    BuildWideTree(b, 25, 20);
    const FindCounts wantB = CountWithFind(b.Path());
    RecordingDlg dlg;
    int maxAlive = 0;
    dlg.onNotice = [&](RecordingDlg&, const Notice&) {
        maxAlive = std::max(maxAlive, kplat::RunningThreadCount());
    };
    RunModal(dlg, [&] {
        for (int round = 0; round < 50; ++round) {
            ChooseFolder(dlg, U16(a.Path("_")));
            dlg.ClickGo();
            PumpFor(std::chrono::microseconds(round * 20));
            // A walk may end within the pause (a worker on the dialog's thread walks a small
            // tree in well under a millisecond): then there is nothing to cancel.
            if (dlg.ControlText(IDC_GO) == u"Cancel")
                dlg.ClickGo(); // cancel
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");
            dlg.m_strStartingFolder = CString(std::u16string_view(U16(b.Path())));
            dlg.ClickGo(); // and Go again at once
            maxAlive = std::max(maxAlive, kplat::RunningThreadCount());
            EXPECT_EQ(dlg.m_nFileCount, 0);
            EXPECT_EQ(dlg.m_nFolderCount, 0);
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Cancel");
            dlg.WaitForWorker();
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");
            EXPECT_EQ(dlg.m_nFolderCount, wantB.dirs);
            EXPECT_EQ(dlg.m_nFileCount, wantB.others);
        }
        dlg.EndDialog(IDOK);
    });
    EXPECT_LE(maxAlive, 1);
}

namespace {

// Records, when the window is about to go, whether a worker was still alive.
class ClosingDlg : public RecordingDlg {
public:
    int aliveAtDestroy = -1;
    LRESULT Destroyed(WPARAM, LPARAM) {
        OnDestroy();
        aliveAtDestroy = kplat::RunningThreadCount();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ClosingDlg, RecordingDlg)
ON_MESSAGE(WM_DESTROY, &ClosingDlg::Destroyed)
END_MESSAGE_MAP()

// A way to end the dialog while a walk runs.
struct Ending {
    const char* name;
    std::function<void(RecordingDlg&)> end;
};
void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

// Each way of ending, with the worker running or blocked in a send nobody has handled yet.
// The tree of about 10,000 entries is built once for all of them.
class StartCancelEnding : public ::testing::TestWithParam<std::tuple<Ending, bool>> {
protected:
    static void SetUpTestSuite() {
        s_tree = std::make_unique<TempTree>();
        BuildWideTree(*s_tree, 100, 100);
    }
    static void TearDownTestSuite() { s_tree.reset(); }
    static std::unique_ptr<TempTree> s_tree;
};
std::unique_ptr<TempTree> StartCancelEnding::s_tree;

} // namespace

TEST_P(StartCancelEnding, StopsTheWorkerFirst) {
    ASSERT_TRUE(s_tree);
    const Ending& way = std::get<0>(GetParam());
    const bool inFlight = std::get<1>(GetParam());
    std::optional<ScopedWorkerPlacement> threads; // a worker blocked in its send
    if (inFlight)
        threads.emplace(kplat::WorkerPlacement::OwnThread);
    ClosingDlg dlg;
    RunModal(dlg, [&] {
        dlg.m_strStartingFolder = CString(std::u16string_view(U16(s_tree->Path())));
        dlg.m_btnGo.EnableWindow(TRUE);
        dlg.ClickGo();
        auto& q = kplat::ThreadQueue::Current();
        // Until the walk has reported files, in steps short beside the whole walk: a fixed
        // time let a fast machine finish the tree before the dialog ended.
        do
            PumpFor(std::chrono::microseconds(50));
        while (dlg.m_nFileCount == 0);
        if (inFlight) {
            // The worker is blocked in a send that nobody has handled yet.
            Watchdog dog(std::chrono::seconds(20), "a notice in flight");
            while (!q.HasSent())
                std::this_thread::yield();
        }
        way.end(dlg);
    });
    EXPECT_EQ(dlg.aliveAtDestroy, 0);
    EXPECT_EQ(kplat::RunningThreadCount(), 0);
    EXPECT_LT(dlg.m_nFileCount, 100 * 100 + 100); // it did stop early
}

INSTANTIATE_TEST_SUITE_P(
    WhileAWalkRuns, StartCancelEnding,
    ::testing::Combine(::testing::Values(Ending{"Escape",
                                                [](RecordingDlg& d) {
                                                    kplat::PressKey(d.m_hWnd, kplat::Key::Escape);
                                                }},
                                         Ending{"CloseBox",
                                                [](RecordingDlg& d) { kplat::CloseBox(d.m_hWnd); }},
                                         Ending{"EnterInAnEdit",
                                                [](RecordingDlg& d) {
                                                    SetFocus(GetDlgItem(d.m_hWnd, IDC_FILE_LIST));
                                                    kplat::PressKey(d.m_hWnd, kplat::Key::Enter);
                                                }}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Ending, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "WithANoticeInFlight" : "WhileItRuns");
    });

// Random sequences of Go, Cancel, pauses and ways to end the dialog, over a tree of about
// 10,000 entries. Run under the sanitizers too: no report, no hang, no leak, and the
// descriptors back where they started.
TEST(StartCancel, RandomSequencesStress) {
    TempTree t;
    BuildWideTree(t, 100, 99);
    const char* env = std::getenv("KESTROW_STRESS_ROUNDS");
    const int rounds = env ? std::atoi(env) : 1000;
    const int fdsBefore = OpenDescriptors();
    std::mt19937 rng(2026);
    for (int round = 0; round < rounds; ++round) {
        RecordingDlg dlg;
        RunModal(dlg, [&] {
            dlg.m_strStartingFolder = CString(std::u16string_view(U16(t.Path())));
            dlg.m_btnGo.EnableWindow(TRUE);
            const int steps = 1 + static_cast<int>(rng() % 6);
            for (int s = 0; s < steps; ++s) {
                dlg.ClickGo();
                const auto pause = std::chrono::microseconds(rng() % 3000);
                if (rng() % 2)
                    PumpFor(pause);
                else
                    std::this_thread::sleep_for(pause / 4); // the worker waits meanwhile
            }
            switch (rng() % 4) {
            case 0:
                kplat::PressKey(dlg.m_hWnd, kplat::Key::Escape);
                break;
            case 1:
                kplat::CloseBox(dlg.m_hWnd);
                break;
            case 2:
                SetFocus(GetDlgItem(dlg.m_hWnd, IDC_STARTING_FOLDER));
                kplat::PressKey(dlg.m_hWnd, kplat::Key::Enter);
                break;
            default:
                dlg.WaitForWorker();
                dlg.EndDialog(IDOK);
                break;
            }
        });
        ASSERT_EQ(kplat::RunningThreadCount(), 0) << "round " << round;
    }
    EXPECT_EQ(DescriptorsOnceSettled(fdsBefore), fdsBefore);
}
