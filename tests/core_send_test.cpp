// The cross-thread send: order kept, the send returns after its handler, and sends to a window
// that is gone, or goes while they wait, fail at once.
#include "support/dialog_driver.h"

#include "thread_queue.h"
#include "window_api.h"
#include "window_registry.h"

#include <gtest/gtest.h>

#include <atomic>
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

void PumpUntil(const std::function<bool()>& done) {
    Watchdog dog(std::chrono::seconds(60), "pump");
    auto& q = kplat::ThreadQueue::Current();
    while (!done())
        if (q.DispatchSent() == 0)
            q.WaitForWork(std::chrono::milliseconds(10));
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

// More senders than the owner's ring has slots: the ones left over wait for a slot.
INSTANTIATE_TEST_SUITE_P(
    Send, SendOrder,
    ::testing::Values(SenderLoad{"FewSenders", 4, 20000},
                      SenderLoad{"MoreSendersThanSlots",
                                 static_cast<int>(kplat::ThreadQueue::kSlots) + 16, 500}),
    [](const ::testing::TestParamInfo<SenderLoad>& info) { return std::string(info.param.name); });

TEST(Send, ReturnsOnlyAfterTheHandlerHasReturned) {
    Receiver r;
    std::atomic<bool> handlerDone{false};
    r.onMessage = [&](WPARAM, LPARAM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        handlerDone = true;
    };
    std::atomic<bool> sawDone{false}, returned{false};
    std::thread sender([&] {
        SendMessageTimeoutW(r.m_hWnd, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr);
        sawDone = handlerDone.load();
        returned = true;
    });
    PumpUntil([&] { return returned.load(); });
    sender.join();
    EXPECT_TRUE(sawDone);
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
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            results[static_cast<std::size_t>(s)] =
                SendMessageTimeoutW(hwnd, WM_TEST, 1, 0, SMTO_NORMAL, 0, nullptr);
            ++done;
        });
    // Wait until all three are queued, without handling them.
    {
        Watchdog dog(std::chrono::seconds(20), "senders queueing");
        while (!kplat::ThreadQueue::Current().HasSent())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
