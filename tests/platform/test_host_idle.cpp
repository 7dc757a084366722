// The idle sleep: simulated time moves by the wait asked for, a wake ends
// it, and a wake that came early is used up rather than ending every sleep.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"

namespace {

class IdleTest : public ::testing::Test {
protected:
    void SetUp() override { plat_test_init(); }
    void TearDown() override { plat_test_init(); }
};

TEST_F(IdleTest, SimulatedIdleAdvancesTheClock)
{
    const uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(plat_idle(50), 50);
    EXPECT_EQ(clk_mono_ms(), t0 + 50);
    EXPECT_EQ(plat_idle(0), 0);
    EXPECT_EQ(plat_idle(-3), 0);
    EXPECT_EQ(clk_mono_ms(), t0 + 50);
}

TEST_F(IdleTest, PendingWakeEndsOneSleepOnly)
{
    plat_wake();
    plat_wake();
    const uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(plat_idle(50), 0);
    EXPECT_EQ(plat_idle(50), 50);   // the wake bytes were drained
    EXPECT_EQ(clk_mono_ms(), t0 + 50);
}

TEST_F(IdleTest, RealIdleEndsWhenAnotherThreadWakesIt)
{
    clk_sim_stop();
    std::thread waker([] { plat_wake(); });
    const int slept = plat_idle(60000);
    waker.join();
    EXPECT_LT(slept, 60000);
    plat_idle(0);   // leaves no wake behind
}

} // namespace
