// Clock: the local wall clock and CLOCK_MONOTONIC, or a simulated clock.
// The simulated clock keeps a monotonic millisecond count that moves only
// when the program waits; the time of day and the date are derived from the
// starting moment plus that count, so midnight and month ends roll over as
// the calendar says.
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/uart.h"

namespace {

std::atomic<bool> sim_on{false};
std::atomic<uint64_t> sim_ms{0};
// Start of simulated time: days since 1970-01-01 and ms since that midnight.
int64_t sim_epoch_day = 0;
uint64_t sim_start_ms_of_day = 0;
bool advancing = false;

constexpr uint64_t MS_PER_DAY = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int *y, int *m, int *d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// Simulated moment as (day number, ms since midnight).
void sim_now(int64_t *day, uint64_t *ms_of_day)
{
    const uint64_t total = sim_start_ms_of_day + sim_ms.load();
    *day = sim_epoch_day + static_cast<int64_t>(total / MS_PER_DAY);
    *ms_of_day = total % MS_PER_DAY;
}

void real_local(struct tm *out, long *nsec)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The frame receiver reads the clock between polls, thousands of times a
    // second; the zone's rules need working out only when the second moves.
    thread_local time_t cached_sec = -1;
    thread_local struct tm cached;
    if (ts.tv_sec != cached_sec) {
        localtime_r(&ts.tv_sec, &cached);
        cached_sec = ts.tv_sec;
    }
    *out = cached;
    *nsec = ts.tv_nsec;
}

} // namespace

void clk_time(int *hour, int *minute, int *second, int *hundredths)
{
    if (sim_on.load()) {
        int64_t day;
        uint64_t ms;
        sim_now(&day, &ms);
        *hour = static_cast<int>(ms / 3600000);
        *minute = static_cast<int>(ms / 60000 % 60);
        *second = static_cast<int>(ms / 1000 % 60);
        *hundredths = static_cast<int>(ms / 10 % 100);
        return;
    }
    struct tm t;
    long ns;
    real_local(&t, &ns);
    *hour = t.tm_hour;
    *minute = t.tm_min;
    *second = t.tm_sec > 59 ? 59 : t.tm_sec;   // a leap second reads as :59
    *hundredths = static_cast<int>(ns / 10000000);
}

void clk_date(int *year, int *month, int *day, int *weekday)
{
    if (sim_on.load()) {
        int64_t dn;
        uint64_t ms;
        sim_now(&dn, &ms);
        civil_from_days(dn, year, month, day);
        // 1970-01-01 was a Thursday.
        *weekday = static_cast<int>(((dn % 7) + 7 + 4) % 7);
        return;
    }
    struct tm t;
    long ns;
    real_local(&t, &ns);
    *year = t.tm_year + 1900;
    *month = t.tm_mon + 1;
    *day = t.tm_mday;
    *weekday = t.tm_wday;
}

uint64_t clk_mono_ms()
{
    if (sim_on.load())
        return sim_ms.load();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t clk_host_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void clk_sleep_ms(uint32_t ms)
{
    if (ms == 0)
        return;
    if (sim_on.load()) {
        clk_sim_advance_ms(ms);
        return;
    }
    struct timespec req = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

void clk_sim_start(int year, int month, int day, uint32_t centis_since_midnight)
{
    sim_epoch_day = days_from_civil(year, month, day);
    sim_start_ms_of_day = static_cast<uint64_t>(centis_since_midnight % 8640000) * 10;
    sim_ms.store(0);
    advancing = false;
    sim_on.store(true);
}

void clk_sim_stop()
{
    sim_on.store(false);
}

bool clk_is_sim()
{
    return sim_on.load();
}

void clk_sim_advance_ms(uint64_t ms)
{
    if (!sim_on.load())
        return;
    const uint64_t now = sim_ms.fetch_add(ms) + ms;
    // The emulation may itself wait (an interrupt routine pausing): time still
    // moves, but the emulation is not entered again from inside itself.
    if (advancing)
        return;
    advancing = true;
    uart_sim_run_until(now);
    advancing = false;
}
