// ASCII transmit: the settings and the bytes they put on the line, the
// delays and the pacing in simulated time, received text on the screen,
// carrier loss and the continue prompt.
#include "core/core_fixture.h"

#include <fstream>

#include "common/common.h"
#include "config/macros.h"
#include "platform/pckbd.h"

namespace {

class AsciiTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        quiet_mode = true;
        strcpy(settings.PC, "");
        strcpy(settings.EL, "CRLF");
        strcpy(settings.BP, "FALSE");
        strcpy(settings.AE, "FALSE");
        strcpy(settings.FC, "FALSE");
        settings.AD = settings.ED = 0;
        line_test_set_modem_status(1, true, true, true, false);
        clk_sim_advance_ms(50);
        sent();
    }

    static void file(const char *name, const std::string &text)
    {
        std::ofstream(host(name), std::ios::binary) << text;
    }
    // The file without the window and the closing alarm, whose key wait
    // has a time of its own.
    static void send_file(const char *path)
    {
        com_online.store(1);
        FILE *f = text_open_retry(path);
        ASSERT_NE(f, nullptr);
        ascii_send_file(f);
        fclose(f);
    }
    static uint32_t now()
    {
        uint32_t t;
        clock_centis(&t);
        return t;
    }
};

TEST_F(AsciiTest, PacingCharacterAndLineEndFromTheSettings)
{
    const struct {
        const char *pc;
        int pacing;
    } pcs[] = {{"", 0}, {"CR", '\r'}, {"cr", '\r'}, {"|", '\r'}, {"LF", '\n'}, {">", '>'}, {"CRAP", 'C'}};
    for (const auto &c : pcs)
        EXPECT_EQ(ascii_pacing_char(c.pc), c.pacing) << c.pc;
    const struct {
        const char *el, *end;
    } els[] = {{"CRLF", "\r\n"}, {"crlf", "\r\n"}, {"CR", "\r"}, {"LF", "\n"}, {"", "\n"}, {"|", "\r"}, {"X", "\n"}};
    for (const auto &c : els) {
        char out[4];
        ascii_line_end(c.el, out);
        EXPECT_EQ(visible(out), visible(c.end)) << c.el;
    }
}

TEST_F(AsciiTest, FilesAndTheBytesTheyPutOnTheLine)
{
    struct Case {
        const char *name;
        std::string text;
        const char *el, *bp;
        std::string bytes;
    };
    const Case cases[] = {
        {"CRLF", "one\ntwo\n", "CRLF", "FALSE", "one\r\ntwo\r\n"},
        {"LF", "one\ntwo\n", "LF", "FALSE", "one\ntwo\n"},
        {"CR", "one\ntwo\n", "CR", "FALSE", "one\rtwo\r"},
        {"DOS line ends in the file", "one\r\ntwo\r\n", "CR", "FALSE", "one\rtwo\r"},
        {"empty line padded", "a\n\nb\n", "CRLF", "TRUE", "a\r\n  \r\nb\r\n"},
        {"empty line not padded", "a\n\nb\n", "CRLF", "FALSE", "a\r\n\r\nb\r\n"},
        {"last line without an end", "x\ny", "CR", "FALSE", "x\ry\r"},
        {"Ctrl-Z ends a text file", "x\n\x1agarbage\n", "CR", "FALSE", "x\r"},
        {"a line longer than 260 goes in two", std::string(300, 'L') + "\n", "LF", "FALSE",
         std::string(260, 'L') + "\n" + std::string(40, 'L') + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        file("SEND.TXT", c.text);
        strcpy(settings.EL, c.el);
        strcpy(settings.BP, c.bp);
        ascii_transmit("C:\\SEND.TXT");
        EXPECT_EQ(visible(sent()), visible(c.bytes));
        EXPECT_EQ(win_depth, 0);
    }
}

TEST_F(AsciiTest, DelaysSleepTheirTime)
{
    file("SEND.TXT", "abcd\nef\ngh\n");
    strcpy(settings.EL, "CR");
    // Line speed 1200: about 8 ms a character; 11 characters go out.
    uint32_t t0 = now();
    send_file("C:\\SEND.TXT");
    const uint32_t plain = elapsed_centis(t0);
    EXPECT_EQ(sent(), "abcd\ref\rgh\r");

    settings.AD = 50;   // each character waits for an empty ring, then 50 ms
    t0 = now();
    send_file("C:\\SEND.TXT");
    EXPECT_GE(elapsed_centis(t0), plain + 11 * 5);
    EXPECT_EQ(sent(), "abcd\ref\rgh\r");

    settings.AD = 0;
    settings.ED = 300;  // before the second and third line
    t0 = now();
    send_file("C:\\SEND.TXT");
    EXPECT_GE(elapsed_centis(t0), plain + 60);
    EXPECT_LT(elapsed_centis(t0), plain + 90);
    EXPECT_EQ(sent(), "abcd\ref\rgh\r");
}

TEST_F(AsciiTest, PacingWaitsForTheCharacterOrFiveSeconds)
{
    file("SEND.TXT", "one\ntwo\n");
    strcpy(settings.EL, "CR");
    strcpy(settings.PC, ">");
    // Nothing comes back: five seconds a line.
    uint32_t t0 = now();
    send_file("C:\\SEND.TXT");
    EXPECT_GE(elapsed_centis(t0), 1000u);
    EXPECT_EQ(sent(), "one\rtwo\r");

    // The remote's prompt comes after a greeting that keeps the line busy
    // for a while (1200 bit/s: 120 characters a second), so it arrives
    // while the first line waits. The greeting shows on the screen.
    strcpy(settings.PC, "CR");
    const std::string reply = std::string("HELLO THERE ") + std::string(20, '.') + "\r";
    t0 = now();
    line_test_inject(1, (reply + reply).data(), reply.size() * 2);
    send_file("C:\\SEND.TXT");
    EXPECT_LT(elapsed_centis(t0), 300u);
    EXPECT_EQ(sent(), "one\rtwo\r");
    EXPECT_NE(terminal_text().find("HELLO THERE"), std::string::npos);
}

TEST_F(AsciiTest, LocalEchoShowsWhatIsSent)
{
    file("SEND.TXT", "echoed line\n");
    strcpy(settings.AE, "TRUE");
    ascii_transmit("C:\\SEND.TXT");
    EXPECT_NE(terminal_text().find("echoed line"), std::string::npos);
    strcpy(settings.AE, "FALSE");
    terminal_screen_setup();
    file("SEND.TXT", "quiet line\n");
    ascii_transmit("C:\\SEND.TXT");
    EXPECT_EQ(terminal_text().find("quiet line"), std::string::npos);
    sent();
}

TEST_F(AsciiTest, CarrierLossStopsAfterTheCurrentCharacter)
{
    file("SEND.TXT", "abcdef\nmore\n");
    script_depth = 1;   // the carrier-loss alarm ends by itself
    line_test_set_modem_status(1, false, true, true, false);
    clk_sim_advance_ms(20);
    ascii_transmit("C:\\SEND.TXT");
    script_depth = 0;
    EXPECT_EQ(sent(), "a");
    EXPECT_EQ(win_depth, 0);
}

TEST_F(AsciiTest, EscAndNoAtTheContinuePromptStops)
{
    file("SEND.TXT", "abcdef\nmore\n");
    // Typed by a macro: the prompt throws away keys typed ahead.
    macro_start_text("{ESC}n");
    ascii_transmit("C:\\SEND.TXT");
    EXPECT_EQ(sent(), "a");
    EXPECT_EQ(win_depth, 0);
}

TEST_F(AsciiTest, AskedNameAndFilesThatCannotBeOpened)
{
    file("SEND.TXT", "asked\n");
    // A missing file is refused with the access error; the prompt asks again.
    for (const char *s = "nosuch.txt\rsend.txt\r"; *s; s++)
        pckbd_push(static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(*s)));
    ascii_transmit("");
    EXPECT_EQ(sent(), "asked\r\n");
    // Esc at the prompt, and a named file that does not exist: nothing is sent.
    pckbd_push(0x011B);
    ascii_transmit("");
    ascii_transmit("C:\\NOSUCH.TXT");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(win_depth, 0);
}

