// The emulated 8250/16450/16550 register files, the 8259 and the engine that
// moves characters between each UART and its line at the programmed rate.
//
// Hardware time is a sequence of events (a character shifted out, one
// shifted in, a FIFO time-out, a line timer), processed in time order. After
// each event the engine checks the 8259: when an interrupt can be delivered
// it stops and the service routine runs (holding the "interrupts disabled"
// lock) before later events are processed, as a CPU would take the
// interrupt between two characters. While the main code holds that lock the
// hardware waits with it, so a long irq_disable delays characters instead of
// overrunning them; an interrupt that cannot be delivered at all (masked,
// disabled in IER, OUT2 off, no EOI, no routine) lets the receiver overrun
// as a real one would.
//
// Real time: one thread for all ports sleeps in ppoll until the next event
// or host input. Simulated time: no thread; uart_sim_run_until processes the
// events and delivers interrupts synchronously.
#include "platform/uart.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/platform.h"
#include "platform/uart_line.h"

std::mutex uart_mutex;

namespace {

constexpr uint16_t COM_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int COM_IRQ[4] = {4, 3, 4, 3};

// LSR bits.
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t LSR_ERRORS = 0x1E;

struct Uart {
    uint8_t ier = 0, lcr = 0x03, mcr = 0, lsr = LSR_THRE | LSR_TEMT, msr = 0, scr = 0;
    uint8_t dll = 12, dlm = 0, fcr = 0;
    bool fifo = false;
    int trigger = 1;
    bool thre_int = false;      // THR-empty condition not yet taken by an IIR read or a THR write
    bool timeout_int = false;   // 16550 character time-out
    uint64_t rx_activity = 0;   // last character in or out of the receive FIFO
    std::array<uint16_t, 16> rxf{};
    int rx_head = 0, rx_count = 0;
    uint8_t rbr_last = 0;
    std::array<uint8_t, 16> txf{};
    int tx_head = 0, tx_count = 0;
    bool tsr_busy = false;
    uint8_t tsr = 0;
    uint64_t tsr_done = 0;
    bool rsr_busy = false;
    uint16_t rsr = 0;
    uint64_t rsr_done = 0;
    uint64_t char_ns = 1041667;
};

struct Pic {
    uint8_t imr = 0xFF, irr = 0, isr = 0;
    bool level[8] = {};
    bool read_isr = false;      // OCW3: port 20h reads ISR instead of IRR
};

Uart uarts[4];
Pic pic;
// Each MSR as it stands, for the program's thread to read without the lock
// (see port_in): written wherever the register changes.
std::atomic<uint8_t> msr_seen[4];
void u_set_msr(int i, uint8_t v)
{
    uarts[i].msr = v;
    msr_seen[i].store(v, std::memory_order_release);
}
uint64_t eng_now = 0;           // time up to which the hardware has run
uint64_t sim_target = 0;        // simulated mode: the clock's present time
bool sim_delivering = false;    // simulated mode: inside the delivery loop
bool wake_host = false;         // a byte or a modem-status change for plat_wake
bool isr_running = false;       // a service routine is executing
// Characters each receiver has assembled, and what a protocol waiting for a
// frame still needs (uart_rx_want): the receiver's count at which it can
// act. Both under uart_mutex.
uint64_t rx_stored[4] = {};
int want_com = -1;
uint64_t want_until = 0;
uint64_t want_held_ns = 0;      // the last hold want_hold gave (see there)
uint64_t want_quiet_until = 0;  // the lines are left alone until then (see want_hold)
// During a transfer the program reads the lines itself, in its waits and
// when it sends (uart_wait_fds, com_push_output); the thread then leaves
// them alone.
bool prog_watching = false;
// When the thread's sleep ends (UART_NEVER: only for input or a kick; 0:
// it is awake and plans again before it sleeps). uart_mutex held.
uint64_t eng_sleep_until = 0;
// During a transfer a write from the program's thread that starts the
// transmitter is run by that thread itself before it next waits
// (uart_run_owed), not by waking the interrupt thread: an answer or a block
// then reaches the line without a hand-over between threads, and a block
// written byte by byte still goes in one write.
std::atomic<bool> run_owed{false};
thread_local bool isr_lock_held = false;   // a routine runs here holding uart_mutex (eng_deliver)
thread_local bool running_here = false;    // the program's thread runs the hardware (run_here)

thread_local int irq_depth = 0;
std::mutex irq_mutex;

// On the heap, never destroyed by the exit: a forked child that ends must not
// touch the parent's thread, which it does not have.
std::thread *eng_thread = nullptr;
pid_t eng_pid = 0;              // the process that runs it
std::atomic<bool> eng_running{false};
std::atomic<bool> eng_stop{false};
std::atomic<int> wake_fd{-1};
// A kick already in the eventfd needs no second write.
std::atomic<bool> kick_pending{false};
// True on the engine's own thread: after delivering it looks at the next
// event anyway, so its register accesses need not wake it.
thread_local bool on_engine_thread = false;

bool sim_mode() { return clk_is_sim(); }

// The present for the hardware: the simulated clock, or the host's.
// uart_mutex held. (A routine that waits inside the emulation moves the
// simulated clock without re-entering it; the reading still sees that.)
uint64_t cur_time()
{
    if (!sim_mode())
        return clk_host_ns();
    sim_target = std::max<uint64_t>(sim_target, clk_mono_ms() * 1000000ull);
    return sim_target;
}

int rx_capacity(const Uart &u) { return u.fifo ? 16 : 1; }
int tx_capacity(const Uart &u) { return u.fifo ? 16 : 1; }
bool loopback(const Uart &u) { return u.mcr & 0x10; }

// The control lines and the character time that the registers program.
LineControl u_control(const Uart &u)
{
    LineControl c;
    uint32_t div = uint32_t(u.dlm) << 8 | u.dll;
    if (div == 0)
        div = 65536;
    c.bps = 115200 / div;
    c.data_bits = 5 + (u.lcr & 3);
    c.stop_bits = (u.lcr & 4) ? 2 : 1;
    if (!(u.lcr & 0x08))
        c.parity = 'N';
    else if (u.lcr & 0x20)
        c.parity = (u.lcr & 0x10) ? 'S' : 'M';
    else
        c.parity = (u.lcr & 0x10) ? 'E' : 'O';
    c.brk = (u.lcr & 0x40) && !loopback(u);
    c.dtr = (u.mcr & 1) && !loopback(u);
    c.rts = (u.mcr & 2) && !loopback(u);
    // In half bits: start, data and parity are whole bits; 5-bit words with
    // "2 stop bits" get one and a half.
    uint64_t halves = 2 * (1 + c.data_bits + (c.parity != 'N')) +
                      ((u.lcr & 4) ? (c.data_bits == 5 ? 3 : 4) : 2);
    c.char_ns = halves * div * 1000000000ull / 230400;
    return c;
}

bool same_control(const LineControl &a, const LineControl &b)
{
    return a.bps == b.bps && a.data_bits == b.data_bits && a.stop_bits == b.stop_bits &&
           a.parity == b.parity && a.brk == b.brk && a.dtr == b.dtr && a.rts == b.rts &&
           a.char_ns == b.char_ns;
}

void u_apply_control(int i)
{
    LineControl c = u_control(uarts[i]);
    uarts[i].char_ns = c.char_ns;
    if (!same_control(c, uart_lines[i].ctl))
        line_set_control(i, c, eng_now);
}

// MSR from the line's inputs (or, in loopback, from MCR), with the deltas.
void u_inputs(int i)
{
    Uart &u = uarts[i];
    uint8_t in;
    if (loopback(u))
        in = uint8_t(((u.mcr & 2) ? MSR_CTS : 0) | ((u.mcr & 1) ? MSR_DSR : 0) |
                     ((u.mcr & 4) ? MSR_RI : 0) | ((u.mcr & 8) ? MSR_DCD : 0));
    else
        in = line_inputs(i) & 0xF0;
    uint8_t old = u.msr & 0xF0;
    if (in == old)
        return;
    uint8_t d = u.msr & 0x0F;
    if ((in ^ old) & MSR_CTS) d |= 0x01;
    if ((in ^ old) & MSR_DSR) d |= 0x02;
    if ((old & MSR_RI) && !(in & MSR_RI)) d |= 0x04;
    if ((in ^ old) & MSR_DCD) d |= 0x08;
    u_set_msr(i, uint8_t(in | d));
    wake_host = true;
}

bool u_rx_ready(const Uart &u)
{
    return u.fifo ? u.rx_count >= u.trigger : u.rx_count > 0;
}

uint8_t u_iir(const Uart &u)
{
    uint8_t v;
    if ((u.ier & 4) && (u.lsr & LSR_ERRORS))
        v = 0x06;
    else if ((u.ier & 1) && u_rx_ready(u))
        v = 0x04;
    else if ((u.ier & 1) && u.fifo && u.timeout_int)
        v = 0x0C;
    else if ((u.ier & 2) && u.thre_int)
        v = 0x02;
    else if ((u.ier & 8) && (u.msr & 0x0F))
        v = 0x00;
    else
        v = 0x01;
    return v;
}

bool u_irq_level(int i)
{
    return (uarts[i].mcr & 0x08) && !(u_iir(uarts[i]) & 1);
}

// Latch rising edges of IRQ 3 and 4 (the PC's 8259 is edge-triggered).
void pic_update()
{
    bool level[8] = {};
    for (int i = 0; i < 4; i++)
        if (u_irq_level(i))
            level[COM_IRQ[i]] = true;
    for (int irq : {3, 4}) {
        if (level[irq] && !pic.level[irq])
            pic.irr |= uint8_t(1u << irq);
        pic.level[irq] = level[irq];
    }
}

int irq_vector(int irq) { return 8 + irq; }

// The IRQ that can be taken now, or -1. A request whose line has gone low
// again is dropped (it would be spurious).
int pic_deliverable()
{
    for (int irq : {3, 4}) {
        uint8_t bit = uint8_t(1u << irq);
        if (!(pic.irr & bit) || (pic.imr & bit))
            continue;
        if (pic.isr & uint8_t((bit << 1) - 1))
            return -1;  // this or a higher priority is in service
        if (!pic.level[irq]) {
            pic.irr &= uint8_t(~bit);
            continue;
        }
        if (!vec_get_isr(irq_vector(irq)))
            continue;
        return irq;
    }
    return -1;
}

void u_rx_front_flags(Uart &u)
{
    if (u.rx_count > 0)
        u.lsr |= uint8_t(u.rxf[u.rx_head] >> 8) & LSR_ERRORS;
}

// A character has been assembled by the receiver.
void u_rx_store(int i, uint16_t entry, uint64_t now)
{
    Uart &u = uarts[i];
    if (u.rx_count == rx_capacity(u)) {
        u.lsr |= LSR_OE;
        if (!u.fifo) {  // the new character overwrites RBR
            u.rxf[u.rx_head] = entry;
            u.lsr |= uint8_t(entry >> 8) & LSR_ERRORS;
        }
    } else {
        u.rxf[(u.rx_head + u.rx_count) % 16] = entry;
        if (++u.rx_count == 1)
            u_rx_front_flags(u);
    }
    u.lsr |= LSR_DR;
    u.rx_activity = now;
    u.timeout_int = false;
    wake_host = true;
    rx_stored[i]++;
}

uint8_t u_rx_read(Uart &u, uint64_t now)
{
    if (u.rx_count > 0) {
        u.rbr_last = uint8_t(u.rxf[u.rx_head]);
        u.rx_head = (u.rx_head + 1) % 16;
        u.rx_count--;
        u_rx_front_flags(u);
    }
    if (u.rx_count == 0)
        u.lsr &= uint8_t(~LSR_DR);
    u.timeout_int = false;
    u.rx_activity = now;
    return u.rbr_last;
}

void u_clear_rx(Uart &u)
{
    u.rx_head = u.rx_count = 0;
    u.lsr &= uint8_t(~LSR_DR);
    u.timeout_int = false;
}

void u_clear_tx(Uart &u)
{
    u.tx_head = u.tx_count = 0;
    u.lsr |= LSR_THRE;
    u.thre_int = true;
}

// Start whatever can start at the engine's present: the next character out
// of THR into the shift register, the next one off the line into the receiver.
void u_start(int i)
{
    Uart &u = uarts[i];
    if (!u.tsr_busy && u.tx_count > 0 && (loopback(u) || line_tx_ready(i, eng_now))) {
        u.tsr = u.txf[u.tx_head];
        u.tx_head = (u.tx_head + 1) % 16;
        u.tx_count--;
        u.tsr_busy = true;
        u.tsr_done = eng_now + u.char_ns;
        if (u.tx_count == 0) {
            u.lsr |= LSR_THRE;
            u.thre_int = true;
        }
    }
    if (u.tsr_busy || u.tx_count > 0)
        u.lsr &= uint8_t(~LSR_TEMT);
    else
        u.lsr |= LSR_TEMT;
    if (!u.rsr_busy && !loopback(u)) {
        int b = line_rx_take(i, eng_now);
        if (b >= 0) {
            u.rsr = uint16_t(b);
            u.rsr_busy = true;
            u.rsr_done = eng_now + u.char_ns;
        }
    }
    u_inputs(i);
}

uint64_t u_timeout_at(const Uart &u)
{
    if (!u.fifo || u.rx_count == 0 || u.timeout_int)
        return UART_NEVER;
    return u.rx_activity + 4 * u.char_ns;
}

uint64_t u_next(int i)
{
    const Uart &u = uarts[i];
    uint64_t t = line_next_event(i);
    if (u.tsr_busy) t = std::min(t, u.tsr_done);
    if (u.rsr_busy) t = std::min(t, u.rsr_done);
    return std::min(t, u_timeout_at(u));
}

void u_complete(int i, uint64_t now)
{
    Uart &u = uarts[i];
    if (u.tsr_busy && u.tsr_done <= now) {
        u.tsr_busy = false;
        if (loopback(u))
            u_rx_store(i, u.tsr, now);
        else if (!(u.lcr & 0x40))  // a character sent during BREAK never reaches the line
            line_tx_put(i, u.tsr, now);
    }
    if (u.rsr_busy && u.rsr_done <= now) {
        u.rsr_busy = false;
        u_rx_store(i, u.rsr, now);
    }
    if (u_timeout_at(u) <= now)
        u.timeout_int = true;
    if (line_next_event(i) <= now)
        line_service(i, now);
}


// A port with no line and nothing in flight: starting, completing and
// planning it change nothing. A program uses one port, so the run passes
// over the other three (a run takes an event and an interrupt a character).
bool u_quiet(int i)
{
    const Uart &u = uarts[i];
    const Line &l = uart_lines[i];
    return l.kind == LineKind::None && !l.relay && l.rxq.empty() && !loopback(u) && !u.tsr_busy &&
           u.tx_count == 0 && !u.rsr_busy && (u.lsr & LSR_TEMT) && (u.msr & 0xF0) == (l.inputs & 0xF0) &&
           u_timeout_at(u) == UART_NEVER;
}

// The ports a run must step (a bit each). A quiet port stays quiet during
// the run: only a register access, outside it, can wake it.
unsigned live_ports()
{
    unsigned m = 0;
    for (int i = 0; i < 4; i++)
        if (!u_quiet(i))
            m |= 1u << i;
    return m;
}

// The next event of the ports in `live` (a quiet port has none).
uint64_t eng_next(unsigned live = 0xF)
{
    uint64_t t = UART_NEVER;
    for (int i = 0; i < 4; i++)
        if (live & (1u << i))
            t = std::min(t, u_next(i));
    return t;
}

// What the thread plans around: the next hardware event, and whether an
// interrupt is ready to be taken. uart_mutex held.
struct Plan {
    uint64_t next;
    bool deliverable;
};
// The plan as the last eng_run left it, when it ran to the end (an access
// then need not work it out again).
Plan run_plan{UART_NEVER, false};
bool run_plan_valid = false;

enum { RUN_IDLE, RUN_DELIVER };
int eng_run(uint64_t until, uint64_t idle_to);
int eng_run(uint64_t until) { return eng_run(until, until); }

// Run the hardware up to `until`, stopping early when an interrupt can be
// taken. uart_mutex held. When nothing more is due the present moves up to
// `idle_to` (normally `until`; the thread runs events ahead of the host's
// clock but leaves the present at it, so that what the program starts next
// starts then, not at the end of the look-ahead).
int eng_run(uint64_t until, uint64_t idle_to)
{
    // A service routine runs between two hardware events: what it reads is
    // the state at the event that raised it.
    run_plan_valid = false;
    if (isr_running)
        return RUN_IDLE;
    idle_to = std::min(idle_to, until);
    const unsigned live = live_ports();
    // Nothing due before `until`: the hardware's present moves up, so that
    // what starts now (a byte that just arrived) starts at the right time.
    if (eng_next(live) > until)
        eng_now = std::max(eng_now, idle_to);
    for (;;) {
        for (int i = 0; i < 4; i++)
            if (live & (1u << i))
                u_start(i);
        pic_update();
        // The engine's thread tells the program once, before it sleeps, about
        // everything of its wake-up (see eng_thread_main).
        // The program's thread running it itself is awake and looks next.
        if (wake_host && !on_engine_thread) {
            wake_host = false;
            if (!running_here)
                plat_wake();
        }
        if (pic_deliverable() >= 0)
            return RUN_DELIVER;
        uint64_t t = eng_next(live);
        if (t > until) {
            eng_now = std::max(eng_now, idle_to);
            run_plan = Plan{t, false};
            run_plan_valid = true;
            return RUN_IDLE;
        }
        eng_now = std::max(eng_now, t);
        for (int i = 0; i < 4; i++)
            if (live & (1u << i))
                u_complete(i, eng_now);
    }
}

// The bytes the transmitters shifted out since the last call go to the
// hosts: one write a wake-up or access. uart_mutex held.
void lines_flush()
{
    for (int i = 0; i < 4; i++)
        line_flush(i);
}

// Take the pending interrupts, one service routine call each, with the
// "interrupts disabled" lock held, running the hardware up to `until`
// between them (see eng_run for idle_to; UART_NEVER: the present).
void eng_deliver(uint64_t until = UART_NEVER, uint64_t idle_to = UART_NEVER)
{
    bool delivered = false;
    irq_disable();
    for (;;) {
        std::unique_lock<std::mutex> lk(uart_mutex);
        if (until == UART_NEVER)
            eng_run(cur_time());
        else
            eng_run(until, idle_to);
        int irq = pic_deliverable();
        if (irq < 0)
            break;
        uint8_t bit = uint8_t(1u << irq);
        pic.irr &= uint8_t(~bit);
        pic.isr |= bit;
        IsrFn fn = vec_get_isr(irq_vector(irq));
        isr_running = true;
        // On the real clock the routine keeps the hardware's lock: its four
        // or so register accesses a character then take no lock of their
        // own (a routine only reads and writes ports). The simulated clock's
        // routine runs where the program may wait inside it.
        const bool keep = !sim_mode();
        if (!keep)
            lk.unlock();
        isr_lock_held = keep;
        fn();
        isr_lock_held = false;
        if (!keep)
            lk.lock();
        isr_running = false;
        delivered = true;
    }
    irq_depth--;
    irq_mutex.unlock();
    // A program that looked before the routine had put the byte in its ring
    // found nothing: it looks again now. On the engine's thread the wake
    // waits until the thread is done (eng_thread_main).
    if (delivered) {
        if (on_engine_thread) {
            std::lock_guard<std::mutex> lk(uart_mutex);
            wake_host = true;
        } else if (!running_here) {   // the program runs it itself: it is awake
            plat_wake();
        }
    }
}

// Simulated mode: run and deliver, unless interrupts are disabled here or
// we are already inside the delivery loop (a routine that waits).
void sim_run()
{
    if (irq_depth > 0 || sim_delivering) {
        std::lock_guard<std::mutex> lk(uart_mutex);
        eng_run(sim_target);
        lines_flush();
        return;
    }
    sim_delivering = true;
    eng_deliver();
    sim_delivering = false;
    std::lock_guard<std::mutex> lk(uart_mutex);
    lines_flush();
}

// The simulated clock went back (started again): move every pending time
// with it, so what was in flight still takes its remaining time.
void eng_rebase(uint64_t t)
{
    uint64_t d = eng_now - t;
    auto shift = [d](uint64_t &x) { x = x > d ? x - d : 0; };
    for (Uart &u : uarts) {
        shift(u.tsr_done);
        shift(u.rsr_done);
        shift(u.rx_activity);
    }
    for (Line &l : uart_lines)
        line_rebase(l, d);
    eng_now = t;
    sim_target = t;
}

// Host descriptors of every line, gathered for one ppoll.
struct PollSet {
    pollfd fds[40];
    int n = 0;
    int start[4] = {}, count[4] = {};
    uint32_t gen[4] = {};
};

void pollset_fill(PollSet &ps, int extra_fd, bool lines = true)
{
    ps.n = 0;
    if (extra_fd >= 0)
        ps.fds[ps.n++] = pollfd{extra_fd, POLLIN, 0};
    for (int i = 0; i < 4; i++) {
        if (!lines) {
            ps.start[i] = ps.n;
            ps.count[i] = 0;
            continue;
        }
        ps.start[i] = ps.n;
        ps.count[i] = line_pollfds(i, ps.fds + ps.n, 40 - ps.n);
        ps.gen[i] = uart_lines[i].gen;
        ps.n += ps.count[i];
    }
}

void pollset_done(PollSet &ps, uint64_t now)
{
    for (int i = 0; i < 4; i++) {
        if (ps.count[i] == 0 || ps.gen[i] != uart_lines[i].gen)
            continue;
        bool any = false;
        for (int k = 0; k < ps.count[i]; k++)
            any |= ps.fds[ps.start[i] + k].revents != 0;
        if (any)
            line_polled(i, ps.fds + ps.start[i], ps.count[i], now);
    }
}

constexpr uint64_t UART_BATCH_NS = 20000000;
constexpr uint64_t UART_AHEAD_NS = UART_BATCH_NS + 5000000;
constexpr uint64_t UART_QUICK_GATHER_NS = 1000000;
constexpr uint64_t UART_NET_HOLD_NS = 4000000;
constexpr uint64_t UART_NET_RELOOK_AFTER_NS = 1000000;
// A wait for host input longer than this had to block (nothing was there).
constexpr uint64_t UART_SPARSE_WAIT_NS = 50000;
// How long host input is left to gather after it came (see eng_thread_main).
std::atomic<uint64_t> gather_ns{UART_BATCH_NS};

// How long the host lines are left alone after input came at `now` for a
// protocol that waits for a frame (uart_rx_want), or UART_NEVER when none
// waits. The frame's remaining characters cannot come faster than the line's
// rate, so the line is looked at again when all but the last few can be
// there, then when all but the last two can, and those are taken as they
// come (a far end's bytes come a little early as often as late: held for
// all but the last, the answer often waited for the hold's end):
// a few wake-ups a block instead of one a millisecond, no gathering before
// the answer, and the bulk is served while the last few are still on the
// line rather than in the answer's time. uart_mutex held.
constexpr uint64_t WANT_TAIL = 4;
uint64_t want_hold(uint64_t now)
{
    if (want_com < 0)
        return UART_NEVER;
    const int i = want_com;
    const uint64_t have = rx_stored[i] + uart_lines[i].rxq.size() + (uarts[i].rsr_busy ? 1 : 0);
    // The frame's end is read already but not yet through the receiver
    // (a stream of frames: the next one's start came with it): nothing is
    // needed from the line before the receiver has taken what is queued.
    if (want_until <= have && have > rx_stored[i])
        return now + std::min((have - rx_stored[i]) * uarts[i].char_ns, UART_BATCH_NS);
    if (want_until <= have + 2)
        return now;
    const uint64_t left = want_until - have;
    const uint64_t chars = left > WANT_TAIL ? left - WANT_TAIL : left - 2;
    // A connection's far end may send each character as its own segment;
    // unread, they soon stop it (its send buffer fills with segments our
    // kernel acknowledges late), so a connection is read every few
    // milliseconds (at 10 ms a windowed stream already loses pace).
    const LineKind kind = uart_lines[i].kind;
    const bool net = kind == LineKind::Tcp || kind == LineKind::Telnet || kind == LineKind::Modem;
    const uint64_t hold = std::min(chars * uarts[i].char_ns, net ? UART_NET_HOLD_NS : UART_BATCH_NS);
    // A connection's far end that writes each character as it goes out on
    // its line can have only a few segments in flight that our kernel has
    // not acknowledged, and our kernel acknowledges them when we read: after
    // a long hold, what was read can lag what was sent by a few dozen
    // characters, held in the far end's kernel until this read lets them go.
    // The line is then not held until the next input, which is what this
    // read let go (or the next character), so the next hold is reckoned from
    // what was really sent (else each block's answer waits the lag's length:
    // about 2 ms at 115200).
    if (net && want_held_ns >= UART_NET_RELOOK_AFTER_NS) {
        want_held_ns = 0;
        return now;
    }
    want_held_ns = hold;
    return now + hold;
}

// After the host lines had input, they are left to gather more for a batch
// time: what arrives meanwhile waits in the kernel, and one wake takes it all
// (a paced sender would otherwise wake us at its pace). uart_mutex held.
uint64_t lines_quiet_until = 0;
uint64_t last_input = 0;

// A child program has a line through a relay (uart_mutex held).
bool any_relay()
{
    for (const Line &l : uart_lines)
        if (l.relay)
            return true;
    return false;
}

// What a poll of the lines that began at `before` found is read. Either
// thread may have polled: the interrupt thread, or the program's waiting
// during a transfer (uart_wait_fds). uart_mutex held.
void lines_polled_at(PollSet &ps, uint64_t before)
{
    const uint64_t now = clk_host_ns();
    bool host_input = false;
    for (int k = ps.fds[0].fd == wake_fd.load() ? 1 : 0; k < ps.n; k++)
        host_input |= (ps.fds[k].revents & POLLIN) != 0;
    // Not while a child program has the line through a relay: a
    // protocol's round trips would each wait for the batch.
    if (host_input && !any_relay()) {
        const uint64_t gather = gather_ns.load(std::memory_order_relaxed);
        // The short gathering of a transfer: input that comes in bursts
        // spaced wider than half of it (a paced cable, a device's
        // driver) gains nothing from it but a second wake-up a burst, the
        // timer's and then the burst's own. Such input is taken as it
        // comes: the wait had to block for it, and the last burst was
        // not close before. Input that is there at once, or comes close
        // behind the last, is gathered.
        const bool blocked = now - before > UART_SPARSE_WAIT_NS;
        const bool sparse = gather < UART_BATCH_NS && blocked && now - last_input >= gather / 2;
        lines_quiet_until = sparse ? now : now + gather;
        last_input = now;
    }
    pollset_done(ps, now);
    if (host_input)
        want_quiet_until = want_hold(now);
}

// Until when the lines are left alone: a protocol waiting for a frame is
// held only while its frame is coming, never through the silence before it.
uint64_t lines_quiet() { return want_com >= 0 ? want_quiet_until : lines_quiet_until; }

void eng_thread_main()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    on_engine_thread = true;
    PollSet ps;
    bool looked = false;   // this wake-up's lines were read already
    while (!eng_stop.load()) {
        std::unique_lock<std::mutex> lk(uart_mutex);
        // Events are run up to a batch time ahead of the host's clock: the
        // thread then wakes at most once a batch time on a busy line, and a
        // character is never late for it: the byte a program writes goes
        // to the line at once, the byte that arrives reaches the program at
        // once, and the last byte of a burst is not held for the next wake.
        // One clock reading for the wake-up: every interrupt of the batch is
        // taken against it, not one reading per character. The run goes a
        // little further than the sleep (UART_AHEAD_NS): a stream sent
        // from here still has bytes on the host's side while the thread
        // wakes for the next batch (run to the sleep's end, a 1k block went
        // dry on the line for each wake-up's latency, four times a block).
        const uint64_t present = clk_host_ns();
        if (eng_run(present + UART_AHEAD_NS, present) == RUN_DELIVER) {
            lk.unlock();
            eng_deliver(present + UART_AHEAD_NS, present);
            continue;
        }
        // Everything of this wake-up is done: one write for its bytes, one
        // wake for the program.
        lines_flush();
        const uint64_t before = clk_host_ns();
        const uint64_t quiet_until = lines_quiet();
        const bool left_to_program = prog_watching;
        const bool lines = before >= quiet_until && !left_to_program;
        // Lines due at a wake-up that has news for the program already: what
        // they hold is read now and told with it, not a wake-up later.
        if (lines && wake_host && !looked) {
            looked = true;
            pollset_fill(ps, -1, true);
            const timespec zero{};
            if (ps.n > 0 && ppoll(ps.fds, nfds_t(ps.n), &zero, nullptr) > 0) {
                lines_polled_at(ps, before);
                continue;
            }
        }
        looked = false;
        if (wake_host) {
            wake_host = false;
            plat_wake();
        }
        pollset_fill(ps, wake_fd.load(), lines);
        const uint64_t next = eng_next();
        // The next event is run when it is a batch time away, and not
        // sooner than a batch time from now: a fast line costs a few dozen
        // wake-ups a second, not one per character.
        uint64_t wake_at = UART_NEVER;
        if (next != UART_NEVER)
            wake_at = std::max(next > UART_AHEAD_NS ? next - UART_AHEAD_NS : 0, before + UART_BATCH_NS);
        // The lines' next look and the next event are one wake-up when the
        // event can wait for the look (it is still on time then).
        if (!lines && !left_to_program)
            wake_at = quiet_until <= next ? quiet_until : std::min(wake_at, quiet_until);
        eng_sleep_until = wake_at;
        lk.unlock();
        timespec ts{}, *tsp = nullptr;
        if (wake_at != UART_NEVER) {
            const uint64_t now = clk_host_ns();
            const uint64_t d = wake_at > now ? wake_at - now : 0;
            ts.tv_sec = time_t(d / 1000000000ull);
            ts.tv_nsec = long(d % 1000000000ull);
            tsp = &ts;
        }
        int r = ppoll(ps.fds, nfds_t(ps.n), tsp, nullptr);
        if (r <= 0) {
            std::lock_guard<std::mutex> relock(uart_mutex);
            eng_sleep_until = 0;
            continue;
        }
        if (ps.fds[0].revents) {
            uint64_t v;
            (void)!read(ps.fds[0].fd, &v, sizeof v);
            // Cleared after the read: a kick that found it set made its
            // change under the lock before, and the loop looks at the state
            // again before it next sleeps, so nothing is missed.
            kick_pending.store(false);
        }
        lk.lock();
        eng_sleep_until = 0;
        lines_polled_at(ps, before);
    }
}

