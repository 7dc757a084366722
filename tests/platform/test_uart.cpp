// The emulated UART and 8259: register semantics, interrupt delivery, and
// characters paced by the programmed rate, on the simulated clock with test
// lines (and one run on the real clock with the interrupt thread).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/uart.h"
#include "support/telnet_server.h"

namespace {

// Drives the emulated serial ports through port_in and port_out as a driver would, while test
// lines play the cable: line_test_inject supplies received bytes and line_test_take collects sent
// ones. In the fixture's tests time moves only through advance, and isr_drain leaves what it saw
// in the isr_ globals, which SetUp resets. The UartRealTime tests use the real clock instead,
// where a separate thread calls isr_realtime and the bytes cross to the test under rt_mx.
constexpr uint16_t COM1 = 0x3F8, COM2 = 0x2F8, COM3 = 0x3E8;
// Offset 2 is IIR when read and FCR when written. Offsets 0 and 1 are the divisor latch while bit
// 7 of LCR (DLAB) is set.
enum Reg { RBR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6 };

// A read can change the chip: LSR drops its error bits, MSR its deltas, RBR the waiting character,
// and IIR a THR-empty condition it reports. An extra read in a test can therefore hide what the
// next line checks.
uint8_t rd(uint16_t base, int reg) { return port_in(uint16_t(base + reg)); }
void wr(uint16_t base, int reg, uint8_t v) { port_out(uint16_t(base + reg), v); }

// DLAB has to be set before the divisor is written, and the final LCR write both sets the frame
// format and clears DLAB again. The rate is 115200 / divisor, so 12 gives 9600 and 48 gives 2400.
void program(uint16_t base, uint16_t divisor, uint8_t lcr)
{
    wr(base, LCR, 0x80);
    wr(base, 0, uint8_t(divisor & 0xFF));
    wr(base, 1, uint8_t(divisor >> 8));
    wr(base, LCR, lcr);
}

void advance(uint64_t ms) { clk_sim_advance_ms(ms); }

// What the service routines saw: one entry per call, per vector.
std::vector<int> isr_calls;
// The port that isr_drain serves. It must name the interrupting port before data arrives, or the
// routine would drain a different one.
uint16_t isr_base = COM1;
std::string isr_received;
// When false, the routine returns without an EOI and its IRQ stays in service.
bool isr_eoi = true;

// A minimal driver routine: drain every condition, then EOI.
void isr_drain(int vector)
{
    isr_calls.push_back(vector);
    for (;;) {
        // The mask drops the two FIFO bits, so 0xC1 and 0x01 both read as 1, nothing pending.
        // Value 2, THR empty, needs no branch below because this read has already cleared it.
        uint8_t iir = rd(isr_base, IIR) & 0x0F;
        if (iir == 1)
            break;
        // 12 is the character time-out of FIFO mode, 0xCC before the mask; it is served like
        // received data.
        if (iir == 4 || iir == 12)
            isr_received.push_back(char(rd(isr_base, RBR)));
        else if (iir == 6)
            rd(isr_base, LSR);
        else if (iir == 0)
            rd(isr_base, MSR);
    }
    if (isr_eoi)
        port_out(0x20, 0x20);
}
void isr_0c() { isr_drain(0x0C); }
void isr_0b() { isr_drain(0x0B); }

class Uart : public ::testing::Test {
protected:
    // Two tests also call this at the start of each table row, so it has to undo everything a row
    // leaves behind: registers, the interrupt mask, queued bytes, the routines and the recorded
    // results.
    void SetUp() override
    {
        clk_sim_start(2026, 1, 1, 0);
        uart_reset_all();
        for (int c = 1; c <= 4; c++)
            line_configure(c, "test");
        isr_calls.clear();
        isr_received.clear();
        isr_base = COM1;
        isr_eoi = true;
        vec_set_isr(0x0C, nullptr);
        vec_set_isr(0x0B, nullptr);
    }
    void TearDown() override
    {
        vec_set_isr(0x0C, nullptr);
        vec_set_isr(0x0B, nullptr);
    }
    // Everything the driver does to make COM1 interrupt on received data.
    void enable_rx_interrupts(uint16_t base = COM1, uint8_t pic_bit = 0x10)
    {
        program(base, 12, 0x03);
        // DTR, RTS and OUT2. On a PC, OUT2 connects the chip's interrupt output to the 8259, so
        // without it no IRQ is raised.
        wr(base, MCR, 0x0B);
        // Only this port's bit is cleared, which keeps other IRQs as they were: 0xFF becomes 0xEF
        // for IRQ 4.
        port_out(0x21, uint8_t(port_in(0x21) & ~pic_bit));
        wr(base, IER, 0x01);
    }
};

TEST_F(Uart, DlabSwitchesDivisorLatchAndRegistersKeepTheirBits)
{
    program(COM1, 0x1234, 0x1B);
    // The same frame format with DLAB added, to read the latch back.
    wr(COM1, LCR, 0x9B);
    EXPECT_EQ(rd(COM1, 0), 0x34);
    EXPECT_EQ(rd(COM1, 1), 0x12);
    wr(COM1, LCR, 0x1B);
    wr(COM1, IER, 0xFF);
    EXPECT_EQ(rd(COM1, IER), 0x0F) << "IER keeps its low four bits";
    EXPECT_EQ(rd(COM1, LCR), 0x1B);
    wr(COM1, MCR, 0xFF);
    EXPECT_EQ(rd(COM1, MCR), 0x1F);
    wr(COM1, 7, 0x5A);
    EXPECT_EQ(rd(COM1, 7), 0x5A) << "scratch register";
    EXPECT_EQ(rd(COM1, LSR) & 0x60, 0x60) << "THRE and TEMT with nothing queued";
    EXPECT_EQ(bios_com_base(1), 0x3F8);
    EXPECT_EQ(bios_com_base(4), 0x2E8);
    EXPECT_EQ(port_in(0x21), 0xFF) << "every IRQ masked after reset";
}

TEST_F(Uart, InterruptIdentificationFollowsPriorityAndEachReadClearsItsCondition)
{
    program(COM1, 1, 0x03);
    wr(COM1, IER, 0x0F);  // raises THR empty: THR is empty
    // One character with a framing error raises two conditions, line status and received data.
    line_test_inject_error(1, 'x', 0x08);
    line_test_set_modem_status(1, true, true, true, false);
    // At divisor 1 a character of 10 bits takes about 0.09 ms, so 1 ms is enough for it to arrive.
    advance(1);
    struct Step {
        uint8_t iir;
        int reg_to_read;
    };
    const Step steps[] = {
        {0x06, LSR},  // line status first
        {0x04, RBR},  // then received data
        {0x02, IIR},  // THR empty: taken by reading IIR itself
        {0x00, MSR},  // modem status last
        {0x01, -1},
    };
    for (const Step &s : steps) {
        uint8_t iir = rd(COM1, IIR);
        EXPECT_EQ(iir, s.iir);
        // The THR-empty row reads nothing more, as the IIR read above has already taken it.
        if (s.reg_to_read >= 0 && s.reg_to_read != IIR)
            rd(COM1, s.reg_to_read);
    }
    EXPECT_EQ(rd(COM1, LSR) & 0x1F, 0) << "errors and data ready cleared";
    EXPECT_EQ(rd(COM1, MSR), 0xB0) << "deltas cleared, DCD CTS DSR on";
}

TEST_F(Uart, LineErrorsAndModemDeltasAppearAndClear)
{
    program(COM1, 12, 0x03);
    rd(COM1, MSR);  // the deltas of power-up
    // Parity error, framing error and break, in that order.
    struct Case {
        uint8_t lsr_bits;
    } cases[] = {{0x04}, {0x08}, {0x10}};
    for (const Case &c : cases) {
        line_test_inject_error(1, 0, c.lsr_bits);
        advance(2);
        EXPECT_EQ(rd(COM1, LSR) & 0x1F, c.lsr_bits | 0x01);
        // Data ready is left out of the mask, since it stays set until RBR is read.
        EXPECT_EQ(rd(COM1, LSR) & 0x1E, 0) << "a read clears the error bits";
        rd(COM1, RBR);
    }
    // The arguments after the port are DCD, CTS, DSR and RI. CTS and DSR were on before, so DCD
    // and CTS change, giving 0x08 and 0x01. RI coming on sets no delta; only its fall does, as
    // 0x04 in the next step.
    line_test_set_modem_status(1, true, false, true, true);
    EXPECT_EQ(rd(COM1, MSR), 0x80 | 0x20 | 0x40 | 0x08 | 0x01);
    line_test_set_modem_status(1, false, false, true, false);
    EXPECT_EQ(rd(COM1, MSR), 0x20 | 0x08 | 0x04) << "DCD delta and RI trailing edge";
    EXPECT_EQ(rd(COM1, MSR), 0x20);
}

TEST_F(Uart, OverrunWhenReceivedDataIsNotReadInTime)
{
    program(COM1, 12, 0x03);
    line_test_inject(1, "abc", 3);
    advance(10);
    // Kept in a variable because this read clears the overrun bit, and two checks need the value.
    uint8_t lsr = rd(COM1, LSR);
    EXPECT_TRUE(lsr & 0x02) << "overrun";
    EXPECT_TRUE(lsr & 0x01);
    EXPECT_EQ(rd(COM1, RBR), 'c') << "the newest character overwrites RBR";
    EXPECT_EQ(rd(COM1, LSR) & 0x03, 0);
}

TEST_F(Uart, ReceivedBytesArriveAtTheProgrammedRate)
{
    // The bits per character are start, data, parity and stop: 7E1 is 1 + 7 + 1 + 1 = 10, and 8O2
    // is 1 + 8 + 1 + 2 = 12.
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        int bits;  // per character
    } cases[] = {
        {48, 0x03, 10},   // 2400 8N1
        {12, 0x1A, 10},   // 9600 7E1
        {12, 0x0F, 12},   // 9600 8O2
        {96, 0x02, 9},    // 1200 7N1
    };
    for (const Case &c : cases) {
        SetUp();
        enable_rx_interrupts();
        // Replaces the divisor set just before. IER keeps its value, because offset 1 is the
        // latch's high byte while DLAB is set.
        program(COM1, c.divisor, c.lcr);
        vec_set_isr(0x0C, isr_0c);
        const int n = 48;
        std::string data(n, 'Z');
        uint64_t t0 = clk_mono_ms();
        line_test_inject(1, data.data(), data.size());
        uint32_t bps = 115200 / c.divisor;
        // Rounded up to whole milliseconds. At 2400 8N1, 48 characters take 200 ms and one takes
        // 4.17, so 5. The first loop then stops at 195 ms, before the last character can be
        // complete.
        uint64_t total_ms = (uint64_t(n) * c.bits * 1000 + bps - 1) / bps;
        uint64_t one_ms = (uint64_t(c.bits) * 1000 + bps - 1) / bps;
        while (clk_mono_ms() - t0 < total_ms - one_ms)
            advance(1);
        EXPECT_LT(isr_received.size(), size_t(n)) << "divisor " << c.divisor;
        while (clk_mono_ms() - t0 < total_ms)
            advance(1);
        EXPECT_EQ(isr_received, data) << "divisor " << c.divisor;
        EXPECT_EQ(rd(COM1, LSR) & 0x02, 0) << "serviced in time: no overrun";
    }
}

