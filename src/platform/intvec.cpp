// The interrupt vector table. The interrupt thread reads a vector while the
// main code may be installing one, so every entry is an atomic: the table is
// race-free whether or not the writer disabled interrupts first.
#include "platform/intvec.h"

#include <array>
#include <atomic>

namespace {
std::array<std::atomic<IsrFn>, 256> vec_table{};
std::atomic<CritFn> vec_crit{nullptr};
std::atomic<BreakFn> vec_break{nullptr};
}

// The service routine on an interrupt vector (null when none is installed).
IsrFn vec_get_isr(int vector)
{
    if (vector < 0 || vector > 255)
        return nullptr;
    return vec_table[vector].load(std::memory_order_acquire);
}

void vec_set_isr(int vector, IsrFn fn)
{
    if (vector < 0 || vector > 255)
        return;
    vec_table[vector].store(fn, std::memory_order_release);
}

// INT 24h, the critical-error handler.
CritFn vec_get_crit() { return vec_crit.load(std::memory_order_acquire); }
void vec_set_crit(CritFn fn) { vec_crit.store(fn, std::memory_order_release); }

// INT 23h, the Ctrl-Break handler.
BreakFn vec_get_break() { return vec_break.load(std::memory_order_acquire); }
void vec_set_break(BreakFn fn) { vec_break.store(fn, std::memory_order_release); }
