// The call log and the accounting of a call: ZR.LOG lines, the minutes and
// bytes credited at the end of a call, the ACK rule, the rating and the
// time fix report, and a call typed by hand in the terminal.
#include "support/phonedir_fixture.h"

namespace {

// A typical test here connects, moves the simulated clock, ends the call and then compares the log
// text or the entry read back from ZR.DIR. The expected stamps rely on the clock standing at 12:00
// on 12-21-26 when a test begins.
class CallLog : public PhoneDirTest {
protected:
    // A directory with one entry that is the current call's.
    void call_on_entry(int index = 3)
    {
        // index counts from 1 and the vector from 0, so the default 3 fills es[2], which the tests
        // read back as d[2]. It must lie in 1..16. The 5 minutes and 100 bytes are there so that
        // adding to the totals can be told from overwriting them.
        std::vector<PhoneEntry> es;
        for (int i = 1; i <= 16; i++)
            es.push_back(entry(("BBS " + std::to_string(i)).c_str()));
        es[index - 1].minutes = 5;
        es[index - 1].bytes_sent = 100;
        es[index - 1].mark = MARK_ON;
        write_dir(es);
        call_entry = index;
        call_page = 0;
    }
    void connect(const char *name = "Night Owl")
    {
        // log_connect gets only the name. The speed and the dial string in its log line come from
        // these globals, so both must be set before the call.
        connect_speed = 2400;
        strcpy(current_call.dial_string, "ATDT5551234|~");
        log_connect(name);
    }
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> out;
        const std::string b = file_bytes("ZR.LOG");
        size_t at = 0;
        // Splits at CR LF, and the step of 2 skips the pair. Blank lines come out as empty
        // strings, and text after the last CR LF is dropped, so back() is the last complete line.
        for (size_t nl; (nl = b.find("\r\n", at)) != std::string::npos; at = nl + 2)
            out.push_back(b.substr(at, nl - at));
        return out;
    }
};

TEST_F(CallLog, ConnectAndDisconnectLines)
{
    connect();
    // 3779 seconds: 12:00 becomes 13:02 in the stamp, and the duration reads 1:02.59 as hours,
    // minutes and seconds.
    clk_sim_advance_ms((62 * 60 + 59) * 1000);
    end_call();
    const std::vector<std::string> lines = log_lines();
    // A log that does not exist yet first gets a blank line, the LOG STARTED line and another
    // blank one; the two lines of the call make five.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "LOG STARTED: 12-21-26");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "12-21 12:00 CONNECT 2400 Night Owl                       ATDT5551234|~");
    EXPECT_EQ(lines[4], "12-21 13:02 DISCONNECT   1:02.59");
    EXPECT_FALSE(call_in_progress);
}

