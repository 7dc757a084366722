// The driver's dialogs: "Change Parameters" driven by typed keys, the
// "Continue?" question and carrier loss during transfers.
#include <string>
#include <vector>

#include "modem/calllog.h"
#include "modem/modem.h"
#include "platform/intvec.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "serial_fixture.h"
#include "transfer/transfer.h"

namespace {

// Runs the driver's dialogs to their end with no one at the keyboard, then checks the port, the
// online state and the text that was on the screen. Keys are either typed ahead into the keyboard
// buffer or pushed later from a wrapper around the service routine, for dialogs that discard
// type-ahead or have to be seen while they wait. The wrapper copies the screen just before it
// pushes the keys, so that copy shows what the dialog was displaying at that moment. It runs on
// receive interrupts, which is why filler bytes are sent down the line.
constexpr uint16_t KEY_ENTER = 0x1C0D, KEY_ESC = 0x011B;

// BIOS keystrokes for the characters the cases type.
uint16_t key_of(char c)
{
    static const std::string digits = "1234567890";
    static const struct {
        char c;
        uint8_t scan;
    } letters[] = {{'e', 0x12}, {'m', 0x32}, {'n', 0x31}, {'o', 0x18}, {'x', 0x2D}, {'y', 0x15}, {' ', 0x39}};
    if (c == '\r')
        return KEY_ENTER;
    if (c == '\x1b')
        return KEY_ESC;
    size_t d = digits.find(c);
    // Digit scan codes start at 2 for the key 1 and end at 0x0B for 0, which is why the string has
    // 0 last: the index of 1 is 0, giving 0x0231.
    if (d != std::string::npos)
        return static_cast<uint16_t>((d + 2) << 8 | static_cast<uint8_t>(c));
    for (auto l : letters)
        if (l.c == c)
            return static_cast<uint16_t>(l.scan << 8 | static_cast<uint8_t>(c));
    // A character missing from the table fails the test here, where otherwise a dialog would get a
    // key of 0.
    ADD_FAILURE() << "no key for " << c;
    return 0;
}

void type(const std::string &keys)
{
    for (char c : keys)
        pckbd_push(key_of(c));
}

// Keys that arrive later, while the code under test waits: a service
// routine wrapper pushes them once simulated time has passed a moment,
// with filler bytes arriving on the line to keep interrupts coming.
std::string late_keys;
uint64_t late_at;
std::string late_screen;
// Pushes the late keys once, at the first interrupt at or after late_at, and clears them so that
// later interrupts just pass through. The rows are copied one after another without separators.
// Going on to com_isr keeps the driver receiving.
void late_key_isr()
{
    if (!late_keys.empty() && clk_mono_ms() >= late_at) {
        late_screen.clear();
        for (int row = 0; row < VID_ROWS; ++row)
            for (int col = 0; col < VID_COLS; ++col)
                late_screen.push_back(static_cast<char>(vid_read_cell(col, row) & 0xFF));
        type(late_keys);
        late_keys.clear();
    }
    com_isr();
}

}  // namespace

class SerialDialogTest : public SerialTest {
protected:
    // Reopens the port at 2400 8-N-1, so a rate set before this call is lost and any line state a
    // test needs is set after it. The wrapper goes in after the open, which installs com_isr
    // itself. The 400 filler bytes keep interrupts coming for about 1.6 seconds.
    void keys_later(const std::string &keys, int after_ms)
    {
        late_keys = keys;
        late_at = clk_mono_ms() + static_cast<uint64_t>(after_ms);
        late_screen.clear();
        open_at(2400, 8, 0, 1);                      // a filler byte every 4 ms
        vec_set_isr(com_port.vector, late_key_isr);
        inject(std::string(400, '.'));
    }
    void TearDown() override
    {
        // The driver's own routine goes back on the vector before the base class closes the port.
        vec_set_isr(com_port.vector, com_isr);
        SerialTest::TearDown();
    }
};