void eng_stop_thread()
{
    if (!eng_running.load())
        return;
    if (getpid() != eng_pid) {  // a forked child: the thread is the parent's
        eng_running.store(false);
        return;
    }
    eng_stop.store(true);
    uart_kick();
    if (std::this_thread::get_id() == eng_thread->get_id())
        eng_thread->detach();  // a way out taken from a service routine
    else
        eng_thread->join();
    delete eng_thread;
    eng_thread = nullptr;
    eng_running.store(false);
}

std::atomic<bool> eng_exiting{false};

// The way out: the thread is stopped and joined before the process ends, so
// that it does not run on while static destructors take apart what it uses
// (nor is a joinable std::thread destroyed). The caller may be leaving from
// inside a critical section (a fatal error with interrupts disabled): the
// thread may be waiting to deliver an interrupt, so the lock is given up
// first, or the join would never return.
void eng_stop_for_exit()
{
    if (irq_depth > 0 && eng_thread && std::this_thread::get_id() != eng_thread->get_id()) {
        irq_depth = 0;
        irq_mutex.unlock();
    }
    eng_stop_thread();
}

void eng_at_exit()
{
    eng_exiting.store(true);  // nothing run after this starts it again
    eng_stop_for_exit();
}

// Real time needs the thread; start it on first use.
void eng_ensure_thread()
{
    if (eng_running.load(std::memory_order_acquire) || sim_mode() || eng_exiting.load())
        return;
    static std::mutex start_mx;
    std::lock_guard<std::mutex> lk(start_mx);
    if (eng_running.load() || eng_exiting.load())
        return;
    // Registered once the objects the thread uses exist: it runs before
    // their destructors.
    static const bool at_exit = std::atexit(eng_at_exit) == 0;
    (void)at_exit;
    if (wake_fd.load() < 0)
        wake_fd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    {
        std::lock_guard<std::mutex> ulk(uart_mutex);
        eng_now = std::max(eng_now, clk_host_ns());
    }
    eng_stop.store(false);
    eng_thread = new std::thread(eng_thread_main);
    eng_pid = getpid();
    eng_running.store(true);
}

