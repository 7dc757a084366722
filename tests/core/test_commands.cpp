// Command keys: ordinary keys to the line, the command table, the key
// sequences, the toggles, Alt-X and the help screen.
#include <cstring>

#include "common/common.h"

#include "core_fixture.h"
#include "platform/keymap.h"

namespace {

// Passes key strings straight to the command-key handler and checks what reaches the simulated
// line, the screen and the mode flags. An extended key travels as two characters, ESC and the scan
// code, which ext() builds; an ordinary key is its own character. The fixture drains COM1 at the
// end of its set-up, so sent() returns just what the test caused since the last call. Keys that
// answer a dialog are queued before cmd_key() runs, because the dialog reads them inside that
// call. Tables of cases drive the exit question, key sequences, typed keys and toggles.
std::string ext(uint8_t scan) { return std::string{'\x1B', static_cast<char>(scan)}; }

}  // namespace

TEST_F(CoreTest, UnlistedExtendedKeysDoNothing)
{
    // Some text must be on the screen, or a key that wrongly cleared it would leave the comparison
    // equal.
    con_cputs("some text");
    std::string before = terminal_text();
    for (int scan : {0x82, 0x3B, 0x77, 0x76, 0x01}) {   // Alt-minus, F1, Ctrl-Home, Ctrl-PgDn, Esc's own
        SCOPED_TRACE(scan);
        cmd_key(ext(static_cast<uint8_t>(scan)).c_str());
        EXPECT_EQ(sent(), "");
        EXPECT_EQ(terminal_text(), before);
        EXPECT_EQ(exit_flag, 0);
    }
}

struct ExitCase {
    // Scan code in the high byte, ASCII in the low byte: 0x1579 is scan 0x15 with 'y' (0x79). A
    // low byte of zero, as in 0x4800, is a key without a character.
    uint16_t key;         // pushed before Alt-X
    int script_depth;
    int expect_flag;
    bool key_left;        // the key was not read
};

class ExitTest : public CoreTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTest, AltXAsksUnlessAScriptRunsAndTheCodeIsZero)
{
    const ExitCase &c = GetParam();
    con_cputs("terminal text");
    std::string before = terminal_text();
    // A value other than zero, so that the check below proves Alt-X resets the code. It is reset
    // even when the answer is no.
    exit_code = 7;
    script_depth = c.script_depth;
    pckbd_push(c.key);

    cmd_key(ext(SC_ALT_X).c_str());

    EXPECT_EQ(exit_flag, c.expect_flag);
    EXPECT_EQ(exit_code, 0);
    // In the script case the 'n' must still be queued. Together with the exit flag being set, this
    // shows that the question was skipped, not answered.
    EXPECT_EQ(pckbd_peek() != 0, c.key_left);
    EXPECT_EQ(terminal_text(), before) << "the window is closed again";
    EXPECT_EQ(win_depth, 0);
    pckbd_flush();
}

// The 'n' key comes twice on purpose: at script depth 0 it refuses the exit, at depth 1 the
// program exits and the key stays unread.
INSTANTIATE_TEST_SUITE_P(Cases, ExitTest,
                         ::testing::Values(ExitCase{0x1579, 0, 1, false},    // y
                                           ExitCase{0x1559, 0, 1, false},    // Y
                                           ExitCase{0x316E, 0, 0, false},    // n
                                           ExitCase{0x011B, 0, 0, false},    // Esc
                                           ExitCase{0x4800, 0, 0, false},    // an arrow answers as Esc
                                           ExitCase{0x316E, 1, 1, true}));   // a script runs

struct SeqCase {
    uint8_t scan;
    bool vt, cursor_app;
    // A std::string and not a char pointer, because one case expects a single NUL byte, which a C
    // string would turn into an empty one.
    std::string expect;
};

class KeySequenceTest : public CoreTest, public ::testing::WithParamInterface<SeqCase> {};

TEST_P(KeySequenceTest, Sends)
{
    const SeqCase &c = GetParam();
    // PgUp and PgDn have sequences in VT mode; outside it they open dialogs and would wait for a
    // key here, so their cases set vt.
    term.vt_mode = c.vt;
    term.cursor_key_app = c.cursor_app;
    strcpy(settings.BS, "TRUE");    // the grey Del key is not swapped
    cmd_key(ext(c.scan).c_str());
    EXPECT_EQ(sent(), c.expect);
    EXPECT_EQ(win_depth, 0);
}

