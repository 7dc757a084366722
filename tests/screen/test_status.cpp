// The status line's fields and when it is drawn; the blanker's clock, and
// how a key or a received byte brings the screen back.
#include "common/common.h"
#include "config/startup.h"
#include "modem/calllog.h"
#include "platform/line.h"
#include "screen/capture.h"
#include "screen/terminal.h"
#include "screen_fixture.h"
#include "script/script.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

const std::string B = "\xB3";

class StatusTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        settings.TF = 0;
        settings.TB = 7;
        call_in_progress = false;
        connection_name[0] = 0;
        cable_mode = false;
        capture_state = CAPTURE_OFF;
        term.vt_mode = false;
        term.printer_echo = false;
        half_duplex = false;
        carrier_at_last_tick = 0;
        xfer_checksum_rx = false;
        script_depth = 0;
        strcpy(port.baud_text, " 2400");
        pckbd_set_shift_state(0);
        con_window(1, 1, 80, 24);
        status_line_init();
    }
    void TearDown() override
    {
        capture_state = CAPTURE_OFF;
        call_in_progress = false;
        connection_name[0] = 0;
        ScreenTest::TearDown();
    }
    static std::string clock5() { return std::string(time_text()).substr(0, 5); }
};

} // namespace

TEST_F(StatusTest, OffLineLayout)
{
    status_line_draw();
    // 17 blanks, the help box at 18-31, the line box at 31-45.
    EXPECT_EQ(row_text(25, 1, 30), std::string(17, ' ') + B + " Alt-H=Help ");
    EXPECT_EQ(row_text(25, 31, 45), B + " OFF LINE    " + B);
    EXPECT_EQ(row_text(25, 46, 79),
              "  " + B + "  " + B + "   " + B + " " + B + "  " + B + "  " + B + "   " + B + " 2400" + B + " " + clock5());
    EXPECT_EQ(row_text(25, 75, 79), "12:00");
    EXPECT_EQ(attr_at(1, 25), attr_of(0, 7));
    EXPECT_EQ(attr_at(79, 25), attr_of(0, 7));
    EXPECT_EQ(attr_at(80, 25), attr_of(0, 7));

    cable_mode = true;
    status_line_draw();
    EXPECT_EQ(row_text(25, 31, 45), B + " CABLE MODE  " + B);
}

// Each switch puts its mark at its own columns and nowhere else.
TEST_F(StatusTest, FieldsAtTheirColumns)
{
    struct Case {
        const char *name;
        void (*set)(bool);
        int col;
        std::string on, off;
    } cases[] = {
        {"caps", [](bool v) { pckbd_set_shift_state(v ? KBD_CAPS : 0); }, 46, "^", " "},
        {"num", [](bool v) { pckbd_set_shift_state(v ? KBD_NUM : 0); }, 47, "#", " "},
        {"vt", [](bool v) { term.vt_mode = v; }, 48, B + "VT" + B, B + "  " + B},
        {"hdx", [](bool v) { half_duplex = v; }, 52, "HDX" + B, "   " + B},
        {"quiet", [](bool v) { quiet_mode = v; }, 56, "Q" + B, " " + B},
        {"printer", [](bool v) { term.printer_echo = v; }, 58, "PR" + B, "  " + B},
        {"carrier", [](bool v) { carrier_at_last_tick = v; }, 61, "CD" + B, "  " + B},
        {"checksum", [](bool v) { xfer_checksum_rx = v; }, 64, "Chk" + B, "   " + B},
        {"script", [](bool v) { script_depth = v ? 1 : 0; }, 64, "SCR" + B, "   " + B},
    };
    status_line_draw();
    const std::string plain = row_text(25);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set(true);
        status_line_draw();
        const std::string row = row_text(25);
        EXPECT_EQ(row.substr(c.col - 1, c.on.size()), c.on);
        EXPECT_EQ(row.substr(0, c.col - 1), plain.substr(0, c.col - 1));
        EXPECT_EQ(row.substr(c.col - 1 + c.on.size()), plain.substr(c.col - 1 + c.on.size()));
        c.set(false);
        status_line_draw();
        EXPECT_EQ(row_text(25), plain);
    }
    // A checksum receive outranks a running script.
    xfer_checksum_rx = true;
    script_depth = 2;
    status_line_draw();
    EXPECT_EQ(row_text(25, 64, 67), "Chk" + B);
    xfer_checksum_rx = false;
    script_depth = 0;
}

