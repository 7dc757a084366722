// Serial port driver: the port table, opening and closing, rate and format
// programming, the service routine, the rings, flow control, carrier and
// DTR. The pop-up parts (BREAK, carrier loss, "Continue?", "Change
// Parameters") are in serial_dialog.cpp.
//
// The service routine runs on the platform's interrupt thread with the
// interrupt lock held. Main code that touches what the routine also
// writes takes that lock with irq_disable, and never waits while holding
// it: a wait lets simulated time advance, which runs the routine.
#include "serial/serial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/conio.h"
#include "platform/heap.h"
#include "platform/identity.h"
#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/uart.h"
#include "screen/keyboard.h"
#include "serial/timer.h"

PortSettings port = {1200, 1200, 1, 8, 0, " 1200"};
PortSettings door_port = {1200, 1200, 1, 8, 0, " 1200"};
uint16_t com_base_table[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
uint8_t *rx_ring = nullptr;
uint8_t *tx_ring = nullptr;
std::atomic<int> com_online{0};
uint32_t last_baud = 0;
int last_format_index = -1;
bool com_is_open = false;
ComPortInfo com_port = {};
ComShared com_shared;
bool strip_bit7 = false;
bool set_bit7 = false;
bool carrier_seen = false;

namespace {

// Register offsets from the base address.
constexpr uint16_t R_DATA = 0, R_IER = 1, R_IIR = 2, R_FCR = 2, R_LCR = 3, R_MCR = 4, R_LSR = 5,
                   R_MSR = 6;
constexpr uint16_t R_DLL = 0, R_DLM = 1;     // with DLAB set
constexpr uint16_t PIC_CMD = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint8_t LCR_DLAB = 0x80, LCR_BREAK = 0x40;
constexpr uint8_t MCR_DTR_RTS = 0x03, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr uint8_t LSR_THRE = 0x20;
constexpr uint8_t MSR_DELTAS = 0x0F, MSR_CTS = 0x10, MSR_DCD = 0x80;
constexpr uint8_t IER_ALL = 0x0F;
constexpr uint8_t MODEL_PCJR = 0xFD;

// A register file that never reports "nothing pending" must not keep the
// interrupt lock for ever.
constexpr int ISR_MAX_PASSES = 1024;
// com_drain_output gives up on a transmitter that makes no progress at all
// (not held, nothing leaving) for this many milliseconds.
constexpr int DRAIN_STALL_MS = COM_LONG_WAITS * 10;
// com_drain_output sleeps at most this long between looks at the ring.
constexpr uint64_t DRAIN_SLEEP_MAX_MS = 100;

struct RateRow {
    uint32_t baud;
    int code;
};
constexpr RateRow rate_table[] = {
    {300, 2}, {1200, 4}, {2400, 5}, {4800, 6}, {9600, 7}, {19200, 8}, {38400, 9}, {115200, 10},
};
constexpr int RATE_CODE_DEFAULT = 4;
// Divisor by rate code (115200 / baud); code 3 (600) has no rate that selects it.
constexpr uint16_t divisor_by_code[11] = {0, 0, 384, 192, 96, 48, 24, 12, 6, 3, 1};
// The BIOS's own rate codes 0-7 (110, 150, 300, 600, 1200, 2400, 4800, 9600).
constexpr uint16_t bios_divisor[8] = {1047, 768, 384, 192, 96, 48, 24, 12};

CritFn saved_crit = nullptr;
IsrFn saved_isr = nullptr;

inline uint16_t reg(uint16_t offset) { return static_cast<uint16_t>(com_port.base + offset); }

int ring_count(int in, int out, int size)
{
    int n = in - out;
    return n < 0 ? n + size : n;
}

int rx_count_now()
{
    return ring_count(com_shared.rx_in.load(std::memory_order_acquire),
                      com_shared.rx_out.load(std::memory_order_acquire), RX_RING_SIZE);
}

// --- Pieces of the service routine; the interrupt lock is held. ---

// Writes the next byte to THR: an owed flow-control character first, then
// the ring unless output is held; with nothing to write the transmitter
// goes idle.
void send_next()
{
    int flow = com_shared.flow_pending.exchange(-1, std::memory_order_relaxed);
    if (flow >= 0) {
        port_out(reg(R_DATA), static_cast<uint8_t>(flow));
        com_shared.tx_busy.store(true, std::memory_order_relaxed);
        return;
    }
    int out = com_shared.tx_out.load(std::memory_order_relaxed);
    int in = com_shared.tx_in.load(std::memory_order_acquire);
    if (in == out || com_shared.output_held.load(std::memory_order_relaxed)) {
        com_shared.tx_busy.store(false, std::memory_order_relaxed);
        return;
    }
    port_out(reg(R_DATA), tx_ring[out]);
    com_shared.tx_out.store((out + 1) % TX_RING_SIZE, std::memory_order_release);
    com_shared.tx_busy.store(true, std::memory_order_relaxed);
}

// Ends any output hold and restarts an idle transmitter.
void release()
{
    com_shared.held_by_cts.store(false, std::memory_order_relaxed);
    com_shared.hold_waits.store(0, std::memory_order_relaxed);
    com_shared.output_held.store(false, std::memory_order_relaxed);
    if (!com_shared.tx_busy.load(std::memory_order_relaxed))
        send_next();
}

// XON and XOFF bypass the ring. Written over a full THR they would destroy
// the byte waiting there, so then they wait for the next THR-empty
// interrupt and go out before the ring's bytes.
void write_flow_char(uint8_t c)
{
    if (port_in(reg(R_LSR)) & LSR_THRE)
        port_out(reg(R_DATA), c);
    else
        com_shared.flow_pending.store(c, std::memory_order_relaxed);
    com_shared.tx_busy.store(true, std::memory_order_relaxed);
}

void modem_status(uint8_t msr)
{
    if (msr & MSR_CTS) {
        release();
    } else if (com_shared.cts_flow.load(std::memory_order_relaxed)) {
        com_shared.held_by_cts.store(true, std::memory_order_relaxed);
        com_shared.output_held.store(true, std::memory_order_relaxed);
    }
}

void receive(uint8_t b)
{
    if (com_shared.output_held.load(std::memory_order_relaxed) &&
        !com_shared.held_by_cts.load(std::memory_order_relaxed)) {
        release();   // the byte that ends an XOFF hold is consumed by it
        return;
    }
    if (com_shared.watch_xoff.load(std::memory_order_relaxed) &&
        b == com_shared.xoff_char.load(std::memory_order_relaxed)) {
        com_shared.output_held.store(true, std::memory_order_relaxed);
        return;
    }
    int in = com_shared.rx_in.load(std::memory_order_relaxed);
    int next = (in + 1) % RX_RING_SIZE;
    if (next == com_shared.rx_out.load(std::memory_order_acquire)) {
        // Full: keep the 6143 unread bytes rather than overwrite them.
        com_shared.rx_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    rx_ring[in] = b;
    com_shared.rx_in.store(next, std::memory_order_release);
}

// --- Main-code helpers. ---

// Restarts a transmitter that went idle with bytes still queued.
void kick_transmitter()
{
    irq_disable();
    if (!com_shared.tx_busy.load(std::memory_order_relaxed) &&
        !com_shared.output_held.load(std::memory_order_relaxed))
        send_next();
    irq_enable();
}

// Waits while CTS holds output, at most 3000 waits of 10 ms; a CTS that
// never returns then loses its hold, so nothing hangs on a dead line.
void wait_cts_hold()
{
    int waits = 0;
    while (com_shared.held_by_cts.load(std::memory_order_acquire)) {
        if (waits++ == COM_LONG_WAITS) {
            irq_disable();
            com_shared.held_by_cts.store(false, std::memory_order_relaxed);
            irq_enable();
            break;
        }
        delay_ms(10);
    }
}

// A non-Hayes slot: at most 15 characters even when the slot lacks its NUL.
void send_slot(const char *slot)
{
    char text[16];
    std::memcpy(text, slot, 15);
    text[15] = '\0';
    com_send_string(text);
}

// INT 14h function 00h on a PCjr, done as its BIOS does it on the port's
// registers: rate code in bits 5-7 of AL, line control in bits 0-4.
void bios_serial_init(uint8_t al)
{
    uint16_t div = bios_divisor[al >> 5];
    port_out(reg(R_LCR), LCR_DLAB);
    port_out(reg(R_DLM), static_cast<uint8_t>(div >> 8));
    port_out(reg(R_DLL), static_cast<uint8_t>(div & 0xFF));
    port_out(reg(R_LCR), al & 0x1F);
    port_out(reg(R_IER), 0);
    port_in(reg(R_LSR));
    port_in(reg(R_MSR));
}

}  // namespace

int baud_code(uint32_t baud)
{
    for (const RateRow &row : rate_table)
        if (row.baud == baud)
            return row.code;
    return RATE_CODE_DEFAULT;
}

uint16_t baud_divisor(uint32_t baud) { return divisor_by_code[baud_code(baud)]; }

void format_baud_text(uint32_t baud, char out[6])
{
    if (baud > 99999)
        std::memcpy(out, "115k ", 6);
    else
        std::snprintf(out, 6, "%5ld", static_cast<long>(baud));
}

// The service routine: serves the UART until IIR reports nothing pending,
// then sends XOFF when the receive ring passed its high-water mark.
void com_isr()
{
    if (com_port.base == 0) {
        port_out(PIC_CMD, PIC_EOI);
        return;
    }
    for (int pass = 0; pass < ISR_MAX_PASSES; ++pass) {
        uint8_t iir = port_in(reg(R_IIR));
        if (iir == 1)
            break;
        switch (iir) {
        case 0:
            modem_status(port_in(reg(R_MSR)));
            break;
        case 2:
            send_next();
            break;
        case 4:
        case 12:
            receive(port_in(reg(R_DATA)));
            break;
        case 6:
            port_in(reg(R_LSR));
            break;
        default:
            port_in(reg(R_MSR));
            port_in(reg(R_LSR));
            break;
        }
    }
    if (rx_count_now() > com_shared.high_water.load(std::memory_order_relaxed)) {
        write_flow_char(com_shared.xoff_char.load(std::memory_order_relaxed));
        com_shared.xoff_sent.store(true, std::memory_order_release);
        com_shared.high_water.fetch_add(RX_HIGH_WATER_STEP, std::memory_order_relaxed);
    }
    port_out(PIC_CMD, PIC_EOI);
}

// --- Opening, closing and programming. ---

void com_open()
{
    if (com_is_open)
        com_close();
    int com = settings.CM;
    if (com < 1 || com > 4)
        com = 1;
    uint16_t base = bios_model_byte() == MODEL_PCJR ? bios_com_base(com) : com_base_table[com - 1];
    int irq = 0;
    if (base != 0 && (base == com_base_table[0] || base == com_base_table[2]))
        irq = 4;
    else if (base != 0 && (base == com_base_table[1] || base == com_base_table[3]))
        irq = 3;
    if (irq == 0) {
        con_cprintf("\n ERROR: Cannot open COM%d at %Xh: no IRQ for that address.\n", com, base);
        return;
    }
    if (!rx_ring)
        rx_ring = static_cast<uint8_t *>(far_alloc(RX_RING_ALLOC));
    if (!tx_ring)
        tx_ring = static_cast<uint8_t *>(far_alloc(TX_RING_ALLOC));
    if (!rx_ring || !tx_ring) {
        con_cprintf("\n ERROR: Cannot open COM%d: no memory for its buffers.\n", com);
        return;
    }

    irq_disable();
    saved_crit = vec_get_crit();
    vec_set_crit(crit_error_handler);
    irq_enable();

    com_port.com = com;
    com_port.base = base;
    com_port.irq = irq;
    com_port.pic_and = irq == 4 ? 0xEF : 0xF7;
    com_port.irq_bit = irq == 4 ? 0x10 : 0x08;
    com_port.vector = irq == 4 ? 0x0C : 0x0B;

    irq_disable();
    com_shared.rx_in.store(0, std::memory_order_relaxed);
    com_shared.rx_out.store(0, std::memory_order_relaxed);
    com_shared.tx_in.store(0, std::memory_order_relaxed);
    com_shared.tx_out.store(0, std::memory_order_relaxed);
    com_shared.xoff_sent.store(false, std::memory_order_relaxed);
    com_shared.high_water.store(RX_HIGH_WATER, std::memory_order_relaxed);
    com_shared.flow_pending.store(-1, std::memory_order_relaxed);
    com_shared.tx_busy.store(false, std::memory_order_relaxed);
    com_shared.rx_dropped.store(0, std::memory_order_relaxed);
    com_shared.cts_flow.store(setting_true(settings.CS), std::memory_order_relaxed);
    com_shared.xoff_char.store(static_cast<uint8_t>(settings.XF), std::memory_order_relaxed);
    irq_enable();

    irq_disable();
    saved_isr = vec_get_isr(com_port.vector);
    vec_set_isr(com_port.vector, com_isr);
    // Let the UART interrupt at the rate it still has, so that the modem
    // strings com_set_params sends before reprogramming it can go out.
    port_out(reg(R_FCR), 0);
    port_out(reg(R_MCR), static_cast<uint8_t>((port_in(reg(R_MCR)) & ~MCR_LOOP) | MCR_DTR_RTS | MCR_OUT2));
    port_out(PIC_MASK, port_in(PIC_MASK) & com_port.pic_and);
    port_out(reg(R_IER), port_in(reg(R_IER)) | IER_ALL);
    irq_enable();
    com_is_open = true;

    com_set_params(port.baud, port.baud, port.stop_bits, port.data_bits, port.parity);
    com_discard_output();
}

void com_close()
{
    if (!com_is_open)
        return;
    irq_disable();
    port_out(reg(R_IER), port_in(reg(R_IER)) & 0xF0);
    port_out(PIC_MASK, port_in(PIC_MASK) | com_port.irq_bit);
    irq_enable();
    irq_disable();
    vec_set_isr(com_port.vector, saved_isr);
    irq_enable();
    irq_disable();
    vec_set_crit(saved_crit);
    irq_enable();
    com_is_open = false;
}

void com_set_params(uint32_t baud, uint32_t line_speed, int stop_bits, int data_bits, int parity)
{
    // The values can come from the command line: keep the format index in range.
    if (data_bits != 7)
        data_bits = 8;
    if (stop_bits != 2)
        stop_bits = 1;
    if (parity < 0 || parity > 3)
        parity = 0;
    port.baud = baud;
    port.line_speed = line_speed;
    port.stop_bits = stop_bits;
    port.data_bits = data_bits;
    port.parity = parity;
    format_baud_text(baud, port.baud_text);
    if (!com_is_open)
        return;

    int code = baud_code(baud);
    int index = (data_bits - 7) * 4 + parity;
    if (index != last_format_index) {
        send_slot(settings.format_cmd[index]);
        last_format_index = index;
    }
    if (baud != last_baud) {
        send_slot(settings.speed_cmd[code - 2]);
        last_baud = baud;
    }

    uint8_t lcr = static_cast<uint8_t>((data_bits == 7 ? 0x02 : 0x03) | (stop_bits == 2 ? 0x04 : 0));
    set_bit7 = false;
    strip_bit7 = false;
    if (parity == 1)
        lcr |= 0x18;
    else if (parity == 2)
        lcr |= 0x08;
    else if (parity == 3)
        set_bit7 = strip_bit7 = true;   // mark parity: the UART runs without parity
    if (setting_true(settings.SR))
        strip_bit7 = true;

    com_drain_output();
    irq_disable();
    com_shared.hold_waits.store(0, std::memory_order_relaxed);
    com_shared.output_held.store(false, std::memory_order_relaxed);
    com_shared.held_by_cts.store(false, std::memory_order_relaxed);
    com_shared.cts_flow.store(setting_true(settings.CS), std::memory_order_relaxed);
    com_shared.xoff_char.store(static_cast<uint8_t>(settings.XF), std::memory_order_relaxed);
    port_out(reg(R_IER), port_in(reg(R_IER)) & 0xF0);
    if (bios_model_byte() == MODEL_PCJR) {
        bios_serial_init(static_cast<uint8_t>(((code * 32) & 0xFF) | lcr));
    } else {
        uint16_t div = divisor_by_code[code];
        port_out(reg(R_LCR), LCR_DLAB);
        port_out(reg(R_DLM), static_cast<uint8_t>(div >> 8));
        port_out(reg(R_DLL), static_cast<uint8_t>(div & 0xFF));
        port_out(reg(R_LCR), lcr);
        port_in(reg(R_MSR));
        port_in(reg(R_IIR));
        port_in(reg(R_DATA));
        port_in(reg(R_LSR));
    }
    port_out(reg(R_FCR), 0);
    port_out(reg(R_MCR), static_cast<uint8_t>((port_in(reg(R_MCR)) & ~MCR_LOOP) | MCR_DTR_RTS | MCR_OUT2));
    irq_enable();
    irq_disable();
    port_out(PIC_MASK, port_in(PIC_MASK) & com_port.pic_and);
    irq_enable();
    irq_disable();
    port_out(reg(R_IER), port_in(reg(R_IER)) | IER_ALL);
    irq_enable();
    delay_ms(10);
}

void com_restore_params()
{
    port = door_port;
    com_set_params(port.baud, port.line_speed, port.stop_bits, port.data_bits, port.parity);
}

// --- Sending. ---

namespace {

// Waits until the ring has room for a byte; about 30 s without room ends
// every hold, and if that frees nothing, drops what is queued so the
// program cannot stay blocked.
void wait_tx_room()
{
    const int in = com_shared.tx_in.load(std::memory_order_relaxed);
    const int next = (in + 1) % TX_RING_SIZE;
    int waits = 0;
    while (next == com_shared.tx_out.load(std::memory_order_acquire)) {
        delay_ms(10);
        if (++waits == COM_LONG_WAITS) {
            irq_disable();
            com_shared.held_by_cts.store(false, std::memory_order_relaxed);
            com_shared.tx_busy.store(false, std::memory_order_relaxed);
            com_shared.hold_waits.store(0, std::memory_order_relaxed);
            com_shared.output_held.store(false, std::memory_order_relaxed);
            if (next == com_shared.tx_out.load(std::memory_order_relaxed))
                com_shared.tx_out.store(in, std::memory_order_release);
            irq_enable();
        }
    }
}

}  // namespace

void com_put_byte(uint8_t b) { com_put_bytes(&b, 1); }

// Bytes into the ring, with one kick of the transmitter for each run that
// fits (a block put a byte at a time took the interrupt lock for each, and
// the UART's first bytes reached the line one write each).
void com_put_bytes(const uint8_t *p, int n)
{
    if (!com_is_open)
        return;
    while (n > 0) {
        wait_tx_room();
        int in = com_shared.tx_in.load(std::memory_order_relaxed);
        const int out = com_shared.tx_out.load(std::memory_order_acquire);
        const int k = std::min((out - in - 1 + TX_RING_SIZE) % TX_RING_SIZE, n);
        for (int i = 0; i < k; i++) {
            tx_ring[in] = set_bit7 ? uint8_t(p[i] | 0x80) : p[i];
            in = (in + 1) % TX_RING_SIZE;
        }
        com_shared.tx_in.store(in, std::memory_order_release);
        p += k;
        n -= k;
        // Always under the lock: the routine may be deciding to go idle right now.
        kick_transmitter();
    }
}

namespace {

// A millisecond less than the line needs for n characters at the programmed
// rate and format, at least 1 and at most DRAIN_SLEEP_MAX_MS: the last
// stretch is looked at each millisecond, so the drain never ends later than
// before (an answer that comes right behind the last byte is read at once).
int drain_ms(int n)
{
    const int parity_bit = port.parity == 1 || port.parity == 2 ? 1 : 0;
    const uint64_t bits = uint64_t(n) * uint64_t(1 + port.data_bits + parity_bit + port.stop_bits);
    const uint64_t baud = port.baud > 0 ? port.baud : 1200;
    const uint64_t ms = bits * 1000 / baud;
    return static_cast<int>(std::clamp<uint64_t>(ms > 1 ? ms - 1 : 1, 1, DRAIN_SLEEP_MAX_MS));
}

}  // namespace

// Sleeps for as long as what is queued takes to leave at the line's rate,
// then looks again: a block costs a wake-up or two, not one a millisecond.
void com_drain_output()
{
    if (!com_is_open)
        return;
    int last_out = com_shared.tx_out.load(std::memory_order_acquire);
    int stalled_ms = 0;
    for (;;) {
        bool held = com_shared.output_held.load(std::memory_order_acquire);
        com_hold_watchdog();
        int out = com_shared.tx_out.load(std::memory_order_acquire);
        if (com_shared.tx_in.load(std::memory_order_relaxed) == out)
            return;
        if (held)
            continue;   // the watchdog waited
        if (out != last_out) {
            last_out = out;
            stalled_ms = 0;
        } else if (stalled_ms >= DRAIN_STALL_MS) {
            com_discard_output();   // a transmitter that never moves: give up on it
            return;
        }
        kick_transmitter();
        // A transmitter that did not move is looked at each millisecond,
        // as before, so the give-up comes at the same time.
        const int ms = stalled_ms > 0 ? 1 : drain_ms(com_tx_count());
        delay_ms(ms);
        stalled_ms += ms;
    }
}

void com_push_output()
{
    if (com_is_open)
        uart_push();
}

void com_drain_and_flush()
{
    com_drain_output();
    com_flush_input();
}

int com_discard_output()
{
    if (!com_is_open)
        return 0;
    wait_cts_hold();
    irq_disable();
    com_shared.tx_out.store(com_shared.tx_in.load(std::memory_order_relaxed), std::memory_order_release);
    com_shared.hold_waits.store(0, std::memory_order_relaxed);
    com_shared.tx_busy.store(false, std::memory_order_relaxed);
    com_shared.output_held.store(false, std::memory_order_relaxed);
    irq_enable();
    return 0;
}

int com_tx_count()
{
    return ring_count(com_shared.tx_in.load(std::memory_order_acquire),
                      com_shared.tx_out.load(std::memory_order_acquire), TX_RING_SIZE);
}

// --- Holds. ---

void com_hold_watchdog()
{
    if (!com_is_open || !com_shared.output_held.load(std::memory_order_acquire))
        return;
    delay_ms(10);
    if (!com_shared.output_held.load(std::memory_order_acquire))
        return;   // the hold ended while waiting
    if (kbd_hit()) {
        com_release_hold();
        return;
    }
    if (com_shared.hold_waits.fetch_add(1, std::memory_order_relaxed) + 1 > COM_LONG_WAITS - 1)
        com_release_hold();
}

void com_release_hold()
{
    if (!com_is_open)
        return;
    wait_cts_hold();
    irq_disable();
    com_shared.output_held.store(false, std::memory_order_relaxed);
    com_shared.hold_waits.store(0, std::memory_order_relaxed);
    irq_enable();
    com_flush_input();
    irq_disable();
    com_shared.tx_busy.store(false, std::memory_order_relaxed);
    irq_enable();
    com_put_byte(0);   // restarts the transmitter
}

void com_watch_xoff_on()
{
    irq_disable();
    com_shared.xoff_char.store(static_cast<uint8_t>(settings.XF), std::memory_order_relaxed);
    com_shared.watch_xoff.store(true, std::memory_order_relaxed);
    irq_enable();
}

void com_watch_xoff_off()
{
    irq_disable();
    com_shared.watch_xoff.store(false, std::memory_order_relaxed);
    irq_enable();
}

void com_send_xoff()
{
    if (!com_is_open)
        return;
    irq_disable();
    write_flow_char(static_cast<uint8_t>(settings.XF));
    com_shared.xoff_sent.store(true, std::memory_order_relaxed);
    irq_enable();
    delay_ms(1);
}

void com_send_xon()
{
    if (!com_is_open || !com_shared.xoff_sent.load(std::memory_order_acquire))
        return;
    irq_disable();
    write_flow_char(static_cast<uint8_t>(settings.XO));
    com_shared.high_water.store(RX_HIGH_WATER, std::memory_order_relaxed);
    com_shared.xoff_sent.store(false, std::memory_order_relaxed);
    irq_enable();
}

// --- Receiving. ---

int com_rx_count() { return com_is_open ? rx_count_now() : 0; }

uint8_t com_take_byte()
{
    if (com_rx_count() == 0)
        return 0;   // nothing waits: do not run the index past the writer
    int out = com_shared.rx_out.load(std::memory_order_relaxed);
    uint8_t b = rx_ring[out];
    com_shared.rx_out.store((out + 1) % RX_RING_SIZE, std::memory_order_release);
    if (strip_bit7)
        b &= 0x7F;
    if (com_shared.xoff_sent.load(std::memory_order_acquire) && rx_count_now() < RX_LOW_WATER)
        com_send_xon();
    return b;
}

const char *com_poll_byte()
{
    static char buf[2];
    if (com_rx_count() == 0) {
        com_send_xon();
        com_hold_watchdog();
        idle_tick(0);
        // The tick may have slept until this byte came, and its arrival's
        // wake-up is spent: the caller's next poll (the keyboard's) could
        // sleep on for as long as the status line lets it.
        if (com_rx_count() == 0)
            return nullptr;
    }
    buf[0] = static_cast<char>(com_take_byte());
    buf[1] = '\0';
    idle_tick(1);
    return buf;
}

void com_flush_input()
{
    if (!com_is_open)
        return;
    irq_disable();
    com_shared.rx_out.store(com_shared.rx_in.load(std::memory_order_acquire), std::memory_order_release);
    com_shared.high_water.store(RX_HIGH_WATER, std::memory_order_relaxed);
    irq_enable();
}

// --- Carrier, DTR, pauses, command strings. ---

int com_dcd()
{
    if (!com_is_open)
        return 0;
    irq_disable();
    uint8_t msr = port_in(reg(R_MSR));
    // Reading MSR clears its change bits and so the pending modem-status
    // interrupt: act on the change as the service routine would have.
    if (msr & MSR_DELTAS)
        modem_status(msr);
    irq_enable();
    return msr & MSR_DCD;
}

int com_carrier()
{
    if (com_dcd()) {
        carrier_seen = true;
        return 1;
    }
    if (carrier_seen) {
        for (int i = 0; i < 10; ++i) {
            delay_ms(5);
            if (com_dcd())
                return 1;
        }
    }
    carrier_seen = false;
    return 0;
}

void com_lower_dtr()
{
    if (com_is_open) {
        irq_disable();
        port_out(reg(R_MCR), port_in(reg(R_MCR)) & 0xFC);
        irq_enable();
    }
    sleep_seconds(1);
}

void com_raise_dtr()
{
    sleep_seconds(1);
    if (com_is_open) {
        irq_disable();
        port_out(reg(R_MCR), port_in(reg(R_MCR)) | MCR_DTR_RTS);
        irq_enable();
    }
    sleep_seconds(1);
}

void com_fixed_dte_pause()
{
    if (setting_true(settings.FD))
        sleep_seconds(1);
}

bool com_line_is_direct()
{
    const int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    return line_is_direct(com);
}

void com_send_paced(const char *s)
{
    blanker_activity = 1;
    for (; *s; ++s) {
        delay_ms(30);
        if (*s == '|') {
            com_put_byte(13);
        } else if (*s == '~') {
            com_drain_output();
            delay_ms(settings.TL > 0 ? settings.TL : 0);
        } else {
            com_put_byte(static_cast<uint8_t>(*s));
        }
    }
}

void com_send_string(const char *s)
{
    blanker_activity = 1;
    // Nor is anything the remote sent taken away as the modem's answer.
    if (!s || !*s || com_line_is_direct())
        return;
    com_send_paced(s);
    delay_ms(600);
    com_flush_input();   // the modem's echo and its answer to the command
}

// BREAK: LCR bit 6 for `BL` ms. The wait runs with interrupts enabled so
// that bytes arriving meanwhile are not lost.
void com_send_break_line(int ms)
{
    if (!com_is_open)
        return;
    irq_disable();
    uint8_t lcr = port_in(reg(R_LCR));
    port_out(reg(R_LCR), lcr | LCR_BREAK);
    irq_enable();
    delay_ms(ms > 0 ? ms : 0);
    irq_disable();
    port_out(reg(R_LCR), lcr);
    irq_enable();
}

int parity_code(int letter)
{
    switch (letter) {
    case 'N': case 'n': return 0;
    case 'E': case 'e': return 1;
    case 'O': case 'o': return 2;
    case 'M': case 'm': return 3;
    default: return port.parity;
    }
}
