// A dead mount: while a worker is blocked in a listing that never answers, Cancel, Go, the
// chooser, the About box and closing all go on without it; the worker given up on then touches
// nothing more of its dialog, alive or gone, once the listing finally answers.
#include "support/dialog_driver.h"
#include "support/hostile_tree.h"
#include "support/stuck_mount.h"
#include "support/temp_tree.h"
#include "support/worker_placement.h"

#include "cpu_budget.h"
#include "file_dialog.h"
#include "input.h"
#include "thread.h"
#include "pump.h"
#include "thread_queue.h"
#include "utf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void ChooseFolder(RecordingDlg& dlg, const std::string& folder) {
    const std::u16string answer = kplat::DecodeFileName(folder + "/_");
    kplat::SetNextFileDialogAnswer([answer] { return std::optional<std::u16string>(answer); });
    kplat::ClickButton(GetDlgItem(dlg.m_hWnd, IDC_SET_FOLDER));
}

// Handles the dialog thread's sent messages until done() holds.
void DispatchUntil(const std::function<bool()>& done, const char* what) {
    Watchdog dog(std::chrono::seconds(60), what);
    // Looks again every 5 ms: a worker left behind ends without telling this thread.
    kplat::Pump(
        [&]() -> std::optional<std::chrono::nanoseconds> {
            if (done())
                return std::nullopt;
            return std::chrono::milliseconds(5);
        },
        kplat::PostedTasks::Leave);
}

// What the dialog shows of a run: the button and the totals.
struct Look {
    std::u16string go;
    int files;
    int folders;
    bool operator==(const Look&) const = default;
};

bool HasFolderNotice(const RecordingDlg& dlg, const std::string& path) {
    const Notice want{Notice::Folder, kplat::DecodeFileName(path)};
    return std::find(dlg.notices.begin(), dlg.notices.end(), want) != dlg.notices.end();
}

// Runs act and reports how long it took, for the record (a loaded machine decides the figure).
void Timed(const char* what, const std::function<void()>& act) {
    const auto start = Clock::now();
    act();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("[ measured ] %s: %.1f ms\n", what, ms);
}

} // namespace