TEST_F(StatusTest, ConnectionNameElapsedTimeAndCapture)
{
    strcpy(connection_name, "Night Owl BBS");
    strcpy(connect_time, time_text());
    call_in_progress = true;
    status_line_init();
    clk_sim_advance_ms((5 * 60 + 30) * 1000);
    status_line_draw();
    EXPECT_EQ(row_text(25, 2, 38), "Night Owl BBS" + std::string(24, ' '));
    EXPECT_EQ(row_text(25, 39, 45), B + " 0:05" + B);

    capture_state = CAPTURE_ON;
    status_capture_field();
    EXPECT_EQ(row_text(25, 1, 39), "  CAPTURE: 0" + std::string(26, ' ') + B);
    capture_state = CAPTURE_SUSPENDED;
    status_capture_field();
    EXPECT_EQ(row_text(25, 2, 12), " suspend: 0");

    call_in_progress = false;
    connection_name[0] = 0;
    status_line_init();
    status_line_draw();
    // Off line the indicator is padded to 29: the line box follows at 31.
    EXPECT_EQ(row_text(25, 2, 30), " suspend: 0" + std::string(18, ' '));
    EXPECT_EQ(row_text(25, 31, 45), B + " OFF LINE    " + B);
}

// An unchanged status line writes nothing and leaves the cursor alone;
// Shift-F12 freezes it until it is released.
TEST_F(StatusTest, DrawnOnlyOnChangeAndFrozenBySuppression)
{
    status_line_draw();
    vid_set_cursor_type(3, 9);      // a shape the status line would not restore
    vid_set_cursor(10, 10);
    status_line_draw();
    EXPECT_EQ(std::tie(video.cur_start, video.cur_end), std::make_tuple(uint8_t(3), uint8_t(9)));

    half_duplex = true;
    status_line_draw();
    EXPECT_EQ(row_text(25, 52, 54), "HDX");
    EXPECT_EQ(std::tie(video.cur_col, video.cur_row), std::make_tuple(10, 10));

    status_suppressed = true;
    half_duplex = false;
    clk_sim_advance_ms(120 * 1000);
    status_line_draw();
    EXPECT_EQ(row_text(25, 52, 54), "HDX");
    EXPECT_EQ(row_text(25, 75, 79), "12:00");
    status_suppressed = false;
    status_line_draw();
    EXPECT_EQ(row_text(25, 52, 54), "   ");
    EXPECT_EQ(row_text(25, 75, 79), "12:02");

    status_force_redraw();
    EXPECT_EQ(lock_key_cache, 0x0F);
}

namespace {

class BlankerTest : public StatusTest {
protected:
    void SetUp() override
    {
        StatusTest::SetUp();
        ASSERT_EQ(allocate_buffers(), 0);
        com_open();
        ASSERT_TRUE(com_is_open);
        blanker_activity = 1;   // the first check only takes a time stamp
        for (int i = 0; i < VID_ROWS * VID_COLS; i++)
            video.cells[i] = static_cast<uint16_t>(0x1700 | ('A' + i % 26));
        con_gotoxy(7, 8);
    }
    void TearDown() override
    {
        com_close();
        free_buffers();
        StatusTest::TearDown();
    }
    // Let bytes on their way through the UART arrive.
    static void settle() { delay_ms(100); }
};

} // namespace

TEST_F(BlankerTest, NeverWithZeroMinutes)
{
    settings.SB = 0;
    std::vector<uint16_t> before = cells();
    blanker_check();
    clk_sim_advance_ms(3600 * 1000);
    blanker_check();
    EXPECT_EQ(cells(), before);
}

