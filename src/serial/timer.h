// Time base. Time stamps are 32-bit centiseconds since midnight read from
// the DOS clock; elapsed_centis adds half a day (4320000) as often as needed
// when the reading is below the start, so intervals under 12 hours across
// midnight come out right. The delay loop is still measured (its figure
// is the "Speed Index" of the version screen, measured when first shown),
// but delays sleep: a waiting program uses no processor.
#pragma once
#include <cstdint>

constexpr uint32_t MIDNIGHT_CORRECTION = 4320000;

extern uint32_t loops_per_ms;      // calibrated count, initially 1320

void clock_centis(uint32_t *out);
uint32_t elapsed_centis(uint32_t t0);
void delay_ms(int n);
void calibrate_delay();
// The "Speed Index": loops of the counting loop per millisecond, measured
// the first time it is asked for (never at start-up). On the real clock it
// times the loop against the monotonic clock for a few milliseconds; on the
// simulated clock it is calibrate_delay's figure.
uint32_t speed_index();
void spin_one_ms();
uint32_t wait_clock_tick();
void sleep_seconds(int n);

// Simulated clock: the counting loop advances simulated time at this rate
// (loops per simulated millisecond), a fixed "machine" so that calibration
// ends and always gives the same figure. Tests may choose another machine.
constexpr uint32_t TIMER_SIM_LOOPS_PER_MS = 50000;
void timer_sim_set_rate(uint32_t loops_per_sim_ms);
// Back to the initial count and the default simulated machine (tests).
void timer_reset();
