// The virtual modem on COM1, driven through the emulated UART as the
// program drives it, against the test telnet server on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/uart.h"
#include "platform/vmodem.h"
#include "support/fixtures.h"
#include "support/telnet_server.h"

namespace {

// Drives the modem as a DOS program would: the tests write UART registers at BASE, advance the
// simulated clock with sim_pump_until, and look at what comes back. Bytes from the modem raise an
// interrupt, and modem_isr appends them to dte_in, the buffer that at, dial and wait_dte clear or
// search. SetUp has to attach the modem and install the handler before interrupts are unmasked, or
// answers would not be collected. Tests that need a far end start a telnet server and keep it in
// srv, which TearDown stops. The last test calls the rate rules directly, with no UART.
constexpr uint16_t BASE = 0x3F8;
std::string dte_in;  // what the modem sent to the DTE

// Serves causes until the UART reports none pending, because one interrupt can stand for several.
// Each branch reads the register that clears its cause: the data register for 4, line status for
// 6, modem status for 0. Leaving one unread would make the loop spin on it.
void modem_isr()
{
    for (;;) {
        // The mask keeps the cause bits and drops the upper ones, which report FIFO state and
        // would spoil the comparisons below.
        uint8_t iir = port_in(BASE + 2) & 0x0F;
        if (iir == 1)
            break;
        if (iir == 4)
            dte_in.push_back(char(port_in(BASE)));
        else if (iir == 6)
            port_in(BASE + 5);
        else if (iir == 0)
            port_in(BASE + 6);
    }
    // End of interrupt to the interrupt controller. Without it the controller holds back further
    // interrupts from this line and dte_in stops growing.
    port_out(0x20, 0x20);
}


void pump_ms(uint64_t ms)
{
    // The wait is measured on the emulated clock that the pump advances, so 80 here means 80 ms of
    // line time, whatever the real time spent.
    uint64_t t0 = clk_mono_ms();
    sim_pump_until([&] { return clk_mono_ms() - t0 >= ms; });
}

// Carrier detect is bit 7 of the modem status register.
bool dcd() { return port_in(BASE + 6) & 0x80; }

class Vmodem : public ::testing::Test {
protected:
    std::string home;
    TelnetServer *srv = nullptr;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zr_vmodem_XXXXXX";
        home = mkdtemp(tmpl);
        setenv("ZRPATH", home.c_str(), 1);
        clk_sim_start(2026, 1, 1, 0);
        uart_reset_all();
        ASSERT_EQ(line_configure(1, "modem"), 0);
        // dte_in is global and outlives the fixture object, so bytes from an earlier test have to
        // be dropped.
        dte_in.clear();
        vec_set_isr(0x0C, modem_isr);
        rate(9600);
        port_out(BASE + 4, 0x0B);  // DTR, RTS, OUT2
        // 0xEF has only bit 4 clear, which unmasks IRQ 4. That is the line whose vector, 0x0C, was
        // set above.
        port_out(0x21, 0xEF);
        // Enables the received-data interrupt alone. Transmitting is polled in type, and line and
        // modem status are read directly.
        port_out(BASE + 1, 0x01);
    }
    void TearDown() override
    {
        // The UART's interrupts go off before the handler is removed, so none can arrive with no
        // handler in place.
        port_out(BASE + 1, 0);
        vec_set_isr(0x0C, nullptr);
        line_configure(1, "test");
        // srv is null in tests that start no server and after loops that have already stopped
        // theirs.
        tsrv_stop(srv);
        std::string cmd = "rm -rf " + home;
        (void)!system(cmd.c_str());
        unsetenv("ZRPATH");
    }
    void rate(uint32_t bps)
    {
        // The divisor counts down from 115200: 9600 gives 12, and 300 gives 384, which needs the
        // high byte as well (0x01, 0x80).
        uint16_t div = uint16_t(115200 / bps);
        // Bit 7 turns the first two registers into the divisor latch. Until it is cleared again, a
        // write to BASE sets the rate and sends nothing.
        port_out(BASE + 3, 0x80);
        port_out(BASE, uint8_t(div));
        port_out(BASE + 1, uint8_t(div >> 8));
        // Back to normal registers, with 8 data bits, no parity and one stop bit.
        port_out(BASE + 3, 0x03);
    }
    // Type bytes as the driver sends them: one each time THR is empty.
    void type(const std::string &s)
    {
        for (char c : s) {
            sim_pump_until([] { return port_in(BASE + 5) & 0x20; });
            port_out(BASE, uint8_t(c));
        }
        // Bit 0x40 is set only when the shift register is empty too, so type returns after the
        // last character has left the UART. The timing tests count on this.
        sim_pump_until([] { return port_in(BASE + 5) & 0x40; });
    }
    // A command and everything the modem answers until the answer is complete.
    std::string at(const std::string &cmd, const char *until = nullptr, int ms = 8000)
    {
        dte_in.clear();
        type(cmd + "\r");
        // Without a text to wait for, only the fixed pause below collects the answer. That suits
        // commands expected to stay silent.
        if (until)
            sim_pump_until([&] { return dte_in.find(until) != std::string::npos; }, ms);
        pump_ms(80);  // the rest of the answer line, even at 300 bit/s
        return dte_in;
    }
    TelnetServer *server(const TelnetServerOptions &o)
    {
        srv = tsrv_start(o);
        EXPECT_NE(srv, nullptr);
        return srv;
    }
    // Dial the test server; the answer line, e.g. "\r\nCONNECT 9600\r\n".
    std::string dial_server(const std::string &suffix = "")
    {
        return dial("127.0.0.1:" + std::to_string(tsrv_port(srv)) + suffix);
    }
    std::string dial(const std::string &where, int ms = 8000)
    {
        dte_in.clear();
        type("ATDT" + where + "\r");
        // A verbal answer such as "\r\nBUSY\r\n" is complete at its second newline. A numeric one
        // such as "10\r" has no newline, so a CR in a text that does not begin with CR ends the
        // wait. With echo on, the echoed command meets that second test at once, so callers that
        // want the answer itself turn echo off first.
        sim_pump_until([] { return std::count(dte_in.begin(), dte_in.end(), '\n') >= 2 ||
                               (dte_in.find('\r') != std::string::npos && dte_in[0] != '\r'); }, ms);
        return dte_in;
    }
    std::string wait_dte(const std::string &text, int ms = 8000)
    {
        sim_pump_until([&] { return dte_in.find(text) != std::string::npos; }, ms);
        return dte_in;
    }
};