// Which COM port (0-3) and register a port address names, or -1.
int decode(uint16_t port, int *reg)
{
    for (int i = 0; i < 4; i++)
        if (port >= COM_BASES[i] && port < COM_BASES[i] + 8) {
            *reg = port - COM_BASES[i];
            return i;
        }
    return -1;
}

uint8_t pic_in(uint16_t port)
{
    if (port == 0x21)
        return pic.imr;
    return pic.read_isr ? pic.isr : pic.irr;
}

void pic_out(uint16_t port, uint8_t v)
{
    if (port == 0x21) {
        pic.imr = v;
        return;
    }
    if (v & 0x10)           // ICW1: initialisation, nothing to emulate
        return;
    if ((v & 0x18) == 0x08) {  // OCW3
        if (v & 0x02)
            pic.read_isr = v & 0x01;
        return;
    }
    if ((v & 0xE0) == 0x20) {  // non-specific EOI: the highest priority in service
        for (int irq = 0; irq < 8; irq++)
            if (pic.isr & (1u << irq)) {
                pic.isr &= uint8_t(~(1u << irq));
                break;
            }
    } else if ((v & 0xE0) == 0x60) {  // specific EOI
        pic.isr &= uint8_t(~(1u << (v & 7)));
    }
}

uint8_t u_in(int i, int reg)
{
    Uart &u = uarts[i];
    bool dlab = u.lcr & 0x80;
    switch (reg) {
    case 0: return dlab ? u.dll : u_rx_read(u, eng_now);
    case 1: return dlab ? u.dlm : u.ier;
    case 2: {
        uint8_t v = u_iir(u);
        if (v == 0x02)
            u.thre_int = false;
        return uint8_t(v | (u.fifo ? 0xC0 : 0));
    }
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: {
        uint8_t v = u.lsr;
        u.lsr &= uint8_t(~(LSR_OE | LSR_ERRORS | 0x80));
        return v;
    }
    case 6: {
        uint8_t v = u.msr;
        u_set_msr(i, uint8_t(v & 0xF0));
        return v;
    }
    default: return u.scr;
    }
}

