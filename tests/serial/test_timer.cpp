// Time base on the simulated clock: elapsed time across midnight, delays,
// the clock-tick wait, whole-second sleeps and the delay-loop calibration.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "serial/timer.h"

namespace {

constexpr uint32_t hms(int h, int m, int s, int hs)
{
    return static_cast<uint32_t>(h) * 360000u + static_cast<uint32_t>(m) * 6000u + static_cast<uint32_t>(s) * 100u +
           static_cast<uint32_t>(hs);
}

uint32_t now_centis()
{
    uint32_t t;
    clock_centis(&t);
    return t;
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { plat_test_init(); }
    void at(uint32_t centis) { clk_sim_start(2026, 12, 21, centis); }
};

TEST_F(TimerTest, ElapsedCentisAddsHalfDaysAcrossMidnight)
{
    struct Case {
        uint32_t t0, now, expected;
    } cases[] = {
        {hms(23, 59, 59, 0), hms(0, 0, 1, 0), 200},   // the correction is added twice
        {hms(23, 59, 59, 99), hms(0, 0, 0, 0), 1},
        {hms(12, 0, 0, 0), hms(12, 0, 0, 0), 0},
        {hms(12, 0, 0, 0), hms(12, 2, 0, 50), 12050},
        {hms(11, 0, 0, 0), hms(1, 0, 0, 0), hms(2, 0, 0, 0)},   // passed midnight, under 12 hours
    };
    for (const Case &c : cases) {
        at(c.now);
        EXPECT_EQ(elapsed_centis(c.t0), c.expected) << "t0 " << c.t0 << " now " << c.now;
    }
}

TEST_F(TimerTest, ClockCentisFollowsSimulatedTime)
{
    at(hms(23, 59, 59, 95));
    EXPECT_EQ(now_centis(), hms(23, 59, 59, 95));
    clk_sim_advance_ms(70);
    EXPECT_EQ(now_centis(), hms(0, 0, 0, 2));
}

TEST_F(TimerTest, DelayMsSleepsExactlyAndNothingForZeroOrLess)
{
    const uint64_t t0 = clk_mono_ms();
    delay_ms(0);
    delay_ms(-5);
    EXPECT_EQ(clk_mono_ms(), t0);
    delay_ms(250);
    EXPECT_EQ(clk_mono_ms(), t0 + 250);
}

TEST_F(TimerTest, WaitClockTickReturnsTheNextHundredth)
{
    at(hms(12, 0, 0, 40));
    const uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(wait_clock_tick(), hms(12, 0, 0, 41));
    EXPECT_EQ(clk_mono_ms() - t0, 10u);
    clk_sim_advance_ms(3);   // part-way into a hundredth: only the rest is waited
    const uint64_t t1 = clk_mono_ms();
    EXPECT_EQ(wait_clock_tick(), hms(12, 0, 0, 42));
    EXPECT_EQ(clk_mono_ms() - t1, 7u);
}

TEST_F(TimerTest, SleepSecondsEndsOnTheSameHundredthCappedAtNinety)
{
    struct Case {
        uint32_t start;
        int n;
        uint32_t end;
    } cases[] = {
        {hms(12, 0, 0, 37), 1, hms(12, 0, 1, 37)},
        {hms(12, 0, 0, 0), 3, hms(12, 0, 3, 0)},
        {hms(12, 0, 0, 90), 1, hms(12, 0, 1, 90)},
        {hms(12, 0, 0, 95), 2, hms(12, 0, 2, 90)},   // began after .90: ends at .90
        {hms(12, 0, 0, 99), 1, hms(12, 0, 1, 90)},
        {hms(23, 59, 59, 50), 1, hms(0, 0, 0, 50)},
        {hms(12, 0, 0, 37), 0, hms(12, 0, 0, 37)},
    };
    for (const Case &c : cases) {
        at(c.start);
        sleep_seconds(c.n);
        EXPECT_EQ(now_centis(), c.end) << "start " << c.start << " n " << c.n;
    }
}

TEST_F(TimerTest, SleepSecondsAcrossMidnightMovesTheDate)
{
    at(hms(23, 59, 59, 50));
    sleep_seconds(1);
    int y, m, d, wd;
    clk_date(&y, &m, &d, &wd);
    EXPECT_EQ(d, 22);
}

TEST_F(TimerTest, CalibrationMultipliesByFiveUntilSixCentiseconds)
{
    // Simulated machines of different speed (loops per millisecond) and the
    // count the calibration settles on: a fast machine needs five rounds of
    // multiplying (1320 * 5^5 loops run 83 ms = 8 centiseconds).
    struct Case {
        uint32_t machine_rate, expected;
    } cases[] = {
        {100, 6600 / 60},            // one multiplication: 66 ms
        {1000, 165000 / 160},        // three: 165 ms
        {TIMER_SIM_LOOPS_PER_MS, 4125000 / 80},
    };
    for (const Case &c : cases) {
        plat_test_init();
        timer_sim_set_rate(c.machine_rate);
        calibrate_delay();
        EXPECT_EQ(loops_per_ms, c.expected) << "machine " << c.machine_rate;
    }
}

TEST_F(TimerTest, CalibratedSpinLastsAboutOneMillisecond)
{
    calibrate_delay();
    const uint64_t t0 = clk_mono_ms();
    for (int i = 0; i < 100; i++)
        spin_one_ms();
    const uint64_t took = clk_mono_ms() - t0;
    EXPECT_GE(took, 95u);
    EXPECT_LE(took, 105u);
}

} // namespace