// cursor_app alone changes the cursor keys' prefix: Up sends ESC [ A without it and ESC O A with
// it. Down with vt set and cursor_app clear still sends ESC [ B, so VT mode by itself does not
// switch them.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySequenceTest,
    ::testing::Values(SeqCase{SC_PGUP, true, false, "\033Or"}, SeqCase{SC_PGDN, true, false, "\033Oq"},
                      SeqCase{SC_HOME, false, false, "\033[H"}, SeqCase{SC_INS, false, false, "\033On"},
                      SeqCase{SC_UP, false, false, "\033[A"}, SeqCase{SC_DOWN, true, false, "\033[B"},
                      SeqCase{SC_RIGHT, false, false, "\033[C"}, SeqCase{SC_LEFT, false, false, "\033[D"},
                      SeqCase{SC_UP, true, true, "\033OA"}, SeqCase{SC_DOWN, true, true, "\033OB"},
                      SeqCase{SC_RIGHT, true, true, "\033OC"}, SeqCase{SC_LEFT, true, true, "\033OD"},
                      SeqCase{SC_END, false, false, "\033OR"}, SeqCase{SC_CTRL_END, false, false, "\033OS"},
                      SeqCase{SC_SHIFT_TAB, false, false, "\033Ox"}, SeqCase{SC_DEL, false, false, "\x7f"},
                      SeqCase{0xFF, false, false, std::string(1, '\0')}));

struct TypedCase {
    // Text of the BS setting. "TRUE" exchanges 08 and 7F in both directions and leaves Enter
    // alone.
    const char *bs;
    bool newline;
    std::string key;
    std::string expect;
};

