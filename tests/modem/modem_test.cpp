// Modem result codes: matching, reading a response from the line, the
// speeds a CONNECT sets, hang-up, the speaker strings and the two setup
// screens.
#include <gtest/gtest.h>
#include "support/fixtures.h"

#include <string>
#include <vector>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "platform/platform.h"
#include "config/startup.h"
#include "screen/keyboard.h"
#include "platform/video.h"
#include <algorithm>
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

// Every expected 1 is a received text that fills a whole piece of the slot. The pieces are bounded
// by the comma, the bar, the backslash or the ends of the string: "FAST" matches behind the
// backslash, "13" matches before the comma, while "K" fails because it is only the tail of "OK".
// An empty text or an empty slot matches nothing.
TEST(ResultMatch, WholeFieldsOnly)
{
    struct Case {
        const char *received, *slot;
        int match;
    };
    const std::vector<Case> cases = {
        {"CONNECT", "1,CONNECT", 1},
        {"CONNECT", "5,CONNECT 1200", 0},       // a prefix of the field is not the field
        {"CONNECT 1200", "5,CONNECT 1200", 1},
        {"1", "10,CONNECT 2400", 0},            // first occurrence is followed by '0'
        {"10", "10,CONNECT 2400", 1},
        {"0", "10,CONNECT 2400", 0},            // first occurrence follows '1'
        {"OK", "0,OK", 1},
        {"K", "0,OK", 0},
        {"O", "0,OK", 0},
        {"CARRIER 9600", "13,CONNECT 9600|CARRIER 9600", 1},
        {"CONNECT 9600", "13,CONNECT 9600|CARRIER 9600", 1},
        {"FAST", "13,CONNECT 9600\\FAST", 1},
        {"13", "13,CONNECT 9600|CARRIER 9600", 1},
        {"", "0,OK", 0},
        {"OK", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(result_entry_matches(c.received, c.slot), c.match) << c.received << " in " << c.slot;
}

TEST(ResultMatch, Classes)
{
    // The sweep runs well past the highest code in either set, so codes outside both must be
    // neither connect nor failure. 0 (OK), 2 (RING) and 11 (RINGING) are such codes: a caller that
    // tests only the two predicates has to treat them as "keep waiting" or handle them itself.
    for (int r = 0; r <= 99; r++) {
        const bool connect = r == 1 || r == 5 || r == 9 || r == 10 || (r >= 13 && r <= 18);
        const bool failure = r == 3 || r == 4 || r == 6 || r == 7 || r == 8 || r == 12;
        EXPECT_EQ(result_is_connect(r), connect) << r;
        EXPECT_EQ(result_is_failure(r), failure) << r;
    }
}

// A port on the test line with the default settings.
class ModemLine : public ::testing::Test {
protected:
    // The order matters: the defaults are filled in before they are normalized, and the port
    // variables are set before the port is opened. The final drain throws away whatever the
    // opening sent, so a test that compares sent text starts from nothing.
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        win_init();
        allocate_buffers();
        set_port(2400);
        com_open();
        drain_sent();
    }

    void TearDown() override
    {
        com_close();
        free_buffers();
    }

    // Writes only the program's own variables. Tests that change the speed of a port already open
    // pair it with com_set_params, so that the variables and the line agree.
    void set_port(int32_t speed)
    {
        port_speed = speed;
        port.baud = static_cast<uint32_t>(speed);
        port.line_speed = port.baud;
        port.stop_bits = 1;
        port.data_bits = 8;
        port.parity = 0;
        last_baud = port.baud;
        last_format_index = 4;
    }

    // Taking the text also empties it, so a second call returns only what was sent in between.
    std::string drain_sent()
    {
        return line_take_all(1);
    }

    void remote_says(const std::string &text) { line_test_inject(1, text.data(), text.size()); }

    // Calls read_modem_result as the dialers do, until it has a result
    // other than "nothing yet" or the line stays quiet.
    int read_result(int x, int y)
    {
        // Text that is not recognised also gives RESULT_NONE, so such a case uses up all 200
        // calls, and a quiet line ends the same way. RESULT_EMPTY_LINE is a different value and
        // stops the loop at once.
        int r = RESULT_NONE;
        for (int i = 0; i < 200 && r == RESULT_NONE; i++)
            r = read_modem_result(x, y);
        return r;
    }

    // Rows count from 1 and hold 80 cells, so row 3 starts at cell 160. The low byte of a cell is
    // the character and the high byte its colour, which the mask drops.
    std::string screen_row(int row)
    {
        std::string s;
        for (int col = 0; col < 80; col++)
            s += static_cast<char>(video.cells[(row - 1) * 80 + col] & 0xFF);
        return s;
    }
};

TEST_F(ModemLine, ResponsesAreClassifiedAndShown)
{
    struct Case {
        const char *response;
        int result;
        const char *shown;   // at column 5 of row 3; "" = nothing
    };
    const std::vector<Case> cases = {
        {"\r\n", RESULT_EMPTY_LINE, ""},
        {"\nOK\r\n", 0, ""},
        {"BUSY\r\n", 7, "BUSY"},
        {"NO CARRIER\r\n", 3, "NO CARRIER"},
        {"2\r", 2, "RING"},
        {"RINGING\r\n", 11, "RINGING"},
        {"CONNECT 2400/ARQ\r\n", 16, "CONNECT 2400/ECC"},
        {"CONNECT 1200\r\n", 5, "CONNECT 1200"},
        {"HELLO THERE\r\n", RESULT_NONE, "HELLO THERE ??"},
        {"ATDT5551234\r\n", RESULT_NONE, ""},           // an echoed command
        {"B\aU\x01SY\r\n", 7, "BUSY"},                 // control characters skipped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.response);
        // Set again for each case because a CONNECT among them may have moved the port to another
        // speed.
        set_port(2400);
        com_set_params(2400, 2400, 1, 8, 0);
        con_window(1, 1, 80, 25);
        con_clrscr();
        remote_says(c.response);
        EXPECT_EQ(read_result(5, 3), c.result);
        const std::string row = screen_row(3);
        // Screen column 5 is index 4 of the string. The second check wants blanks from the end of
        // the expected text to the end of the row, so extra or leftover characters fail too.
        EXPECT_EQ(row.substr(4, strlen(c.shown)), c.shown);
        EXPECT_EQ(row.find_first_not_of(' ', 4 + strlen(c.shown)), std::string::npos) << row;
        // The CR ends a response, which leaves its LF in the ring; the flush lets the next case
        // start with an empty one.
        com_flush_input();
    }
}

TEST_F(ModemLine, NothingArrivingReturnsAtOnce)
{
    EXPECT_EQ(read_modem_result(0, 0), RESULT_NONE);
}

TEST_F(ModemLine, LongResponsesAreBounded)
{
    con_clrscr();
    remote_says(std::string(100, 'Z') + "\r\n");
    // At 2400 baud with ten bits to a character, 240 characters arrive in a second, so these 102
    // bytes need about 0.43 s.
    delay_ms(1000);   // the whole line is in the receive ring
    // 40 characters at a time; the rest of the line is read by the next calls.
    for (size_t part : {40, 40, 20}) {
        EXPECT_EQ(read_modem_result(1, 2), RESULT_NONE);
        EXPECT_EQ(screen_row(2).substr(0, part + 5), std::string(part, 'Z') + " ??  ");
    }
    EXPECT_EQ(com_rx_count(), 1);   // the LF after the CR that ended the last part

    // A flood of control characters ends each call all the same.
    remote_says(std::string(500, '\n'));
    // 500 characters at 240 a second take about 2.1 s.
    delay_ms(3000);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(read_modem_result(0, 0), RESULT_NONE);
    // Together the ten calls must have eaten all 500 LFs and the one left over from before, about
    // 50 a call, although none of them found a response.
    EXPECT_EQ(com_rx_count(), 0);
}

TEST_F(ModemLine, ConnectSpeedRules)
{
    struct Case {
        const char *fd;
        int32_t port_before;
        const char *response;
        int32_t port_after, connect_after;
    };
    // With FD at FALSE a port at 9600 follows the CONNECT down to 2400, but a port at 19200 keeps
    // its speed, and so does one slower than the reported rate. With FD at TRUE the port stays in
    // both cases. connect_speed takes the rate in the text; a bare CONNECT gives 300, except at
    // 2400 with FD at FALSE.
    const std::vector<Case> cases = {
        {"FALSE", 2400, "CONNECT", 2400, 2400},       // a bare CONNECT: the current rate
        {"FALSE", 9600, "CONNECT", 300, 300},
        {"FALSE", 19200, "CONNECT 2400", 19200, 2400},
        {"FALSE", 9600, "CONNECT 2400", 2400, 2400},
        {"FALSE", 2400, "CONNECT 9600", 2400, 9600},
        {"TRUE", 9600, "CONNECT 2400", 9600, 2400},
        {"TRUE", 2400, "CONNECT", 2400, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fd) + " " + std::to_string(c.port_before) + " " + c.response);
        copy_bounded(settings.FD, c.fd, sizeof settings.FD);
        set_port(c.port_before);
        com_set_params(static_cast<uint32_t>(c.port_before), static_cast<uint32_t>(c.port_before), 1, 8, 0);
        remote_says(std::string(c.response) + "\r\n");
        EXPECT_TRUE(result_is_connect(read_result(0, 0)));
        EXPECT_EQ(port_speed, c.port_after);
        EXPECT_EQ(connect_speed, c.connect_after);
        // port.baud has to move together with port_speed, or the two records of the port's speed
        // would disagree after a connect.
        EXPECT_EQ(port.baud, static_cast<uint32_t>(c.port_after));
        com_flush_input();
    }
}