TEST_F(Uart, TransmittedBytesLeaveAtTheProgrammedRate)
{
    program(COM1, 48, 0x03);  // 2400 8N1
    const std::string text = "The quick brown fox";
    uint64_t t0 = clk_mono_ms();
    size_t next = 0;
    std::string got;
    char buf[64];
    // The limit of one simulated second ends the loop if the transmitter gets stuck.
    while (got.size() < text.size() && clk_mono_ms() - t0 < 1000) {
        // A byte is written only while THRE is set, and writing takes no simulated time; otherwise
        // the clock moves on by 1 ms.
        if (next < text.size() && (rd(COM1, LSR) & 0x20))
            wr(COM1, 0, uint8_t(text[next++]));
        else
            advance(1);
        got.append(buf, line_test_take(1, buf, sizeof buf));
    }
    EXPECT_EQ(got, text);
    // 19 characters of 10 bits at 2400 give 79 ms after rounding down, so 79 to 84 ms is accepted.
    uint64_t expect = text.size() * 10 * 1000 / 2400;
    EXPECT_GE(clk_mono_ms() - t0, expect);
    EXPECT_LE(clk_mono_ms() - t0, expect + 5);
}

TEST_F(Uart, FifoModeIdentifiesItselfAndTimesOutBelowTheTrigger)
{
    program(COM1, 12, 0x03);
    wr(COM1, FCR, 0xC7);  // enable, clear both, trigger 14
    wr(COM1, IER, 0x01);
    EXPECT_EQ(rd(COM1, IIR), 0xC1);
    line_test_inject(1, "hello", 5);
    // Five characters at 9600 take 5.2 ms. The time-out comes after about four more character
    // times without activity, 4.2 ms, so it is not due at 6 ms but has passed at 16.
    advance(6);
    EXPECT_EQ(rd(COM1, IIR), 0xC1) << "5 characters: below the trigger, no time-out yet";
    advance(10);
    EXPECT_EQ(rd(COM1, IIR), 0xCC) << "character time-out";
    std::string got;
    // Emptying the FIFO also ends the time-out condition, so IIR goes back to 0xC1.
    while (rd(COM1, LSR) & 1)
        got.push_back(char(rd(COM1, RBR)));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(rd(COM1, IIR), 0xC1);
    wr(COM1, FCR, 0x00);
    EXPECT_EQ(rd(COM1, IIR), 0x01) << "FIFOs off: the 16450 view";
}