void u_out(int i, int reg, uint8_t v)
{
    Uart &u = uarts[i];
    bool dlab = u.lcr & 0x80;
    switch (reg) {
    case 0:
        if (dlab) {
            u.dll = v;
            u_apply_control(i);
            break;
        }
        if (u.tx_count < tx_capacity(u)) {
            u.txf[(u.tx_head + u.tx_count) % 16] = v;
            u.tx_count++;
        } else if (!u.fifo) {
            u.txf[u.tx_head] = v;  // a full THR is overwritten
        }
        u.lsr &= uint8_t(~(LSR_THRE | LSR_TEMT));
        u.thre_int = false;
        break;
    case 1:
        if (dlab) {
            u.dlm = v;
            u_apply_control(i);
            break;
        }
        // Enabling the THR-empty interrupt while THR is empty raises it.
        if (!(u.ier & 2) && (v & 2) && (u.lsr & LSR_THRE))
            u.thre_int = true;
        u.ier = v & 0x0F;
        break;
    case 2: {
        bool en = v & 1;
        if (en != u.fifo) {
            u_clear_rx(u);
            u.tx_head = u.tx_count = 0;
            u.lsr |= LSR_THRE;
        }
        u.fifo = en;
        if (en && (v & 2))
            u_clear_rx(u);
        if (en && (v & 4))
            u_clear_tx(u);
        static constexpr int TRIGGERS[4] = {1, 4, 8, 14};
        u.trigger = TRIGGERS[v >> 6];
        u.fcr = v;
        break;
    }
    case 3:
        u.lcr = v;
        u_apply_control(i);
        break;
    case 4:
        u.mcr = v & 0x1F;
        u_apply_control(i);
        u_inputs(i);
        break;
    case 5:
    case 6:
        break;  // writing LSR or MSR is a factory test; ignored
    default:
        u.scr = v;
        break;
    }
}

