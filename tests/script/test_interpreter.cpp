// Whole scripts on the simulated clock: what they show, send and leave.
#include <algorithm>
#include <cstring>

#include "script_fixture.h"
#include "common/common.h"
#include "modem/modem.h"

// Runs complete scripts and compares the screen, the bytes sent and the state left over, from
// jumps, CASE and CYCLE through calls, cancelling and errors to waits on the remote. Input is
// queued first, then the script runs to its end, and times are read from the simulated clock. A
// running script's first key check takes one key, which is why many tests put KEY_A ahead of the
// keys that matter. Variables, WHEN slots, the script depth and exit_flag are global, so several
// tests check that they are back at rest afterwards.
TEST_F(ScriptTest, ScriptsShowWhatTheirLinesSay)
{
    // In the DOS line-end case %1 starts empty, so the first ADD gives 000001. That is below
    // 000002 and jumps back to the top; the second pass gives 000002, no longer below, and leaves
    // the loop. Zero padding makes such comparisons work, since CASE compares text: 10 is not
    // above 9. CYCLE 3 means three passes in total, and lines after it run once the passes are
    // used up.
    struct Case {
        const char *script, *shown;
    } cases[] = {
        {"QUIT\nWRITELN never", ""},
        {"ECHO ON\nQUIT", "{ QUIT }\nT finished."},
        {"ECHO\nWRITE x\n", "{ WRITE x }\nx\nT finished."},                 // ECHO alone toggles
        {"ECHO YES\nECHO YES\nWRITE x", "{ ECHO YES }\nx"},
        {"; a comment\nWRITELN one\n", "one"},
        {"  ;not a comment\nWRITELN never", "ERROR: Unknown command,  {;NOT}  {a}  {comment}"},
        {"FOO a b c d e f", "ERROR: Unknown command,  {FOO}  {a}  {b}  {c}  {d}"},
        {"GOTO NEXT\nWRITELN skipped\n:NEXT\nWRITELN after", "after"},
        {"GOTO NOWHERE\nWRITELN skipped", ""},
        {":top\r\nV1 ADD %1 1\r\nCASE %1\r\n< 000002\r\nGOTO TOP\r\nESAC\r\nGOTO end\r\nWRITELN no\r\n:END  \r\nWRITELN %1\r\n",
         "000002"},                               // DOS line ends; labels ignore case and trailing blanks
        {"V1 = 0\n:TOP\nV1 ADD %1 1\nWRITELN %1\nCASE %1\n= 000003\nGOTO DONE\nESAC\nGOTO TOP\n:DONE\nWRITELN end",
         "000001\n000002\n000003\nend"},
        {"CASE abc\nWRITELN never\n= ABC\nWRITELN yes\n= x\nWRITELN no\n?\nWRITELN no else\nESAC\nWRITELN out",
         "yes\nout"},
        {"CASE 10\n> 9\nWRITELN wrong\n?\nWRITELN right\nESAC", "right"},
        {"WRITE \"a b\" c\nWRITELN\nWRITELN d", "a bc\nd"},
        {"V1 ADD 2 3\nV2 DIV 7 0\nWRITELN %1 %2", "000005000000"},
        {"CYCLE 3\nWRITELN last", "last"},
        {"WRITELN x\nCYCLE 3", "x\nx\nx"},
        {"ECHO ON\nCYCLE 2", "{ CYCLE 2 }\n{ Cycle Count: 1 times. }\n{ CYCLE 2 }\nT finished."},
        {"CD \\NOPE\nWRITELN never", "ERROR: Bad directory,  {CD}  {\\NOPE}"},
        {"WRITE %FAIL\nWAIT 1 FOR x\nWRITELN %FAIL", "0\nERROR: Timeout waiting for {x}\n1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), c.shown);
        EXPECT_EQ(script_depth, 0);
        EXPECT_EQ(exit_flag, 0);
    }
}

TEST_F(ScriptTest, VariablesAreEmptyAfterTheOutermostScript)
{
    write_file("INNER.SCR", "WRITELN %1\n");
    run("V1 = kept\nCALL INNER");
    EXPECT_STREQ(script_vars[1].text, "");
    // A called script shares its caller's variables, and its end does not clear them; that happens
    // when the outermost script ends.
    EXPECT_EQ(run("V1 = shared\nCALL INNER\nWRITELN back"), "shared\nback");
}

TEST_F(ScriptTest, ScriptNamesFindTheirFiles)
{
    ASSERT_EQ(dos_mkdir("C:\\SCR"), 0);
    // Each file shows a different text, so the output tells which one was opened. A drive or a
    // leading backslash in the name bypasses this directory, and .SCR is added when the name has
    // no extension.
    strcpy(settings.SP, "C:\\SCR");
    write_file("LOGON.SCR", "WRITELN root\n");
    write_file("SCR/LOGON.SCR", "WRITELN \"in sp\"\n");
    write_file("SCR/LOGON.TXT", "WRITELN \"txt in sp\"\n");
    write_file("SCR/NEXT.SCR", "WRITELN chained\n");
    struct Case {
        const char *name, *shown;
    } cases[] = {
        {"C:LOGON", "root"},
        {"logon", "in sp"},
        {"LOGON.TXT", "txt in sp"},
        {"\\LOGON", "root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        con_clrscr();
        // Called directly because run() would first write a script under the name being looked up.
        run_script(c.name);
        EXPECT_EQ(shown(), c.shown);
    }
    // CHAIN does not come back: the line after it is never run.
    write_file("SCR/FIRST.SCR", "WRITELN first\nCHAIN NEXT\nWRITELN never\n");
    con_clrscr();
    run_script("FIRST");
    EXPECT_EQ(shown(), "first\nchained");
}

TEST_F(ScriptTest, AMissingScriptAsksToContinue)
{
    keys({KEY_A, KEY_N});   // the first for the caller's key check
    // Answering N gives up the missing script alone; the caller continues with its next line.
    EXPECT_EQ(run("CALL GONE\nWRITELN \"caller goes on\""),
              "Cannot locate GONE.  Continue? N\nScript processing terminated.\ncaller goes on");
    write_file("THERE.SCR", "WRITELN found\n");
    // 'Y', then a new name typed over the old one.
    keys({KEY_Y, 0x1474, 0x2368, 0x1265, 0x1372, 0x1265, KEY_ENTER});   // t h e r e
    con_clrscr();
    // No key is queued for a key check this time, as no script is running yet when the question is
    // asked.
    run_script("GONE");
    EXPECT_NE(shown().find("Enter the script name: there"), std::string::npos) << shown();
    EXPECT_NE(shown().find("found"), std::string::npos);
}

TEST_F(ScriptTest, EscCancelsACalledScriptAndItsCaller)
{
    write_file("INNER.SCR", "WRITELN inner\nWAIT 30 FOR never\nWRITELN inner after\n");
    // The caller's first key check takes the first key; the called script's the Esc.
    keys({KEY_A, KEY_ESC});
    // INNER's first line shows nothing, so the Esc was seen before that line ran. The cancel then
    // passes up to the caller, each script giving its own message.
    EXPECT_EQ(run("CALL INNER\nWRITELN outer after", "OUTER"),
              "INNER script canceled.\nOUTER script canceled.");
    EXPECT_EQ(script_depth, 0);
}

TEST_F(ScriptTest, EscDuringAWaitCancels)
{
    remote_says(std::string(200, '.'));
    // The first key goes to the check before the WAIT line. The second shows that a key other than
    // Esc does not end the script.
    keys({KEY_A, KEY_A, KEY_ESC});
    const std::string s = run("WAIT 30 FOR never\nWRITELN after");
    EXPECT_NE(s.find("T script canceled."), std::string::npos) << s;
    EXPECT_EQ(s.find("after"), std::string::npos);
}

TEST_F(ScriptTest, ExitEndsEveryScriptAndAsksTheProgramToEnd)
{
    write_file("INNER.SCR", "EXIT\nWRITELN never\n");
    EXPECT_EQ(run("CALL INNER\nWRITELN never either"), "");
    EXPECT_EQ(exit_flag, 1);
    // Left set, this would carry over into later tests.
    exit_flag = 0;
}

TEST_F(ScriptTest, BadScriptsEndWithAMessage)
{
    // The first token of the long line is cut to 83 characters, which is what the message shows.
    // The second script is built with an explicit length of 21, because a plain C string would end
    // at its NUL; the reader drops the rest of that line and goes on with the next.
    struct Case {
        std::string script, expect;
    } cases[] = {
        {std::string(10000, 'X') + "\nWRITELN next", "ERROR: Unknown command,  {" + std::string(83, 'X') + "}"},
        {std::string("WRITELN a\0b\nWRITELN c", 21), "a\nc"},
        {"WRITELN \"unbalanced, quote\nWRITELN ok", "unbalanced, quote\nok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.substr(0, 20));
        std::string s = run(c.script);
        // The first message has 26 characters before the X's, 83 of them and a closing brace, 110
        // in all, so it takes more than one row and shown() puts a line break inside it.
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());   // long rows wrap
        std::string e = c.expect;
        e.erase(std::remove(e.begin(), e.end(), '\n'), e.end());
        EXPECT_EQ(s.substr(0, e.size()), e);
    }
}

TEST_F(ScriptTest, DeepCallRecursionStopsWithAMessageAndFreesItsFiles)
{
    // Each level holds a file handle while it calls the next, so the handles set the limit to the
    // recursion. The same count at the end shows that each level gave its handle back on the way
    // out.
    const int free_before = free_handle_count();
    // Every level's first key check takes one key; the rest stop the alarm.
    keys(std::vector<uint16_t>(40, KEY_A));
    const std::string s = run("CALL SELF\n", "SELF");
    EXPECT_NE(s.find("Not enough File Handles left to execute another script."), std::string::npos) << s;
    EXPECT_EQ(script_depth, 0);
    EXPECT_EQ(exit_flag, 0) << "the program and its call go on";
    EXPECT_EQ(free_handle_count(), free_before);
}

TEST_F(ScriptTest, SendPacesCharactersAndSendlnAddsCr)
{
    // SEND joins its tokens without blanks, so a blank has to be quoted. An empty token ends the
    // list, which is why the c after "" is not sent, and | goes out as it stands instead of
    // becoming a carriage return.
    struct Case {
        const char *script, *sent;
    } cases[] = {
        {"SENDLN hello world", "helloworld\r"},
        {"SENDX a", "a"},
        {"SEND \"a b\" \"\" c", "a b"},
        {"SEND |~", "|~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Throws away what the case before sent.
        sent();
        run(c.script);
        EXPECT_EQ(sent(), c.sent);
    }
    // Ten characters at 10 ms each make the 100 ms.
    const uint64_t t0 = clk_mono_ms();
    run("SEND 0123456789");
    EXPECT_GE(clk_mono_ms() - t0, 100u) << "10 ms a character";
}

TEST_F(ScriptTest, WaitMatchesIgnoringCaseAndCountsOnlySilentSeconds)
{
    remote_says("Welcome\r\nLOGIN:");
    // WAIT stops right at the match, so the 0 follows the colon on the same row.
    EXPECT_EQ(run("WAIT FOR ogin:\nWRITELN %FAIL"), "Welcome\nLOGIN:0");

    // Silence: WAIT 5 gives up after five seconds.
    uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(run("WAIT 5 ogin"), "ERROR: Timeout waiting for {ogin}");
    uint64_t waited = clk_mono_ms() - t0;
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 6000u);

    // Without a number: 40 silent seconds.
    t0 = clk_mono_ms();
    run("WAIT FOR ogin");
    waited = clk_mono_ms() - t0;
    EXPECT_GE(waited, 40000u);
    EXPECT_LT(waited, 41000u);

    // A steady stream of other text (17 s at 1200 bps) never times out.
    remote_says(std::string(2000, '.') + "ogin:");
    t0 = clk_mono_ms();
    script_screen = false;
    EXPECT_EQ(run("SCREEN OFF\nWAIT 5 ogin\nWRITELN %FAIL"), "0");
    EXPECT_GT(clk_mono_ms() - t0, 15000u);
}

TEST_F(ScriptTest, WhenAnswersPromptsDuringAWait)
{
    remote_says("page 1\r\nMore? page 2\r\nmore? end of text\r\nCommand: ");
    // WHEN just records its pattern and reply; the WAIT does the answering. Both spellings of the
    // prompt match, each sends one carriage return, and the WAIT goes on until its own text
    // arrives.
    EXPECT_NE(run("WHEN More? THEN |\nWAIT 10 FOR Command:\nWRITELN %FAIL").find("0"), std::string::npos);
    EXPECT_EQ(sent(), "\r\r");
}

TEST_F(ScriptTest, WhenSlotsAreReusedReplacedAndFreed)
{
    // A second WHEN for the same pattern replaces the reply in its slot. THEN may be left out, and
    // | in a reply is stored as a carriage return.
    run("WHEN a x\nWHEN a y\nWHEN b THEN z|\n");
    // Slots outlive the script (they are reset when an outermost script starts).
    EXPECT_STREQ(when_slots[0].pattern, "a");
    EXPECT_STREQ(when_slots[0].reply, "y");
    EXPECT_STREQ(when_slots[1].reply, "z\r");
    EXPECT_STREQ(when_slots[2].reply, "");

    // p1 to p6 fill slots 0 to 5, then p7 and p8 overwrite slots 0 and 1, which leaves the
    // rotation at 2. p3 is still in slot 2, and freeing it does not move the rotation.
    run("WHEN p1 r\nWHEN p2 r\nWHEN p3 r\nWHEN p4 r\nWHEN p5 r\nWHEN p6 r\nWHEN p7 r\nWHEN p8 r\nWHEN p3\n");
    EXPECT_STREQ(when_slots[0].pattern, "p7");
    EXPECT_STREQ(when_slots[1].pattern, "p8");
    EXPECT_STREQ(when_slots[2].reply, "") << "an empty reply frees the slot";
    EXPECT_EQ(when_rotation, 2);
}

TEST_F(ScriptTest, GetlnReadsOneRemoteLineAsData)
{
    remote_says("\r\n  CALL EVIL, \"x\" %1\r\nrest");
    write_file("EVIL.SCR", "WRITELN evil ran\n");
    // GETLN skips the leading line end and blanks. The text may be shown and sent exactly as it
    // came, with its %1 unexpanded, but not used as a file name; EVIL.SCR exists, so its output
    // would show if the CALL went through.
    std::string s = run("SCREEN OFF\nGETLN V1\nWRITELN %1\nSEND %1\nCALL %1\nWRITELN never");
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    EXPECT_EQ(s, "CALL EVIL, \"x\" %1"
                 "ERROR: Text from the remote cannot name a command or a file,  {CALL}  {CALL EVIL, \"x\" %1}");
    EXPECT_EQ(sent(), "CALL EVIL, \"x\" %1");
    // As a command it is refused too.
    com_flush_input();
    remote_says("SHELL echo\r");
    EXPECT_EQ(run("SCREEN OFF\nGETLN 2\n%2"),
              "ERROR: Text from the remote cannot name a command or a file,  {SHELL ECHO}");
}

TEST_F(ScriptTest, GetlnEndsAfterTwentySecondsOr78Characters)
{
    uint64_t t0 = clk_mono_ms();
    run("GETLN V1");
    EXPECT_GE(clk_mono_ms() - t0, 20000u);
    EXPECT_LT(clk_mono_ms() - t0, 21000u);
    remote_says(std::string(100, 'z'));
    // No line end arrives, so the length limit ends the read: 78 of the 100 characters are kept.
    EXPECT_EQ(run("SCREEN OFF\nGETLN V1\nV2 LEN %1\nWRITELN %2"), "000078");
}

TEST_F(ScriptTest, ReadlnTakesTypedTextAndEscCancels)
{
    keys({KEY_A, 0x1E61, 0x3062, KEY_ENTER});    // (the key check's), a b
    // Expansion puts the value in quotes. Here they come after a [ and do not begin a token, so
    // they are shown as ordinary characters.
    EXPECT_EQ(run("READLN V3\nWRITELN\nWRITELN [%3]"), "ab\n[\"ab\"]");
    keys({KEY_A, KEY_ESC});
    const std::string s = run("READLN 1\nWRITELN never");
    EXPECT_EQ(s.find("never"), std::string::npos);
    EXPECT_NE(s.find("T script canceled."), std::string::npos);
}

TEST_F(ScriptTest, ADriveWordSelectsTheDrive)
{
    const std::string dir = host("DRIVEB");
    ASSERT_EQ(dos_mkdir("C:\\DRIVEB"), 0);
    ASSERT_EQ(dos_map_drive('B', dir.c_str()), 0);
    // BE selects drive B without a colon. Drives count from A as 1, so B is 2 and C is 3.
    run("BE");
    EXPECT_EQ(dos_get_drive(), 2);
    run("C:");
    EXPECT_EQ(dos_get_drive(), 3);
}

TEST_F(ScriptTest, SwitchCommandsFollowTheirOnOffArgument)
{
    run("DUPLEX ON\nQUIET\nSWAP KEYS ON\nPRINT OFF");
    EXPECT_TRUE(half_duplex);
    EXPECT_TRUE(quiet_mode);
    EXPECT_TRUE(settings.bs_swapped);
    EXPECT_STREQ(settings.BS, "TRUE");
    EXPECT_FALSE(term.printer_echo);
    // A missing or unknown word flips the present state, so DUPLEX and QUIET maybe both go from on
    // to off. The word KEYS after SWAP may be left out.
    run("DUPLEX\nQUIET maybe\nSWAP OFF");
    EXPECT_FALSE(half_duplex);
    EXPECT_FALSE(quiet_mode);
    EXPECT_FALSE(settings.bs_swapped);
}

TEST_F(ScriptTest, SetProgramsThePort)
{
    settings.LB = 300;
    settings.MB = 9600;
    run("SET COM1 2400 E 7 1");
    EXPECT_EQ(port_speed, 2400);
    EXPECT_EQ(port.baud, 2400u);
    EXPECT_EQ(port.parity, 1);
    EXPECT_EQ(port.data_bits, 7);
    // 38 is taken as a speed above the upper limit, hence 9600; read as 38 bps it would have met
    // the lower limit of 300. The port word may be left out.
    run("SET 38 N 8 1");
    EXPECT_EQ(port_speed, 9600) << "clamped to MB";
    EXPECT_EQ(port.parity, 0);
    EXPECT_TRUE(com_is_open);
}
