// Arbitrary bytes from the DTE into the virtual modem's command interpreter:
// no crash, no sanitizer report, a bounded answer to every byte, and the
// modem still in command mode with carrier off at the end. Dialing is left
// out (a D becomes an X, which answers ERROR): a dial string would ask the
// resolver about arbitrary names.
//
// The modem is driven as the UART drives it, one byte at a time; the time
// between bytes comes from the high bit of each byte (set: a second passes),
// so the escape guard times are crossed too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"
#include "platform/uart_line.h"

namespace {

[[noreturn]] void fail(const char *what, size_t at)
{
    fprintf(stderr, "fuzz_modem_at: %s (byte %zu)\n", what, at);
    abort();
}

// What the modem has for the DTE now.
size_t drain(Line &l, uint64_t now)
{
    size_t n = 0;
    while (vmodem_rx_take(l, now) >= 0)
        if (++n > 65536)
            fail("the modem talks without end", n);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        plat_test_init();
        // No phone book: a number, were one dialed, would answer at once.
        setenv("ZRPATH", plat_test_dir(), 1);
        return true;
    }();
    (void)ready;
    std::lock_guard<std::mutex> lk(uart_mutex);
    Line l;
    if (vmodem_open(l, 0) != 0)
        return 0;
    LineControl dtr_on = l.ctl;
    dtr_on.dtr = dtr_on.rts = true;
    LineControl before = l.ctl;
    l.ctl = dtr_on;
    vmodem_set_control(l, before, 0);
    uint64_t now = 1000000000ull;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = data[i];
        if (b & 0x80)
            now += 1000000000ull;
        b &= 0x7F;
        if (b == 'D' || b == 'd')
            b = 'X';
        now += l.ctl.char_ns;
        if (vmodem_tx_ready(l, now))
            vmodem_tx(l, b, now);
        if (vmodem_next_event(l) <= now)
            vmodem_service(l, now);
        // One byte can end a line of 255 characters, each an S-register read.
        if (drain(l, now) > 8192)
            fail("answer out of bounds", i);
    }
    vmodem_service(l, now + 10000000000ull);
    drain(l, now + 10000000000ull);
    if (l.inputs & MSR_DCD)
        fail("carrier without a call", size);
    if (vmodem_pending(l))
        fail("a call in progress without a dial", size);
    vmodem_close(l);
    return 0;
}
