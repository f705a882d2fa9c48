// The cross-thread send: order kept, the send returns after its handler, and sends to a window
// that is gone, or goes while they wait, fail at once.
#include "support/dialog_driver.h"

#include "pump.h"
#include "thread_queue.h"
#include "window_api.h"
#include "window_registry.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_TEST = WM_APP + 100;

// A bare window of the calling thread whose procedure records what it gets.
class Receiver : public CWnd {
public:
    Receiver() {
        kplat::Window& w = kplat::CreateWindowObject(kplat::WindowKind::Dialog, nullptr);
        SubclassWindow(w.handle);
    }
    ~Receiver() override {
        if (m_hWnd)
            ::DestroyWindow(m_hWnd);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_TEST)
            return CWnd::WindowProc(message, wParam, lParam);
        if (onMessage)
            onMessage(wParam, lParam);
        got.emplace_back(wParam, lParam);
        return static_cast<LRESULT>(wParam) + 1;
    }
    std::function<void(WPARAM, LPARAM)> onMessage;
    std::vector<std::pair<WPARAM, LPARAM>> got;
};

// Looks again every millisecond: the senders change what done() reads without waking this thread.
void PumpUntil(const std::function<bool()>& done) {
    Watchdog dog(std::chrono::seconds(60), "pump");
    kplat::Pump(
        [&]() -> std::optional<std::chrono::nanoseconds> {
            if (done())
                return std::nullopt;
            return std::chrono::milliseconds(1);
        },
        kplat::PostedTasks::Leave);
}

pid_t ThisThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread tid sleeps in a futex wait on a word of queue. For a sender this means that its
// message is queued there and it waits for the reply: a send sleeps nowhere else on the queue.
bool WaitsOn(const kplat::ThreadQueue& queue, pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::uintptr_t word = 0;
    if (!(in >> number >> std::hex >> word) || number != SYS_futex)
        return false; // running, or in another call
    const auto begin = reinterpret_cast<std::uintptr_t>(&queue);
    return word >= begin && word < begin + sizeof queue;
}

} // namespace

// How many threads send at once, and how many messages each.
struct SenderLoad {
    const char* name;
    int senders;
    int each;
};

class SendOrder : public ::testing::TestWithParam<SenderLoad> {};

TEST_P(SendOrder, IsKeptForEachSenderAndEveryResultArrives) {
    Receiver r;
    const int kSenders = GetParam().senders, kEach = GetParam().each;
    std::atomic<int> finished{0}, wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                DWORD_PTR result = 0;
                if (!SendMessageTimeoutW(r.m_hWnd, WM_TEST, static_cast<WPARAM>(i), s, SMTO_NORMAL,
                                         0, &result) ||
                    result != static_cast<DWORD_PTR>(i) + 1)
                    ++wrong;
            }
            ++finished;
        });
    PumpUntil([&] { return finished == kSenders; });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(r.got.size(), static_cast<std::size_t>(kSenders * kEach));
    std::vector<WPARAM> next(kSenders, 0);
    for (auto [w, l] : r.got) {
        EXPECT_EQ(w, next[static_cast<std::size_t>(l)]) << "sender " << l;
        next[static_cast<std::size_t>(l)] = w + 1;
    }
}

// A few senders with many messages each, and many senders waiting at once.
INSTANTIATE_TEST_SUITE_P(Send, SendOrder,
                         ::testing::Values(SenderLoad{"FewSenders", 4, 20000},
                                           SenderLoad{"ManySenders", 80, 500}),
                         [](const ::testing::TestParamInfo<SenderLoad>& info) {
                             return std::string(info.param.name);
                         });

TEST(Send, ReturnsOnlyAfterTheHandlerHasReturned) {
    Receiver r;
    const kplat::ThreadQueue& queue = kplat::ThreadQueue::Current();
    std::atomic<pid_t> senderTid{0};
    std::atomic<bool> handlerDone{false}, sawDone{false}, returned{false};
    r.onMessage = [&](WPARAM, LPARAM) {
        // The handler ends only once the sender is seen waiting for the reply. A send that
        // returns early ends this wait too, and then it sees the handler unfinished.
        Watchdog dog(std::chrono::seconds(20), "sender waiting for the reply");
        while (!returned && !WaitsOn(queue, senderTid))
            std::this_thread::yield();
        handlerDone = true;
    };
    std::thread sender([&] {
        senderTid = ThisThreadId();
        SendMessageTimeoutW(r.m_hWnd, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr);
        sawDone = handlerDone.load();
        returned = true;
    });
    PumpUntil([&] { return returned.load(); });
    sender.join();
    EXPECT_TRUE(sawDone);
}