class TypedKeyTest : public CoreTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedKeyTest, GoesToTheLine)
{
    const TypedCase &c = GetParam();
    strcpy(settings.BS, c.bs);
    // The setting was changed as text, so it goes through the same normalising step that the
    // fixture runs after loading the defaults.
    normalize_settings();
    term.newline_mode = c.newline;
    cmd_key(c.key.c_str());
    EXPECT_EQ(sent(), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedKeyTest,
                         ::testing::Values(TypedCase{"FALSE", false, "a", "a"},
                                           TypedCase{"FALSE", false, "\r", "\r"},
                                           TypedCase{"FALSE", true, "\r", "\r\n"},
                                           TypedCase{"FALSE", false, "\x08", "\x08"},
                                           TypedCase{"FALSE", false, "\x7f", "\x7f"},
                                           TypedCase{"TRUE", false, "\x08", "\x7f"},
                                           TypedCase{"TRUE", false, "\x7f", "\x08"},
                                           TypedCase{"TRUE", true, "\r", "\r\n"}));

TEST_F(CoreTest, HalfDuplexEchoesWhatIsSent)
{
    half_duplex = true;
    cmd_key("h");
    cmd_key("i");
    // The blank after "hi" shows that each letter was echoed once and nothing followed.
    EXPECT_EQ(row_text(1).substr(0, 3), "hi ");

    // In new-line mode Enter sends CR LF and the LF is what is echoed: the
    // cursor goes down a row (an echoed CR would leave it on this one).
    term.newline_mode = true;
    int row_before = con_wherey();
    cmd_key("\r");
    // The line has not been read since the test began, so the two letters and the Enter come back
    // together.
    EXPECT_EQ(sent(), "hi\r\n");
    EXPECT_EQ(con_wherey(), row_before + 1);
    EXPECT_EQ(row_text(1).substr(0, 3), "hi ");

    half_duplex = false;
    cmd_key("z");
    // The search includes the status line, so this holds as long as that line has no lower-case z
    // either.
    EXPECT_EQ(screen_text().find('z'), std::string::npos);
}

TEST_F(CoreTest, PgUpAndPgDnOutOfVtModeSendNothing)
{
    // Out of VT mode they open the transfer dialogs, which Esc leaves.
    term.vt_mode = false;
    // Each dialog's Esc keys are queued just before its command: one for PgUp, two for PgDn.
    pckbd_push(KEY_ESC);
    cmd_key(ext(SC_PGUP).c_str());
    pckbd_push(KEY_ESC);
    pckbd_push(KEY_ESC);
    cmd_key(ext(SC_PGDN).c_str());
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(win_depth, 0);
}

struct ToggleCase {
    uint8_t scan;
    // Points at the program's own flag. The address is taken when the cases are set up, but the
    // value is read inside the test, after the fixture has reset the state.
    bool *flag;
};

class ToggleTest : public CoreTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, FlipsAndFlipsBack)
{
    bool *flag = GetParam().flag;
    // The start value is read, not assumed, since the fixture does not itself assign every flag in
    // the table.
    bool start = *flag;
    // Seeded with a non-zero count so that the reset done by the printer toggle can be seen; the
    // other toggles are not held to it.
    term.printed_lines = 9;
    cmd_key(ext(GetParam().scan).c_str());
    EXPECT_EQ(*flag, !start);
    cmd_key(ext(GetParam().scan).c_str());
    EXPECT_EQ(*flag, start);
    if (GetParam().scan == SC_CTRL_PRTSC) {
        EXPECT_EQ(term.printed_lines, 0);
    }
    EXPECT_EQ(sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ToggleTest,
                         ::testing::Values(ToggleCase{SC_ALT_E, &half_duplex},
                                           ToggleCase{SC_ALT_Z, &monitor_mode},
                                           ToggleCase{SC_ALT_9, &quiet_mode},
                                           ToggleCase{SC_ALT_5, &xfer_checksum_rx},
                                           ToggleCase{SC_SHIFT_F12, &status_suppressed},
                                           ToggleCase{SC_CTRL_PRTSC, &term.printer_echo}));

TEST_F(CoreTest, AltWClearsTheTerminalAndRedrawsTheStatusLine)
{
    con_cputs("left over");
    cmd_key(ext(SC_ALT_W).c_str());
    for (int r = 1; r <= 24; r++)
        EXPECT_EQ(row_text(r), std::string(80, ' ')) << r;
    EXPECT_NE(row_text(25).find("Alt-H=Help"), std::string::npos) << row_text(25);
}

TEST_F(CoreTest, AltSevenTurnsSplitScreenOnAndOff)
{
    // vt_on is the configured mode and term.vt_mode the current one. Split screen turns the
    // current one off, and the configured one decides what comes back.
    settings.vt_on = true;
    term.vt_mode = true;
    cmd_key(ext(SC_ALT_7).c_str());
    EXPECT_TRUE(term.split_screen);
    EXPECT_FALSE(term.vt_mode) << "chat runs without VT emulation";
    EXPECT_NE(row_text(1).find("[ Remote ]"), std::string::npos) << row_text(1);
    cmd_key(ext(SC_ALT_7).c_str());
    EXPECT_FALSE(term.split_screen);
    EXPECT_TRUE(term.vt_mode) << "leaving chat brings the configured VT mode back";
    EXPECT_EQ(row_text(1), std::string(80, ' '));
}

TEST_F(CoreTest, AltFStartsATimeFix)
{
    // 3,723,000 ms is 1 h 2 min 3 s, so 13:02 follows from a simulated clock that starts at about
    // noon.
    clk_sim_advance_ms(3723000);    // past 13:02
    cmd_key(ext(SC_ALT_F).c_str());
    EXPECT_STREQ(time_fix_start, time_text());
    EXPECT_EQ(std::string(time_fix_start).substr(0, 5), "13:02");
    EXPECT_NE(screen_text().find(std::string("Time Fix :  ") + time_fix_start), std::string::npos)
        << screen_text();
}

TEST_F(CoreTest, HelpScreenShowsEveryCommand)
{
    cmd_key(ext(SC_ALT_H).c_str());
    std::string s = screen_text();
    EXPECT_NE(row_text(1).find("Help"), std::string::npos) << row_text(1);
    const char *const texts[] = {
        "File Transfer", "Dialing & Scripts", "Miscellaneous", "Control & Setup",
        "Files & Directories", "In addition, if VT-100", "mode is not active.",
        "Receive ........ Alt-R", "Transmit ....... Alt-T", "ASCII Transmit . Alt-A",
        "Receive ........ PgDn", "Transmit ....... PgUp", "Phone Directory .. Alt-D",
        "Redial last nbr .. Alt-G", "Circular Dialer .. Alt-6", "Sort phone dir ... Alt-O",
        "Execute a script . Alt-3", "Hang up .......... Alt-Q", "Start time fix ... Alt-F",
        "Show time report . Alt-U", "Exit program ..... Alt-X", "Capture on/off ... Alt-C",
        "Suspend capture .. Alt-4", "View capture ..... Alt-8", "Clear screen ..... Alt-W",
        "Screen dump ...... Alt-2", "Split screen ..... Alt-7", "Program setup .... Alt-I",
        "Set line BREAK ... Alt-B", "Macro key setup .. Alt-M", "Manual log entry . Alt-0",
        "Start Host mode ..  n/a", "Program version .. Alt-J", "List disk dir .. Alt-L",
        "Shell to DOS ..... Alt-1", "Monitor mode ..... Alt-Z", "New drive/dir .. Alt-N",
        "Duplex full/half . Alt-E", "View a file .... Alt-V", "Chksum RX on/off . Alt-5",
        "Copy a file .... Alt-Y", "Modem parameters . Alt-S", "Print a file ... Alt-P",
        "Kill a file .... Alt-K", "Beeps on/off ..... Alt-9", "Printer on/off .. ^PrtSc",
    };
    // The rows are joined with newlines, so a text cannot match across two rows.
    for (const char *t : texts)
        EXPECT_NE(s.find(t), std::string::npos) << t;
    // The prompt at column 18; the cursor waits at the start of row 24.
    bool prompt = false;
    // Offset 17 is column 18, and 42 is the exact length of the prompt, so a change of wording
    // needs a new length as well.
    for (int r = 1; r <= 24; r++)
        prompt |= row_text(r).compare(17, 42, "Select a command or Alt-W to clear screen.") == 0;
    EXPECT_TRUE(prompt) << s;
    // The cursor fields count from zero while row_text() counts from one: 23 is row 24.
    EXPECT_EQ(video.cur_row, 23);
    EXPECT_EQ(video.cur_col, 0);
    EXPECT_FALSE(video.cur_hidden);
    EXPECT_EQ(win_depth, 0) << "the frame saves nothing";

    // The first column's keys line up.
    for (const char *t : {"List disk dir", "New drive/dir", "View a file", "Copy a file", "Print a file",
                          "Kill a file"}) {
        // The match begins at the blank before the key, so index 18 puts the "A" of "Alt-" in
        // column 20.
        for (int r = 1; r <= 24; r++)
            if (row_text(r).find(t) != std::string::npos)
                EXPECT_EQ(row_text(r).find(" Alt-"), 18u) << row_text(r);
    }

    // The text stays until Alt-W clears it.
    cmd_key(ext(SC_ALT_W).c_str());
    EXPECT_EQ(screen_text().find("Phone Directory"), std::string::npos);
}

TEST_F(CoreTest, EscClearsTheHelpScreen)
{
    // Esc right after the help clears it and sends nothing; once the help
    // has had another key or received text over it, Esc goes to the remote.
    struct Case {
        const char *name;
        // What happens between the help and the Esc. The third case injects a character, gives it
        // 50 ms to arrive and then has the receive loop show it.
        void (*between)();
        bool clears;
    } cases[] = {
        {"at once", [] {}, true},
        {"after a key", [] { cmd_key("a"); }, false},
        {"after received text", [] { line_test_inject(1, "x", 1); clk_sim_advance_ms(50); term_receive_burst(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmd_key(ext(SC_ALT_H).c_str());
        c.between();
        // Drains the "a" that the second case sent, so the next read holds the effect of Esc
        // alone.
        sent();
        cmd_key("\x1b");
        EXPECT_EQ(sent(), c.clears ? "" : "\x1b");
        EXPECT_EQ(screen_text().find("Phone Directory") == std::string::npos, c.clears);
        // Where Esc went to the remote the help is still displayed; clearing it gives the next
        // case a clean start.
        cmd_key(ext(SC_ALT_W).c_str());
    }
}

TEST_F(CoreTest, ApplySettingsReallocatesTheTransferBuffer)
{
    int before = xfer_buffer_count;
    // Two more than the present count, so the new value cannot be met by a buffer that was left as
    // it was.
    settings.MX = static_cast<int16_t>(before + 2);
    settings_changed = true;
    port_settings_changed = true;
    cmd_key(ext(SC_ALT_MINUS).c_str());     // any command key applies pending changes
    EXPECT_FALSE(settings_changed);
    EXPECT_FALSE(port_settings_changed);
    EXPECT_EQ(xfer_buffer_count, before + 2);
    ASSERT_NE(xfer_buffer, nullptr);
    // Writes the whole new length, MX blocks of 128 bytes. A buffer of the old size would be
    // overrun by 256 bytes, which a memory checker can report.
    memset(xfer_buffer, 0x55, static_cast<size_t>(settings.MX) * 128);
    // The port was reopened and works.
    cmd_key("k");
    EXPECT_EQ(sent(), "k");
}

TEST_F(CoreTest, AfterDialConnectedSetsUpTheTerminalScreen)
{
    con_cputs("dialing text");
    // With 0 the dialing text must stay; with 1 the screen is set up afresh and the text goes.
    after_dial(0);
    EXPECT_NE(row_text(1).find("dialing text"), std::string::npos);
    after_dial(1);
    EXPECT_EQ(row_text(1), std::string(80, ' '));
}
