// Events: a test answers at once and leaves the state as it was, whatever the time-out.
#include "support/watchdog.h"

#include "event.h"

#include <gtest/gtest.h>

TEST(Event, TestsLeaveTheStateAndNeverBlock) {
    Watchdog dog(std::chrono::seconds(30), "a test of an event");
    CEvent event(FALSE, TRUE, nullptr, nullptr);
    EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_TIMEOUT);
    // A time-out other than 0 is a test too: nothing here may block.
    EXPECT_EQ(WaitForSingleObject(event.m_hObject, INFINITE), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event.m_hObject, 5000), WAIT_TIMEOUT);

    EXPECT_TRUE(SetEvent(event.m_hObject));
    for (int i = 0; i < 3; ++i) // manual reset: tests do not consume the signal
        EXPECT_EQ(WaitForSingleObject(event.m_hObject, i == 1 ? INFINITE : 0), WAIT_OBJECT_0);
    EXPECT_TRUE(SetEvent(event.m_hObject)); // setting a set event keeps it set
    EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_OBJECT_0);

    EXPECT_TRUE(ResetEvent(event.m_hObject));
    EXPECT_EQ(WaitForSingleObject(event.m_hObject, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(event.SetEvent());
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(event.ResetEvent());
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    // Initially signalled; asking for an auto-reset event gives a manual-reset one.
    CEvent owned(TRUE, FALSE);
    EXPECT_EQ(WaitForSingleObject(owned, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(owned, 0), WAIT_OBJECT_0);

    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
}