// The clock moves one column right and one row down every 10 s, to column
// 1 once it would reach column 80 and to row 1 after row 25.
TEST_F(BlankerTest, WanderingClock)
{
    blanker_begin();
    int x0 = 0, y0 = 0;
    blanker_position(&x0, &y0);
    EXPECT_EQ(std::tie(x0, y0), std::make_tuple(1, 1));
    int x = 1, y = 1;
    for (int turn = 0; turn < 80; turn++) {
        SCOPED_TRACE(turn);
        const std::string shown = time_text();
        ASSERT_EQ(row_text(y, x, x + 7), shown);
        const uint64_t t0 = clk_mono_ms();
        ASSERT_EQ(blanker_turn(), 0);
        const uint64_t waited = clk_mono_ms() - t0;
        ASSERT_GE(waited, 10000u);
        ASSERT_LT(waited, 11000u);
        ASSERT_EQ(row_text(y, 1, 80), std::string(80, ' '));   // erased
        const int after = x + 8;
        x = after > 79 ? 1 : x + 1;
        y = y + 1 > 25 ? 1 : y + 1;
        int bx, by;
        blanker_position(&bx, &by);
        ASSERT_EQ(std::tie(bx, by), std::tie(x, y));
    }
    pckbd_push(0x1E61);
    EXPECT_EQ(blanker_turn(), 1);
    blanker_end();
}

TEST_F(BlankerTest, KeyRestoresAndIsConsumed)
{
    settings.SB = 1;
    std::vector<uint16_t> before = cells();
    blanker_check();                       // the first check takes the time stamp
    clk_sim_advance_ms(59 * 1000);
    blanker_check();
    EXPECT_EQ(cells(), before);            // not yet
    clk_sim_advance_ms(2 * 1000);
    pckbd_push(0x1E61);
    blanker_check();                       // blanks, and the key ends it at once
    EXPECT_FALSE(kbd_hit());
    std::vector<uint16_t> after = cells();
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 24 * 80, after.begin()));
    EXPECT_EQ(row_text(25, 18, 31), B + " Alt-H=Help " + B);
    EXPECT_EQ(blanker_activity, 1);
    EXPECT_EQ(win_depth, 0);
}

TEST_F(BlankerTest, CarrierLossEndsTheBlankerAndTheCallAtOnce)
{
    line_test_set_modem_status(1, true, true, true, false);
    settle();
    carrier_at_last_tick = com_carrier();
    ASSERT_EQ(carrier_at_last_tick, 1);
    call_in_progress = true;
    settings.SB = 1;
    blanker_check();                       // the time stamp
    clk_sim_advance_ms(61 * 1000);
    refresh_counter = 1000;
    // The carrier goes 3 s into the blanker that this tick starts: the call
    // ends then, not when a key brings the screen back.
    line_test_set_modem_status_after(1, 3000, false, true, true, false);
    pckbd_flush();
    const uint64_t t0 = clk_mono_ms();
    idle_tick(0);
    EXPECT_LT(clk_mono_ms() - t0, 4000u) << "the blanker stayed up";
    if (call_in_progress)
        idle_tick(0);
    EXPECT_FALSE(call_in_progress);
    EXPECT_EQ(carrier_at_last_tick, 0);
    EXPECT_EQ(win_depth, 0);
}

TEST_F(BlankerTest, ReceivedByteRestoresAndStaysInTheRing)
{
    line_test_inject(1, "old", 3);
    settle();
    ASSERT_EQ(com_rx_count(), 3);
    blanker_begin();
    EXPECT_EQ(com_rx_count(), 0);          // what came before the blanker is dropped
    EXPECT_EQ(blanker_turn(), 0);
    line_test_inject(1, "N", 1);
    EXPECT_EQ(blanker_turn(), 1);
    blanker_end();
    ASSERT_EQ(com_rx_count(), 1);
    const char *b = com_poll_byte();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 'N');
    EXPECT_EQ(row_text(1, 1, 3), "ABC");
}