TEST(Send, AHandlersNestedLoopGoesOnWithTheNextSends) {
    // Two sends wait, the first queued first. Its handler runs a loop of its own until the
    // second is handled: had the owner taken both at once, the second would wait for the
    // first's handler, and that handler for the second, for ever.
    Receiver r;
    const kplat::ThreadQueue& queue = kplat::ThreadQueue::Current();
    std::atomic<bool> secondHandled{false};
    std::atomic<int> returned{0};
    r.onMessage = [&](WPARAM w, LPARAM) {
        if (w == 1)
            PumpUntil([&] { return secondHandled.load(); });
        else
            secondHandled = true;
    };
    std::vector<std::thread> senders;
    for (WPARAM w : {1, 2}) {
        std::atomic<pid_t> tid{0};
        senders.emplace_back([&, w] {
            tid = ThisThreadId();
            SendMessageTimeoutW(r.m_hWnd, WM_TEST, w, 0, SMTO_NORMAL, 0, nullptr);
            ++returned;
        });
        Watchdog dog(std::chrono::seconds(20), "a sender queueing");
        while (tid == 0 || !WaitsOn(queue, tid))
            std::this_thread::yield();
    }
    PumpUntil([&] { return returned == 2; });
    for (auto& t : senders)
        t.join();
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[0].first, 2u); // the inner one returned first
    EXPECT_EQ(r.got[1].first, 1u);
}

TEST(Send, FailsAtOnceForAWindowThatIsGone) {
    HWND gone;
    {
        Receiver r;
        gone = r.m_hWnd;
    }
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] {
        Watchdog dog(std::chrono::seconds(20), "send to a destroyed window");
        result = SendMessageTimeoutW(gone, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr);
    });
    sender.join(); // nobody dispatches here: only an immediate failure lets it return
    EXPECT_EQ(result, 0);
}

TEST(Send, WaitingSendsFailWhenTheirWindowIsDestroyed) {
    auto r = std::make_unique<Receiver>();
    const HWND hwnd = r->m_hWnd;
    constexpr int kSenders = 3;
    std::atomic<int> done{0};
    std::vector<LRESULT> results(kSenders, -1);
    std::vector<std::atomic<pid_t>> tids(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            tids[static_cast<std::size_t>(s)] = ThisThreadId();
            results[static_cast<std::size_t>(s)] =
                SendMessageTimeoutW(hwnd, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr);
            ++done;
        });
    // Wait until all three are queued and waiting for their replies, without handling them.
    {
        Watchdog dog(std::chrono::seconds(20), "senders queueing");
        const kplat::ThreadQueue& queue = kplat::ThreadQueue::Current();
        auto allWaiting = [&] {
            for (const auto& tid : tids)
                if (tid == 0 || !WaitsOn(queue, tid))
                    return false;
            return true;
        };
        while (!allWaiting())
            std::this_thread::yield();
    }
    r.reset(); // destroys the window
    {
        Watchdog dog(std::chrono::seconds(20), "senders failing");
        for (auto& t : senders)
            t.join();
    }
    for (LRESULT v : results)
        EXPECT_EQ(v, 0);
}

TEST(Send, SendersFloodingAWindowWhoseThreadEndsAllReturnAndNoneIsLost) {
    // The window goes with its thread while senders keep sending: each send either was handled
    // (result 1) or failed, the handled ones are exactly those the window counted, and every
    // send after the end fails at once instead of reaching the gone queue.
    constexpr int kSenders = 3;
    constexpr int kHandledBeforeEnd = 3000;
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<int> handled{0};
    std::thread owner([&] {
        Receiver r;
        r.onMessage = [&](WPARAM, LPARAM) { ++handled; };
        hwnd = r.m_hWnd;
        PumpUntil([&] { return handled >= kHandledBeforeEnd; });
        // r goes here, and then the thread's queue; senders are still at it.
    });
    while (!hwnd)
        std::this_thread::yield();
    std::atomic<int> delivered{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&] {
            for (;;) {
                if (!SendMessageTimeoutW(hwnd, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr))
                    break;
                ++delivered;
            }
            for (int i = 0; i < 100; ++i) // once refused, always refused
                EXPECT_EQ(SendMessageTimeoutW(hwnd, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr), 0);
        });
    Watchdog dog(std::chrono::seconds(60), "senders racing the owner's end");
    owner.join();
    for (auto& t : senders)
        t.join();
    EXPECT_GE(handled, kHandledBeforeEnd);
    EXPECT_EQ(delivered, handled);
}
