// The waiting commands, the screen and window commands, capture, macros,
// ONLINE, the shell, EXCH and the Alt-3 command.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "script_fixture.h"
#include "platform/line.h"
#include "config/macros.h"
#include "modem/dialer.h"
#include "screen/capture.h"

namespace {

// Runs whole scripts through run() and checks what they leave behind: rows on the screen, bytes
// sent down the test line, files in drive C's directory, global settings and time passed on the
// simulated clock. run() returns once the script has ended, so keys and remote text are queued
// before it is called. Some state outlives a script, such as capture and the split screen, and a
// test uses this to go on in a second run. file_text() gives an empty string for a file that is
// not there, which the capture cases take as "not saved".
std::string file_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST_F(ScriptTest, AwaitWaitsForTheTimeOfDay)
{
    // The simulated clock starts at 12:00:00.
    uint64_t t0 = clk_mono_ms();
    // The bounds let AWAIT end up to five seconds before its target: 10 s less 5 s gives the 5000
    // ms, and 11000 ms is the full wait plus a second of slack.
    const std::string s = run("AWAIT 12:00:10\nWRITELN done");
    EXPECT_NE(s.find("Waiting for: 12:00:10"), std::string::npos) << s;
    EXPECT_NE(s.find("Current time: 12:00."), std::string::npos) << s;
    EXPECT_NE(s.find("done"), std::string::npos);
    const uint64_t waited = clk_mono_ms() - t0;
    EXPECT_GE(waited, 5000u);
    EXPECT_LE(waited, 11000u);
    // A time just past is reached at once (within five seconds of it).
    t0 = clk_mono_ms();
    // The first run left the clock between 12:00:05 and 12:00:11, so this target has just been
    // reached or passed. It also shows that a dot may stand before the seconds.
    run("AWAIT 12:00.05");
    EXPECT_LT(clk_mono_ms() - t0, 2000u);
}

TEST_F(ScriptTest, AutobaudWithoutAnAnswerSkipsToEnd)
{
    const std::string s = run("AUTOBAUD\nWRITELN skipped\nEND\nWRITELN after");
    EXPECT_NE(s.find("No response from host."), std::string::npos) << s;
    EXPECT_EQ(s.find("skipped"), std::string::npos);
    EXPECT_NE(s.find("after"), std::string::npos);
    // sent() hands over what has gone out since its last call, so this also empties it for the
    // check on the second AUTOBAUD.
    EXPECT_EQ(sent(), std::string(15, '\r'));
    remote_says(std::string(2000, '.'));   // still coming after the first second's flush
    EXPECT_EQ(run("AUTOBAUD x\nWRITELN answered"), "answered");
    EXPECT_EQ(sent(), " ");
}

TEST_F(ScriptTest, TwaitWaitsItsMilliseconds)
{
    const uint64_t t0 = clk_mono_ms();
    run("TWAIT 1500");
    EXPECT_GE(clk_mono_ms() - t0, 1500u);
    EXPECT_LT(clk_mono_ms() - t0, 2500u);
}

TEST_F(ScriptTest, WindowsAndCursorCommandsDrawWhereTheySay)
{
    run("CLEAR\nGOTOXY 10 5\nWRITE here\nMKWIN 40 10 60 14 Box\nWRITE in\n");
    // GOTOXY counts columns and rows from 1, while substr counts from 0: column 10 is index 9.
    EXPECT_EQ(row_text(5).substr(9, 4), "here");
    EXPECT_EQ(win_depth, 0) << "the windows are closed when the outermost script ends";
    // The second RMWIN has no window left to close and must not take the depth below 0.
    run("MKWIN 40 10 60 14 Box\nRMWIN\nRMWIN\nWRITE ok");
    EXPECT_EQ(win_depth, 0);
}

TEST_F(ScriptTest, CaptureStartsAndSavesToAFile)
{
    strcpy(settings.CP, "C:");
    capture_state = CAPTURE_OFF;
    run("CAPTURE\nWRITELN nothing");
    EXPECT_EQ(capture_state, CAPTURE_ON);
    remote_says("captured text\r\n");
    // Capture stayed on after the first script ended. The WAIT reads the remote text in, so that
    // it is in the capture before the second CAPTURE saves it.
    run("WAIT 5 FOR text\nCAPTURE SESSION.TXT");
    EXPECT_EQ(capture_state, CAPTURE_OFF);
    EXPECT_NE(file_text(host("SESSION.TXT")).find("captured text"), std::string::npos);
}

// CAPTURE without a name while capturing asks as Alt-C does; the script
// goes on after the answer whatever it was.
TEST_F(ScriptTest, CaptureWithoutANameAsksWhatToDoWithTheText)
{
    struct Case {
        const char *name;
        const char *typed;   // at the dialogue; '\x1b' is Esc
        bool saved, still_on;
    };
    const Case cases[] = {
        {"Enter and a name save it and stop", "\rNAMED.TXT\r", true, false},
        {"Y and a name save it and stop", "y\rNAMED.TXT\r", true, false},
        {"N throws it away and stops", "n\r", false, false},
        {"Esc goes on capturing", "\x1b", false, true},
        {"Esc at the name goes on capturing", "\r\x1b", false, true},
    };
    strcpy(settings.CP, "C:");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by an earlier case would make this one look saved.
        unlink(host("NAMED.TXT").c_str());
        // The Esc cases end with capture still on and text in its blocks, so each case starts by
        // dropping both.
        capture_discard();
        capture_state = CAPTURE_OFF;
        strcpy(capture_file_name, "CAPTURE.ZR");
        run("CAPTURE");
        ASSERT_EQ(capture_state, CAPTURE_ON);
        remote_says("captured text\r\n");
        run("WAIT 5 FOR text");
        keys({KEY_A});   // taken by the pass's key check before the line
        // Keys are a scan code in the high byte and the character in the low one. For ordinary
        // characters a nominal scan code of 1 is enough: 'y' (0x79) becomes 0x0179.
        for (const char *k = c.typed; *k; k++)
            keys({static_cast<uint16_t>(*k == 0x1b ? KEY_ESC : *k == '\r' ? KEY_ENTER : 0x0100 | *k)});
        const std::string s = run("CAPTURE\nWRITELN after");
        EXPECT_NE(s.find("after"), std::string::npos) << s;
        // A key left over would mean that the dialogue ended earlier than the case expects.
        EXPECT_FALSE(kbd_hit());
        EXPECT_EQ(win_depth, 0);
        EXPECT_EQ(capture_state, c.still_on ? CAPTURE_ON : CAPTURE_OFF);
        const std::string saved = file_text(host("NAMED.TXT"));
        EXPECT_EQ(saved.find("captured text") != std::string::npos, c.saved) << saved;
        if (c.still_on) {
            std::string chain;
            // Blocks are joined before the search, since the text could lie across two of them;
            // count gives the bytes used, and the data is not taken as a C string.
            for (CaptureBlock *b = capture_first; b; b = b->next)
                chain.append(reinterpret_cast<char *>(b->data), static_cast<size_t>(b->count));
            EXPECT_NE(chain.find("captured text"), std::string::npos);
        }
    }
    capture_discard();
    capture_state = CAPTURE_OFF;
}