TEST_F(Uart, LoopbackTurnsTheTransmitterBackAndMirrorsTheControlLines)
{
    program(COM1, 1, 0x03);
    wr(COM1, MCR, 0x10 | 0x01 | 0x08);  // loopback, DTR, OUT2
    EXPECT_FALSE(line_test_dtr(1)) << "the cable sees nothing in loopback";
    // RTS and OUT1 are off, so CTS and RI, which mirror them, must read as off too.
    EXPECT_EQ(rd(COM1, MSR) & 0xF0, 0x20 | 0x80) << "DSR from DTR, DCD from OUT2";
    wr(COM1, 0, 'Q');
    advance(1);
    EXPECT_EQ(rd(COM1, LSR) & 1, 1);
    EXPECT_EQ(rd(COM1, RBR), 'Q');
    char buf[4];
    EXPECT_EQ(line_test_take(1, buf, sizeof buf), 0u);
}

TEST_F(Uart, ControlLinesAndBreakReachTheLine)
{
    program(COM2, 12, 0x03);
    wr(COM2, MCR, 0x03);
    EXPECT_TRUE(line_test_dtr(2));
    EXPECT_TRUE(line_test_rts(2));
    wr(COM2, MCR, 0x00);
    EXPECT_FALSE(line_test_dtr(2));
    EXPECT_FALSE(line_test_rts(2));
    // The 8N1 format with bit 6, the break bit, added.
    wr(COM2, LCR, 0x43);
    EXPECT_TRUE(line_test_break(2));
    wr(COM2, LCR, 0x03);
    EXPECT_FALSE(line_test_break(2));
}