TEST_F(CallLog, EndOfCallCreditsTheEntry)
{
    struct Case {
        const char *what;
        uint32_t start_centis;   // time of day of the CONNECT
        int seconds;
        int minutes_added;
    };
    // Start times are in hundredths of a second, so 12 * 360000 is noon. Only whole minutes are
    // credited: 3779 s gives 62 and 59 s gives 0. The last case runs from 23:50 to 00:10 and must
    // still give 20, not a negative or day-long count.
    const std::vector<Case> cases = {
        {"1:02:59", 12 * 360000, 62 * 60 + 59, 62},
        {"59 seconds", 12 * 360000, 59, 0},
        {"over midnight", 23 * 360000 + 50 * 6000, 20 * 60, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is set again for each case, and before connect(), because the length of the
        // call is measured from the CONNECT.
        clk_sim_start(2026, 12, 21, c.start_centis);
        call_on_entry();
        connect();
        // The byte counters are filled after connect(), since a new connection starts them from
        // zero.
        call_bytes_sent = 2048;
        call_bytes_received = 4096;
        clk_sim_advance_ms(static_cast<uint64_t>(c.seconds) * 1000);
        end_call();
        const std::vector<PhoneEntry> d = read_dir();
        EXPECT_EQ(d[2].minutes, 5 + c.minutes_added);
        EXPECT_EQ(d[2].bytes_sent, 100 + 2048);
        EXPECT_EQ(d[2].bytes_received, 4096);
        EXPECT_EQ(d[2].mark, MARK_OFF);
        EXPECT_EQ(d[1].minutes, 0) << "the neighbours stay";
        EXPECT_FALSE(phone_dir_is_open) << "closed again after the update";
    }
}

TEST_F(CallLog, LoggingOffStillCredits)
{
    // LG governs only the log file. The entry's minutes still go from 5 to 8, so the accounting
    // must not hang on whether a line was written.
    strcpy(settings.LG, "FALSE");
    call_on_entry();
    connect();
    clk_sim_advance_ms(3 * 60 * 1000);
    end_call();
    EXPECT_EQ(file_bytes("ZR.LOG"), "");
    EXPECT_EQ(read_dir()[2].minutes, 8);
    win_open(1, 1, 80, 24, "");
    // The Enter is queued ahead so that a note prompt, if one opens with logging off, ends at once
    // instead of waiting for a key.
    key(0x1C, 13);
    manual_log_entry();
    win_close();
}

TEST_F(CallLog, AckAnswerSuppressesOneEnd)
{
    call_on_entry();
    connect();
    clk_sim_advance_ms(5 * 60 * 1000);
    // The flag is good for one end_call: the first uses it up and leaves the call running and the
    // entry at 5 minutes. The second, at the same clock time, ends the call and credits the full 5
    // minutes, counted from the original CONNECT.
    end_call_suppress = true;
    end_call();
    EXPECT_TRUE(call_in_progress);
    EXPECT_EQ(read_dir()[2].minutes, 5);
    end_call();
    EXPECT_FALSE(call_in_progress);
    EXPECT_EQ(read_dir()[2].minutes, 10);
    // The stamp "12-21 12:05 " is 12 characters long, so substr(12) leaves the text after it.
    EXPECT_EQ(log_lines().back().substr(12), "DISCONNECT   0:05.00");
}

TEST_F(CallLog, DeletedCallEntryIsNotCredited)
{
    call_on_entry();
    connect();
    // Entries count from 1, so 0 means that the call belongs to none.
    call_entry = 0;   // the directory screen deleted it
    clk_sim_advance_ms(60 * 1000);
    end_call();
    EXPECT_EQ(read_dir()[2].minutes, 5);

    // An entry that is no longer there (a page past the end, an empty slot)
    // is not brought back by the accounting.
    for (int page : {5, 0}) {
        call_on_entry();
        std::vector<PhoneEntry> d = read_dir();
        d[2].empty = 1;
        write_dir(d);
        // The whole file is compared rather than one entry, so a directory made longer by a write
        // past its end would show up as well.
        const std::string was = file_bytes("ZR.DIR");
        // Must follow call_on_entry(), which puts call_page back to 0.
        call_page = page;
        connect();
        end_call();
        EXPECT_EQ(file_bytes("ZR.DIR"), was) << "page " << page;
    }
}

TEST_F(CallLog, UnwritableLogCostsOneMessage)
{
    strcpy(settings.LO, "C:\\NO\\SUCH");
    win_open(1, 1, 80, 24, "");
    connect();
    end_call();
    connect();
    const std::string s = screen_text();
    // "Cannot" begins 7 characters into this match, so the second search, starting at first + 10,
    // cannot find the same message again. Two connects and one end of call must leave just one
    // message.
    const size_t first = s.find("ERROR: Cannot open log: C:\\NO\\SUCH");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(s.find("Cannot open log", first + 10), std::string::npos) << s;
    EXPECT_TRUE(call_in_progress) << "the call goes on";
    win_close();
}

TEST_F(CallLog, TransferReportRatesAndCounts)
{
    struct Case {
        const char *desc;
        long size;
        const char *time;
        const char *rating, *size_text;
        long sent, received;
    };
    // The time is hours, minutes and seconds, so 0:01.40 is 100 s. 24000 bytes in it are 240 a
    // second, and 12000 are half of that. 240000 bytes in one second would rate 100000 %; such a
    // result prints question marks and adds nothing to either counter. RX in the description
    // counts as received, TX as sent.
    const std::vector<Case> cases = {
        // 2400 bit/s: 240 bytes a second rate 100.
        {"Xmodem RX: file.zip", 24000, " 0:01.40", "   100 %", "   24000", 0, 24000},
        {"Ymodem TX: up.txt", 12000, " 0:01.40", "    50 %", "   12000", 12000, 0},
        {"Zmodem RX: fast.bin", 240000, " 0:00.01", "    ??  ", "    ??  ", 0, 0},
    };
    win_open(1, 1, 80, 24, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        // Connecting again clears the counters, so the expected values are those of one transfer
        // and not a running sum.
        connect();
        // transfer_report is given no size, only the open handle, so the file must really have the
        // length the case names.
        write_file("X.BIN", std::string(static_cast<size_t>(c.size), 'x'));
        const int h = dos_open("C:\\X.BIN", DOS_READ);
        ASSERT_GE(h, 0);
        log_transfer_time = c.time;
        transfer_report(h, c.desc);
        dos_close(h);
        EXPECT_EQ(call_bytes_sent, c.sent);
        EXPECT_EQ(call_bytes_received, c.received);
        std::string up = c.desc;
        for (char &ch : up)
            ch = static_cast<char>(toupper(ch));
        char want[200];
        snprintf(want, sizeof want, "  %-23s%s  %s  %s", up.c_str(), c.size_text, c.time, c.rating);
        EXPECT_EQ(log_lines().back().substr(12), want);
    }
    // The pointer is global and would otherwise still carry the last case's time into later tests.
    log_transfer_time = nullptr;
    win_close();
}

TEST_F(CallLog, TimeFixReport)
{
    // The left column counts from the time fix and the right one from the start of the call. With
    // the clock at 12:00.00 they give 0:30.00 and 0:04.30.
    strcpy(time_fix_start, "11:30.00");
    strcpy(call_start, "11:55.30");
    win_open(1, 1, 80, 24, "");
    time_report();
    const std::string s = screen_text();
    EXPECT_NE(s.find("Starting :  11:30.00   11:55.30"), std::string::npos) << s;
    EXPECT_NE(s.find("Current  :  12:00.00   12:00.00"), std::string::npos) << s;
    EXPECT_NE(s.find("Used     :   0:30.00    0:04.30"), std::string::npos) << s;
    win_close();
}

TEST_F(CallLog, ManualEntriesAreLogged)
{
    win_open(1, 1, 80, 24, "");
    // All keys are queued before the command runs. Each note ends with Enter, and the third Enter,
    // on an empty line, leaves the command. The first note is therefore the last log line but one.
    type("called the sysop");
    key(0x1C, 13);
    type("second note");
    key(0x1C, 13);
    key(0x1C, 13);
    manual_log_entry();
    win_close();
    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "12-21 12:00   ; called the sysop");
}