TEST_F(ScriptTest, FunctionPlaysAMacroTextToTheLine)
{
    strcpy(current_call.password, "pw");
    // In macro text %P becomes the password and | a carriage return, so abc%P| goes out as
    // "abcpw\r".
    run("FUNCTION I \"abc%P|\"\nWRITELN back");
    EXPECT_EQ(sent(), "abcpw\r");
    EXPECT_FALSE(script_online);
    current_call.password[0] = 0;
}

TEST_F(ScriptTest, OnlineHandsTheTerminalOverUntilAltX)
{
    keys({KEY_A, 0x1F73, 0x2D00});   // the pass's key check, 's' typed, Alt-X
    const std::string s = run("ONLINE\nWRITELN back");
    EXPECT_EQ(sent(), "s");
    EXPECT_NE(s.find("Exit from ONLINE status."), std::string::npos) << s;
    EXPECT_NE(s.find("back"), std::string::npos);
    // Alt-X here ends ONLINE and gives control back to the script; it must not ask the program to
    // end.
    EXPECT_EQ(exit_flag, 0);
}

TEST_F(ScriptTest, ExchChangesTheMacroFileOrTheDirectory)
{
    strcpy(zrpath_dir, "C:");
    strcpy(settings.DP, "C:");
    strcpy(settings.KY, "ZR");
    std::ofstream(host("OTHER.KEY")) << "macro one\r\n";
    std::ofstream(host("WORK.DIR")) << "x";
    // The names are stored in capitals and without extension, whether one was typed (other.key) or
    // not (work).
    run("EXCH MACROS other.key\nEXCH DIRECTORY work");
    EXPECT_STREQ(settings.KY, "OTHER");
    EXPECT_STREQ(settings.PD, "WORK");
    // M is enough for MACROS. A missing file ends the script and leaves the setting as it was.
    const std::string s = run("EXCH M NONE\nWRITELN never");
    EXPECT_STREQ(settings.KY, "OTHER");
    EXPECT_NE(s.find("Cannot access C:\\NONE.KEY"), std::string::npos) << s;
    EXPECT_EQ(s.find("never"), std::string::npos);
}