// After a register access in simulated mode an enabled interrupt is taken
// at once, as the CPU would between two instructions. On the real clock the
// thread is woken only when the access made something happen sooner than
// it planned: the idle tick reads MSR at every poll, and waking the thread
// for each read would undo its batching on a busy line.
void after_access(bool sooner, bool owe = false)
{
    if (sim_mode()) {
        if (irq_depth == 0 && !sim_delivering)
            sim_run();
    } else if (sooner && eng_running.load()) {
        if (owe && !on_engine_thread && gather_ns.load(std::memory_order_relaxed) < UART_BATCH_NS)
            run_owed.store(true, std::memory_order_relaxed);
        else
            uart_kick();
    }
}

Plan eng_plan() { return Plan{eng_next(), pic_deliverable() >= 0}; }
uint32_t lines_gen()
{
    uint32_t g = 0;
    for (const Line &l : uart_lines)
        g += l.gen;
    return g;
}
bool plan_sooner(const Plan &before, const Plan &after)
{
    return after.next < before.next || (after.deliverable && !before.deliverable);
}


// A read starts nothing: what it frees is started by the thread's next step,
// at the same present, before any later event.
// A register read; `start` lets what it frees start at once (a read may
// free the receiver for the next character).
uint8_t port_read(uint16_t port, bool start)
{
    uint8_t v = 0xFF;
    int reg;
    if (port == 0x20 || port == 0x21) {
        v = pic_in(port);
    } else {
        int i = decode(port, &reg);
        if (i < 0)
            return 0xFF;
        v = u_in(i, reg);
        if (start)
            u_start(i);
    }
    pic_update();
    return v;
}