TEST_F(CallLog, CallTypedInTheTerminalIsSeen)
{
    // The watcher sees one character at a time and must put the lines together itself: the ATDT
    // line supplies the dial string for the log, the CONNECT line the speed.
    for (const char *p = "ATDT bbs.example:2323\r\r\nCONNECT 9600\r\n"; *p; p++)
        call_watch_received(static_cast<unsigned char>(*p));
    // Set to a real entry on purpose, to show that a call typed by hand clears it and cannot
    // credit the entry of an earlier call.
    call_entry = 4;
    call_carrier_rose();
    EXPECT_TRUE(call_in_progress);
    EXPECT_EQ(call_entry, 0) << "no entry is credited";
    EXPECT_EQ(log_lines().back(), "12-21 12:00 CONNECT 9600 Manual Dial                     ATDT bbs.example:2323");
    clk_sim_advance_ms(90 * 1000);
    end_call();
    EXPECT_EQ(log_lines().back(), "12-21 12:01 DISCONNECT   0:01.30");

    // A carrier without a CONNECT (a cable) is no call.
    call_carrier_rose();
    // The first call used up its CONNECT, so this second rise of the carrier has none to go with.
    EXPECT_FALSE(call_in_progress);

    // The carrier up before the CONNECT line is read: the line starts the call.
    line_test_set_modem_status(1, true, true, true, false);
    clk_sim_advance_ms(10);
    // Without the carrier up the CONNECT line alone would not test this order of events, so the
    // test stops here if it is not.
    ASSERT_TRUE(com_carrier());
    // The "/ARQ" after the number must not spoil the reading of 2400.
    for (const char *p = "CONNECT 2400/ARQ\r\n"; *p; p++)
        call_watch_received(static_cast<unsigned char>(*p));
    EXPECT_TRUE(call_in_progress);
    EXPECT_EQ(connect_speed, 2400);
}

} // namespace
