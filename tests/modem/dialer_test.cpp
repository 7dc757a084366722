// The dialers against a modem the test plays: dial strings, Call Progress,
// Redial's countdown on the simulated clock, the circular dialer's passes,
// and what each way of dialling credits.
#include <functional>
#include <map>
#include <regex>

#include "support/phonedir_fixture.h"

namespace {

// The dialers take a plain function as their wait hook, while the tests need lambdas that capture.
// wait_trampoline is the function installed, and it passes each wait on to whatever on_wait holds;
// an empty on_wait is a silent modem and user.
std::function<void()> on_wait;
void wait_trampoline()
{
    if (on_wait)
        on_wait();
}

// A dialer does not return until it is finished, so the test plays modem and user from inside the
// wait hook: it takes what was sent with line_take_all(1), answers with remote_says and presses
// keys with key. What a hook does at one wait is seen by the dialer only after the hook returns.
class Dialer : public PhoneDirTest {
protected:
    void SetUp() override
    {
        PhoneDirTest::SetUp();
        // PR goes before the number and PO after it. A '-' is replaced by PF, a '+' by PPLUS and a
        // '!' by PBANG; the expected strings in DialStrings are built from these values.
        strcpy(settings.PR, "ATDT");
        strcpy(settings.PO, "|~");
        strcpy(settings.PF, "9,");
        strcpy(settings.PPLUS, "1");
        strcpy(settings.PSTAR, "*70,");
        strcpy(settings.PBANG, "#");
        strcpy(settings.SN, "");
        strcpy(settings.SY, "");
        settings.RT = 90;
        settings.CT = 60;
        settings.TL = 0;
        dial_wait_hook = wait_trampoline;
        on_wait = nullptr;
    }
    void TearDown() override
    {
        // The lambdas capture locals of the test body, which are gone by now, so the hook must be
        // emptied before the base class does its own work.
        on_wait = nullptr;
        PhoneDirTest::TearDown();
    }
    // The countdown number shown by Redial, or -1.
    static int countdown_shown()
    {
        static const std::regex re("Countdown: (\\d+) seconds\\.");
        std::smatch m;
        const std::string s = screen_text();
        // A shown countdown is not negative, so -1 cannot be mistaken for one.
        return std::regex_search(s, m, re) ? std::stoi(m[1]) : -1;
    }
    static int count_of(const std::string &hay, const std::string &needle)
    {
        int n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
            n++;
        return n;
    }
};

TEST_F(Dialer, DialStrings)
{
    struct Case {
        const char *number, *pre, *suf, *dial;
    };
    // At most two indicators are taken from each end of the number. For "-5" with "+" before and
    // "!" after, the parts are ATDT, 1, "9,", 5, # and |~, giving ATDT19,5#|~. In "5551234*!-" the
    // last two become "#9," and the '*' stays in the number.
    const std::vector<Case> cases = {
        {"555-1234", "", "", "ATDT555-1234|~"},
        {"-555-1234", "", "", "ATDT9,555-1234|~"},           // inner minus signs stay
        {"-+*5551234", "", "", "ATDT9,1*5551234|~"},         // a third leading indicator is dialled
        {"5551234!", "", "", "ATDT5551234#|~"},
        {"5551234*!-", "", "", "ATDT5551234*#9,|~"},         // two trailing ones at most
        {"5", "+", "", "ATDT15|~"},
        {"-5", "+", "!", "ATDT19,5#|~"},                     // typed ones come first
        {"5", "x", "y", "ATDT5|~"},                          // other characters add nothing
        {"bbs.example.org:2323", "", "", "ATDTbbs.example.org:2323|~"},
    };
    for (const Case &c : cases) {
        build_dial_string(c.number, c.pre, c.suf);
        EXPECT_STREQ(current_call.dial_string, c.dial) << c.number;
    }
    // Unclipped, this would be 4 + 30 + 30 + 7 + 2 = 73 characters. The result must be cut at 59
    // instead of running past the dial string's field.
    strcpy(settings.PF, std::string(30, '9').c_str());
    build_dial_string("--5551234", "", "");
    EXPECT_EQ(strlen(current_call.dial_string), 59u);
}

TEST_F(Dialer, EntrySettingsAreApplied)
{
    // MB is the ceiling: the entry's 115200 is brought down to 19200. LB stands in when the entry
    // has no speed of its own, as with baud 0 further down.
    settings.LB = 1200;
    settings.MB = 19200;
    PhoneEntry e = entry("X");
    e.baud = 115200;
    e.parity = 1;
    e.data_bits = 7;
    // The entry's own 'F' wins over the VT setting of TRUE; only a zero here lets the setting
    // decide.
    e.vt100 = 'F';
    e.half_duplex = 'T';
    strcpy(settings.VT, "TRUE");
    apply_entry_settings(e);
    EXPECT_EQ(port_speed, 19200);
    EXPECT_EQ(port.data_bits, settings.DA) << "the default format while dialing";
    EXPECT_FALSE(term.vt_mode);
    EXPECT_TRUE(half_duplex);
    remote_says("CONNECT 9600\r\n");
    int r = RESULT_NONE;
    // One call need not complete a result, so the reader is called until it reports one. The limit
    // of 200 makes a lost result fail the test instead of hanging it.
    for (int i = 0; i < 200 && r == RESULT_NONE; i++)
        r = read_modem_result(0, 0);
    EXPECT_TRUE(result_is_connect(r));
    EXPECT_EQ(port.data_bits, 7) << "the entry's format from the CONNECT on";
    EXPECT_EQ(port.parity, 1);
    e.baud = 0;
    e.vt100 = 0;
    apply_entry_settings(e);
    EXPECT_EQ(port_speed, 1200);
    EXPECT_TRUE(term.vt_mode) << "as the VT setting";
    // A global, put back so that the next test does not start in half duplex.
    half_duplex = false;
}

TEST_F(Dialer, CallProgressResults)
{
    struct Case {
        const char *answer;   // what the modem says once the dial string is out
        bool connected, busy;
        bool esc;
    };
    // Busy here means more than BUSY: NO CARRIER sets it too, while NO ANSWER ends the attempt
    // with both flags false. The empty answer is the case in which the user presses Esc.
    const std::vector<Case> cases = {
        {"CONNECT 2400\r\n", true, false, false},
        {"BUSY\r\n", false, true, false},
        {"NO CARRIER\r\n", false, true, false},
        {"NO ANSWER\r\n", false, false, false},
        {"", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        strcpy(current_call.destination, "Test");
        int polls = 0;
        on_wait = [&] {
            // The answer comes once, at the second wait, so that the dial string is already out
            // when the result arrives.
            if (++polls == 2) {
                if (c.esc)
                    key(0x01, 27);
                else
                    remote_says(c.answer);
            }
        };
        // Empties the line first, so that the text taken after the call begins with this dial
        // string.
        line_take_all(1);
        call_progress("ATDT5551234|");
        EXPECT_EQ(dial_connected, c.connected);
        EXPECT_EQ(dial_busy, c.busy);
        const std::string sent = line_take_all(1);
        // The '|' goes out as a carriage return. "ATDT5551234\r" is 12 characters, so the search
        // for the "A\r" that aborts dialing starts behind it; only Esc may cause one.
        EXPECT_EQ(sent.substr(0, 12), "ATDT5551234\r");
        EXPECT_EQ(sent.find("A\r", 12) != std::string::npos, c.esc) << visible(sent);
        EXPECT_EQ(win_depth, 0);
    }
}

TEST_F(Dialer, SilentModemEndsAfterThePollBudget)
{
    settings.CT = 10;   // at least 40 s count
    int polls = 0;
    on_wait = [&] { polls++; };
    call_progress("ATDT1|");
    // CT is below the minimum, so 40 seconds count, at 20 waits for each: 800 in all.
    EXPECT_EQ(polls, 40 * 20);
    EXPECT_FALSE(dial_connected);
}

TEST_F(Dialer, RedialCountdown)
{
    strcpy(current_call.dial_string, "ATDT5551234|");
    strcpy(current_call.destination, "Owl");
    std::vector<int> shown;
    std::string sent;
    on_wait = [&] {
        shown.push_back(countdown_shown());
        sent += line_take_all(1);
        // The second dial string ends the test with Esc. The peek keeps further waits from piling
        // up more Esc keys while one is still unread.
        if (count_of(sent, "ATDT5551234\r") == 2 && !pckbd_peek())
            key(0x01, 27);
    };
    // Starts as true so that the check below proves redial_last itself clears it. Other tests
    // start with the opposite of their expected result for the same reason.
    bool connected = true;
    redial_last(&connected);
    EXPECT_FALSE(connected);
    // The first attempt: 57 seconds without a countdown, then 90 .. 1.
    ASSERT_GE(shown.size(), 148u);
    for (int s = 0; s < 57; s++)
        EXPECT_EQ(shown[s], -1) << "second " << s;
    for (int s = 57; s < 147; s++)
        EXPECT_EQ(shown[s], 90 - (s - 57)) << "second " << s;
    EXPECT_EQ(shown[147], -1) << "the second attempt starts after 147 seconds";
    EXPECT_EQ(win_depth, 0);
}

TEST_F(Dialer, RedialBusyNextAndConnectCreditsTheLastEntry)
{
    std::vector<PhoneEntry> es = {entry("First"), entry("Second")};
    write_dir(es);
    strcpy(current_call.dial_string, "ATDT5551234|");
    strcpy(current_call.destination, "Second");
    strcpy(current_call.script_name, "LOGON");   // no banner to answer
    // redial_last is given no entry; it credits last_entry on call_page. Entry 2 of page 0 is d[1]
    // in the file.
    last_entry = 2;
    call_page = 0;
    int second = 0, attempts = 0;
    uint32_t busy_at = 0;
    std::vector<int> after_busy;
    std::string sent;
    on_wait = [&] {
        second++;
        sent += line_take_all(1);
        attempts = count_of(sent, "ATDT5551234");
        // BUSY is sent at the third wait, and what is shown is collected from the next wait on: 90
        // first, then 85 at index 5. At 85 the 'n' cuts the countdown short, and the second
        // attempt gets its CONNECT.
        if (attempts == 1 && second == 3) {
            remote_says("BUSY\r\n");
            clock_centis(&busy_at);
        }
        if (attempts == 1 && busy_at && second > 3)
            after_busy.push_back(countdown_shown());
        if (attempts == 1 && countdown_shown() == 85)
            key(0x01, 'n');
        if (attempts == 2)
            remote_says("CONNECT 2400\r\n");
    };
    bool connected = false;
    redial_last(&connected);
    EXPECT_TRUE(connected);
    ASSERT_GE(after_busy.size(), 6u);
    EXPECT_EQ(after_busy[0], 90) << "the countdown starts at once after the pause";
    EXPECT_EQ(after_busy[5], 85);
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(call_in_progress);
    EXPECT_EQ(call_entry, 2);
    const std::vector<PhoneEntry> d = read_dir();
    EXPECT_EQ(d[1].calls, 1);
    EXPECT_STREQ(d[1].date, "12-21-26");
    EXPECT_EQ(d[0].calls, 0);
}

TEST_F(Dialer, ManualDialCreditsNoEntry)
{
    write_dir({entry("Old")});
    // Names a real entry so that the 0 expected afterwards shows that manual_dial cleared it. Were
    // it kept, a redial would credit "Old" with this number's call.
    last_entry = 1;
    win_open(1, 1, 80, 24, "");
    // The number, its Enter and the Esc are queued in the order in which the command asks for
    // them.
    type("5551234");
    key(0x1C, 13);
    key(0x01, 27);   // the Change Parameters dialog: keep the port
    int polls = 0;
    on_wait = [&] {
        if (++polls == 2)
            remote_says("CONNECT 2400\r\n");
    };
    manual_dial();
    win_close();
    EXPECT_TRUE(dial_connected);
    EXPECT_STREQ(current_call.destination, "Manual Dial");
    EXPECT_STREQ(current_call.dial_string, "ATDT5551234|~");
    EXPECT_EQ(call_entry, 0);
    EXPECT_EQ(last_entry, 0) << "a redial of this number credits nothing either";
    EXPECT_EQ(current_call.transfer_method, ' ');
}

// These tests check the order of dialling and which marks are left. A mark that stays on keeps the
// entry in line for another pass.
class Circular : public Dialer {
protected:
    // Entries by name; the modem answers each dial by the entry's name.
    std::map<std::string, std::string> answers;
    std::vector<std::string> dialled;
    void play()
    {
        on_wait = [this] {
            const std::string sent = line_take_all(1);
            // Most waits bring no new dial string and are passed over, so each dial is recorded
            // and answered once. The destination is already that of the entry being dialled when
            // its string goes out.
            if (sent.find("ATDT") == std::string::npos)
                return;
            dialled.push_back(current_call.destination);
            // A lookup with find leaves a name without an answer as a silent modem and adds
            // nothing to the map.
            auto it = answers.find(current_call.destination);
            if (it != answers.end())
                remote_says(it->second);
        };
    }
    static PhoneEntry marked(const char *name)
    {
        PhoneEntry e = entry(name);
        e.mark = MARK_ON;
        strcpy(e.script, "S");   // no banner
        return e;
    }
};

// The refusals keep their marks and only the entry that connects loses its own. call_entry is 3,
// counted from 1, for what is d[2] in the file.
TEST_F(Circular, ConnectsToTheListeningOneAndLeavesTheOthersMarked)
{
    write_dir({marked("Refused"), marked("Nowhere"), marked("Listening")});
    answers = {{"Refused", "BUSY\r\n"}, {"Nowhere", "NO CARRIER\r\n"}, {"Listening", "CONNECT 2400\r\n"}};
    play();
    bool connected = false;
    circular_dial(&connected);
    EXPECT_TRUE(connected);
    EXPECT_EQ(dialled, (std::vector<std::string>{"Refused", "Nowhere", "Listening"}));
    const std::vector<PhoneEntry> d = read_dir();
    EXPECT_EQ(d[0].mark, MARK_ON);
    EXPECT_EQ(d[1].mark, MARK_ON);
    EXPECT_EQ(d[2].mark, MARK_OFF);
    EXPECT_EQ(d[2].calls, 1);
    EXPECT_EQ(call_entry, 3);
    EXPECT_TRUE(call_in_progress);
    EXPECT_FALSE(phone_dir_is_open);
}

TEST_F(Circular, FirstPassStartsAtTheHighlightedEntry)
{
    std::vector<PhoneEntry> es;
    // Only 2, 6 and 18 are marked, and the highlight is on 5. Dialling goes forward to E6 and E18;
    // E2 lies before the highlight and so comes last, though it is first in the file.
    for (int i = 1; i <= 20; i++)
        es.push_back(i == 2 || i == 6 || i == 18 ? marked(("E" + std::to_string(i)).c_str())
                                                 : entry(("E" + std::to_string(i)).c_str()));
    write_dir(es);
    answers = {{"E6", "BUSY\r\n"}, {"E18", "BUSY\r\n"}, {"E2", "CONNECT 2400\r\n"}};
    screen_page = 0;
    screen_entry = 5;
    play();
    bool connected = false;
    circular_dial(&connected);
    EXPECT_TRUE(connected);
    EXPECT_EQ(dialled, (std::vector<std::string>{"E6", "E18", "E2"}));
}

TEST_F(Circular, CancelErrorAndNoDialTone)
{
    write_dir({marked("Cancelled"), marked("Broken"), marked("Dead line"), marked("Never")});
    answers = {{"Broken", "ERROR\r\n"}, {"Dead line", "NO DIAL TONE\r\n"}};
    // Takes the place of play(), because "Cancelled" needs a key from the user and not an answer
    // from the modem. It has no entry in answers, so the 'c' alone ends that attempt.
    on_wait = [this] {
        const std::string sent = line_take_all(1);
        if (sent.find("ATDT") == std::string::npos)
            return;
        dialled.push_back(current_call.destination);
        if (dialled.back() == "Cancelled")
            key(0x01, 'c');
        auto it = answers.find(current_call.destination);
        if (it != answers.end())
            remote_says(it->second);
    };
    bool connected = true;
    circular_dial(&connected);
    EXPECT_FALSE(connected);
    // "Never" is missing from the list: NO DIAL TONE ends the whole run, where ERROR and a cancel
    // only move on to the next entry.
    EXPECT_EQ(dialled, (std::vector<std::string>{"Cancelled", "Broken", "Dead line"}));
    const std::vector<PhoneEntry> d = read_dir();
    EXPECT_EQ(d[0].mark, MARK_OFF) << "C unmarks in the file";
    EXPECT_EQ(d[1].mark, MARK_OFF) << "so does ERROR";
    EXPECT_EQ(d[2].mark, MARK_ON);
    EXPECT_EQ(d[3].mark, MARK_ON) << "NO DIAL TONE stopped the run";
}

TEST_F(Circular, PassWithoutMarkedEntriesWaitsForAKey)
{
    write_dir({entry("Plain")});
    // Queued before the call, since with nothing marked no dial is made and the command waits for
    // a key. The empty keyboard afterwards shows that it was read.
    key(0x01, ' ');
    bool connected = true;
    circular_dial(&connected);
    EXPECT_FALSE(connected);
    EXPECT_EQ(pckbd_peek(), 0) << "the key answered \" Strike any key...\"";
}

} // namespace