uint8_t isr_port_in(uint16_t port) { return port_read(port, false); }

// A register write and what starts from it; false for a port that is not
// the PIC's or a UART's.
bool port_write(uint16_t port, uint8_t value)
{
    int reg;
    if (port == 0x20 || port == 0x21) {
        pic_out(port, value);
    } else {
        int i = decode(port, &reg);
        if (i < 0)
            return false;
        u_out(i, reg, value);
        u_start(i);
    }
    pic_update();
    return true;
}

void isr_port_out(uint16_t port, uint8_t value) { port_write(port, value); }

}  // namespace

uint64_t uart_now_ns() { return eng_now; }

void uart_quick_input(bool on)
{
    if (!on) {
        uart_run_owed();
        std::lock_guard<std::mutex> lk(uart_mutex);
        prog_watching = false;   // the thread watches the lines again (kicked below)
        want_com = -1;
    }
    gather_ns.store(on ? UART_QUICK_GATHER_NS : UART_BATCH_NS, std::memory_order_relaxed);
    uart_kick();
}

namespace {

// The program's thread runs the hardware ahead as the interrupt thread does,
// taking the interrupts itself. What is left for later (the rest of a long
// block) is the thread's: woken only when it would sleep past it.
PollSet prog_ps;          // the program thread's poll of the lines (uart_wait_fds)
uint64_t prog_before = 0;

// The lines the program reads itself are looked at without waiting: a
// windowed sender sees the answers between its blocks.
bool look_at_lines()
{
    const uint64_t now = clk_host_ns();
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        if (!prog_watching || now < lines_quiet())
            return false;
        pollset_fill(prog_ps, -1, true);
    }
    if (prog_ps.n == 0 || poll(prog_ps.fds, nfds_t(prog_ps.n), 0) <= 0)
        return false;
    std::lock_guard<std::mutex> lk(uart_mutex);
    lines_polled_at(prog_ps, now);
    return true;
}