// Binding to port 0 lets the kernel pick a free port. Closing the socket without listening leaves
// a port number where a connection is refused, which the modem reports as BUSY.
int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(Vmodem, CommandTable)
{
    // The book is written before the first dial. Its two entries are later dialled with different
    // punctuation, "(555) 1234" for 555-1234 and "9-876-5" for 9 (876) 5, so a match must depend
    // on the digits.
    std::ofstream(home + "/MODEM.PHN") << "# test book\n555-1234 = 127.0.0.1:" << closed_port()
                                       << "\n 9 (876) 5 = nowhere.invalid  # never resolves\n";
    // The rows run in order against one modem and build on each other: ATE0 removes the echo from
    // the later replies, S7=20 is read back as 020, and ATV0 makes answers numeric until AT&F.
    // Moving a row changes what the others should expect.
    struct Case {
        const char *cmd, *reply;
    } cases[] = {
        {"AT", "AT\r\r\nOK\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"AT", "\r\nOK\r\n"},
        {"AT V1 Q0 E0 X1 S0=0 S2=43", "\r\nOK\r\n"},
        {"ATS7=20", "\r\nOK\r\n"},
        {"ATS7?", "\r\n020\r\n\r\nOK\r\n"},
        {"ATS12?S2?", "\r\n050\r\n\r\n043\r\n\r\nOK\r\n"},
        {"ATS256=1", "\r\nERROR\r\n"},
        {"ATS2=300", "\r\nERROR\r\n"},
        {"ATX5", "\r\nERROR\r\n"},
        {"ATJ", "\r\nERROR\r\n"},
        {"ATL2M1&C1&D2", "\r\nOK\r\n"},
        {"ATI", "\r\nZR Volta virtual modem\r\n\r\nOK\r\n"},
        {"ATA", "\r\nNO CARRIER\r\n"},
        {"ATO", "\r\nNO CARRIER\r\n"},
        {"ATH", "\r\nOK\r\n"},
        {"ATH1", "\r\nOK\r\n"},
        {"ATDT 555", "\r\nNO CARRIER\r\n"},          // not in the book
        {"ATDT 9-876-5", "\r\nNO CARRIER\r\n"},      // in the book, does not resolve
        {"ATDT host.invalid", "\r\nNO CARRIER\r\n"},
        {"ATDT host:99999", "\r\nERROR\r\n"},
        {"ATV0", "0\r"},
        {"ATDT (555) 1234", "7\r"},                  // refused: BUSY, numeric
        {"ATX0", "0\r"},
        {"ATDT555-1234", "3\r"},                     // X0 knows no BUSY
        {"ATQ1", ""},
        {"AT&F", "\r\nOK\r\n"},                        // factory: echo, verbal, results on
        {"ATZ", "ATZ\r\r\nOK\r\n"},
    };
    for (const Case &c : cases) {
        std::string want = c.reply;
        // Waits for just the last character of the reply, which may already occur earlier in it,
        // as the first newline of "\r\nOK\r\n" does. The pause inside at then usually brings in
        // the rest: 80 ms at 9600 is about 76 characters.
        std::string got = want.empty() ? at(c.cmd) : at(c.cmd, want.substr(want.size() - 1).c_str());
        // Replies that were still short after that pause are waited for in full before comparing.
        if (!want.empty() && got.size() < want.size())
            got = wait_dte(want);
        EXPECT_EQ(got, want) << c.cmd;
    }
    dte_in.clear();
    // A/ acts without a CR, so none is typed, and the expected text has no echoed CR between "A/"
    // and the answer. Echo is on again because of the rows before.
    type("A/");
    pump_ms(60);
    EXPECT_EQ(dte_in, "A/\r\nOK\r\n") << "A/ repeats ATZ";
}

TEST_F(Vmodem, ConnectTextFollowsTheDteRate)
{
    TelnetServerOptions o;
    server(o);
    // With S37=0 the text follows the DTE rate but stops at 19200, so 38400 and 115200 give the
    // same answer. S37=24 and 144 set 2400 and 14400 instead. The last row goes back to 0 to show
    // that no earlier limit stays behind.
    struct Case {
        uint32_t dte;
        const char *s37;
        const char *text;
    } cases[] = {
        {300, "0", "CONNECT\r\n"},
        {1200, "0", "CONNECT 1200\r\n"},
        {2400, "0", "CONNECT 2400\r\n"},
        {4800, "0", "CONNECT 4800\r\n"},
        {9600, "0", "CONNECT 9600\r\n"},
        {19200, "0", "CONNECT 19200/ARQ\r\n"},
        {38400, "0", "CONNECT 19200/ARQ\r\n"},
        {115200, "0", "CONNECT 19200/ARQ\r\n"},
        {9600, "24", "CONNECT 2400\r\n"},
        {38400, "144", "CONNECT 14400\r\n"},
        {2400, "0", "CONNECT 2400\r\n"},
    };
    for (const Case &c : cases) {
        rate(c.dte);
        at(std::string("ATE0S37=") + c.s37, "OK");
        std::string got = dial_server();
        EXPECT_EQ(got, std::string("\r\n") + c.text) << c.dte << " S37=" << c.s37;
        EXPECT_TRUE(dcd());
        port_out(BASE + 4, 0x08);  // drop DTR: hang up
        // Carrier must be seen to fall before DTR is raised again, and the server must have closed
        // its side before the next row dials it.
        sim_pump_until([] { return !dcd(); });
        port_out(BASE + 4, 0x0B);
        tsrv_wait_closed(srv, 5000);
    }
    rate(2400);
    at("ATV0", "\r");
    // Code 10 has two digits and ends in a bare CR, the form that dial recognises by its missing
    // leading CR.
    EXPECT_EQ(dial_server(), "10\r") << "numeric CONNECT 2400";
}

TEST_F(Vmodem, TelnetNegotiatesAndCarries0xFFBothWays)
{
    TelnetServerOptions o;
    o.greeting = std::string("hi\xFF\xFFthere\r\n", 11);
    server(o);
    at("ATE0", "OK");
    dial_server();
    std::string got = wait_dte("there\r\n");
    EXPECT_NE(got.find(std::string("hi\xFF\xFFthere\r\n", 11)), std::string::npos) << got;
    // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
    // one.
    type(std::string("a\xFF" "b\r", 4));
    ASSERT_TRUE(tsrv_wait_received(srv, 4, 5000));
    EXPECT_EQ(tsrv_received(srv), std::string("a\xFF" "b\r", 4));
    // tsrv_received holds four data bytes while the wire carries five, since telnet sends a data
    // byte 0xFF as two.
    EXPECT_NE(tsrv_wire(srv).find(std::string("a\xFF\xFF" "b\r", 5)), std::string::npos)
        << "0xFF doubled, CR alone in binary mode";
    EXPECT_EQ(tsrv_ttype(srv), "ANSI");
    EXPECT_EQ(tsrv_naws(srv), "80x24");
    EXPECT_TRUE(tsrv_client_will_binary(srv));
}

TEST_F(Vmodem, CrGoesAsCrNulWhileBinaryIsRefused)
{
    TelnetServerOptions o;
    o.refuse_binary = true;
    o.greeting = "ready";
    server(o);
    at("ATE0", "OK");
    dial_server();
    wait_dte("ready");
    type("x\ry");
    ASSERT_TRUE(tsrv_wait_received(srv, 4, 5000));
    // Three typed characters arrive as four: outside binary mode telnet requires a CR to be
    // followed by LF or NUL. The length is given because the NUL would otherwise end the string.
    EXPECT_EQ(tsrv_received(srv), std::string("x\r\0y", 4));
}

TEST_F(Vmodem, HostileServersAreBoundedAndTheirDataSurvives)
{
    // Each row turns on one kind of excess and leaves the other at 0, so a failure points to a
    // single cause.
    struct Case {
        const char *name;
        size_t storm, huge_sb;
    } cases[] = {
        {"negotiation storm", 20000, 0},
        {"huge subnegotiation", 0, 200000},
    };
    for (const Case &c : cases) {
        TelnetServerOptions o;
        o.storm = c.storm;
        o.huge_sb = c.huge_sb;
        o.greeting = "AFTER";
        srv = tsrv_start(o);
        at("ATE0", "OK");
        std::string got = dial_server();
        got = wait_dte("AFTER", 20000);
        size_t nl = got.find("CONNECT 9600\r\n");
        ASSERT_NE(nl, std::string::npos) << c.name << ": " << got.substr(0, 80);
        // 14 is the length of "CONNECT 9600\r\n". Comparing the whole remainder with "AFTER" also
        // catches negotiation bytes that leak through to the DTE.
        EXPECT_EQ(got.substr(nl + 14), "AFTER") << c.name << ": nothing but the data";
        type("z");
        EXPECT_TRUE(tsrv_wait_received(srv, 1, 5000)) << c.name << ": still talking";
        port_out(BASE + 4, 0x08);
        sim_pump_until([] { return !dcd(); });
        port_out(BASE + 4, 0x0B);
        tsrv_stop(srv);
        // Cleared so that TearDown does not stop the same server twice.
        srv = nullptr;
    }
}

TEST_F(Vmodem, RemoteEndsTheCallWithNoCarrier)
{
    struct Case {
        const char *name;
        bool reset;
    } cases[] = {{"close", false}, {"reset mid-line", true}};
    for (const Case &c : cases) {
        TelnetServerOptions o;
        o.greeting = "PARTIAL LI";
        o.reset_after_greeting = c.reset;
        o.close_after_greeting = !c.reset;
        srv = tsrv_start(o);
        at("ATE0", "OK");
        dial_server();
        std::string got = wait_dte("NO CARRIER\r\n");
        // Data that came before the end of the call must be delivered first and the result after
        // it, for a reset as well as for an orderly close.
        EXPECT_NE(got.find("PARTIAL LI\r\nNO CARRIER\r\n"), std::string::npos) << c.name << ": " << got;
        EXPECT_FALSE(dcd()) << c.name;
        EXPECT_EQ(at("AT", "OK"), "\r\nOK\r\n") << c.name << ": back in command mode";
        tsrv_stop(srv);
        srv = nullptr;
    }
}

TEST_F(Vmodem, EscapeWithGuardTimeThenOnlineAgainThenHangUp)
{
    TelnetServerOptions o;
    o.greeting = "welcome";
    server(o);
    at("ATE0S12=10", "OK");  // 200 ms guard
    dial_server();
    wait_dte("welcome");
    // '+' characters without the guard before them are data.
    type("a+++");
    // 400 ms is twice the guard time, so the silence after the plus signs is long enough. Only the
    // missing silence before them, where 'a' was just sent, keeps them as data.
    pump_ms(400);
    type("b");
    ASSERT_TRUE(tsrv_wait_received(srv, 5, 5000));
    EXPECT_EQ(tsrv_received(srv), "a+++b");
    dte_in.clear();
    // 250 ms of silence exceeds the 200 ms guard, so the next three plus signs count as an escape.
    pump_ms(250);
    type("+++");
    pump_ms(100);
    EXPECT_EQ(dte_in, "") << "not before the guard time after";
    // 300 ms have now passed since the last plus sign, against 100 ms at the check above, so the
    // answer must fall between the two.
    pump_ms(200);
    EXPECT_EQ(dte_in, "\r\nOK\r\n");
    EXPECT_TRUE(dcd()) << "the connection stays";
    // Sent while the modem is in command mode. It must not appear until ATO has answered with
    // CONNECT.
    tsrv_send(srv, "while away");
    at("ATO", "while away");
    EXPECT_EQ(dte_in, "\r\nCONNECT 9600\r\nwhile away") << "back on line; held, not lost";
    pump_ms(250);
    type("+++");
    pump_ms(300);
    EXPECT_EQ(at("ATH", "OK"), "\r\nOK\r\n") << "a local hang-up is OK, not NO CARRIER";
    EXPECT_FALSE(dcd());
    EXPECT_TRUE(tsrv_wait_closed(srv, 5000));
}

TEST_F(Vmodem, DroppingDtrHangsUp)
{
    TelnetServerOptions o;
    server(o);
    dial_server();
    // Echo is still on here, so dial_server may return with just the echoed command. These two
    // waits make sure the call is really up before DTR drops.
    ASSERT_TRUE(tsrv_wait_connected(srv, 5000));
    sim_pump_until([] { return dcd(); });
    port_out(BASE + 4, 0x08);
    sim_pump_until([] { return !dcd(); });
    EXPECT_FALSE(dcd());
    EXPECT_TRUE(tsrv_wait_closed(srv, 5000));
}

TEST_F(Vmodem, RawDialAndNoLossWhenTheDteIsSlower)
{
    TelnetServerOptions o;
    o.telnet = false;
    server(o);
    rate(2400);
    at("ATE0", "OK");
    EXPECT_NE(dial_server("/raw").find("CONNECT 2400"), std::string::npos);
    std::string big;
    // Multiplying by 7, which is odd, runs through all 256 byte values in each 256 steps; 0xFF
    // first comes at i = 73 (511 % 256). At 240 characters a second the 6000 bytes need 25
    // seconds, well inside the limit below.
    for (int i = 0; i < 6000; i++)
        big.push_back(char(i * 7 % 256));
    dte_in.clear();
    tsrv_send(srv, big);
    sim_pump_until([&] { return dte_in.size() >= big.size(); }, 60000);
    EXPECT_EQ(dte_in, big) << "raw: 0xFF untouched, every byte in order";
    // An overrun during the transfer would still show: the bit stays set until line status is
    // read, and the handler does not read it with only the received-data interrupt enabled.
    EXPECT_EQ(port_in(BASE + 5) & 0x02, 0) << "no overrun";
}

TEST_F(Vmodem, DataIsPacedAtTheReportedLineRate)
{
    TelnetServerOptions o;
    o.telnet = false;
    server(o);
    rate(38400);
    at("ATE0", "OK");
    dial_server("/raw");
    dte_in.clear();
    tsrv_send(srv, std::string(1921, 'p'));
    sim_pump_until([] { return !dte_in.empty(); });
    // Timing starts at the first character, which leaves 1920 of the 1921. At ten bits each, 19200
    // bit/s carries 1920 a second, so they take about 1000 ms; at 38400 it would be 500.
    uint64_t t0 = clk_mono_ms();
    sim_pump_until([] { return dte_in.size() >= 1921; });
    uint64_t took = clk_mono_ms() - t0;
    EXPECT_GE(took, 990u) << "1920 characters at 19200, not at the DTE's 38400";
    EXPECT_LE(took, 1020u) << dte_in.size();
}

// The DTE's characters leave at the line's rate: a character the UART has
// finished is taken while the one before is still on the modem's line.
TEST_F(Vmodem, SentDataKeepsTheLineRate)
{
    TelnetServerOptions o;
    o.telnet = false;
    server(o);
    rate(2400);   // the pump's 1 ms steps are well inside a character time
    at("ATE0", "OK");
    EXPECT_NE(dial_server("/raw").find("CONNECT 2400"), std::string::npos);
    uint64_t t0 = clk_mono_ms();
    type(std::string(240, 's'));
    // Taken before waiting for the server, so network delay is not counted. 240 characters of ten
    // bits at 2400 take 1000 ms.
    uint64_t took = clk_mono_ms() - t0;
    EXPECT_TRUE(tsrv_wait_received(srv, 240, 5000));
    EXPECT_GE(took, 990u) << "240 characters at 2400";
    EXPECT_LE(took, 1020u) << "not at half the rate";
}

TEST_F(Vmodem, RefusedAndSilentCallsAnswerBusyAndNoAnswer)
{
    at("ATE0", "OK");
    EXPECT_EQ(dial("127.0.0.1:" + std::to_string(closed_port())), "\r\nBUSY\r\n");
    // A listener whose queue is full never answers the SYN.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd, 0);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    int fill[3];
    // With a backlog of 0 a few connections fill the queue. They are non-blocking because those
    // that do not fit would otherwise hang the test in connect.
    for (int &f : fill) {
        f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // This is real time, not simulated: the kernel needs a moment to complete the handshakes and
    // fill the queue.
    usleep(100000);
    // S7 is shortened to 2 seconds so that the modem gives up well within the 15000 ms allowed for
    // the dial.
    at("ATS7=2", "OK");
    EXPECT_EQ(dial("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 15000), "\r\nNO ANSWER\r\n");
    for (int f : fill)
        close(f);
    close(lfd);
}

TEST(VmodemRates, ConnectRateRules)
{
    // S37=0 follows the DTE up to 19200, and 96 sets 9600. With x = 0 the text is a plain CONNECT
    // with code 1 at whatever rate. CONNECT 115200 also has code 1, although its text names the
    // speed.
    struct Case {
        uint32_t dte;
        int s37, x;
        uint32_t rate;
        const char *text;
        int code;
    } cases[] = {
        {300, 0, 4, 300, "CONNECT", 1},          {1200, 0, 4, 1200, "CONNECT 1200", 5},
        {2400, 0, 1, 2400, "CONNECT 2400", 10},  {4800, 0, 4, 4800, "CONNECT 4800", 9},
        {9600, 0, 4, 9600, "CONNECT 9600", 13},  {19200, 0, 4, 19200, "CONNECT 19200/ARQ", 18},
        {57600, 0, 4, 19200, "CONNECT 19200/ARQ", 18}, {115200, 0, 4, 19200, "CONNECT 19200/ARQ", 18},
        {115200, 96, 4, 9600, "CONNECT 9600", 13}, {9600, 0, 0, 9600, "CONNECT", 1},
        // S37=255: the line runs at the DTE's rate, whatever it is.
        {115200, 255, 4, 115200, "CONNECT 115200", 1}, {19200, 255, 4, 19200, "CONNECT 19200/ARQ", 18},
        {57600, 255, 0, 57600, "CONNECT", 1},
    };
    for (const Case &c : cases) {
        std::string text;
        // Starts at a value that no row expects, so a call that leaves the code unset fails.
        int code = -1;
        EXPECT_EQ(vmodem_connect_rate(c.dte, c.s37, c.x, &text, &code), c.rate) << c.dte;
        EXPECT_EQ(text, c.text) << c.dte;
        EXPECT_EQ(code, c.code) << c.dte;
    }
}

}  // namespace