TEST(StuckMount, NothingWaitsForAWorkerStuckInTheFileSystem) {
    StuckMount fs;
    if (!fs.Ok())
        GTEST_SKIP() << fs.Why();
    TempTree other;
    for (const char* d : {"a", "a/b", "c"})
        other.AddFolder(d);
    for (const char* f : {"top", "a/one", "a/b/two", "c/three"})
        other.AddFile(f);
    const std::vector<Notice> otherWalk = ReferenceNotices(other.Path());
    const std::string dead1 = fs.Path() + "/nest/dead1";

    std::size_t noticesAtRelease = 0;
    Clock::time_point closing;
    {
        RecordingDlg dlg;
        RunModal(dlg, [&] {
            // A walk whose second level blocks: nest is listed, dead1 never answers.
            ChooseFolder(dlg, fs.Path() + "/nest");
            dlg.ClickGo();
            DispatchUntil([&] { return fs.Blocked(1) >= 1 && HasFolderNotice(dlg, dead1); },
                          "the walk to block in dead1");
            Timed("Cancel with the worker stuck", [&] { dlg.ClickGo(); });
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");

            // Go again, on another folder: the stuck worker is left behind and the new walk is
            // exact.
            dlg.m_strStartingFolder = CString(kplat::DecodeFileName(other.Path()));
            const std::size_t mark = dlg.notices.size();
            Timed("Go with the worker stuck", [&] { dlg.ClickGo(); });
            // Given up on, it stays in its read of dead1 where it read the folder itself; where
            // it only waited for the lister reading it, it may already have ended.
            EXPECT_LE(kplat::AbandonedThreadCount(), 1);
            dlg.WaitForWorker();
            EXPECT_EQ(Describe({dlg.notices.begin() + static_cast<std::ptrdiff_t>(mark),
                                dlg.notices.end()}),
                      Describe(otherWalk));
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");

            // The starting folder itself blocks; the chooser does not wait for the worker.
            ChooseFolder(dlg, fs.Path() + "/dead2");
            dlg.ClickGo();
            DispatchUntil([&] { return fs.Blocked(2) >= 1; }, "the walk to block in dead2");
            dlg.ClickGo(); // cancel
            Timed("Set Starting Folder with the worker stuck",
                  [&] { ChooseFolder(dlg, other.Path()); });
            EXPECT_EQ(dlg.m_strStartingFolder.Str(), kplat::DecodeFileName(other.Path()));
            // The second worker stays in its own read of dead2. The first stays in its read of
            // dead1 where it read the folder itself, and ends by itself where it only waited for
            // the lister reading it, which alone stays in the kernel then.
            EXPECT_GE(kplat::AbandonedThreadCount(), 1);
            EXPECT_LE(kplat::AbandonedThreadCount(), 2);

            // Both listings answer now, with the dialog still there: what was left behind ends
            // without another notice, stop test or event change reaching it.
            noticesAtRelease = dlg.notices.size();
            const Look before{dlg.ControlText(IDC_GO), dlg.m_nFileCount, dlg.m_nFolderCount};
            fs.Release(1);
            fs.Release(2);
            DispatchUntil([] { return kplat::AbandonedThreadCount() == 0; },
                          "the workers left behind to end");
            EXPECT_EQ(dlg.notices.size(), noticesAtRelease) << Describe(dlg.notices);
            EXPECT_EQ((Look{dlg.ControlText(IDC_GO), dlg.m_nFileCount, dlg.m_nFolderCount}),
                      before);
            EXPECT_EQ(WaitForSingleObject(dlg.m_pStopEvent->m_hObject, 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(dlg.m_pRootEvent->m_hObject, 0), WAIT_OBJECT_0);

            // A walk that is stuck and still running: the About box opens and closes, and
            // closing the window does not wait for the worker.
            ChooseFolder(dlg, fs.Path() + "/dead3");
            dlg.ClickGo();
            DispatchUntil([&] { return fs.Blocked(3) >= 1; }, "the walk to block in dead3");
            Timed("About box with the worker stuck", [&] {
                kplat::ThreadQueue::Current().PostTask(
                    [] { kplat::PressKey(GetFocus(), kplat::Key::Escape); });
                kplat::ChooseSystemCommand(dlg.m_hWnd, IDM_ABOUT);
            });
            EXPECT_EQ(dlg.ControlText(IDC_GO), u"Cancel");
            closing = Clock::now();
            kplat::PressKey(dlg.m_hWnd, kplat::Key::Escape);
        });
        std::printf("[ measured ] closing with the worker stuck (Escape to the window gone): "
                    "%.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
        EXPECT_EQ(kplat::AbandonedThreadCount(), 1);
        EXPECT_EQ(kplat::RunningThreadCount(), 0);
        EXPECT_EQ(dlg.notices.size(), noticesAtRelease) << Describe(dlg.notices);
    }
    // The dialog, its events and its window are gone; the last worker wakes up to nothing it
    // may touch (the sanitizer builds would report it).
    fs.Release(3);
    {
        Watchdog dog(std::chrono::seconds(60), "the last worker left behind to end");
        while (kplat::AbandonedThreadCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(kplat::AnyThreadAbandoned());
}

// A user retrying on a folder that never answers: thirty rounds of Go, a moment, Cancel. What
// the stuck walks hold is held once for the stuck folder, not once per round, so the process
// holds no more than a few threads and descriptors more after the thirtieth round than after
// the first, and with 64 descriptors in all a walk of a healthy folder afterwards is exact.
// (In this process: a thread blocked in a FUSE request that the file system has taken cannot
// be killed, so a child holding one could not end until the folder answers.)
TEST(StuckMount, RetriesOnAFolderThatNeverAnswersHoldWhatTheyHoldOnce) {
    StuckMount fs;
    if (!fs.Ok())
        GTEST_SKIP() << fs.Why();
    TempTree healthy;
    for (int i = 0; i < 400; ++i)
        healthy.AddFile("d" + std::to_string(i % 40) + "/f" + std::to_string(i));
    const std::string want = Describe(ReferenceNotices(healthy.Path()));
    const std::u16string dead1 = kplat::DecodeFileName(fs.Path() + "/nest/dead1");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit low{64, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        RecordingDlg dlg;
        RunModal(
            dlg,
            [&] {
                ChooseFolder(dlg, fs.Path() + "/nest");
                int threadsAfterFirst = 0, fdsAfterFirst = 0;
                for (int round = 1; round <= 30; ++round) {
                    const std::size_t mark = dlg.notices.size();
                    dlg.ClickGo(); // a worker left behind in an earlier round is given up on
                    DispatchUntil(
                        [&] {
                            return std::any_of(dlg.notices.begin() +
                                                   static_cast<std::ptrdiff_t>(mark),
                                               dlg.notices.end(),
                                               [&](const Notice& n) { return n.text == dead1; });
                        },
                        "the walk to reach dead1");
                    const auto settle = Clock::now() + std::chrono::milliseconds(50);
                    DispatchUntil([&] { return Clock::now() >= settle; }, "a moment");
                    dlg.ClickGo(); // cancel
                    if (round == 1) {
                        threadsAfterFirst = EntriesIn("/proc/self/task");
                        fdsAfterFirst = EntriesIn("/proc/self/fd");
                    }
                }
                EXPECT_LE(EntriesIn("/proc/self/task") - threadsAfterFirst, 3)
                    << "threads held after 30 rounds, more than after the first";
                EXPECT_LE(EntriesIn("/proc/self/fd") - fdsAfterFirst, 3)
                    << "descriptors held after 30 rounds, more than after the first";
                ChooseFolder(dlg, healthy.Path());
                const std::size_t mark = dlg.notices.size();
                dlg.ClickGo();
                dlg.WaitForWorker();
                EXPECT_EQ(Describe({dlg.notices.begin() + static_cast<std::ptrdiff_t>(mark),
                                    dlg.notices.end()}),
                          want);
                kplat::PressKey(dlg.m_hWnd, kplat::Key::Escape);
            },
            std::chrono::seconds(180));
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    // The folder answers: every worker left behind ends.
    fs.Release(1);
    Watchdog dog(std::chrono::seconds(60), "the workers left behind to end");
    while (kplat::AbandonedThreadCount() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
