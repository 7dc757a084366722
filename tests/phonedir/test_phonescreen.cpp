// The directory screen with keys queued in advance: the column sets of a
// directory made by hand, Add and Change through the editor, the marks,
// Locate, Exchange, the ways to dial and what the screen hands back.
#include <functional>

#include "support/phonedir_fixture.h"

namespace {

// dial_wait_hook is given the plain function below, which passes the call on to whatever a test
// has put here. That lets a test use a lambda with captures. An empty std::function throws when
// called, hence the check.
std::function<void()> on_wait;
void wait_trampoline()
{
    if (on_wait)
        on_wait();
}

constexpr uint8_t SC_ENTER = 0x1C, SC_ESC = 0x01;

class PhoneScreen : public PhoneDirTest {
protected:
    // The fixture's own setup runs first, so the values set here are the ones that stand. PR, PF
    // and PO are the pieces of the dial strings the tests expect: "-5551234" becomes ATDT, then
    // "9," in place of the minus sign, then the digits and the closing bar.
    void SetUp() override
    {
        PhoneDirTest::SetUp();
        strcpy(settings.PR, "ATDT");
        strcpy(settings.PO, "|");
        strcpy(settings.PF, "9,");
        strcpy(settings.SN, "");
        strcpy(settings.SY, "");
        strcpy(settings.AR, "FALSE");
        settings.BA = 2400;
        list_mode = 0;
        dial_wait_hook = wait_trampoline;
        on_wait = nullptr;
    }
    void TearDown() override
    {
        on_wait = nullptr;
        PhoneDirTest::TearDown();
    }
    static void enter() { key(SC_ENTER, 13); }
    static void esc() { key(SC_ESC, 27); }
    // Screen row of entry e (1..16): the window's interior starts at row 2, column 2.
    static std::string entry_row(int e) { return row_text(e + 3, 2, 79); }
    // Runs the whole screen on the keys queued beforehand and returns the key it hands back. A
    // test has to queue enough to leave the screen, usually a final Esc, unless a connection or a
    // handed-back key ends it.
    int run(bool *connected = nullptr)
    {
        bool c = false;
        const int k = phone_screen(&c);
        if (connected)
            *connected = c;
        return k;
    }
    // Answer the first dial with text once the dial string is out.
    void modem_answers(const std::string &text)
    {
        // The text is captured by value because the hook runs long after this function has
        // returned. Reading the line also empties it, so one dial string gets one answer, and a
        // later dial is answered again.
        on_wait = [text] {
            if (line_take_all(1).find("ATDT") != std::string::npos)
                remote_says(text);
        };
    }
};

TEST_F(PhoneScreen, ColumnSetsOfAHandMadeDirectory)
{
    PhoneEntry e = entry("Night Owl BBS", "-555-1234", 12);
    strcpy(e.hours, "24 hrs");
    // Each value is chosen to show a conversion in the rows below: 125 minutes become 2:05, byte
    // counts are shown in units of 1024 as 3 and 40, 115200 is shortened to 115k, parity 2 is the
    // letter O, and the first set cuts the date to 12-01.
    e.minutes = 125;
    e.bytes_sent = 3 * 1024;
    e.bytes_received = 40 * 1024;
    strcpy(e.date, "12-01-26");
    strcpy(e.time, " 9:05");
    e.baud = 115200;
    e.parity = 2;
    e.data_bits = 7;
    e.stop_bits = 2;
    e.transfer = 'F';
    strcpy(e.script, "OWL.SCR");
    strcpy(e.password, "abc");
    e.vt100 = 'T';
    e.strip = 'F';
    strcpy(e.comment1, "first comment");
    strcpy(e.comment2, "second comment");
    e.mark = MARK_ON;
    write_dir({e});
    // Every set starts with the same 37 columns: the number right-aligned in three places, the
    // mark character and the padded name. Only the part behind them changes with the set.
    const std::string name = std::string("  1\x10") + "Night Owl BBS                  ";
    const std::vector<std::string> want = {
        name + std::string("24 hrs    ") + "-555-1234      " + "12-01" + " 115k " + " O 7 2",
        name + std::string("   12   2:05") + " " + "12-01-26 " + " 9:05 " + "Y      3    40",
        name + std::string("   12   2:05") + " " + "OWL.SCR        " + "Y      3    40",
        name + std::string("***                     ") + "TRUE  FALSE ",
        name + std::string("24 hrs    ") + "first comment                   ",
        name + std::string("second comment                            "),
    };
    const std::vector<std::string> headers = {
        "  Hours    Phone Number  Date  Baud  P D S", "  No. Elapse   Date   Time  Pr  U/L   D/L ",
        "  No. Elapse    Script      Pr  U/L   D/L ", "      Password          VT100 Strip  HDX  ",
        "  Hours              Comment 1            ", "                Comment 2                 ",
    };
    std::vector<std::string> rows, heads;
    phone_screen_key_hook = [] {};
    // The hook's lambda captures nothing, so it reaches the two local vectors through these static
    // pointers.
    static std::vector<std::string> *r_rows, *r_heads;
    r_rows = &rows;
    r_heads = &heads;
    // Called once before each key is read, with the screen as the previous key left it. Six T's,
    // the Left arrow and the Esc make eight calls, hence the eight rows asserted below: index 0 is
    // the first display, 6 is set 0 again and 7 is set 5.
    phone_screen_key_hook = [] {
        r_rows->push_back(entry_row(1));
        r_heads->push_back(row_text(2, 37, 78));
    };
    for (int m = 0; m < 6; m++)
        key(0x14, 't');
    key(0x4B, 0);   // Left arrow: back from 0 to 5
    esc();
    run();
    // The hook points at vectors that end with this test, so it must not outlive them.
    phone_screen_key_hook = nullptr;
    ASSERT_EQ(rows.size(), 8u);
    for (int m = 0; m < 6; m++) {
        std::string w = want[m];
        w.resize(78, ' ');
        EXPECT_EQ(rows[m], w) << "set " << m;
        EXPECT_EQ(heads[m], headers[m]) << "set " << m;
    }
    EXPECT_EQ(rows[6], rows[0]) << "T after set 5 is set 0";
    EXPECT_EQ(heads[7], headers[5]) << "Left arrow from set 0 is set 5";
    EXPECT_EQ(list_mode, 5) << "kept for the next visit";
}

// The keyboard queue holds 32 keys: the editor is walked in three visits.
TEST_F(PhoneScreen, AddThroughTheEditorWritesTheRecord)
{
    // This visit queues 31 keys, one below the limit, so another field here would need a further
    // visit. Each later visit reopens the record with Change and steps over the finished fields
    // with Enter.
    key(0x1E, 'a');
    type("Owl");        enter();
    type("24h");        enter();
    type("bbs.owl:23"); enter();   // a host and port fit the number field
    type("19");         enter();   // 19200
    type("e");          enter();
    type("7");          enter();
    type("3");          enter();   // not 1 or 2: 1
    esc();                         // leaves the editor at the script name
    esc();
    EXPECT_EQ(run(), 0);
    const std::string b = file_bytes("ZR.DIR");
    // Although both visits to the editor so far ended in Esc or will do so, the fields already
    // entered are written. The offsets are those of the record: name at 2 and number at 88, each
    // checked with its closing NUL.
    ASSERT_EQ(b.size(), 4224u);
    EXPECT_EQ(b.substr(128 + 2, 4), std::string("Owl\0", 4));
    EXPECT_EQ(b.substr(128 + 88, 11), std::string("bbs.owl:23\0", 11));

    key(0x2E, 'c');
    type("1");          enter();
    // The seven fields are name, hours, number, speed, parity, data bits and stop bits.
    for (int i = 0; i < 7; i++)
        enter();                   // the entry row unchanged
    type("OWL.SCR");    enter();
    type("pw");         enter();
    type("t");          enter();
    enter();                       // strip: unchanged
    type("t");          enter();
    esc();                         // at the comments
    esc();
    run();

    key(0x2E, 'c');
    type("1");          enter();
    // The seven fields of the entry row plus script, password, vt100, strip and half duplex make
    // twelve, which leads to the first comment.
    for (int i = 0; i < 12; i++)
        enter();
    type("one");        enter();
    type("two");        enter();
    enter();                       // transfer method: no change
    type("n");          enter();   // Clear Totals?
    esc();
    run();

    const PhoneEntry e = read_dir()[0];
    EXPECT_EQ(e.empty, 0);
    EXPECT_EQ(e.mark, MARK_OFF);
    EXPECT_STREQ(e.name, "Owl");
    EXPECT_STREQ(e.hours, "24h");
    EXPECT_STREQ(e.phone, "bbs.owl:23");
    EXPECT_EQ(uint32_t{e.baud}, 19200u);
    EXPECT_EQ(e.parity, 1);
    EXPECT_EQ(e.data_bits, 7);
    EXPECT_EQ(e.stop_bits, 1);
    EXPECT_STREQ(e.script, "OWL.SCR");
    EXPECT_STREQ(e.password, "pw");
    EXPECT_EQ(e.vt100, 'T');
    // Enter on a field never answered leaves the 0 it was created with; only an answer makes it
    // 'T' or 'F'.
    EXPECT_EQ(e.strip, 0);
    EXPECT_EQ(e.half_duplex, 'T');
    EXPECT_STREQ(e.comment1, "one");
    EXPECT_STREQ(e.comment2, "two");
    EXPECT_EQ(e.transfer, PROTOCOL_NONE);
    EXPECT_EQ(file_bytes("ZR.DIR").size(), 4224u);
}

// A number longer than the field's 14 characters is never stored cut
// short: through the virtual modem it may get a number of its own in
// MODEM.PHN (the indicators typed around it stay in the field); refused,
// the field is edited again, and Esc there keeps the old number.
TEST_F(PhoneScreen, LongNumberIsNeverCutShort)
{
    struct Case {
        // The keys after the number: the answer, then the field again when
        // refused (Esc there keeps the old number and ends the editor), else
        // Esc at the speed.
        const char *line, *book, *typed, *then, *phone, *book_after;
    } cases[] = {
        {"modem", nullptr, "127.0.0.1:33065", "y\x1b", "555-0001", "555-0001 = 127.0.0.1:33065\n"},
        {"modem", "# mine\r\n555-0001 = elsewhere:23", "!bbs.example.org:2323", "y\x1b", "!555-0002",
         "# mine\r\n555-0001 = elsewhere:23\r\n555-0002 = bbs.example.org:2323\n"},
        {"modem", "5550007 = bbs.example.org:2323\n", "bbs.example.org:2323", "y\x1b", "5550007",
         "5550007 = bbs.example.org:2323\n"},   // already in the book: no new line
        {"modem", nullptr, "127.0.0.1:33065", "n\x1b", "1", nullptr},
        {"test", nullptr, "127.0.0.1:33065", " \x1b", "1", nullptr},
        {"test", nullptr, "127.0.0.1:33065", " 555\r\x1b", "555", nullptr},   // the queue holds 32 keys
    };
    const std::string book = std::string(plat_test_dir()) + "/MODEM.PHN";
    // Makes the program look for its book in the test directory. The environment belongs to the
    // whole process, so it is unset again at the end, or later tests would inherit it.
    setenv("ZRPATH", plat_test_dir(), 1);
    for (const Case &c : cases) {
        line_configure(1, c.line);
        // Removes the book of the previous case; that there may be none does not matter.
        unlink(book.c_str());
        if (c.book)
            write_file("MODEM.PHN", c.book);
        write_dir({entry("Board", "1")});
        key(0x2E, 'c');
        type("1");    enter();
        enter();      enter();           // name, hours
        type(c.typed); enter();
        type(c.then);
        esc();
        run();
        EXPECT_STREQ(read_dir()[0].phone, c.phone) << c.typed << " " << c.then;
        // Compares with the new book if the case names one, else with the starting book, else with
        // an empty string, which is what a missing file reads as.
        EXPECT_EQ(file_bytes("MODEM.PHN"), c.book_after ? c.book_after : c.book ? c.book : "")
            << c.typed << " " << c.then;
        // Leftover keys mean that the screen asked fewer questions than the case answers, even if
        // the stored number happens to be right.
        EXPECT_FALSE(kbd_hit()) << "keys left over: " << c.typed << " " << c.then;
    }
    unsetenv("ZRPATH");
}

TEST_F(PhoneScreen, AbandonedAddLeavesAnEntryWithDefaults)
{
    write_dir({entry("First")});
    // The slot is taken as soon as Add is chosen, so Esc at the first field still leaves entry 2
    // in use, with an empty name and the speed from settings.BA. Entry 3 must stay empty.
    key(0x1E, 'a');
    esc();   // at the name field
    esc();
    run();
    const std::vector<PhoneEntry> d = read_dir();
    EXPECT_EQ(d[1].empty, 0);
    EXPECT_STREQ(d[1].name, "");
    EXPECT_EQ(uint32_t{d[1].baud}, 2400u);
    EXPECT_EQ(d[1].data_bits, 8);
    EXPECT_EQ(d[1].stop_bits, 1);
    EXPECT_EQ(d[1].transfer, PROTOCOL_NONE);
    EXPECT_EQ(d[2].empty, 1);
}

TEST_F(PhoneScreen, ChangeEditsAndClearsTotals)
{
    PhoneEntry e = entry("Old name", "1", 4);
    e.minutes = 30;
    write_dir({entry("A"), e});
    key(0x2E, 'c');
    type("2");  enter();
    type("New name"); enter();
    // Hours to stop bits are six fields, script to half duplex five, the comments two and the
    // transfer method one, 14 in all. The next key then answers the question about the totals.
    for (int i = 0; i < 14; i++)   // the rest of the fields unchanged
        enter();
    type("y");  enter();           // Clear Totals?
    esc();
    run();
    const PhoneEntry d = read_dir()[1];
    EXPECT_STREQ(d.name, "New name");
    EXPECT_EQ(d.calls, 0);
    EXPECT_EQ(d.minutes, 0);
}

TEST_F(PhoneScreen, MarksByRangeAllAndClear)
{
    std::vector<PhoneEntry> es;
    for (int i = 1; i <= 10; i++)
        es.push_back(entry(("E" + std::to_string(i)).c_str()));
    // Index 3 is entry number 4. Marking by number toggles, so the range 3-5 turns 3 and 5 on but
    // 4 off, which leaves 3, 5 and 9.
    es[3].mark = MARK_ON;   // 4 is toggled off again
    es.push_back(empty_slot());
    es.push_back(entry("E12"));
    write_dir(es);
    key(0x22, 'g');
    type("3-5, 9");
    enter();
    esc();
    run();
    std::vector<int> marked;
    std::vector<PhoneEntry> d = read_dir();
    for (int i = 0; i < 16; i++)
        if (d[i].mark == MARK_ON)
            marked.push_back(i + 1);
    EXPECT_EQ(marked, (std::vector<int>{3, 5, 9}));

    key(0x22, 'g');
    type("all");
    enter();
    esc();
    run();
    d = read_dir();
    // Index 10 is the empty slot put in by hand and those above 11 were never filled. "all" must
    // pass over both kinds, so a gap in the middle of a page does not end the marking.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(d[i].mark, i == 10 || i > 11 ? 0 : MARK_ON) << "entry " << i + 1 << " (empty slots stay)";

    key(0x22, 'g');
    type("CLEAR");
    enter();
    key(0x39, ' ');   // Space marks the highlighted entry
    esc();
    run();
    d = read_dir();
    // The highlight is on entry 1, so the Space after CLEAR marks that one and the second stays
    // cleared.
    EXPECT_EQ(d[0].mark, MARK_ON);
    EXPECT_EQ(d[1].mark, MARK_OFF);
}

TEST_F(PhoneScreen, DeletingTheCalledEntryForgetsTheCall)
{
    write_dir({entry("A"), entry("B"), entry("C")});
    // Pretends that entry 2 of page 0 is the one on the line. Once it is deleted, call_entry must
    // become 0, meaning no entry, or the call's totals could be credited to an empty slot.
    call_entry = 2;
    call_page = 0;
    key(0x25, 'k');
    type("2");
    enter();
    esc();
    run();
    EXPECT_EQ(call_entry, 0);
    EXPECT_EQ(read_dir()[1].empty, 1);
    // Deleting leaves a gap; the entries behind it do not move up, so their numbers stay valid.
    EXPECT_EQ(read_dir()[2].empty, 0);
}

TEST_F(PhoneScreen, LocateSearchesForwardFromTheShownPage)
{
    std::vector<PhoneEntry> es;
    for (int i = 1; i <= 48; i++)
        es.push_back(entry(("Board " + std::to_string(i)).c_str()));
    // The three hits are in different fields and different letter case. With 16 entries to a page,
    // index 40 is page 2, entry 9, and index 44 is page 2, entry 13.
    strcpy(es[1].name, "Needle on page 0");
    strcpy(es[40].comment2, "a needle in a comment");
    strcpy(es[44].hours, "NEEDLE");
    write_dir(es);

    struct Case {
        int page;
        int found_page, found_entry;
    };
    // Starting on page 2 must find entry 9 there and not wrap back to the hit on page 0, while
    // starting on page 0 finds that one first.
    for (const Case &c : {Case{2, 2, 9}, Case{0, 0, 2}}) {
        SCOPED_TRACE(c.page);
        screen_page = c.page;
        screen_entry = 1;
        key(0x26, 'l');
        type("needle");
        enter();
        esc();
        run();
        EXPECT_EQ(screen_page, c.found_page);
        EXPECT_EQ(screen_entry, c.found_entry);
    }
    // Next Loc goes on from the hit; past the last one it stays.
    screen_page = 2;
    screen_entry = 1;
    key(0x26, 'l');
    type("NEEDLE");
    enter();
    // The search stops at entry 9, the first n moves on to 13, and the second finds nothing
    // further and leaves the highlight there.
    key(0x31, 'n');
    key(0x31, 'n');
    esc();
    run();
    EXPECT_EQ(screen_page, 2);
    EXPECT_EQ(screen_entry, 13);

    // Not found: the message, and the page stays.
    screen_page = 2;
    screen_entry = 3;
    key(0x26, 'l');
    type("nowhere");
    enter();
    key(0x39, ' ');   // answers " Strike any key..."
    esc();
    run();
    EXPECT_EQ(screen_page, 2);
    EXPECT_EQ(screen_entry, 3);
}

TEST_F(PhoneScreen, ExchangeOpensAnotherDirectory)
{
    write_dir({entry("Main")});
    write_dir({entry("Mine")}, "MY.DIR");
    key(0x12, 'e');
    type("my.dir");
    enter();
    esc();
    run();
    // The name is kept in capitals and without its extension, although it was typed as "my.dir".
    EXPECT_STREQ(settings.PD, "MY");
    EXPECT_NE(file_bytes("ZR.CNF").find("PD=MY"), std::string::npos) << "saved";

    key(0x12, 'e');
    // A name with a wildcard is refused before anything changes, so the directory chosen in the
    // first visit stays in force.
    type("A*B");
    enter();
    key(0x39, ' ');   // after the special-characters message
    esc();
    run();
    EXPECT_STREQ(settings.PD, "MY");
}

TEST_F(PhoneScreen, DialTheHighlightedEntry)
{
    write_dir({entry("First", "111"), entry("Owl", "-5551234")});
    modem_answers("CONNECT 2400\r\n");
    ext(0x50);   // Down arrow to entry 2
    enter();
    bool connected = false;
    // No Esc is queued: a connection ends the screen by itself, with 0 as the key.
    EXPECT_EQ(run(&connected), 0);
    EXPECT_TRUE(connected);
    // The bar stays in the stored string; it is turned into a carriage return only when the string
    // is sent. The minus sign in the record has been replaced by PF.
    EXPECT_STREQ(current_call.dial_string, "ATDT9,5551234|");
    EXPECT_TRUE(call_in_progress);
    EXPECT_EQ(call_entry, 2);
    const PhoneEntry d = read_dir()[1];
    // A successful call is written back to the record at once, with the count raised from 0 to 1
    // and the test clock's date and time.
    EXPECT_EQ(d.calls, 1);
    EXPECT_STREQ(d.date, "12-21-26");
    EXPECT_STREQ(d.time, "12:00");
    const std::string log = file_bytes("ZR.LOG");
    EXPECT_NE(log.find("12-21 12:00 CONNECT 2400 Owl                             ATDT9,5551234|"), std::string::npos)
        << log;
}

TEST_F(PhoneScreen, MinusSignStartsAutoDial)
{
    write_dir({entry("A", "111"), entry("B", "222"), entry("C", "5551234")});
    modem_answers("CONNECT 2400\r\n");
    // The number in record C has no minus sign, so the "9," in the dial string below comes from
    // the one typed here; the 3 picks the entry.
    type("-3");
    enter();
    bool connected = false;
    run(&connected);
    EXPECT_TRUE(connected);
    EXPECT_STREQ(current_call.destination, "C");
    EXPECT_STREQ(current_call.dial_string, "ATDT9,5551234|");
    EXPECT_EQ(screen_entry, 3);
}

TEST_F(PhoneScreen, AutoDialOfAnEmptyNumber)
{
    write_dir({entry("A")});
    type("7");
    enter();
    key(0x39, ' ');   // after "Number not in use."
    esc();
    // Starts as true so that the false checked below must have been set by the run.
    bool connected = true;
    run(&connected);
    EXPECT_FALSE(connected);
    EXPECT_EQ(line_take_all(1).find("ATDT"), std::string::npos);
}

TEST_F(PhoneScreen, WhatTheScreenHandsBack)
{
    write_dir({entry("Busy one", "5")});
    struct Case {
        const char *ar;
        const char *answer;
        int key;
    };
    // With AR at TRUE a failed call ends the screen and hands back Alt-G, as if the user had typed
    // it, for the main program to act on. With FALSE the screen stays open, which is why only that
    // case needs an Esc.
    for (const Case &c : {Case{"TRUE", "BUSY\r\n", SC_ALT_G}, Case{"TRUE", "NO CARRIER\r\n", SC_ALT_G},
                          Case{"FALSE", "BUSY\r\n", 0}}) {
        SCOPED_TRACE(std::string(c.ar) + c.answer);
        strcpy(settings.AR, c.ar);
        modem_answers(c.answer);
        enter();
        if (!c.key)
            esc();
        EXPECT_EQ(run(), c.key);
        // After a failure the entry is remembered only in last_entry; call_entry is 0 because no
        // call is up.
        EXPECT_EQ(last_entry, 1) << "Redial can credit it";
        EXPECT_EQ(call_entry, 0);
    }
    ext(SC_ALT_X);
    EXPECT_EQ(run(), SC_ALT_X) << "an Alt-key typed here";
    EXPECT_EQ(win_depth, 0);
}

TEST_F(PhoneScreen, CursorStopsAtTheEnds)
{
    // Two full pages, so the last entry is page 1, entry 16.
    std::vector<PhoneEntry> es(32, entry("x"));
    write_dir(es);
    struct Case {
        int page, entry;
        uint8_t scan;
        int want_page, want_entry;
    };
    // Up and Down cross from one page to the next but stop at the very first and very last entry.
    // Home goes to the first entry of all, whereas End and the page keys change only the page and
    // keep the entry number, so End from 0/5 gives 1/5.
    const std::vector<Case> cases = {
        {0, 1, SC_UP, 0, 1},     {1, 16, SC_DOWN, 1, 16}, {0, 16, SC_DOWN, 1, 1},
        {1, 1, SC_UP, 0, 16},    {1, 5, SC_HOME, 0, 1},   {0, 5, SC_END, 1, 5},
        {0, 5, SC_PGDN, 1, 5},   {1, 5, SC_PGDN, 1, 5},   {0, 5, SC_PGUP, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.entry) + " key " + std::to_string(c.scan));
        screen_page = c.page;
        screen_entry = c.entry;
        ext(c.scan);
        esc();
        run();
        EXPECT_EQ(screen_page, c.want_page);
        EXPECT_EQ(screen_entry, c.want_entry);
    }
}