TEST_F(SerialDialogTest, ChangeParametersTakesTheAnswers)
{
    struct Case {
        const char *keys;
        int32_t mb, lb;
        int16_t da, st;
        int com;
        uint32_t baud;
        int parity, data_bits, stop_bits;
        uint16_t divisor;
        uint8_t lcr;
    };
    // The answers are taken in the order port, baud, parity, data bits, stop bits, and a rate may
    // be shortened, 19 meaning 19200. The first case ends at COM2 with divisor 115200 / 19200 = 6
    // and a line control byte of 0x02 + 0x04 + 0x18 = 0x1E for 7 bits, two stop bits and even
    // parity.
    const Case cases[] = {
        // Every answer given.
        {"2\r19\re\r7\r2\r", 115200, 300, 8, 1, 2, 19200, 1, 7, 2, 6, 0x1E},
        // Empty answers keep the values; Esc skips the rest.
        {"\r38\r\x1b", 115200, 300, 8, 1, 1, 38400, 0, 8, 1, 3, 0x03},
        {"\x1b", 115200, 300, 8, 1, 1, 9600, 0, 8, 1, 12, 0x03},
        // Out-of-range answers: the port stays, the baud becomes BA, the
        // parity stays, data and stop bits become DA and ST.
        {"9\r57600\rx\r5\r3\r", 115200, 300, 7, 2, 1, 2400, 0, 7, 2, 48, 0x06},
        // Kept to MB, and to LB, after a notice that a key ends.
        {"\r115\r \r\r\r", 9600, 300, 8, 1, 1, 9600, 0, 8, 1, 12, 0x03},
        {"\r300\r m\r\r\r", 115200, 1200, 8, 1, 1, 1200, 3, 8, 1, 96, 0x03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        // The first case leaves the driver on COM2, so the port number is set back before each
        // open.
        settings.CM = 1;
        settings.MB = c.mb;
        settings.LB = c.lb;
        settings.DA = c.da;
        settings.ST = c.st;
        open_at(9600, 8, 0, 1);
        pckbd_flush();
        type(c.keys);
        com_parameters_dialog();
        // A key left over would mean that the dialog asked fewer questions than the case answers.
        EXPECT_EQ(pckbd_peek(), 0) << "every typed key was used";
        ASSERT_TRUE(com_is_open);
        EXPECT_EQ(com_port.com, c.com);
        EXPECT_EQ(port.baud, c.baud);
        EXPECT_EQ(port_speed, static_cast<int32_t>(c.baud));
        EXPECT_EQ(port.parity, c.parity);
        EXPECT_EQ(port.data_bits, c.data_bits);
        EXPECT_EQ(port.stop_bits, c.stop_bits);
        EXPECT_EQ(divisor_at(com_port.base), c.divisor);
        EXPECT_EQ(lcr_at(com_port.base), c.lcr);
    }
}

TEST_F(SerialDialogTest, ChangeParametersShowsTheCurrentSetting)
{
    // The port is reopened at 2400 here, which is the rate the current setting line must show, not
    // the 9600 from SetUp.
    keys_later("\x1b", 50);
    com_parameters_dialog();
    for (const char *text : {"Change Parameters", "Current Setting: COM1 2400 N 8 1",
                             "Enter New Parameters.", "COM Port Number: 1, 2, 3 or 4              : "}) {
        EXPECT_NE(late_screen.find(text), std::string::npos) << text;
    }
    // 0xC4 is the horizontal line character of the PC character set.
    EXPECT_NE(late_screen.find(std::string(21, '\xC4')), std::string::npos);
}

TEST_F(SerialDialogTest, ChangeParametersSaysWhyARateIsNotTaken)
{
    struct Case {
        const char *typed, *notice;
        int32_t mb, lb;
    } cases[] = {
        {"\r115\r", "115200 is above the highest rate, MB=19200,", 19200, 300},
        {"\r300\r", "300 is below the lowest rate, LB=1200,", 115200, 1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        settings.MB = c.mb;
        settings.LB = c.lb;
        pckbd_flush();
        type(c.typed);
        // The typed keys lead up to the notice and stop there, so the screen is copied while it
        // shows. The late space then closes it, and Esc leaves the dialog at the next question.
        keys_later(" \x1b", 50);
        com_parameters_dialog();
        EXPECT_NE(late_screen.find(c.notice), std::string::npos) << late_screen;
        EXPECT_NE(late_screen.find("is used. Press any key."), std::string::npos);
        EXPECT_EQ(port.baud, static_cast<uint32_t>(c.mb == 19200 ? 19200 : 1200));
    }
}

// After the notice the baud field shows the rate that is used.
TEST_F(SerialDialogTest, RefusedRateFieldShowsTheRateUsed)
{
    struct Case {
        const char *typed, *field;
        int32_t mb, lb;
    } cases[] = {
        {"\r115\r ", "19k,38k,115k : 19200  ", 19200, 300},
        {"\r300\r ", "19k,38k,115k : 1200  ", 115200, 1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        settings.MB = c.mb;
        settings.LB = c.lb;
        pckbd_flush();
        type(c.typed);               // the space closes the notice
        keys_later("\x1b", 50);      // at the parity question
        com_parameters_dialog();
        // The expected text goes on with blanks after the rate, so digits left behind it in the
        // field would fail the match.
        EXPECT_NE(late_screen.find(c.field), std::string::npos) << late_screen;
    }
}

TEST_F(SerialDialogTest, ContinueQuestion)
{
    struct Case {
        const char *typed_ahead;
        const char *answer;
        char result;
        int online;
    };
    // Y and Esc both go on with the transfer, giving 0x15 (NAK) and staying online; n gives 0x18
    // (CAN) and goes offline. In the third case a typed-ahead y would give 0x15 if it were taken,
    // so the 0x18 proves that it was dropped.
    const Case cases[] = {
        {"", "y", 0x15, 1},
        {"", "\x1b", 0x15, 1},
        {"y", "n", 0x18, 0},      // type-ahead is thrown away first
        {"", "xn", 0x18, 0},      // other keys are not answers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        keys_later(c.answer, 50);
        type(c.typed_ahead);
        com_online = 1;
        // The counters start above zero so that their clearing can be seen.
        xfer_retry_a = 3;
        xfer_retry_b = 4;
        char key[4] = {27, 0, 0, 0};
        ask_continue(key);
        EXPECT_EQ(key[0], c.result);
        EXPECT_EQ(com_online.load(), c.online);
        EXPECT_EQ(xfer_retry_a, 0);
        EXPECT_EQ(xfer_retry_b, 0);
        EXPECT_NE(late_screen.find("Continue? y/n"), std::string::npos);
    }
}

TEST_F(SerialDialogTest, CarrierLossEndsTheTransfer)
{
    keys_later("x", 200);
    set_lines(true, true);
    delay_ms(2);
    // Besides checking the line, this call makes the driver remember the carrier as present, so
    // that the drop that follows is a change.
    ASSERT_EQ(com_carrier(), 1);
    set_lines(false, true);
    com_online = 1;
    call_in_progress = true;
    com_check_carrier_loss();
    EXPECT_EQ(com_online.load(), 0);
    EXPECT_FALSE(call_in_progress) << "the call was ended";
    EXPECT_NE(late_screen.find("Carrier Loss"), std::string::npos);
    EXPECT_GT(spk_event_count(), 0u) << "the alarm sounded until the key";
}

TEST_F(SerialDialogTest, CarrierLossIgnoredWhenForcedOffLineOrPresent)
{
    enum Why { FORCED, OFFLINE, PRESENT };
    for (Why why : {FORCED, OFFLINE, PRESENT}) {
        SCOPED_TRACE(why);
        std::strcpy(settings.FC, why == FORCED ? "TRUE" : "FALSE");
        com_online = why == OFFLINE ? 0 : 1;
        set_lines(true, true);
        delay_ms(2);
        // Has the driver remember the carrier as present, so that in the forced and offline cases
        // the drop below is a real loss that must be ignored.
        com_carrier();
        if (why != PRESENT)
            set_lines(false, true);
        call_in_progress = true;
        com_check_carrier_loss();
        EXPECT_TRUE(call_in_progress);
        EXPECT_EQ(com_online.load(), why == OFFLINE ? 0 : 1);
    }
}

TEST_F(SerialDialogTest, EscDuringATransferAsksToContinue)
{
    keys_later("n", 50);
    // This Esc is waiting when the check runs and brings up the question. The question discards
    // type-ahead, so the n that answers it has to come later.
    type("\x1b");
    com_online = 1;
    com_check_carrier_loss();
    EXPECT_EQ(com_online.load(), 0);
    EXPECT_NE(late_screen.find("Continue? y/n"), std::string::npos);
}