TEST_F(ModemLine, EditedSlotAcceptsAnAlternative)
{
    copy_bounded(settings.RC[13], "13,CONNECT 9600|CARRIER 9600", sizeof settings.RC[13]);
    // 19200 differs from the 9600 expected below, so connect_speed cannot pass by merely repeating
    // the port's own rate.
    set_port(19200);
    remote_says("CARRIER 9600\r\n");
    EXPECT_EQ(read_result(0, 0), 13);
    EXPECT_EQ(connect_speed, 9600);
}

TEST_F(ModemLine, HangUpSendsTheCommandOrDropsDtr)
{
    struct Case {
        const char *hu;
        std::string sent;
        bool toggles_dtr;
    };
    // A bar in the setting goes out as a carriage return, so "ATH0|" is sent as "ATH0\r". An empty
    // setting selects the DTR drop instead. The setup string follows in both cases.
    const std::vector<Case> cases = {
        {"ATH0|", "ATH0\rAT V1 Q0 E0 X1 S0=0 S2=43\r", false},
        {"", "AT V1 Q0 E0 X1 S0=0 S2=43\r", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hu);
        copy_bounded(settings.HU, c.hu, sizeof settings.HU);
        call_in_progress = true;
        drain_sent();
        // Like the drain before it, this discards what was recorded earlier, so the edges read
        // below belong to this hang-up alone.
        line_test_take_dtr_edges(1);
        hang_up();
        EXPECT_EQ(drain_sent(), c.sent);
        // Each edge pairs a time in milliseconds with the new level of DTR, false for dropped and
        // true for raised.
        const auto edges = line_test_take_dtr_edges(1);
        if (c.toggles_dtr) {
            // Dropped, then raised two seconds later (a second down, a
            // second before the raise).
            ASSERT_EQ(edges.size(), 2u);
            EXPECT_FALSE(edges[0].second);
            EXPECT_TRUE(edges[1].second);
            EXPECT_EQ(edges[1].first - edges[0].first, 2000u);
        } else {
            EXPECT_TRUE(edges.empty());
        }
        EXPECT_TRUE(line_test_dtr(1));
        EXPECT_FALSE(call_in_progress);
        EXPECT_EQ(win_depth, 0);
    }
}

