// Clock: the DOS time of day and date, from the local wall clock; or a
// simulated clock for tests, in which time moves only when the program
// waits (clk_sleep_ms, plat_idle), so a two-minute wait costs no real time.
#pragma once
#include <cstdint>

// INT 21h 2Ch: hours 0-23, minutes, seconds, hundredths.
void clk_time(int *hour, int *minute, int *second, int *hundredths);
// INT 21h 2Ah: year (e.g. 2026), month 1-12, day 1-31, weekday 0 = Sunday.
void clk_date(int *year, int *month, int *day, int *weekday);
// Monotonic milliseconds (simulated time in simulated mode).
uint64_t clk_mono_ms();
// The host's monotonic clock in nanoseconds, the simulated clock or not
// (the serial emulation's real-time engine).
uint64_t clk_host_ns();

// Sleep (real) or advance (simulated) by ms. Never spins.
void clk_sleep_ms(uint32_t ms);

// Simulated clock: starts at the given date and time of day, with the
// monotonic count at 0. A test moves time with clk_sim_advance_ms (which
// also runs the UART emulation up to the new moment, so bytes paced on a
// line arrive and interrupts are taken) or lets the code under test wait.
void clk_sim_start(int year, int month, int day, uint32_t centis_since_midnight);
void clk_sim_stop();
bool clk_is_sim();
void clk_sim_advance_ms(uint64_t ms);