TEST_F(PhoneScreen, ForeignDirectoryDoesNotOpen)
{
    write_file("ZR.DIR", std::string("not a directory"));
    // No key is queued: the refused file makes the screen return by itself, with 0 and no window
    // left open.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(win_depth, 0);
    EXPECT_EQ(file_bytes("ZR.DIR"), "not a directory");
}

TEST_F(PhoneScreen, RevDateEditsTheLastCall)
{
    PhoneEntry e = entry("Dated");
    strcpy(e.date, "12-21-26");
    strcpy(e.time, "12:00");
    write_dir({entry("A"), e});
    key(0x13, 'r');
    type("2");
    enter();
    // Fills all eight places of the date, with a blank for the leading zero as in the time below,
    // and replaces the old text completely.
    type(" 1-02-25");
    enter();
    type(" 9:30");
    enter();
    key(0x13, 'r');
    type("1");
    enter();
    esc();   // at the date: nothing changes
    esc();
    run();
    EXPECT_EQ(list_mode, 1) << "the date columns are shown";
    EXPECT_EQ(screen_entry, 1);
    const std::vector<PhoneEntry> d = read_dir();
    EXPECT_STREQ(d[1].date, " 1-02-25");
    EXPECT_STREQ(d[1].time, " 9:30");
    // Entry 1 had no date, and Esc at the date field must not give it one.
    EXPECT_STREQ(d[0].date, "");
}