TEST_F(ModemLine, RefusedWindowsLeaveTheCallersWindowAlone)
{
    // Every window slot taken: the commands do their work without their
    // window, draw nothing into the caller's and close nothing of it.
    struct Case {
        const char *name;
        // Lambdas without captures convert to plain function pointers, which can be compared; the
        // check for the hang-up case further down relies on that. Each key is queued before its
        // command runs, because the command waits for it: 0x1C0D is Enter, 0x3920 Space and 0x011B
        // Esc.
        void (*run)();
    } cases[] = {
        {"hang_up", [] { hang_up(); }},
        {"result codes", [] { pckbd_push(0x1C0D); edit_result_codes(); }},
        {"non-Hayes", [] { pckbd_push(0x1C0D); edit_non_hayes_strings(); }},
        {"version screen", [] { pckbd_push(0x3920); version_screen(); }},
        {"Change Parameters", [] { pckbd_push(0x011B); com_parameters_dialog(); }},
        {"Break", [] { com_send_break(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        win_close_all();
        // Ten windows fill every slot, so the next win_open must be refused. Each has its own
        // corner and size, so a command that restored the wrong one would show in the coordinates
        // compared below.
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(win_open(2 + i, 2 + i, 40 + i, 12 + i, ""));
        con_cputs("caller");
        // A copy of the whole screen, colours included: even a border or a changed attribute in
        // the caller's window fails the comparison.
        std::vector<uint16_t> before(vid_mem(), vid_mem() + VID_ROWS * VID_COLS);
        int l, t, r, b;
        con_get_window(&l, &t, &r, &b);
        call_in_progress = true;
        c.run();
        EXPECT_EQ(win_depth, 10);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), vid_mem())) << "drawn into the caller's window";
        int l2, t2, r2, b2;
        con_get_window(&l2, &t2, &r2, &b2);
        EXPECT_EQ(l2, l);
        EXPECT_EQ(b2, b);
        if (c.run == cases[0].run)
            EXPECT_FALSE(call_in_progress) << "the hang-up ended the call without its window";
        // A key the command did not use would otherwise be read by the next case.
        pckbd_flush();
    }
    win_close_all();
}