// Each condition the PC needs before an interrupt reaches the routine.
TEST_F(Uart, InterruptDeliveredOnlyWhenEveryGateIsOpen)
{
    // The first row opens every gate and each later row closes just one, so a failing row names
    // the gate at fault.
    struct Case {
        const char *name;
        uint8_t ier, mcr, pic_mask;
        bool expect;
    } cases[] = {
        {"all open", 0x01, 0x0B, 0xEF, true},
        {"IER off", 0x00, 0x0B, 0xEF, false},
        {"OUT2 off", 0x01, 0x03, 0xEF, false},
        {"IRQ masked", 0x01, 0x0B, 0xFF, false},
    };
    for (const Case &c : cases) {
        SetUp();
        vec_set_isr(0x0C, isr_0c);
        program(COM1, 12, 0x03);
        wr(COM1, MCR, c.mcr);
        port_out(0x21, c.pic_mask);
        wr(COM1, IER, c.ier);
        line_test_inject(1, "k", 1);
        advance(5);
        EXPECT_EQ(isr_received == "k", c.expect) << c.name;
    }
}

TEST_F(Uart, NoFurtherInterruptUntilEndOfInterrupt)
{
    vec_set_isr(0x0C, isr_0c);
    enable_rx_interrupts();
    // The routine still reads the character but sends no EOI, which leaves IRQ 4 in service.
    isr_eoi = false;
    line_test_inject(1, "a", 1);
    advance(5);
    ASSERT_EQ(isr_calls.size(), 1u);
    line_test_inject(1, "b", 1);
    advance(5);
    EXPECT_EQ(isr_calls.size(), 1u) << "IRQ 4 still in service";
    EXPECT_EQ(port_in(0x20) & 0x10, 0x10) << "the request waits in IRR";
    // Set before the EOI, because the waiting call runs inside the port_out below and must then
    // send an EOI of its own.
    isr_eoi = true;
    port_out(0x20, 0x20);
    EXPECT_EQ(isr_calls.size(), 2u) << "taken as soon as the EOI arrives";
    EXPECT_EQ(isr_received, "ab");
}