TEST_F(ScriptTest, ShellRunsACommand)
{
    const std::string s = run("SHELL \"echo shell ran > OUT.TXT\"");
    EXPECT_EQ(file_text(host("OUT.TXT")), "shell ran\n") << s;
}

TEST_F(ScriptTest, AltThreeAsksForANameAndRunsTheScript)
{
    write_file("HELLO.SCR", "WRITELN hello\n");
    // A missing name asks again; then "hello" (".SCR" added).
    keys({0x1E78, KEY_ENTER, 0x2368, 0x1265, 0x266C, 0x266C, 0x186F, KEY_ENTER});   // x, hello
    con_clrscr();
    execute_script_command();
    EXPECT_NE(shown().find("hello"), std::string::npos) << shown();
    EXPECT_EQ(win_depth, 0);
    // Esc at the prompt runs nothing.
    keys({KEY_ESC});
    execute_script_command();
    EXPECT_EQ(win_depth, 0);
}

TEST_F(ScriptTest, TheDialledEntrysScriptRunsFromAltThree)
{
    write_file("LOGON.SCR", "WRITELN \"entry script\"\n");
    strcpy(current_call.script_name, "LOGON");
    after_dial_script = true;
    con_clrscr();
    // No keys are queued: with the flag set the name comes from current_call and nothing is asked.
    // The flag serves for one run.
    execute_script_command();
    EXPECT_FALSE(after_dial_script);
    EXPECT_NE(shown().find("entry script"), std::string::npos) << shown();
    current_call.script_name[0] = 0;
}

// A telnet board sends its first prompt at once: the entry's log-on script
// starts before the terminal takes that prompt, so its first WAIT sees it.
TEST_F(ScriptTest, TheEntrysScriptSeesTheBoardsFirstPrompt)
{
    write_file("LOGON.SCR", "WAIT 5 FOR Name:\nSENDLN Tester\n");
    strcpy(current_call.script_name, "LOGON");
    sent();
    after_dial(1);
    line_test_inject(1, "Name: ", 6);
    clk_sim_advance_ms(100);   // in before the main loop's next pass
    // This single pass has to start the script before the terminal reads the line. Were the prompt
    // taken first, WAIT would see five silent seconds and show its timeout.
    main_step(1);
    EXPECT_FALSE(after_dial_script);
    EXPECT_NE(sent().find("Tester\r"), std::string::npos);
    EXPECT_EQ(shown().find("Timeout"), std::string::npos) << shown();
    current_call.script_name[0] = 0;
}

TEST_F(ScriptTest, SplitScreenShowsWhatAWaitReceivesInTheRemoteWindow)
{
    remote_says("from the board\r\n");
    run("SPLIT SCREEN ON\nWAIT 5 FOR board");
    EXPECT_TRUE(term.split_screen);
    bool found = false;
    // Rows 2 to 17 are searched as the remote window, so text drawn in the lower part of the
    // screen does not count.
    for (int r = 2; r <= 17; r++)
        found = found || row_text(r).find("from the board") != std::string::npos;
    EXPECT_TRUE(found) << screen_text();
    run("SPLIT OFF");
    EXPECT_FALSE(term.split_screen);
}

TEST_F(ScriptTest, EmulateSwitchesTheVt100Emulation)
{
    run("EMULATE ON");
    EXPECT_TRUE(settings.vt_on);
    EXPECT_TRUE(term.vt_mode);
    // Without an argument EMULATE flips the present state, here from on to off; the setting and
    // the terminal must change together.
    run("EMULATE");
    EXPECT_FALSE(settings.vt_on);
    EXPECT_FALSE(term.vt_mode);
}
