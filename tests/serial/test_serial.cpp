// The serial driver: rate and format programming, modem strings on change,
// mark parity, XON/XOFF both ways, CTS holds, carrier re-checks, the
// bounded waits, command strings and BREAK; on the emulated UART, observed
// from the test far end in simulated time.
#include <atomic>
#include <thread>
#include <vector>

#include "core/core.h"
#include "platform/intvec.h"
#include "platform/video.h"
#include "serial_fixture.h"

namespace {

// Drives the serial driver's own calls and judges them by what reaches the test far end, the UART
// registers, the shared hold flags and the simulated time spent. Each test starts from COM1 open
// at 9600 8-N-1 with empty modem strings, and reopens the port when it needs another rate or CTS
// flow control. Time moves through delay_ms and the driver's own waits, so a pause is needed
// before arriving bytes or line changes can be checked. Reading the far end or the receive ring
// empties it, so a later check sees just what came since. The last test swaps in the real clock
// and must put the simulated one back.
constexpr char XON = 0x11, XOFF = 0x13;

int count_of(const std::string &s, char c)
{
    int n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

}  // namespace

TEST_F(SerialTest, RateProgramsTheDivisorAndCode)
{
    struct Case {
        uint32_t baud;
        int code;
        uint16_t divisor;
        const char *text;
    };
    // The divisor is 115200 divided by the rate, so 9600 gives 12 and 300 gives 384. The rates
    // 600, 57600 and 110 share code 4 and divisor 96, which is 1200 baud, while the text still
    // shows the rate asked for. The text is five characters wide in each case.
    const Case cases[] = {
        {300, 2, 384, "  300"},      {600, 4, 96, "  600"},      {1200, 4, 96, " 1200"},
        {2400, 5, 48, " 2400"},      {4800, 6, 24, " 4800"},     {9600, 7, 12, " 9600"},
        {19200, 8, 6, "19200"},      {38400, 9, 3, "38400"},     {57600, 4, 96, "57600"},
        {115200, 10, 1, "115k "},    {110, 4, 96, "  110"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(baud_code(c.baud), c.code);
        com_set_params(c.baud, c.baud, 1, 8, 0);
        EXPECT_EQ(divisor_at(com_port.base), c.divisor);
        EXPECT_STREQ(port.baud_text, c.text);
    }
}

TEST_F(SerialTest, FormatProgramsTheLineControlByte)
{
    struct Case {
        int data, stop, parity;
        uint8_t lcr;
        bool set7, strip7;
    };
    // In the line control byte the low two bits are the data bits less 5, 0x04 asks for two stop
    // bits, 0x08 turns parity on and 0x10 makes it even. 7-E-1 is therefore 0x02 + 0x08 + 0x10 =
    // 0x1A. Mark parity (3) leaves the parity bits clear and sets both bit 7 flags instead.
    const Case cases[] = {
        {7, 1, 0, 0x02, false, false}, {8, 1, 0, 0x03, false, false}, {8, 2, 0, 0x07, false, false},
        {7, 1, 1, 0x1A, false, false}, {8, 1, 2, 0x0B, false, false}, {7, 2, 2, 0x0E, false, false},
        {8, 1, 3, 0x03, true, true},   {7, 2, 3, 0x06, true, true},
        // Out-of-range values from the command line fall back to 8, 1, none.
        {5, 3, 9, 0x03, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << c.stop << c.parity);
        // Stop bits come before data bits in this call, the reverse of the order in the case
        // table.
        com_set_params(9600, 9600, c.stop, c.data, c.parity);
        EXPECT_EQ(lcr_at(com_port.base), c.lcr);
        EXPECT_EQ(set_bit7, c.set7);
        EXPECT_EQ(strip_bit7, c.strip7);
    }
    // SR asks for stripping on its own: even with 8-N received bytes lose bit 7, while sent bytes
    // are left as they are.
    std::strcpy(settings.SR, "TRUE");
    com_set_params(9600, 9600, 1, 8, 0);
    EXPECT_TRUE(strip_bit7);
    EXPECT_FALSE(set_bit7);
}

TEST_F(SerialTest, ModemStringsGoOutOnlyWhenSpeedOrFormatChanges)
{
    // The index is (data bits - 7) * 4 + parity, the same sum open_at() uses for
    // last_format_index, so 8-E is slot 5.
    const char *formats[FORMAT_SLOTS] = {"F7N|", "F7E|", "F7O|", "F7M|", "F8N|", "F8E|", "F8O|", "F8M|"};
    // The slots run in step with baud_code() less 2: 2400 has code 5 and takes slot 3. No step
    // below lands on slot 1, so an SX at the far end would mean a wrong index.
    const char *speeds[SPEED_SLOTS] = {"S300|", "SX|", "S1200|", "S2400|", "S4800|",
                                       "S9600|", "S19200|", "S38400|", "S115K|"};
    for (int i = 0; i < FORMAT_SLOTS; ++i)
        std::strcpy(settings.format_cmd[i], formats[i]);
    for (int i = 0; i < SPEED_SLOTS; ++i)
        std::strcpy(settings.speed_cmd[i], speeds[i]);
    open_at(9600, 8, 0, 1);
    EXPECT_EQ(far_end(), "") << "opened with the remembered values";

    struct Step {
        uint32_t baud;
        int data, parity;
        const char *sent;
    };
    // The steps depend on their order, since each one changes the port the step before left
    // behind. The comparison is on the rate and not on the slot, which is why going from 57600 to
    // 600 sends the 1200 string a second time.
    const Step steps[] = {
        {9600, 8, 1, "F8E\r"},            // parity only: format string only
        {2400, 8, 1, "S2400\r"},          // baud only: speed string only
        {2400, 8, 1, ""},                 // nothing changed
        {115200, 8, 1, "S115K\r"},
        {57600, 8, 1, "S1200\r"},         // an unlisted rate uses the 1200 slot
        {600, 8, 1, "S1200\r"},           // another rate, the same slot: sent again
        {300, 8, 2, "F8O\rS300\r"},       // format first, then speed
        {300, 7, 3, "F7M\r"},             // 7-M is slot 3
        // Strings go out at the old settings, here mark parity.
        {1200, 7, 3, "\xD3\xB1\xB2\xB0\xB0\x8D"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.baud << " " << s.data << " " << s.parity);
        com_set_params(s.baud, s.baud, 1, s.data, s.parity);
        EXPECT_EQ(far_end(), s.sent);
    }

    // Reopening after the remembered values went stale sends both.
    last_baud = 0;
    // A real format index lies between 0 and 7, so -1 cannot match one, just as 0 matches no rate;
    // the next open takes both as changed.
    last_format_index = -1;
    com_close();
    com_open();
    // Mark parity adds 0x80 to each character: F is 0x46 and goes out as 0xC6, and the carriage
    // return 0x0D as 0x8D.
    EXPECT_EQ(far_end(), "\xC6\xB7\xCD\x8D\xD3\xB1\xB2\xB0\xB0\x8D") << "F7M|S1200| in mark parity";
}

TEST_F(SerialTest, EmptyModemStringCostsNoTime)
{
    uint64_t t0 = now();
    // Both the rate and the format change here, so both strings fall due, and SetUp left both
    // empty. Sending even a short string with com_send_string costs 30 ms a character and 600 ms
    // at the end, far over the limit checked below.
    com_set_params(2400, 2400, 1, 7, 1);
    EXPECT_EQ(far_end(), "");
    EXPECT_LT(now() - t0, 100u);
}

TEST_F(SerialTest, MarkParitySetsBit7OnTheWireAndClearsItOnReading)
{
    com_set_params(9600, 9600, 1, 7, 3);
    // The mask 0x38 covers parity enable, even parity and stick parity. The driver makes the mark
    // bit itself, in the data byte.
    EXPECT_EQ(lcr_at(com_port.base) & 0x38, 0) << "the UART runs without parity";
    for (char c : std::string("Hi\r"))
        com_put_byte(static_cast<uint8_t>(c));
    delay_ms(20);
    EXPECT_EQ(far_end(), "\xC8\xE9\x8D");
    // One byte comes with bit 7 set and one without. Both must read as plain ASCII: 0xC8 becomes
    // 0x48, H, and 0x69 stays i.
    inject("\xC8\x69");
    delay_ms(20);
    EXPECT_EQ(take_all(), "Hi");

    com_set_params(9600, 9600, 1, 8, 0);
    inject("\xC8");
    delay_ms(20);
    EXPECT_EQ(take_all(), "\xC8") << "8-N keeps bit 7";
}

TEST_F(SerialTest, WatchedXoffHoldsOutputAndTheNextByteReleasesIt)
{
    // Without this call the XOFF would be stored as data, as UnwatchedXoffIsData shows.
    com_watch_xoff_on();
    inject(std::string(1, XOFF));
    delay_ms(10);
    EXPECT_TRUE(com_shared.output_held.load());
    EXPECT_EQ(com_rx_count(), 0) << "the XOFF is not stored";
    com_put_byte('x');
    delay_ms(50);
    EXPECT_EQ(far_end(), "");
    // The release does not need an XON: a plain letter ends the hold and is lost in doing so.
    inject("z");
    delay_ms(10);
    EXPECT_FALSE(com_shared.output_held.load());
    EXPECT_EQ(far_end(), "x");
    EXPECT_EQ(com_rx_count(), 0) << "the releasing byte is dropped";
}

TEST_F(SerialTest, UnwatchedXoffIsData)
{
    // SetUp turned the watch off, so the XOFF must reach the reader in its place before the
    // letter.
    inject(std::string(1, XOFF) + "a");
    delay_ms(10);
    EXPECT_FALSE(com_shared.output_held.load());
    EXPECT_EQ(take_all(), std::string(1, XOFF) + "a");
}

TEST_F(SerialTest, CtsHoldsOutputOnlyWithCtsFlowControl)
{
    for (bool cts_flow : {false, true}) {
        SCOPED_TRACE(cts_flow);
        std::strcpy(settings.CS, cts_flow ? "TRUE" : "FALSE");
        open_at(9600, 8, 0, 1);
        // CTS is dropped after the open and before any output, and the pause lets the driver
        // notice the change before the first byte is queued.
        set_lines(false, false);
        delay_ms(5);
        for (char c : std::string("abc"))
            com_put_byte(static_cast<uint8_t>(c));
        delay_ms(50);
        EXPECT_EQ(far_end(), cts_flow ? "" : "abc");
        EXPECT_EQ(com_shared.held_by_cts.load(), cts_flow);
        set_lines(false, true);
        delay_ms(50);
        // Without CTS flow control the check above has already taken abc, so nothing more may
        // follow when CTS returns.
        EXPECT_EQ(far_end(), cts_flow ? "abc" : "");
        EXPECT_FALSE(com_shared.output_held.load());
    }
}

TEST_F(SerialTest, HighWaterSendsXoffAndLowWaterOneXon)
{
    // At 115200 baud with ten bits a character, 4096 bytes take about 356 ms, so the waits below
    // are long enough for them all to arrive.
    open_at(115200, 8, 0, 1);
    inject(std::string(4096, 'a'));
    delay_ms(500);
    EXPECT_EQ(com_rx_count(), 4096);
    EXPECT_EQ(far_end(), "") << "4096 waiting is not yet too many";
    inject("b");
    delay_ms(10);
    EXPECT_EQ(far_end(), std::string(1, XOFF));
    EXPECT_TRUE(com_shared.xoff_sent.load());

    // 4096 + 1 + 1023 makes exactly 5120, which is not yet above the second mark. The next byte
    // makes 5121 and brings the second XOFF, so the mark has risen by 1024.
    inject(std::string(1023, 'c'));
    delay_ms(200);
    EXPECT_EQ(com_rx_count(), 5120);
    EXPECT_EQ(far_end(), "");
    inject("d");
    delay_ms(10);
    EXPECT_EQ(far_end(), std::string(1, XOFF)) << "a second XOFF above 5120";

    // Reading down: the XON goes out once the count falls below 1048.
    std::string sent;
    // The far end is read after each byte taken, so an XON sent too often is caught. Two XOFFs
    // went out, yet a single XON answers them.
    while (com_rx_count() >= RX_LOW_WATER) {
        com_take_byte();
        sent += far_end();
    }
    delay_ms(5);
    sent += far_end();
    EXPECT_EQ(sent, std::string(1, XON));
    EXPECT_EQ(com_rx_count(), RX_LOW_WATER - 1);
    take_all();
    delay_ms(5);
    EXPECT_EQ(far_end(), "") << "only one XON is owed";

    // If the mark had stayed at its raised level, 4097 bytes would bring no XOFF at all.
    inject(std::string(4097, 'e'));
    delay_ms(500);
    EXPECT_EQ(count_of(far_end(), XOFF), 1) << "the mark is back at 4096";
}

TEST_F(SerialTest, FlowCharactersDoNotOverwriteOutputInProgress)
{
    open_at(115200, 8, 0, 1);
    // 5000 bytes pass the mark at 4096 but not the next at 5120, so exactly one XOFF falls due
    // while the output is running.
    inject(std::string(5000, 'i'));
    std::string out;
    for (int i = 0; i < 6000; ++i)
        out.push_back(static_cast<char>('0' + i % 10));
    // The XOFF falls due while the output streams; the XON, sent on
    // reading, while the transmit ring is still full.
    for (char c : out)
        com_put_byte(static_cast<uint8_t>(c));
    EXPECT_TRUE(com_shared.xoff_sent.load());
    EXPECT_GT(com_tx_count(), 1000);
    // Emptying the receive ring takes the count below the low-water mark, and the XON this calls
    // for has to find its place among bytes still queued.
    take_all();
    com_drain_output();
    delay_ms(20);
    std::string sent = far_end();
    EXPECT_EQ(count_of(sent, XOFF), 1);
    EXPECT_EQ(count_of(sent, XON), 1);
    // The output holds just digits, so taking out XON and XOFF cannot remove a data byte, and what
    // is left must match exactly.
    std::string data;
    for (char c : sent)
        if (c != XOFF && c != XON)
            data.push_back(c);
    EXPECT_EQ(data, out) << "every queued byte still goes out, in order";
}

TEST_F(SerialTest, FullReceiveRingKeepsWhatIsUnread)
{
    open_at(115200, 8, 0, 1);
    std::string data;
    for (int i = 0; i < RX_RING_SIZE + 100; ++i)
        data.push_back(static_cast<char>('A' + i % 26));
    inject(data);
    delay_ms(1000);
    // The ring holds one byte less than its size. Of the RX_RING_SIZE + 100 bytes sent, 101
    // therefore find no room, and they are the newest: what was stored first stays readable.
    EXPECT_EQ(com_rx_count(), RX_RING_SIZE - 1);
    EXPECT_EQ(com_shared.rx_dropped.load(), 101u);
    EXPECT_EQ(take_all(), data.substr(0, RX_RING_SIZE - 1));
}

TEST_F(SerialTest, CarrierLossIsReportedAfterTheRechecks)
{
    set_lines(true, true);
    delay_ms(5);
    uint64_t t0 = now();
    // This call matters beyond its answer: it leaves carrier remembered as present, and the
    // re-checks below happen on the change from present to absent.
    EXPECT_EQ(com_carrier(), 1);
    EXPECT_EQ(now(), t0);
    EXPECT_EQ(com_dcd(), 0x80);

    set_lines(false, true);
    t0 = now();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_EQ(now() - t0, 50u) << "ten re-checks 5 ms apart";
    // The loss has been reported once, so absence is now the remembered state and a second call
    // answers without waiting.
    t0 = now();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_EQ(now(), t0) << "already absent: no re-check";
    EXPECT_EQ(com_dcd(), 0);
}

TEST_F(SerialTest, FullTransmitRingGivesUpAfterThirtySeconds)
{
    std::strcpy(settings.CS, "TRUE");
    open_at(9600, 8, 0, 1);
    set_lines(false, false);
    delay_ms(5);
    // With CTS low nothing leaves the ring, so this fills it to its limit without waiting. The
    // next byte is the first that has to wait for room.
    for (int i = 0; i < TX_RING_SIZE - 1; ++i)
        com_put_byte('q');
    EXPECT_EQ(com_tx_count(), TX_RING_SIZE - 1);
    uint64_t t0 = now();
    com_put_byte('Z');
    EXPECT_GE(now() - t0, 30000u);
    EXPECT_LT(now() - t0, 30100u);
    EXPECT_FALSE(com_shared.output_held.load());
    delay_ms(20);
    // CTS is still low here. Giving up clears the hold together with the ring, or Z would be stuck
    // as well.
    EXPECT_EQ(far_end(), "Z") << "the stuck bytes are dropped, the new one goes";
}

TEST_F(SerialTest, CtsWaitsAreBounded)
{
    enum Op { DISCARD, RELEASE };
    for (Op op : {DISCARD, RELEASE}) {
        SCOPED_TRACE(op);
        std::strcpy(settings.CS, "TRUE");
        open_at(9600, 8, 0, 1);
        set_lines(false, false);
        delay_ms(5);
        com_put_byte('a');
        com_put_byte('b');
        ASSERT_TRUE(com_shared.held_by_cts.load());
        uint64_t t0 = now();
        // Both calls wait up to 30 seconds for CTS, which does not come back here. Discarding then
        // drops the queued bytes, while releasing lets them go out.
        if (op == DISCARD)
            EXPECT_EQ(com_discard_output(), 0);
        else
            com_release_hold();
        EXPECT_GE(now() - t0, 30000u);
        EXPECT_LT(now() - t0, 30100u);
        EXPECT_FALSE(com_shared.held_by_cts.load());
        EXPECT_FALSE(com_shared.output_held.load());
        delay_ms(20);
        // Ending the hold by force also sends one zero byte after the queued ones. The length 3 is
        // given because a plain C string would stop before that zero.
        EXPECT_EQ(far_end(), op == DISCARD ? std::string() : std::string("ab\0", 3));
        set_lines(false, true);
    }
}

TEST_F(SerialTest, HoldWatchdogEndsAHoldOnAKeyOrAfterThirtySeconds)
{
    com_watch_xoff_on();
    inject(std::string(1, XOFF));
    delay_ms(10);
    com_put_byte('a');
    ASSERT_TRUE(com_shared.output_held.load());

    // A key ends the hold at once and stays in the keyboard buffer.
    pckbd_push(0x1E61);
    com_hold_watchdog();
    EXPECT_FALSE(com_shared.output_held.load());
    // The watchdog looks at the key without reading it, so the code that called the driver still
    // gets it.
    EXPECT_EQ(pckbd_peek(), 1);
    // The key must go before the second part, since one left in the buffer would end the next hold
    // at once.
    pckbd_flush();
    delay_ms(20);
    EXPECT_EQ(far_end(), std::string("a\0", 2));

    // Without a key, draining waits out the 3000 waits of the watchdog.
    com_flush_input();
    // The watch is not turned on again: ending a hold by force leaves it on, so this XOFF holds
    // output too.
    inject(std::string(1, XOFF));
    delay_ms(10);
    com_put_byte('b');
    ASSERT_TRUE(com_shared.output_held.load());
    uint64_t t0 = now();
    com_drain_output();
    // 3000 waits in 30000 ms make 10 ms a wait. The upper limit leaves room for the byte itself to
    // go out.
    EXPECT_GE(now() - t0, 30000u);
    EXPECT_LT(now() - t0, 30200u);
    delay_ms(20);
    EXPECT_EQ(far_end(), std::string("b\0", 2));
}

TEST_F(SerialTest, CommandStringEscapesAndPacing)
{
    struct Case {
        const char *text;
        const char *sent;
        uint64_t min_ms, max_ms;
    };
    // A bar is sent as a carriage return, a closing brace goes out unchanged, and a tilde is not
    // sent but pauses for TL, 1000 ms here. Each character of the string costs 30 ms, the tilde
    // too, and 600 ms follow at the end. A~B| thus takes 4 * 30 + 1000 + 600 = 1720 ms, with 20 ms
    // allowed on top.
    const Case cases[] = {
        {"AT|", "AT\r", 3 * 30 + 600, 3 * 30 + 600},
        {"A}B", "A}B", 3 * 30 + 600, 3 * 30 + 600},
        {"A~B|", "AB\r", 4 * 30 + 1000 + 600, 4 * 30 + 1000 + 620},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        inject("OK\r\n");
        blanker_activity = 0;
        uint64_t t0 = now();
        com_send_string(c.text);
        uint64_t took = now() - t0;
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        EXPECT_EQ(far_end(), c.sent);
        EXPECT_EQ(com_rx_count(), 0) << "the echo and the answer are flushed";
        EXPECT_EQ(blanker_activity, 1);
    }

    inject("x");
    delay_ms(5);
    blanker_activity = 0;
    uint64_t t0 = now();
    // An empty string returns before any wait or flush, yet still counts as activity for the
    // screen blanker.
    com_send_string("");
    EXPECT_EQ(now(), t0);
    EXPECT_EQ(com_rx_count(), 1) << "an empty string leaves the input alone";
    EXPECT_EQ(blanker_activity, 1);
}

TEST_F(SerialTest, TildeWaitsForTheOutputToDrain)
{
    open_at(300, 8, 0, 1);
    std::string before(20, 'x');     // about 670 ms at 300 baud
    for (char c : before)
        com_put_byte(static_cast<uint8_t>(c));
    // With TL at 0 the tilde adds no pause of its own, so time beyond the closing 600 ms and the
    // 30 ms pacing comes from waiting for the queued characters.
    settings.TL = 0;
    uint64_t t0 = now();
    com_send_string("~");
    EXPECT_GE(now() - t0, 600u + 600u) << "18 characters of 33 ms before the last is handed over";
    EXPECT_EQ(com_tx_count(), 0);
}

namespace {
struct BreakSample {
    uint64_t t;
    bool brk;
};
std::vector<BreakSample> break_samples;
std::string break_screen;
// Stands in for com_isr on the port's vector and notes the time and the BREAK state at each
// interrupt. Row 10 of the screen is copied at the first interrupt, while the notice is still up.
// It must go on to com_isr, or the arriving bytes would not be received.
void break_watching_isr()
{
    break_samples.push_back({clk_mono_ms(), line_test_break(1)});
    if (break_screen.empty()) {
        for (int col = 0; col < VID_COLS; ++col)
            break_screen.push_back(static_cast<char>(vid_read_cell(col, 10) & 0xFF));
    }
    com_isr();
}
}  // namespace

TEST_F(SerialTest, BreakLastsBlMillisecondsAndKeepsReceiving)
{
    open_at(1200, 8, 0, 1);      // one byte every 8.3 ms
    settings.BL = 300;
    // 60 bytes at 8.3 ms last about 500 ms, so interrupts keep coming through the whole 300 ms
    // BREAK and after it.
    inject(std::string(60, 'r'));
    delay_ms(1);
    break_samples.clear();
    break_screen.clear();
    // The wrapper goes in after open_at(), because opening the port installs com_isr on this
    // vector.
    vec_set_isr(com_port.vector, break_watching_isr);
    uint64_t t0 = now();
    com_send_break();
    EXPECT_EQ(now() - t0, 300u);
    EXPECT_FALSE(line_test_break(1));
    delay_ms(100);
    vec_set_isr(com_port.vector, com_isr);
    ASSERT_GT(break_samples.size(), 40u);
    for (const BreakSample &s : break_samples) {
        // A sample taken in the very millisecond the BREAK ends may fall on either side of the
        // change, so it is not judged.
        if (s.t != t0 + 300) {
            EXPECT_EQ(s.brk, s.t < t0 + 300) << "at " << s.t - t0 << " ms";
        }
    }
    EXPECT_NE(break_screen.find("Break"), std::string::npos) << break_screen;
    delay_ms(200);
    EXPECT_EQ(com_rx_count(), 60) << "bytes arriving during the BREAK are kept";
}

TEST_F(SerialTest, DtrDropsAndReturnsWithPauses)
{
    EXPECT_TRUE(line_test_dtr(1));
    uint64_t t0 = now();
    // RTS falls together with DTR. The pause is part of the call, so the caller needs no delay of
    // its own before going on.
    com_lower_dtr();
    EXPECT_FALSE(line_test_dtr(1));
    EXPECT_FALSE(line_test_rts(1));
    EXPECT_GE(now() - t0, 900u);
    t0 = now();
    com_raise_dtr();
    EXPECT_TRUE(line_test_dtr(1));
    EXPECT_GE(now() - t0, 1900u);
}

TEST_F(SerialTest, OpenInstallsAndCloseRestoresTheVectors)
{
    com_close();
    auto marker_isr = +[] {};
    // One vector gets a real handler and the other none, so the loop checks that closing puts back
    // either kind. The port was closed first, or its own close would later overwrite these values.
    vec_set_isr(0x0B, marker_isr);
    vec_set_isr(0x0C, nullptr);
    vec_set_crit(nullptr);
    struct Case {
        int cm;
        uint16_t base;
        int vector;
        uint8_t irq_bit;
    };
    // COM1 and COM3 share IRQ 4, vector 0x0C and mask bit 0x10; COM2 and COM4 share IRQ 3, vector
    // 0x0B and mask bit 0x08.
    const Case cases[] = {{1, 0x3F8, 0x0C, 0x10}, {2, 0x2F8, 0x0B, 0x08}, {3, 0x3E8, 0x0C, 0x10},
                          {4, 0x2E8, 0x0B, 0x08}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cm);
        settings.CM = static_cast<int16_t>(c.cm);
        IsrFn before = vec_get_isr(c.vector);
        com_open();
        ASSERT_TRUE(com_is_open);
        EXPECT_EQ(com_port.base, c.base);
        EXPECT_EQ(vec_get_isr(c.vector), com_isr);
        EXPECT_EQ(vec_get_crit(), crit_error_handler);
        // Port 0x21 is the mask register of the interrupt controller, where a clear bit lets the
        // IRQ through.
        EXPECT_EQ(port_in(0x21) & c.irq_bit, 0) << "IRQ unmasked";
        EXPECT_EQ(port_in(c.base + 1), 0x0F);
        com_close();
        EXPECT_EQ(vec_get_isr(c.vector), before);
        EXPECT_EQ(vec_get_crit(), nullptr);
        EXPECT_EQ(port_in(0x21) & c.irq_bit, c.irq_bit) << "IRQ masked";
        EXPECT_EQ(port_in(c.base + 1) & 0x0F, 0);
    }
    vec_set_isr(0x0B, nullptr);
}

TEST_F(SerialTest, BaseAddressOverridesAndRefusal)
{
    // COM2 driven at 3E8h takes IRQ 4, as the COM3 entry does.
    com_base_table[1] = 0x3E8;
    settings.CM = 2;
    com_open();
    EXPECT_TRUE(com_is_open);
    EXPECT_EQ(com_port.base, 0x3E8);
    EXPECT_EQ(com_port.irq, 4);
    EXPECT_EQ(com_port.vector, 0x0C);
    com_close();
    com_base_table[1] = 0x2F8;

    // On a PCjr the BIOS table gives the base; one that matches no entry
    // of the port table has no IRQ and is refused.
    bios_set_model_byte(0xFD);
    com_base_table[0] = 0x3F0;
    settings.CM = 1;
    IsrFn before = vec_get_isr(0x0C);
    com_open();
    EXPECT_FALSE(com_is_open);
    EXPECT_EQ(vec_get_isr(0x0C), before);
    // With the open refused, the calls must still return: nothing is received and no carrier is
    // reported.
    com_put_byte('x');
    EXPECT_EQ(com_rx_count(), 0);
    EXPECT_EQ(com_carrier(), 0);
    com_base_table[0] = 0x3F8;

    // A PCjr programs the rate as its BIOS would.
    port.baud = 2400;
    com_open();
    ASSERT_TRUE(com_is_open);
    EXPECT_EQ(divisor_at(0x3F8), 48);
    EXPECT_EQ(lcr_at(0x3F8), 0x03);
    com_put_byte('j');
    delay_ms(20);
    EXPECT_EQ(far_end(), "j");
}

TEST_F(SerialTest, ParityLetters)
{
    port.parity = 2;
    // Lower case counts as upper case. X and 7 are no parity letters and give back the current
    // parity, which was set to 2 above to tell it from the default 0.
    const std::pair<int, int> cases[] = {{'N', 0}, {'E', 1}, {'O', 2}, {'M', 3},
                                         {'e', 1}, {'X', 2}, {'7', 2}};
    for (auto [letter, code] : cases)
        EXPECT_EQ(parity_code(letter), code) << char(letter);
}

TEST_F(SerialTest, RestoreParamsTakesTheDoorSettings)
{
    door_port = PortSettings{2400, 1200, 2, 7, 1, ""};
    com_restore_params();
    EXPECT_EQ(port.baud, 2400u);
    EXPECT_EQ(port.line_speed, 1200u);
    // The divisor follows the baud field: 2400 gives 48, where the line speed of 1200 would give
    // 96.
    EXPECT_EQ(divisor_at(com_port.base), 48);
    EXPECT_EQ(lcr_at(com_port.base), 0x1E);
}

TEST_F(SerialTest, PollRunsTheIdleTickAndStripsBit7)
{
    std::strcpy(settings.SR, "TRUE");
    com_set_params(9600, 9600, 1, 8, 0);
    EXPECT_EQ(com_poll_byte(), nullptr);
    inject("\xC1");
    delay_ms(5);
    const char *p = com_poll_byte();
    ASSERT_NE(p, nullptr);
    // The byte comes back as a string of one character, 0xC1 with bit 7 taken off being A, and the
    // next poll finds nothing.
    EXPECT_STREQ(p, "A");
    EXPECT_EQ(com_poll_byte(), nullptr);
}

// The poll's idle tick may sleep until a byte comes; that byte is taken by
// the same poll, as its wake-up is spent: the next poll (the keyboard's, in
// the main loop) could otherwise sleep on with it in the ring.
TEST_F(SerialTest, TheByteThatEndsThePollsSleepIsTaken)
{
    open_at(300, 8, 0, 1);   // a character takes 33 ms
    const uint64_t t0 = clk_mono_ms();
    while (clk_mono_ms() - t0 < 300)   // idle: the tick's sleeps outlast a character
        ASSERT_EQ(com_poll_byte(), nullptr);
    inject("A");
    // No delay stands between sending and polling, so the byte is still on its way, and this one
    // poll has to sleep, wake and return it.
    const char *p = com_poll_byte();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "A");
}