TEST_F(ModemLine, SpeakerStrings)
{
    const uint64_t t0 = clk_mono_ms();
    modem_speaker(0);   // SN empty: nothing sent, no pause
    modem_speaker(1);
    // The clock must not have moved at all: with empty strings even the pause is skipped, whereas
    // the pair of real strings below begins with at least a second.
    EXPECT_EQ(clk_mono_ms(), t0);
    EXPECT_EQ(drain_sent(), "");

    copy_bounded(settings.SN, "ATM0|", sizeof settings.SN);
    copy_bounded(settings.SY, "ATM1|", sizeof settings.SY);
    modem_speaker(0);
    EXPECT_GE(clk_mono_ms() - t0, 1000u);
    modem_speaker(1);
    // 0 sends SN and 1 sends SY, each with its bar turned into a carriage return.
    EXPECT_EQ(drain_sent(), "ATM0\rATM1\r");
}

// Queues each character with a zero scan code. The cast keeps a character above 127 from being
// sign-extended into the scan code byte.
void type(const std::string &keys)
{
    for (char c : keys)
        pckbd_push(static_cast<uint8_t>(c));
}

TEST_F(ModemLine, ResultCodeScreenEditsASlot)
{
    // 1 then 3, Enter: slot 12; type a new text; then 2, Enter: slot 1; Esc in
    // the field keeps it; Enter ends.
    type("13\r12,VOICE|FAX\r" "2\r\x1b" "\r");
    edit_result_codes();
    EXPECT_STREQ(settings.RC[12], "12,VOICE|FAX");
    EXPECT_STREQ(settings.RC[1], "1,CONNECT");
    EXPECT_EQ(win_depth, 0);
}

TEST_F(ModemLine, NonHayesScreenEditsSpeedAndFormatSlots)
{
    // Speeds and formats share one numbering here: 8 and 2 reach speed_cmd[8] and speed_cmd[2],
    // while 12 reaches format_cmd[3], an offset of 9. "A12" has no bar and is stored just as
    // typed. Esc at the number prompt ends the screen.
    type("8\rATB115|\r" "12\r7M|\r" "2\rA12\r" "\x1b");
    edit_non_hayes_strings();
    EXPECT_STREQ(settings.speed_cmd[8], "ATB115|");
    EXPECT_STREQ(settings.speed_cmd[2], "A12");
    EXPECT_STREQ(settings.format_cmd[3], "7M|");
    EXPECT_EQ(win_depth, 0);
}

} // namespace
