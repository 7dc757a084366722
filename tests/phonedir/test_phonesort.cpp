// The directory sort: each order's comparisons, compaction, the files it
// leaves alone.
#include "support/phonedir_fixture.h"

namespace {

// Checks phone_sort_file by writing a ZR.DIR, sorting it by one order and reading the result back
// from disk. Return values split the outcomes: 0 after a sort, 1 for a directory it does not sort,
// -1 after an error message on the screen. For 1 and -1 the tests compare the file's bytes with
// those before the call. The last test reaches the sort through its menu, with the keys queued
// beforehand.
class PhoneSort : public PhoneDirTest {
protected:
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const PhoneEntry &e : read_dir())
            out.push_back(e.empty ? "-" : e.name);
        return out;
    }
    static PhoneEntry with(const char *name, void (*set)(PhoneEntry &))
    {
        PhoneEntry e = entry(name);
        set(e);
        return e;
    }
};

TEST_F(PhoneSort, EachOrder)
{
    struct Case {
        int order;
        std::vector<PhoneEntry> entries;
        std::vector<std::string> sorted;
    };
    // Text compares by signed byte: capitals come before small letters, and 0xE9 (-23) before
    // both. Phones are text too, so 555-10 precedes 555-2. Dates are month-day-year but compare
    // year first, with blank dates leading. Baud, calls and minutes run from high to low. Equal
    // keys fall back to the name, as "dec a" before "dec b" shows; comments go on to the second
    // line. Order 8 keeps the file's order and still returns 0.
    const std::vector<Case> cases = {
        {SORT_NAME, {entry("apple"), entry("Zebra"), entry("Mid"), entry("\xE9t\xE9")}, {"\xE9t\xE9", "Mid", "Zebra", "apple"}},
        {SORT_PHONE, {entry("a", "555-2"), entry("b", "1-800"), entry("c", "555-10")}, {"b", "c", "a"}},
        {SORT_DATE,
         {with("new", [](PhoneEntry &e) { strcpy(e.date, " 1-05-27"); }),
          with("old", [](PhoneEntry &e) { strcpy(e.date, "11-30-25"); }), entry("never"),
          with("dec b", [](PhoneEntry &e) { strcpy(e.date, "12-21-26"); }),
          with("dec a", [](PhoneEntry &e) { strcpy(e.date, "12-21-26"); })},
         {"never", "old", "dec a", "dec b", "new"}},
        {SORT_BAUD,
         {with("slow", [](PhoneEntry &e) { e.baud = 300; }), with("fast", [](PhoneEntry &e) { e.baud = 115200; }),
          with("mid b", [](PhoneEntry &e) { e.baud = 2400; }), with("mid a", [](PhoneEntry &e) { e.baud = 2400; })},
         {"fast", "mid a", "mid b", "slow"}},
        {SORT_CALLS, {entry("three", "1", 3), entry("twelve", "1", 12), entry("five b", "1", 5), entry("five a", "1", 5)},
         {"twelve", "five a", "five b", "three"}},
        {SORT_MINUTES,
         {with("short", [](PhoneEntry &e) { e.minutes = 5; }), with("long", [](PhoneEntry &e) { e.minutes = 900; })},
         {"long", "short"}},
        {SORT_COMMENT,
         {with("z", [](PhoneEntry &e) { strcpy(e.comment1, "same"); strcpy(e.comment2, "b"); }),
          with("y", [](PhoneEntry &e) { strcpy(e.comment1, "same"); strcpy(e.comment2, "a"); }),
          with("x", [](PhoneEntry &e) { strcpy(e.comment1, "first"); })},
         {"x", "y", "z"}},
        {8, {entry("b"), entry("a")}, {"b", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        write_dir(c.entries);
        ASSERT_EQ(phone_sort_file(c.order), 0);
        EXPECT_EQ(names(), c.sorted);
    }
}

TEST_F(PhoneSort, EmptySlotsAreDroppedAndEverythingTravels)
{
    PhoneEntry b = entry("b", "2", 7);
    b.mark = MARK_ON;
    b.minutes = 61;
    strcpy(b.date, " 1-02-26");
    // The slots are empty, b, empty, fourteen more empties, then a: 18 in all. At 256 bytes a slot
    // and 16 slots to a 4096-byte page, a lands on the second page.
    std::vector<PhoneEntry> es = {empty_slot(), b, empty_slot()};
    for (int i = 0; i < 14; i++)
        es.push_back(empty_slot());
    es.push_back(entry("a", "1"));
    write_dir(es);
    ASSERT_EQ(file_bytes("ZR.DIR").size(), 128u + 2 * 4096);
    ASSERT_EQ(phone_sort_file(SORT_NAME), 0);
    // The sorted file ends right after its two entries and is not padded to a whole page.
    EXPECT_EQ(file_bytes("ZR.DIR").size(), 128u + 2 * 256);
    const std::vector<PhoneEntry> d = read_dir();
    EXPECT_STREQ(d[0].name, "a");
    EXPECT_STREQ(d[1].name, "b");
    EXPECT_EQ(d[1].mark, MARK_ON);
    EXPECT_EQ(d[1].calls, 7);
    EXPECT_EQ(d[1].minutes, 61);
    EXPECT_STREQ(d[1].date, " 1-02-26");
    EXPECT_STREQ(d[0].date, "        ") << "dates are padded to 8";
    EXPECT_STREQ(d[0].time, "     ");
    // Read back through the page buffer: entries 1 and 2, the rest empty.
    ASSERT_EQ(phone_dir_open(0), 1);
    // The 512 bytes of entries still count as one page.
    EXPECT_EQ(phone_page_count(), 1);
    phone_page_load(0);
    EXPECT_EQ(phone_page.entry[1].empty, 0);
    EXPECT_EQ(phone_page.entry[2].empty, 1);
}

TEST_F(PhoneSort, FilesLeftAsTheyAre)
{
    write_file("ZR.DIR", header());
    EXPECT_EQ(phone_sort_file(SORT_NAME), 1);
    EXPECT_EQ(file_bytes("ZR.DIR"), header());

    std::string foreign = header();
    foreign[5] = 'X';
    // A whole page follows the altered header, so the file has a plausible size and more than a
    // bare header.
    foreign += std::string(4096, 'q');
    write_file("ZR.DIR", foreign);
    EXPECT_EQ(phone_sort_file(SORT_NAME), 1);
    EXPECT_EQ(file_bytes("ZR.DIR"), foreign);
}

TEST_F(PhoneSort, MoreThan999EntriesLoseNothing)
{
    std::vector<PhoneEntry> es;
    // Names are written from N1000 down to N1, so a sort that rewrote the file would change its
    // bytes.
    for (int i = 1000; i > 0; i--)
        es.push_back(entry(("N" + std::to_string(i)).c_str()));
    write_dir(es);
    const std::string before = file_bytes("ZR.DIR");
    // The message needs an open window, and the screen must be read before win_close.
    win_open(1, 1, 80, 24, "");
    EXPECT_EQ(phone_sort_file(SORT_NAME), -1);
    EXPECT_NE(screen_text().find("More than 999 entries"), std::string::npos);
    win_close();
    EXPECT_EQ(file_bytes("ZR.DIR"), before);
}

TEST_F(PhoneSort, NotEnoughMemoryLeavesTheFile)
{
    std::vector<PhoneEntry> es;
    // 300 entries stay below the 999 limit, but at 256 bytes each they come to 76800 bytes, more
    // than the 65536 of the heap set below.
    for (int i = 0; i < 300; i++)
        es.push_back(entry("x"));
    write_dir(es);
    const std::string before = file_bytes("ZR.DIR");
    // The buffers are released before the heap changes size and then taken again from the smaller
    // heap.
    free_buffers();
    far_heap_set_size(64 * 1024);
    allocate_buffers();
    win_open(1, 1, 80, 24, "");
    EXPECT_EQ(phone_sort_file(SORT_NAME), -1);
    EXPECT_NE(screen_text().find("Not enough memory!"), std::string::npos);
    win_close();
    EXPECT_EQ(file_bytes("ZR.DIR"), before);
}

TEST_F(PhoneSort, MenuChoosesTheOrder)
{
    write_dir({entry("b", "1", 1), entry("a", "1", 9)});
    // The keys must wait in the queue before phone_sort runs, because it reads them itself: 5,
    // then Enter.
    type("5");
    key(0x1C, 13);
    phone_sort();
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    // Esc leaves the menu, and a window depth of 0 shows that no window stays open behind it.
    key(0x01, 27);
    phone_sort();
    EXPECT_EQ(win_depth, 0);
}

} // namespace
