// What the process does follows the CPUs it may use: the count is read again whenever a worker
// starts, and a walk confined to one CPU still delivers every notice in order.
#include "support/dialog_driver.h"
#include "support/hostile_tree.h"
#include "support/temp_tree.h"

#include "cpu_budget.h"
#include "thread.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

namespace {

UINT DoNothing(LPVOID) {
    return 0;
}

// Confines the calling thread (and the threads it starts) to one of its CPUs while it exists.
class OneCpu {
public:
    OneCpu() {
        CPU_ZERO(&m_saved);
        EXPECT_EQ(sched_getaffinity(0, sizeof m_saved, &m_saved), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &m_saved)) {
                CPU_SET(c, &one);
                break;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OneCpu() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

private:
    cpu_set_t m_saved;
};

void StartAndWait() {
    int tag = 0;
    ASSERT_NE(AfxBeginThread(DoNothing, &tag, THREAD_PRIORITY_NORMAL), nullptr);
    kplat::WaitForThreadsStartedWith(&tag);
}

} // namespace

TEST(CpuBudget, IsReadAgainWhenAWorkerStarts) {
    const int all = kplat::RefreshUsableCpus();
    {
        OneCpu pin;
        StartAndWait();
        EXPECT_EQ(kplat::UsableCpus(), 1);
    }
    StartAndWait();
    EXPECT_EQ(kplat::UsableCpus(), all);
}

TEST(CpuBudget, AWalkOnOneCpuGivesEveryNoticeInOrder) {
    TempTree t;
    BuildChain(t.Path(), "c", 40, /*comb=*/true);
    for (int i = 0; i < 200; ++i)
        t.AddFile("f" + std::to_string(i));
    const auto want = Describe(ReferenceNotices(t.Path()));
    RecordingDlg dlg;
    {
        OneCpu pin;
        WalkWith(dlg, U16(t.Path()));
    }
    EXPECT_EQ(Describe(dlg.notices), want);
    kplat::RefreshUsableCpus();
}
