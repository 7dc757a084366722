// The simulated clock: the calendar rolls over days, months, years and leap
// days; time moves only by waiting. And the real clock reads sensibly.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/platform.h"

namespace {

// Reads the date and time from the platform clock and compares them with known moments. Most tests
// run on the simulated clock, which plat_test_init sets to a fixed start and which only sleeping
// or an explicit advance moves. One test stops the simulation to look at the real clock, so the
// fixture initialises the platform again after each test as well as before.
struct Moment {
    int year, month, day, hour, minute, second, hundredths, weekday;
};

Moment read_now()
{
    Moment m;
    clk_date(&m.year, &m.month, &m.day, &m.weekday);
    clk_time(&m.hour, &m.minute, &m.second, &m.hundredths);
    return m;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { plat_test_init(); }
    void TearDown() override { plat_test_init(); }
};

TEST_F(ClockTest, TestStartIsTheTwentyFirstOfDecemberAtNoon)
{
    const Moment m = read_now();
    EXPECT_EQ(m.year, 2026);
    EXPECT_EQ(m.month, 12);
    EXPECT_EQ(m.day, 21);
    EXPECT_EQ(m.weekday, 1);   // a Monday
    EXPECT_EQ(m.hour, 12);
    EXPECT_EQ(m.minute, 0);
    EXPECT_EQ(m.second, 0);
    EXPECT_EQ(m.hundredths, 0);
}

TEST_F(ClockTest, CalendarRollsOver)
{
    // Start times count hundredths of a second from midnight: 8639999 is 23:59:59.99, so 10 ms
    // more reaches the new year. 2028 has a leap day; 2100, divisible by 100 but not by 400, has
    // none. 3723450 ms is 1 h 2 min 3.45 s. The last case drops the remainder: 59 ms shows as 5
    // hundredths. Weekdays count from Sunday as 0.
    struct Case {
        int y, mo, d;
        uint32_t centis;
        uint64_t advance_ms;
        Moment expected;
    } cases[] = {
        {2026, 12, 31, 8639999, 10, {2027, 1, 1, 0, 0, 0, 0, 5}},
        {2028, 2, 28, 8639900, 1000, {2028, 2, 29, 0, 0, 0, 0, 2}},
        {2100, 2, 28, 8639900, 1000, {2100, 3, 1, 0, 0, 0, 0, 1}},
        {2026, 4, 30, 0, 86400000ull * 2 + 3723450, {2026, 5, 2, 1, 2, 3, 45, 6}},
        {2026, 12, 21, 4320000, 59, {2026, 12, 21, 12, 0, 0, 5, 1}},
    };
    for (const Case &c : cases) {
        clk_sim_start(c.y, c.mo, c.d, c.centis);
        clk_sim_advance_ms(c.advance_ms);
        const Moment m = read_now();
        const Moment &e = c.expected;
        EXPECT_EQ((std::array<int, 8>{m.year, m.month, m.day, m.hour, m.minute, m.second, m.hundredths, m.weekday}),
                  (std::array<int, 8>{e.year, e.month, e.day, e.hour, e.minute, e.second, e.hundredths, e.weekday}))
            << c.y << "-" << c.mo << "-" << c.d << " +" << c.advance_ms;
    }
}

TEST_F(ClockTest, SimulatedTimeMovesOnlyWhenWaiting)
{
    EXPECT_TRUE(clk_is_sim());
    const uint64_t t0 = clk_mono_ms();
    Moment m = read_now();
    EXPECT_EQ(clk_mono_ms(), t0);
    clk_sleep_ms(120000);   // two minutes, at once
    EXPECT_EQ(clk_mono_ms(), t0 + 120000);
    m = read_now();
    EXPECT_EQ(m.minute, 2);
}

TEST_F(ClockTest, RealClockMatchesTheLocalWallClock)
{
    clk_sim_stop();
    EXPECT_FALSE(clk_is_sim());
    // The clock is read between two system readings, so an hour or year that turns during the test
    // matches one of them.
    const time_t before = time(nullptr);
    const Moment m = read_now();
    const time_t after = time(nullptr);
    struct tm a, b;
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    EXPECT_TRUE(m.year == a.tm_year + 1900 || m.year == b.tm_year + 1900);
    EXPECT_TRUE(m.hour == a.tm_hour || m.hour == b.tm_hour);
    EXPECT_GE(m.hundredths, 0);
    EXPECT_LE(m.hundredths, 99);
    const uint64_t t0 = clk_mono_ms();
    clk_sleep_ms(2);
    // Only the lower bound is checked, since the system may wake a sleeper late.
    EXPECT_GE(clk_mono_ms(), t0 + 2);
}

} // namespace