TEST_F(Uart, SharedIrqAndTheVectorOfEachPort)
{
    vec_set_isr(0x0C, isr_0c);
    vec_set_isr(0x0B, isr_0b);
    enable_rx_interrupts(COM3, 0x10);
    // COM3 is chosen before its byte is injected, since the routine runs during advance.
    isr_base = COM3;
    line_test_inject(3, "3", 1);
    advance(5);
    EXPECT_EQ(isr_calls, std::vector<int>{0x0C}) << "COM3 interrupts on IRQ 4";
    enable_rx_interrupts(COM2, 0x08);
    isr_base = COM2;
    line_test_inject(2, "2", 1);
    advance(5);
    EXPECT_EQ(isr_calls, (std::vector<int>{0x0C, 0x0B})) << "COM2 on IRQ 3";
    EXPECT_EQ(isr_received, "32");
}

TEST_F(Uart, DisabledInterruptsHoldTheHardwareInsteadOfOverrunning)
{
    vec_set_isr(0x0C, isr_0c);
    enable_rx_interrupts();
    program(COM1, 12, 0x03);
    irq_disable();
    line_test_inject(1, "12345", 5);
    // Five characters at 9600 need only 5.2 ms, so in 20 ms a port without FIFOs would have lost
    // all but the last.
    advance(20);
    EXPECT_TRUE(isr_received.empty());
    irq_enable();
    // The held characters still have to be received one by one, and 10 ms covers the five.
    advance(10);
    EXPECT_EQ(isr_received, "12345");
    EXPECT_EQ(rd(COM1, LSR) & 0x02, 0);
}

// The real clock: the interrupt thread calls the routine, with the lock.
std::mutex rt_mx;
std::condition_variable rt_cv;
// Written by the interrupt thread and read by the test, so rt_mx guards it while interrupts are
// on.
std::string rt_received;

// The real-clock counterpart of isr_drain, fixed to COM1. It has no case for the time-out value
// 12, as these tests leave the FIFOs off. rt_mx is held only while a byte is stored, not during
// port access.
void isr_realtime()
{
    for (;;) {
        uint8_t iir = rd(COM1, IIR) & 0x0F;
        if (iir == 1)
            break;
        if (iir == 4) {
            char ch = char(rd(COM1, RBR));
            std::lock_guard<std::mutex> lk(rt_mx);
            rt_received.push_back(ch);
            rt_cv.notify_all();
        } else if (iir == 6) {
            rd(COM1, LSR);
        } else if (iir == 0) {
            rd(COM1, MSR);
        }
    }
    port_out(0x20, 0x20);
}