TEST_F(PhoneScreen, TransferMethodIsPickedFromTheProtocolMenu)
{
    // The menu is a global table shared with other tests, so the two changed places are put back
    // at the end.
    const ProtocolMenuEntry saved[2] = {proto_menu[3], proto_menu[5]};
    proto_menu[3] = {'X', "[X]modem", "XMODEM", true};
    proto_menu[5] = {'Y', "[Y]modem", "YMODEM", true};
    PhoneEntry e = entry("Owl");
    // The record stores the place in the menu as a letter counted from 'A', not the menu's own
    // key: place 3 is 'D' and place 5, picked with Y, is 'F'.
    e.transfer = 'D';
    write_dir({e});
    struct Case {
        uint8_t key;
        char want;
    };
    // The cases build on one another: the second expects 'F' because the first stored it, and Esc
    // in the third then clears it to PROTOCOL_NONE.
    for (const Case &c : {Case{'y', 'F'}, Case{'q', 'F'}, Case{27, PROTOCOL_NONE}}) {
        SCOPED_TRACE(c.key);
        key(0x2E, 'c');
        type("1");
        enter();
        for (int i = 0; i < 14; i++)
            enter();   // every field before the method unchanged
        // The menu acts on this single key without an Enter, so the "n" that follows already
        // answers the question about the totals.
        key(0x01, c.key);
        if (c.key == 'q')
            enter();   // not a menu letter: ignored, Enter keeps the method
        type("n");
        enter();
        esc();
        run();
        EXPECT_EQ(read_dir()[0].transfer, c.want);
    }
    proto_menu[3] = saved[0];
    proto_menu[5] = saved[1];
}

} // namespace
