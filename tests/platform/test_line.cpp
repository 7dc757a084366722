// Host lines: a pty pair from socat (as a serial device), a pty of our own,
// tcp: and telnet: against the loopback test server, and bad line descriptions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/uart.h"
#include "support/fixtures.h"
#include "support/telnet_server.h"

namespace {

// Drives COM2 through its port registers as a serial program would, while a pty or a loopback
// server plays the far end. line_configure attaches the host side, open_port programs the chip and
// turns on the receive interrupt, line_isr gathers incoming bytes in rx, and send writes outgoing
// ones. The UART runs on the simulated clock, so tests wait for its effects with sim_pump_until,
// while read_some watches real descriptors by wall time.
constexpr uint16_t BASE = 0x2F8;  // COM2
// Global because the interrupt routine takes no arguments. SetUp empties it, and tests that
// receive in several rounds clear it themselves.
std::string rx;

// Serves causes until none is left, since one interrupt may stand for several. Each branch reads
// the register that clears its cause: the data register for 4, line status for 6, modem status for
// 0. Without that read the same cause would come up again and the loop would not end.
void line_isr()
{
    for (;;) {
        // The low four bits hold the cause, with bit 0 set when nothing is pending, so 1 means
        // done.
        uint8_t iir = port_in(BASE + 2) & 0x0F;
        if (iir == 1)
            break;
        if (iir == 4)
            rx.push_back(char(port_in(BASE)));
        else if (iir == 6)
            port_in(BASE + 5);
        else if (iir == 0)
            port_in(BASE + 6);
    }
    // End of interrupt to the controller; without it IRQ 3 would stay in service and no further
    // receive interrupt would come.
    port_out(0x20, 0x20);
}


bool dcd() { return port_in(BASE + 6) & 0x80; }

// socat relaying two ptys: we take one as "the device", the test plays the
// far end on the other.
struct PtyPair {
    pid_t pid = -1;
    std::string ours, theirs;
    // Starts socat with its stderr on a pipe and picks the two device names out of its log, the
    // first as ours, the second as theirs. Returns false if the output ends before both are seen,
    // as when socat is not installed.
    bool start()
    {
        int err[2];
        if (pipe(err) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            close(err[0]);
            execlp("socat", "socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0", (char *)nullptr);
            // Reached only if execlp fails. _exit keeps the child from running the test program's
            // exit handlers and flushing its buffers twice.
            _exit(127);
        }
        // The parent must drop its copy of the write end, or fgets would never see end of file
        // when socat dies early.
        close(err[1]);
        std::string text;
        char buf[512];
        FILE *f = fdopen(err[0], "r");
        while ((ours.empty() || theirs.empty()) && fgets(buf, sizeof buf, f)) {
            const char *p = std::strstr(buf, "PTY is ");
            if (!p)
                continue;
            // "PTY is " is 7 characters long; what follows, less the line end, is a path that
            // open() can take.
            std::string name = p + 7;
            name.erase(name.find_last_not_of("\r\n") + 1);
            (ours.empty() ? ours : theirs) = name;
        }
        // socat keeps writing to stderr; leave the pipe open but unread is
        // fine for the few lines it prints.
        return !ours.empty() && !theirs.empty();
    }
    void stop()
    {
        // The guard makes a second call harmless, as when a test stops the pair and the destructor
        // follows. It also matters that -1 never reaches kill(), where it means every process we
        // may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~PtyPair() { stop(); }
};

class Line : public ::testing::Test {
protected:
    void SetUp() override
    {
        clk_sim_start(2026, 1, 1, 0);
        uart_reset_all();
        rx.clear();
        // Vector 0x0B is IRQ 3 (8 + 3), the line COM2 uses.
        vec_set_isr(0x0B, line_isr);
    }
    void TearDown() override
    {
        // Interrupts go off at the chip first, so none can arrive once the handler is gone.
        port_out(BASE + 1, 0);
        vec_set_isr(0x0B, nullptr);
        line_configure(2, "test");
    }
    // The order matters: 0x80 in the line control register turns the first two ports into the
    // divisor latch, and writing lcr, whose top bit must be clear, turns them back. Only then does
    // BASE + 1 mean interrupt enable. The rate is 115200 / divisor, so 12 gives 9600.
    void open_port(uint16_t divisor, uint8_t lcr)
    {
        port_out(BASE + 3, 0x80);
        port_out(BASE, uint8_t(divisor));
        port_out(BASE + 1, uint8_t(divisor >> 8));
        port_out(BASE + 3, lcr);
        // DTR, RTS and OUT2; on a PC, OUT2 lets the chip's interrupt through to the controller.
        port_out(BASE + 4, 0x0B);
        // 0xF7 has only bit 3 clear, so IRQ 3 alone is unmasked.
        port_out(0x21, 0xF7);
        port_out(BASE + 1, 0x01);
    }
    // Waits for the holding register to empty (0x20) before each byte, so none is overwritten, and
    // at the end for the whole transmitter (0x40), so the last byte has left too.
    void send(const std::string &s)
    {
        for (char c : s) {
            sim_pump_until([] { return port_in(BASE + 5) & 0x20; });
            port_out(BASE, uint8_t(c));
        }
        sim_pump_until([] { return port_in(BASE + 5) & 0x40; });
    }
};

// May return less than want, on timeout, end of file or error, or more, since one read takes up to
// 4096 bytes. Callers compare the whole string, so either shows.
std::string read_some(int fd, size_t want, int max_ms = 5000)
{
    std::string got;
    auto t0 = std::chrono::steady_clock::now();
    while (got.size() < want &&
           std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(max_ms)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        got.append(buf, size_t(r));
    }
    return got;
}

TEST_F(Line, DeviceTakesTheProgrammedFormatAndIsPutBack)
{
    PtyPair pair;
    ASSERT_TRUE(pair.start());
    // Terminal settings belong to the device, not the descriptor, so this second one sees what the
    // line sets. It stays open past line_close_all to read what was put back.
    int probe = open(pair.ours.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios before;
    tcgetattr(probe, &before);
    ASSERT_EQ(line_configure(2, pair.ours.c_str()), 0);
    // (A pty keeps 8 bits without parity whatever it is asked; rate and
    // stop bits it takes.)
    struct Case {
        uint16_t divisor;
        // Bits 0-1 give the word length, bit 2 the second stop bit, bits 3-5 the parity: 0x1A is
        // binary 11010, so 7 bits, one stop bit, even parity.
        uint8_t lcr;
        speed_t speed;
        bool two_stop;
    } cases[] = {
        {12, 0x1A, B9600, false},   // 9600 7E1
        {48, 0x0B, B2400, false},   // 2400 8O1
        {1, 0x07, B115200, true},   // 115200 8N2
        {6, 0x2B, B19200, false},   // 19200 8M1
        {5, 0x03, B19200, false},   // 23040: the nearest standard rate below
    };
    for (const Case &c : cases) {
        open_port(c.divisor, c.lcr);
        termios t;
        tcgetattr(probe, &t);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << int(c.lcr);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.two_stop) << int(c.lcr);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
        EXPECT_TRUE(t.c_cflag & CLOCAL);
    }
    line_close_all();
    termios after;
    tcgetattr(probe, &after);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(probe);
}

TEST_F(Line, DeviceCarriesBytesBothWaysAndTheFarEndGoingIsACarrierDrop)
{
    PtyPair pair;
    ASSERT_TRUE(pair.start());
    ASSERT_EQ(line_configure(2, pair.ours.c_str()), 0);
    open_port(1, 0x03);
    int far = open(pair.theirs.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(far, 0);
    termios t;
    tcgetattr(far, &t);
    // Raw mode keeps the far tty from echoing our bytes back or rewriting CR and LF.
    cfmakeraw(&t);
    tcsetattr(far, TCSANOW, &t);
    EXPECT_TRUE(dcd()) << "a pty shows carrier while its far end is there";
    // 0xFF and the bytes that look like an error mark come through as data.
    std::string data = std::string("\xFF\x00" "A\xFF\xFF" "z", 6);
    // A period of 251 does not line up with power-of-two buffers, so a block out of place shows.
    for (int i = 0; i < 3000; i++)
        data.push_back(char(i % 251));
    ASSERT_EQ(write(far, data.data(), data.size()), ssize_t(data.size()));
    sim_pump_until([&] { return rx.size() >= data.size(); });
    EXPECT_EQ(rx, data);
    send("to the far end\r\n");
    EXPECT_EQ(read_some(far, 16), "to the far end\r\n");
    close(far);
    pair.stop();
    sim_pump_until([] { return !dcd(); });
    EXPECT_FALSE(dcd());
    send("into the void");  // nothing hangs, nothing fails
    EXPECT_EQ(port_in(BASE + 5) & 0x40, 0x40);
}

TEST_F(Line, OwnPtyIsAnnouncedAndFollowsItsFarEnd)
{
    testing::internal::CaptureStderr();
    ASSERT_EQ(line_configure(2, "pty"), 0);
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(said.rfind("COM2 is on /dev/pts/", 0), 0u) << said;
    // "COM2 is on " is 11 characters long, which leaves the device path.
    std::string name = said.substr(11);
    name.erase(name.find_last_not_of("\r\n") + 1);
    open_port(12, 0x03);
    EXPECT_FALSE(dcd()) << "nobody attached yet";
    // The second round shows that the line outlives its far end: the same pty can be opened again
    // and carrier returns.
    for (int round = 0; round < 2; round++) {
        int far = open(name.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(far, 0);
        sim_pump_until([] { return dcd(); });
        EXPECT_TRUE(dcd()) << round;
        rx.clear();
        ASSERT_EQ(write(far, "ping", 4), 4);
        sim_pump_until([] { return rx.size() >= 4; });
        EXPECT_EQ(rx, "ping") << round;
        send("pong");
        EXPECT_EQ(read_some(far, 4), "pong") << round;
        close(far);
        sim_pump_until([] { return !dcd(); });
        EXPECT_FALSE(dcd()) << round;
    }
}

TEST_F(Line, DirectConnectionsCarryDataWhileCarrierIsUp)
{
    struct Case {
        const char *scheme;
        bool telnet;
    } cases[] = {{"tcp:", false}, {"telnet:", true}};
    for (const Case &c : cases) {
        TelnetServerOptions o;
        o.telnet = c.telnet;
        // 0xFF introduces commands in telnet and is doubled when sent as data, yet both schemes
        // must deliver just one.
        o.greeting = std::string("hello\xFF", 6);
        TelnetServer *srv = tsrv_start(o);
        ASSERT_NE(srv, nullptr);
        std::string desc = std::string(c.scheme) + "127.0.0.1:" + std::to_string(tsrv_port(srv));
        ASSERT_EQ(line_configure(2, desc.c_str()), 0);
        rx.clear();
        EXPECT_FALSE(dcd()) << c.scheme << ": no call before DTR";
        open_port(12, 0x03);  // raises DTR: the call is made
        sim_pump_until([] { return rx.find("hello") != std::string::npos && rx.size() >= 6; });
        EXPECT_EQ(rx, std::string("hello\xFF", 6)) << c.scheme;
        EXPECT_TRUE(dcd()) << c.scheme;
        send(std::string("up\xFF", 3));
        EXPECT_TRUE(tsrv_wait_received(srv, 3, 5000));
        EXPECT_EQ(tsrv_received(srv), std::string("up\xFF", 3)) << c.scheme;
        tsrv_close_client(srv);
        sim_pump_until([] { return !dcd(); });
        EXPECT_FALSE(dcd()) << c.scheme << ": the far end closed";
        tsrv_stop(srv);
    }
}

TEST_F(Line, FastHostSlowUartLosesNothing)
{
    TelnetServerOptions o;
    o.telnet = false;
    TelnetServer *srv = tsrv_start(o);
    ASSERT_NE(srv, nullptr);
    std::string desc = "tcp:127.0.0.1:" + std::to_string(tsrv_port(srv));
    ASSERT_EQ(line_configure(2, desc.c_str()), 0);
    open_port(1, 0x03);
    ASSERT_TRUE(tsrv_wait_connected(srv, 5000));
    std::string big;
    // 13 is odd, so all 256 byte values appear before the pattern repeats.
    for (int i = 0; i < 40000; i++)
        big.push_back(char(i * 13 % 256));
    tsrv_send(srv, big);
    // At 115200 baud and 10 bits a byte, 40000 bytes take about 3.5 s of line time, far longer
    // than the server needs to send them, so the surplus has to wait on the host side.
    sim_pump_until([&] { return rx.size() >= big.size(); }, 30000);
    EXPECT_EQ(rx, big);
    tsrv_stop(srv);
}

TEST_F(Line, BadLineSpecsAreRefusedWithAMessage)
{
    struct Case {
        int com;
        // Only part of the text is matched. "telnet:host:0" has the right shape but is refused
        // like a missing port, as 0 is no usable one.
        const char *desc, *message;
    } cases[] = {
        {2, "bogus", "unknown line"},
        {2, "tcp:nohostport", "is not HOST:PORT"},
        {2, "telnet:host:0", "is not HOST:PORT"},
        {2, "/nonexistent/ttyX", "cannot open /nonexistent/ttyX"},
        {2, "/etc/hostname", "not a serial device"},
        {5, "none", "no such port"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(line_configure(c.com, c.desc), -1) << c.desc;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.message), std::string::npos) << c.desc << ": " << said;
    }
    EXPECT_STREQ(line_desc(2), "none") << "a refused desc leaves nothing half-open";
}

}  // namespace