// What a script reads afterwards: 0 the whole file went, 1 it was stopped,
// 3 nothing was sent because no file was opened.
TEST_F(AsciiTest, TransferResultSaysWhetherTheFileWent)
{
    struct Case {
        const char *name;
        const char *arg;          // the name given, "" to be asked
        const char *keys;         // typed at the prompt
        const char *macro;        // typed during the transmission
        bool carrier_lost;
        int result;
        const char *bytes;
    };
    const Case cases[] = {
        {"a named file, all of it", "C:\\SEND.TXT", "", nullptr, false, 0, "abcdef\r\nmore\r\n"},
        {"an asked name, all of it", "", "send.txt\r", nullptr, false, 0, "abcdef\r\nmore\r\n"},
        {"an empty file", "C:\\EMPTY.TXT", "", nullptr, false, 0, ""},
        {"carrier lost", "C:\\SEND.TXT", "", nullptr, true, 1, "a"},
        {"No at the continue prompt", "C:\\SEND.TXT", "", "{ESC}n", false, 1, "a"},
        {"a named file that does not exist", "C:\\NOSUCH.TXT", "", nullptr, false, 3, ""},
        {"Esc at the prompt", "", "\x1b", nullptr, false, 3, ""},
        {"an empty name at the prompt", "", "\r", nullptr, false, 3, ""},
        {"a missing name, then Esc", "", "nosuch.txt\r\x1b", nullptr, false, 3, ""},
    };
    file("SEND.TXT", "abcdef\nmore\n");
    file("EMPTY.TXT", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transfer_result = 7;
        for (const char *k = c.keys; *k; k++)
            pckbd_push(static_cast<uint16_t>(*k == 27 ? 0x011B : 0x0100 | static_cast<uint8_t>(*k)));
        if (c.macro)
            macro_start_text(c.macro);
        if (c.carrier_lost) {
            script_depth = 1;   // the carrier-loss alarm ends by itself
            line_test_set_modem_status(1, false, true, true, false);
            clk_sim_advance_ms(20);
        }
        ascii_transmit(c.arg);
        script_depth = 0;
        line_test_set_modem_status(1, true, true, true, false);
        clk_sim_advance_ms(20);
        EXPECT_EQ(transfer_result, c.result);
        EXPECT_EQ(visible(sent()), visible(c.bytes));
        EXPECT_EQ(win_depth, 0);
        EXPECT_FALSE(kbd_hit());
    }
}

} // namespace
