// Fibers, and a walk's worker run as one on the dialog's thread between its loop's own work.
#include "support/dialog_driver.h"
#include "support/temp_tree.h"
#include "support/worker_placement.h"

#include "fiber.h"
#include "thread_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Recursion deep enough to need a stack of megabytes.
int Nest(int depth) {
    volatile char frame[128];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? frame[0] : Nest(depth - 1) + 1 + frame[0] * 0;
}

} // namespace

TEST(Fiber, SuspendsAndResumesWhereItLeftOffOnAnyThread) {
    std::vector<std::string> log;
    std::unique_ptr<kplat::Fiber> fiber;
    // Thread ids from the kernel: the C library's are taken as constant within a function.
    const auto tid = [] { return static_cast<long>(::syscall(SYS_gettid)); };
    std::vector<long> ranOn;
    fiber = kplat::Fiber::Make(
        [&] {
            ranOn.push_back(tid());
            log.push_back("start");
            fiber->Suspend();
            log.push_back("deep " + std::to_string(Nest(20000)));
            fiber->Suspend();
            ranOn.push_back(tid());
            log.push_back("end");
        },
        std::size_t{64} << 20);
    ASSERT_TRUE(fiber);
    fiber->Resume();
    EXPECT_EQ(log, (std::vector<std::string>{"start"}));
    fiber->Resume();
    EXPECT_EQ(log.back(), "deep 20000");
    EXPECT_FALSE(fiber->Finished());
    // The last part on another thread, as a worker given up on unwinds on its helper.
    long other = 0;
    std::thread([&] {
        other = tid();
        fiber->Resume();
    }).join();
    EXPECT_TRUE(fiber->Finished());
    EXPECT_EQ(log.back(), "end");
    EXPECT_EQ(ranOn, (std::vector<long>{tid(), other}));
}

// The walk's notices are handled on the dialog's own thread, and the loop gets its turn while
// the walk goes on: a task posted while files are reported runs before the walk ends, and the
// totals are exact.
TEST(Fiber, AWalkRunsInSlicesOnTheDialogsThread) {
    const ScopedWorkerPlacement fibers(kplat::WorkerPlacement::Cooperative);
    TempTree t;
    for (int i = 0; i < 600; ++i)
        t.AddFile("d" + std::to_string(i % 6) + "/f" + std::to_string(i));
    RecordingDlg dlg;
    bool allHere = true;
    const auto self = std::this_thread::get_id();
    int filesWhenTaskRan = -1;
    dlg.onNotice = [&](RecordingDlg& d, const Notice& n) {
        allHere = allHere && std::this_thread::get_id() == self;
        if (n.kind == Notice::Done)
            d.EndDialog(IDOK);
        else // slow handlers: the walk takes many slices
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    // The modal loop runs it between two slices of the walk; it asks again until the walk has
    // begun to report files (its first slice may go to reading the starting folder).
    std::function<void()> look = [&] {
        filesWhenTaskRan = dlg.m_nFileCount;
        if (filesWhenTaskRan == 0)
            kplat::ThreadQueue::Current().PostTask(look);
    };
    RunModal(dlg, [&] {
        dlg.m_strStartingFolder = CString(std::u16string_view(U16(t.Path())));
        dlg.m_btnGo.EnableWindow(TRUE);
        dlg.ClickGo();
        kplat::ThreadQueue::Current().PostTask(look);
    });
    EXPECT_TRUE(allHere);
    EXPECT_EQ(dlg.m_nFileCount, 600);
    EXPECT_EQ(dlg.m_nFolderCount, 6);
    EXPECT_GT(filesWhenTaskRan, 0);
    EXPECT_LT(filesWhenTaskRan, 600);
}
