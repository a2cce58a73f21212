/*
 * Checks that an installed fake takes over sleeping and time, and that the system clock returns
 * after its scope.
 */
#include "support/clock.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

TEST(Clock, FakeClockReplacesTheSystemClock) {
    hc_test::FakeClock fake(100.0);
    {
        hc_test::ScopedClock scope(&fake);
        hc::clock().sleep(31);
        EXPECT_DOUBLE_EQ(hc::clock().now(), 131.0);
        EXPECT_EQ(fake.sleeps.size(), 1u);
    }
    EXPECT_GT(hc::clock().now(), 1e9);
}