void run_here(bool look = false)
{
    const uint64_t now = clk_host_ns();
    running_here = true;
    eng_deliver(now + UART_BATCH_NS, now);
    running_here = false;
    bool kick;
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        lines_flush();
        const uint64_t next = eng_next();
        // The thread runs its events up to a batch ahead of the clock when
        // it wakes: it need only be woken when it would sleep past one.
        // (Woken for each event a batch ahead, a stream of frames read
        // here woke it, and it the program, every few characters.)
        kick = next < eng_sleep_until;
    }
    if (kick)
        uart_kick();
    // The look comes after the run, so that what the run sends is on its
    // way first; what the look finds is run through the receiver then.
    if (look && look_at_lines())
        run_here();
}

bool program_may_run()
{
    return !on_engine_thread && irq_depth == 0 && !sim_mode() && eng_running.load(std::memory_order_acquire);
}

}  // namespace

void uart_run_owed()
{
    if (!run_owed.load(std::memory_order_relaxed) || !program_may_run())
        return;
    run_owed.store(false, std::memory_order_relaxed);
    run_here();
}

void uart_push()
{
    if (!program_may_run())
        return;
    run_owed.store(false, std::memory_order_relaxed);
    run_here(true);
}

int uart_wait_fds(pollfd *fds, int max, uint64_t *limit_ns)
{
    if (gather_ns.load(std::memory_order_relaxed) >= UART_BATCH_NS || !program_may_run())
        return 0;
    std::lock_guard<std::mutex> lk(uart_mutex);
    if (any_relay()) {
        prog_watching = false;   // a child has the line: the thread serves it
        return 0;
    }
    prog_watching = true;
    const uint64_t now = clk_host_ns();
    const uint64_t quiet = lines_quiet();
    if (now < quiet) {
        if (quiet - now < *limit_ns)
            *limit_ns = quiet - now;
        return 0;
    }
    pollset_fill(prog_ps, -1, true);
    if (prog_ps.n > max)
        return 0;
    std::memcpy(fds, prog_ps.fds, size_t(prog_ps.n) * sizeof(pollfd));
    prog_before = now;
    return prog_ps.n;
}

void uart_take_input(const pollfd *fds, int n)
{
    bool any = false;
    for (int k = 0; k < n && k < prog_ps.n; k++) {
        prog_ps.fds[k].revents = fds[k].revents;
        any |= fds[k].revents != 0;
    }
    if (!program_may_run())
        return;
    if (!any) {
        // A held wait that ended: what was read before and is due now goes
        // through the receiver (the thread would take it a batch later).
        bool queued = false;
        {
            std::lock_guard<std::mutex> lk(uart_mutex);
            for (int i = 0; i < 4 && prog_watching; i++)
                queued |= !uart_lines[i].rxq.empty() || uarts[i].rsr_busy;
        }
        if (queued)
            run_here();
        return;
    }
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        lines_polled_at(prog_ps, prog_before);
    }
    run_here();
}