// On the real clock the service routine runs on the interrupt thread: bytes
// flow both ways at once and arrive whole and in order.
TEST_F(SerialTest, BothDirectionsWithTheInterruptThread)
{
    com_close();
    // The port is closed before the clock changes, and the UARTs and the far end are set up afresh
    // before it is opened again.
    clk_sim_stop();
    uart_reset_all();
    line_configure(1, "test");
    open_at(115200, 8, 0, 1);
    std::string out, in;
    // The two patterns repeat at different lengths, 251 and 253, so a lost or swapped byte shows.
    // They include the XON and XOFF codes, which pass as data because the watch is off. 3000 bytes
    // stay below the 4096 mark, so the driver adds no XOFF of its own to the output.
    for (int i = 0; i < 3000; ++i) {
        out.push_back(static_cast<char>(i % 251));
        in.push_back(static_cast<char>((i * 7) % 253));
    }
    inject(in);
    for (char c : out)
        com_put_byte(static_cast<uint8_t>(c));
    std::string got, sent;
    // The loop ends when both sides are complete or after 5000 waits, so a lost byte fails the
    // comparison below and does not hang the test.
    for (int waits = 0; waits < 5000 && (got.size() < in.size() || sent.size() < out.size()); ++waits) {
        got += take_all();
        sent += far_end();
        delay_ms(1);
    }
    EXPECT_EQ(got, in);
    EXPECT_EQ(sent, out);
    com_close();
    plat_test_init();   // back to the simulated clock, which stops the thread
}
