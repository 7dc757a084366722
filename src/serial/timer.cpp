// Time base: time stamps from the DOS clock, the calibrated counting loop
// (its figure is the Speed Index), and delays that sleep instead of
// spinning. On the simulated clock the counting loop also moves simulated
// time at a fixed machine rate, so calibration ends and gives a stable figure.
#include "serial/timer.h"

#include "platform/clock.h"
#include "platform/platform.h"

#include <ctime>

uint32_t loops_per_ms = 1320;

namespace {

constexpr uint32_t INITIAL_LOOPS = 1320;
uint32_t sim_rate = TIMER_SIM_LOOPS_PER_MS;
uint64_t sim_loop_carry = 0;   // loops counted but not yet a whole simulated ms

void read_clock(int *second, int *hundredths)
{
    int h, m;
    clk_time(&h, &m, second, hundredths);
}

} // namespace

// Current time stamp: centiseconds since midnight.
void clock_centis(uint32_t *out)
{
    int h, m, s, hs;
    clk_time(&h, &m, &s, &hs);
    *out = static_cast<uint32_t>(h) * 360000u + static_cast<uint32_t>(m) * 6000u +
           static_cast<uint32_t>(s) * 100u + static_cast<uint32_t>(hs);
}

// Centiseconds since t0; a reading below t0 means midnight passed, so half a
// day is added as often as needed.
uint32_t elapsed_centis(uint32_t t0)
{
    uint32_t now;
    clock_centis(&now);
    while (now < t0)
        now += MIDNIGHT_CORRECTION;
    return now - t0;
}

// Waits sleep: the program uses no processor while it waits.
void delay_ms(int n)
{
    if (n <= 0)
        return;
    plat_wait_ms(static_cast<uint32_t>(n));
}

// One calibrated millisecond of the counting loop.
void spin_one_ms()
{
    volatile uint32_t i = 0;
    const uint32_t limit = loops_per_ms;
    while (i < limit)
        i = i + 1;
    if (clk_is_sim()) {
        sim_loop_carry += limit;
        const uint64_t ms = sim_loop_carry / sim_rate;
        sim_loop_carry %= sim_rate;
        if (ms)
            clk_sim_advance_ms(ms);
    }
}

// Measure the loop count of one millisecond against the clock: run it from a
// clock edge, five times longer each round, until one run lasts 6 centiseconds.
void calibrate_delay()
{
    loops_per_ms = INITIAL_LOOPS;
    uint32_t e;
    for (;;) {
        const uint32_t t = wait_clock_tick();
        spin_one_ms();
        e = elapsed_centis(t);
        if (e >= 6)
            break;
        if (loops_per_ms > UINT32_MAX / 5)   // no machine is that fast; keep what we have
            break;
        loops_per_ms *= 5;
    }
    if (e == 0)
        e = 1;
    loops_per_ms = loops_per_ms / (e * 10);
    if (loops_per_ms == 0)
        loops_per_ms = 1;
}

namespace {
bool speed_measured = false;
}

uint32_t speed_index()
{
    if (speed_measured)
        return loops_per_ms;
    speed_measured = true;
    if (clk_is_sim()) {
        calibrate_delay();
        return loops_per_ms;
    }
    // The same counting loop as spin_one_ms, timed in nanoseconds: a run of
    // about a millisecond, the best of a few (the least disturbed), instead
    // of the centisecond clock's 60 ms and more of spinning.
    constexpr uint32_t LOOPS = 1u << 18;
    uint64_t best_ns = UINT64_MAX;
    for (int round = 0; round < 5; round++) {
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        volatile uint32_t i = 0;
        while (i < LOOPS)
            i = i + 1;
        clock_gettime(CLOCK_MONOTONIC, &b);
        const uint64_t ns = uint64_t(b.tv_sec - a.tv_sec) * 1000000000u + uint64_t(b.tv_nsec) - uint64_t(a.tv_nsec);
        if (ns < best_ns)
            best_ns = ns;
    }
    const uint64_t per_ms = best_ns ? uint64_t(LOOPS) * 1000000u / best_ns : LOOPS;
    loops_per_ms = per_ms > UINT32_MAX ? UINT32_MAX : per_ms ? uint32_t(per_ms) : 1;
    return loops_per_ms;
}

// Sleep to the next hundredth and return the new reading.
uint32_t wait_clock_tick()
{
    uint32_t t0, t;
    clock_centis(&t0);
    do {
        plat_wait_ms(1);
        clock_centis(&t);
    } while (t == t0);
    return t;
}

// n whole seconds by the clock, ending on the hundredth it began on (at .90
// at the latest, so that the last wait cannot run into the next second).
void sleep_seconds(int n)
{
    int sec, hs;
    read_clock(&sec, &hs);
    const int target = hs > 90 ? 90 : hs;
    for (int i = 0; i < n; i++) {
        const int s0 = sec;
        while (sec == s0) {
            plat_wait_ms(static_cast<uint32_t>((100 - hs) * 10));
            read_clock(&sec, &hs);
        }
    }
    while (hs < target) {
        plat_wait_ms(static_cast<uint32_t>((target - hs) * 10));
        read_clock(&sec, &hs);
    }
}

void timer_sim_set_rate(uint32_t loops_per_sim_ms)
{
    sim_rate = loops_per_sim_ms ? loops_per_sim_ms : TIMER_SIM_LOOPS_PER_MS;
    sim_loop_carry = 0;
}

void timer_reset()
{
    loops_per_ms = INITIAL_LOOPS;
    speed_measured = false;
    timer_sim_set_rate(TIMER_SIM_LOOPS_PER_MS);
}