void uart_rx_want(uint16_t base, int n)
{
    int reg;
    const int i = decode(base, &reg);
    std::lock_guard<std::mutex> lk(uart_mutex);
    if (want_com < 0)
        want_quiet_until = 0;   // a new wait: nothing of it is coming yet
    want_com = n > 0 ? i : -1;
    if (want_com >= 0) {
        want_until = rx_stored[i] + uint64_t(n);
        want_held_ns = 0;
    }
}

LineControl uart_control(int com) { return u_control(uarts[com]); }

void uart_line_changed()
{
    if (sim_mode()) {
        {
            std::lock_guard<std::mutex> lk(uart_mutex);
            eng_run(sim_target);
            lines_flush();
        }
        after_access(true);
    } else {
        uart_kick();
    }
}

void uart_kick()
{
    const int fd = wake_fd.load();
    // Before the thread exists there is nobody to wake (and the flag must
    // not be left set with nothing written).
    if (fd < 0 || on_engine_thread || kick_pending.exchange(true))
        return;
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

uint8_t port_in(uint16_t port)
{
    if (isr_lock_held)
        return isr_port_in(port);
    eng_ensure_thread();
    uint8_t v = 0xFF;
    int reg;
    bool sooner;
    // MSR read on the real clock by the program (the idle tick asks for the
    // carrier at every poll, a few thousand times a second while a line
    // streams): the thread keeps the hardware ahead of the clock, so the
    // register as it stands is the present one, and with no change bits set
    // the read changes nothing. Without the lock, the thread's state is not
    // pulled across to this core for each look.
    if (!sim_mode() && !on_engine_thread && eng_running.load(std::memory_order_acquire)) {
        const int i = decode(port, &reg);
        if (i >= 0 && reg == 6) {
            const uint8_t msr = msr_seen[i].load(std::memory_order_acquire);
            if (!(msr & 0x0F))
                return msr;
        }
    }
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        eng_run(cur_time());
        const Plan before = run_plan_valid ? run_plan : eng_plan();
        v = port_read(port, true);
        sooner = plan_sooner(before, eng_plan());
        lines_flush();
    }
    after_access(sooner);
    return v;
}

void port_out(uint16_t port, uint8_t value)
{
    if (isr_lock_held) {
        isr_port_out(port, value);
        return;
    }
    eng_ensure_thread();
    bool sooner, owe;
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        eng_run(cur_time());
        const Plan before = run_plan_valid ? run_plan : eng_plan();
        const uint32_t gens = lines_gen();
        if (!port_write(port, value))
            return;
        // A line that changed its host descriptors (DTR raised on a direct
        // line: a new connection) must be watched by the thread's poll now.
        const bool hosts_changed = lines_gen() != gens;
        sooner = plan_sooner(before, eng_plan()) || hosts_changed;
        owe = !hosts_changed;
        lines_flush();
    }
    after_access(sooner, owe);
}

// The one lock that stands for "interrupts disabled". Nested disables from
// the same thread (a routine called with interrupts already off) count up.
void irq_disable()
{
    if (irq_depth++ == 0)
        irq_mutex.lock();
}

void irq_enable()
{
    if (irq_depth == 0)
        return;
    if (--irq_depth > 0)
        return;
    irq_mutex.unlock();
    if (sim_mode() && !sim_delivering)
        sim_run();  // what was held off is taken now
}

uint16_t bios_com_base(int com)
{
    if (com < 1 || com > 4)
        return 0;
    return COM_BASES[com - 1];
}

// Host input while simulated: poll the descriptors without waiting, or,
// while a line waits on the host (a connect), wait for it in real time up
// to the simulated step, so simulated time never outruns the network.
static void sim_poll_host(uint64_t step_ns)
{
    PollSet ps;
    bool pending = false;
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        pollset_fill(ps, -1);
        for (int i = 0; i < 4; i++)
            pending |= line_host_pending(i);
    }
    if (ps.n == 0)
        return;
    int ms = pending ? int(std::min<uint64_t>(step_ns / 1000000, 1000)) : 0;
    if (poll(ps.fds, nfds_t(ps.n), ms) <= 0)
        return;
    std::lock_guard<std::mutex> lk(uart_mutex);
    pollset_done(ps, std::max(eng_now, sim_target));
}

void uart_sim_run_until(uint64_t now_ms)
{
    uint64_t t = now_ms * 1000000ull, step = 0;
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        if (t < sim_target && t + 1000000ull < eng_now)
            eng_rebase(t);  // the simulated clock was started again
        if (t > sim_target)
            step = t - sim_target;
        sim_target = std::max(sim_target, t);
    }
    sim_poll_host(step);
    sim_run();
}

int line_wait_host(int max_ms)
{
    PollSet ps;
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        pollset_fill(ps, -1);
    }
    if (ps.n == 0) {
        if (max_ms > 0) {
            timespec ts{max_ms / 1000, long(max_ms % 1000) * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return 0;
    }
    int r = poll(ps.fds, nfds_t(ps.n), max_ms);
    if (r > 0) {
        std::lock_guard<std::mutex> lk(uart_mutex);
        pollset_done(ps, cur_time());
    }
    if (sim_mode())
        sim_run();
    return r > 0 ? 1 : 0;
}

void uart_reset_all()
{
    if (sim_mode())
        eng_stop_thread();
    std::lock_guard<std::mutex> lk(uart_mutex);
    for (int i = 0; i < 4; i++) {
        uarts[i] = Uart{};
        u_set_msr(i, uarts[i].msr);
        uarts[i].char_ns = u_control(uarts[i]).char_ns;
        Line &l = uart_lines[i];
        l.rxq.clear();
        l.sent.clear();
    }
    pic = Pic{};
    sim_target = sim_mode() ? uint64_t(clk_mono_ms()) * 1000000ull : 0;
    eng_now = sim_mode() ? sim_target : clk_host_ns();
    wake_host = false;
}

void uart_shutdown()
{
    eng_stop_for_exit();
}