TEST(UartRealTime, InterruptThreadDeliversEveryByte)
{
    clk_sim_stop();
    uart_reset_all();
    line_configure(1, "test");
    rt_received.clear();
    vec_set_isr(0x0C, isr_realtime);
    program(COM1, 1, 0x03);
    wr(COM1, MCR, 0x0B);
    port_out(0x21, 0xEF);
    wr(COM1, IER, 0x01);
    std::string data;
    for (int i = 0; i < 300; i++)
        data.push_back(char('A' + i % 26));
    line_test_inject(1, data.data(), data.size());
    {
        // The block releases the lock before the shutdown below, as a routine still running may
        // need it to finish.
        std::unique_lock<std::mutex> lk(rt_mx);
        // The predicate covers bytes that came before the wait began. 300 characters at 115200
        // take about 26 ms, so the 20 seconds matter only on failure.
        rt_cv.wait_for(lk, std::chrono::seconds(20), [&] { return rt_received.size() >= data.size(); });
        EXPECT_EQ(rt_received, data);
    }
    wr(COM1, IER, 0);
    port_out(0x21, 0xFF);
    vec_set_isr(0x0C, nullptr);
    line_close_all();
    clk_sim_start(2026, 1, 1, 0);
    uart_reset_all();
}

// A direct line called anew (DTR down and up again, as Alt-Q does) is read
// by the interrupt thread at once: the remote's greeting arrives with no
// further port access to stir the thread.
TEST(UartRealTime, ADirectLineCalledAgainIsRead)
{
    TelnetServerOptions o;
    // Without telnet the greeting can be compared as plain bytes.
    o.telnet = false;
    o.greeting = "hello";
    TelnetServer *srv = tsrv_start(o);
    ASSERT_NE(srv, nullptr);
    clk_sim_stop();
    uart_reset_all();
    const std::string desc = "tcp:127.0.0.1:" + std::to_string(tsrv_port(srv));
    ASSERT_EQ(line_configure(1, desc.c_str()), 0);
    rt_received.clear();
    vec_set_isr(0x0C, isr_realtime);
    program(COM1, 1, 0x03);
    port_out(0x21, 0xEF);
    // Received-data interrupts are on before DTR rises, so the greeting is not left waiting for a
    // later register write.
    wr(COM1, IER, 0x01);
    // rt_received is not cleared between the rounds, so the second greeting must add to the first.
    for (const char *want : {"hello", "hellohello"}) {
        wr(COM1, MCR, 0x0A);   // DTR down: the connection, if any, ends
        wr(COM1, MCR, 0x0B);   // and up: the remote is called
        std::unique_lock<std::mutex> lk(rt_mx);
        rt_cv.wait_for(lk, std::chrono::seconds(20), [&] { return rt_received == want; });
        EXPECT_EQ(rt_received, want);
    }
    wr(COM1, IER, 0);
    port_out(0x21, 0xFF);
    vec_set_isr(0x0C, nullptr);
    line_close_all();
    clk_sim_start(2026, 1, 1, 0);
    uart_reset_all();
    tsrv_stop(srv);
}

// A process that ends while the interrupt thread is at work ends normally,
// also when it leaves from inside a critical section (a fatal error with
// interrupts disabled, while the thread waits to deliver one).
TEST(UartRealTime, ProcessEndsCleanlyWhileTheInterruptThreadRuns)
{
    // The first round leaves while bytes may still be arriving, the second with interrupts
    // disabled and one byte waiting.
    for (bool in_critical : {false, true}) {
        clk_sim_start(2026, 1, 1, 0);
        uart_reset_all();  // no interrupt thread here while forking
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);  // a hang shows as a failure rather than a stuck test
            clk_sim_stop();
            uart_reset_all();
            line_configure(1, "test");
            vec_set_isr(0x0C, isr_realtime);
            program(COM1, 1, 0x03);
            wr(COM1, MCR, 0x0B);
            port_out(0x21, 0xEF);
            wr(COM1, IER, 0x01);
            const std::string data(200, 'x');
            line_test_inject(1, data.data(), data.size());
            if (in_critical) {
                irq_disable();
                // Until a byte waits: the thread then wants to deliver its interrupt.
                while (!(rd(COM1, LSR) & 0x01))
                    clk_sleep_ms(1);
            }
            // exit rather than _exit, so that exit handlers and static destructors run while the
            // interrupt thread exists.
            exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that hangs is killed by its alarm, which makes WIFEXITED false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (in_critical ? "inside a critical section" : "") << " status " << status;
    }
}

}  // namespace
