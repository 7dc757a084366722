// Shared helpers: time, date and elapsed texts, directories, retrying
// opens, error messages, Y/N prompts, handles and the text routines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "transfer/transfer.h"

namespace {

// Checks the shared helpers against a simulated PC: SetUp resets the platform, the settings, the
// keyboard and the screen before each test. The tests then set the clock with clk_sim_start, queue
// keys with pckbd_push before the call that reads them, or make opens fail with
// dos_test_fail_open. Results are read from return values, from globals such as transfer_result
// and ask_text_name, or from video memory through row_text and screen. Most tests walk a table of
// inputs and expected texts.
class CommonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        con_reset();
        kbd_reset();
        win_init();
        // The window covers 80 columns and rows 1 to 24, the same rows that screen() reads back.
        // Clearing it afterwards gives the blank start that TextOpenRetry needs when it expects
        // nothing but blanks.
        con_window(1, 1, 80, 24);
        con_clrscr();
    }
    // Rows and columns count from 1 and both ends are included, so row 2, column 1 is cell
    // VID_COLS. The low byte of a cell is its character; the mask drops the rest. Nothing checks
    // the range.
    static std::string row_text(int row, int from = 1, int to = VID_COLS)
    {
        std::string s;
        for (int c = from; c <= to; c++)
            s.push_back(static_cast<char>(video.cells[(row - 1) * VID_COLS + c - 1] & 0xFF));
        return s;
    }
    // The line end after each row means that a text running on into the next row is not found as
    // one string, and that a search for a blank screen has to skip '\n' as well as ' '.
    static std::string screen()
    {
        std::string s;
        for (int r = 1; r <= 24; r++)
            s += row_text(r) + "\n";
        return s;
    }
    // Hundredths of a second since midnight, the unit clk_sim_start takes: at(0, 5, 10) is 310
    // seconds, so 31000.
    static uint32_t at(int h, int m, int s) { return static_cast<uint32_t>((h * 3600 + m * 60 + s) * 100); }
    // dos_getcwd leaves out the drive, so it is put in front here. Drives count from 1 for A, so
    // drive 3 gives 'A' + 3 - 1, which is 'C'.
    static std::string cwd()
    {
        char dir[80];
        dos_getcwd(dos_get_drive(), dir, sizeof dir);
        return std::string(1, static_cast<char>('A' + dos_get_drive() - 1)) + ":" + dir;
    }
};

} // namespace

TEST_F(CommonTest, TimeAndDateTexts)
{
    // The digits after the point are seconds. time_text writes the hour of midnight as 24, and it
    // drops hundredths instead of rounding: 23:59:59.99 still reads 23:59.59.
    struct TimeCase {
        uint32_t centis;
        const char *text;
    } times[] = {
        {at(0, 5, 0), "24:05.00"},
        {at(0, 5, 10), "24:05.10"},
        {at(9, 7, 3), " 9:07.03"},
        {at(23, 59, 59) + 99, "23:59.59"},
        {at(12, 0, 0), "12:00.00"},
    };
    for (const TimeCase &c : times) {
        clk_sim_start(2026, 12, 21, c.centis);
        EXPECT_STREQ(time_text(), c.text);
    }
    struct DateCase {
        int y, m, d;
        const char *text;
    } dates[] = {{2003, 3, 7, " 3-07-03"}, {2026, 12, 21, "12-21-26"}, {2000, 1, 1, " 1-01-00"}};
    for (const DateCase &c : dates) {
        clk_sim_start(c.y, c.m, c.d, at(10, 0, 0));
        EXPECT_STREQ(date_text(), c.text);
    }
    // time_format leaves hour 0 as 0, so the 24 for midnight comes from time_text alone.
    // date_format takes month, day, year, unlike clk_sim_start, which takes the year first.
    EXPECT_STREQ(time_format(0, 0, 0), " 0:00.00");
    EXPECT_STREQ(date_format(7, 4, 1999), " 7-04-99");
}

TEST_F(CommonTest, ElapsedTexts)
{
    // A start later than the clock means that midnight has passed: from 23:59.50 to 0:00.10 is 20
    // seconds, and from 1:00.00 to 0:10.00 is 23 hours 10 minutes. An hour of 24 counts as 0, and
    // equal times give zero, not a whole day.
    struct Case {
        uint32_t now;
        const char *start, *elapsed;
    } cases[] = {
        {at(0, 0, 10), "23:59.50", " 0:00.20"},
        {at(0, 10, 0), " 1:00.00", "23:10.00"},
        {at(12, 5, 30), "12:00.00", " 0:05.30"},
        {at(1, 0, 0), "    5.30", " 0:54.30"},   // a start of 0:05.30, blanked
        {at(1, 0, 0), "24:30.00", " 0:30.00"},
        {at(23, 0, 0), "24:10.00", "22:50.00"},
        {at(15, 0, 0), "15:00.00", " 0:00.00"},
    };
    for (const Case &c : cases) {
        clk_sim_start(2026, 12, 21, c.now);
        EXPECT_STREQ(elapsed_text(c.start), c.elapsed) << c.start;
    }

    char t[12];
    // Undoes part of the blanking: the colon and the tens of minutes come back, while a blank hour
    // stays blank. A text that is already complete passes through unchanged.
    time_normalise(t, "    5.30");
    EXPECT_STREQ(t, "  :05.30");
    time_normalise(t, " 9:07.03");
    EXPECT_STREQ(t, " 9:07.03");
    // First minus second in whole minutes, with the seconds left out: 12:30 less 11:45 is 750 -
    // 705 = 45, although 59 seconds more have passed. Unlike elapsed_text there is no step over
    // midnight, so 1:00 less 23:00 is 60 - 1380 = -1320.
    EXPECT_EQ(minutes_between("12:30.59", "11:45.00"), 45);
    EXPECT_EQ(minutes_between(" 1:00.00", "23:00.00"), -1320);
    EXPECT_EQ(minutes_between("    5.30", " 0:01.00"), 4);
}

TEST_F(CommonTest, BlankLeadingZeros)
{
    // Zeros and the colon turn to blanks up to the first other digit or the point, and the length
    // stays the same. In " 1:00.00" the 1 ends the blanking, so the zeros after it are kept.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {" 0:05.30", "    5.30"},
        {"00:00.00", "     .00"},
        {"12:00.00", "12:00.00"},
        {" 1:00.00", " 1:00.00"},
        {"", ""},
    };
    for (const Case &c : cases) {
        char buf[12];
        strcpy(buf, c.in);
        EXPECT_STREQ(blank_leading_zeros(buf), c.out);
    }
}

TEST_F(CommonTest, SetDirectory)
{
    ASSERT_EQ(dos_mkdir("C:\\work"), 0);
    ASSERT_EQ(dos_mkdir("C:\\work\\sub"), 0);
    // The host directory drive_a lies inside the one that drive C shows, so inner can be made
    // through C: before the same place is mapped as drive A.
    std::string a_dir = std::string(plat_test_dir()) + "/drive_a";
    ASSERT_EQ(mkdir(a_dir.c_str(), 0755), 0);
    ASSERT_EQ(dos_mkdir("C:\\drive_a\\inner"), 0);
    ASSERT_EQ(dos_map_drive('A', a_dir.c_str()), 0);

    EXPECT_EQ(set_directory("c:\\work\\sub"), 1);   // upper-cased, found without regard to case
    EXPECT_EQ(cwd(), "C:\\work\\sub");
    // An empty path counts as success and changes nothing.
    EXPECT_EQ(set_directory(""), 1);
    EXPECT_EQ(cwd(), "C:\\work\\sub");

    EXPECT_EQ(dos_chdir("A:\\inner"), 0);           // drive A's own current directory
    EXPECT_EQ(set_directory("a:"), 1);              // a bare drive is its root
    EXPECT_EQ(cwd(), "A:\\");

    // Gives the failures below a known place to come back to; after each of them both drive and
    // directory must still be C:\work.
    EXPECT_EQ(set_directory("C:\\work"), 1);
    EXPECT_EQ(set_directory("C:\\missing"), 0);
    EXPECT_EQ(cwd(), "C:\\work");
    EXPECT_EQ(set_directory("a:\\nothere"), 0);     // the failed drive change is undone too
    EXPECT_EQ(cwd(), "C:\\work");
    EXPECT_EQ(set_directory("Q:"), 0);              // an unmapped drive
    EXPECT_EQ(cwd(), "C:\\work");
}

TEST_F(CommonTest, ErrorMessages)
{
    // An array and not a literal, because error_access turns the name to upper case in place.
    char name[] = "c:\\zr\\phone.dir";
    error_access(name);
    EXPECT_STREQ(name, "C:\\ZR\\PHONE.DIR");
    EXPECT_EQ(row_text(2, 1, 38), " ERROR: Cannot access C:\\ZR\\PHONE.DIR.");

    con_clrscr();
    std::string longer(200, 'x');
    error_cannot_do(longer.c_str());
    EXPECT_EQ(row_text(2, 1, 15), " ERROR: Cannot ");
    // "Cannot " and at most 111 characters of the text.
    const std::string shown = screen();
    // "ERROR: Cannot " has no lower-case x, so counting over the whole screen gives the length of
    // the shown text, whichever rows it runs across.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 'x'), 111);
}

TEST_F(CommonTest, TextOpenRetry)
{
    // A missing file: nothing shown, no waiting.
    uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(text_open_retry("C:\\NOFILE.TXT"), nullptr);
    EXPECT_EQ(clk_mono_ms() - t0, 0u);
    EXPECT_EQ(screen().find_first_not_of(" \n"), std::string::npos);

    // A file found without regard to case, read in text mode.
    FILE *h = fopen((std::string(plat_test_dir()) + "/zr.cnf").c_str(), "wb");
    // Written in binary mode, so the CR LF pairs reach the disk as they stand, and fgets below has
    // to turn the first one into a single '\n'.
    fputs("CM=1\r\nBA=2400\r\n\x1a" "junk", h);
    fclose(h);
    FILE *f = text_open_retry("C:\\ZR.CNF");
    ASSERT_NE(f, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "CM=1\n");
    fclose(f);

    // Failures that waiting cannot mend are reported at once, each with the
    // 3-second pause: a missing directory (DOS error 3) and a directory in
    // place of the file (access denied, but no lock to wait for).
    ASSERT_EQ(dos_mkdir("C:\\ADIR"), 0);
    for (const char *path : {"C:\\NODIR\\NOFILE.TXT", "C:\\ADIR"}) {
        SCOPED_TRACE(path);
        con_clrscr();
        t0 = clk_mono_ms();
        EXPECT_EQ(text_open_retry(path), nullptr);
        // An exact match works only where clk_mono_ms counts the pauses and not the time the code
        // takes to run.
        EXPECT_EQ(clk_mono_ms() - t0, 3000u);
        EXPECT_NE(screen().find("SFOPEN: "), std::string::npos);
        EXPECT_NE(screen().find(std::string("Unable to open: ") + path), std::string::npos);
    }

    // A file locked by another program: tried again a second apart; once the
    // lock goes, the file opens.
    con_clrscr();
    // Four opens fail as locked and the fifth succeeds: four pauses of one second make 4000 ms,
    // and no report is shown.
    dos_test_fail_open(EAGAIN, 4);
    t0 = clk_mono_ms();
    f = text_open_retry("C:\\ZR.CNF");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(clk_mono_ms() - t0, 4000u);
    EXPECT_EQ(screen().find("Unable"), std::string::npos);

    // A lock that stays: 31 attempts, 30 pauses, then the report and its pause.
    dos_test_fail_open(EAGAIN, 100);
    t0 = clk_mono_ms();
    EXPECT_EQ(text_open_retry("C:\\ZR.CNF"), nullptr);
    // 30 pauses of 1000 ms and the 3000 ms of the report.
    EXPECT_EQ(clk_mono_ms() - t0, 33000u);
    // 100 failures are more than the 31 attempts use up; the rest are cancelled here so that later
    // opens work again.
    dos_test_fail_open(0, 0);
    EXPECT_NE(screen().find("Unable to open: C:\\ZR.CNF"), std::string::npos);
}

// The shared "Enter Filename" prompt: a name that cannot be opened is
// reported, sets transfer_result to 3 and is asked for again; Esc gives up.
TEST_F(CommonTest, EnterFilenamePrompt)
{
    FILE *h = fopen((std::string(plat_test_dir()) + "/NOTES.TXT").c_str(), "wb");
    fputs("hello\r\n", h);
    fclose(h);
    bool cancelled = false;
    // Queues a text as key words, with the scan code in the high byte and the character in the low
    // one. Enter gets its real scan code, other characters get 0. The unsigned cast keeps a
    // character above 0x7F from spilling into the high byte.
    auto type = [](const char *text) {
        for (const char *c = text; *c; c++)
            pckbd_push(static_cast<uint16_t>(*c == '\r' ? 0x1C0D : static_cast<unsigned char>(*c)));
    };

    transfer_result = 0;
    type("NONE\r");
    // Esc answers the second prompt, the one that follows the failed NONE. Without it the queue
    // would be empty when the name is asked for again.
    pckbd_push(0x011B);
    EXPECT_EQ(ask_text_file("C:", "TXT", &cancelled), nullptr);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(transfer_result, 3);
    EXPECT_NE(screen().find("NONE.TXT"), std::string::npos);
    EXPECT_STREQ(ask_text_name, "");

    transfer_result = 0;
    type("NONE\rNOTES\r");
    FILE *f = ask_text_file("C:", "TXT", &cancelled);
    ASSERT_NE(f, nullptr);
    fclose(f);
    // cancelled is still true from the call before, so the function itself has to write false on
    // success.
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(transfer_result, 3);  // the failed name before it
    // The name is kept as typed; the directory and the TXT extension are added just for the open.
    EXPECT_STREQ(ask_text_name, "NOTES");

    transfer_result = 0;
    // Enter on an empty name gives up in the same way as Esc.
    type("\r");
    EXPECT_EQ(ask_text_file("C:", "TXT", &cancelled), nullptr);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(transfer_result, 0);  // nothing was asked for, nothing failed
}

TEST_F(CommonTest, YesNoQuestions)
{
    // The low byte is the character: 0x1579 is 'y', answered as 'Y'. 0x4800 has a low byte of 0,
    // so no character at all.
    struct Case {
        std::vector<uint16_t> keys;
        int answer;
    } waits[] = {
        {{0x1579}, 'Y'},
        {{0x316E}, 'N'},
        {{0x011B}, 27},
        {{0x4800}, 27},                  // an arrow key answers Esc
        {{0x1E61, 0x1F73, 0x1559}, 'Y'},  // others are echoed and overwritten
    };
    for (const Case &c : waits) {
        con_gotoxy(10, 5);
        for (uint16_t k : c.keys)
            pckbd_push(k);
        EXPECT_EQ(wait_yes_no(), c.answer);
        // An empty queue shows that the call took its keys and left none behind for the next case.
        EXPECT_FALSE(kbd_hit());
    }
    // Left by the last case: the letters a and s were echoed in column 10 and then overwritten, so
    // only Y remains and column 11 is blank.
    EXPECT_EQ(row_text(5, 10, 11), "Y ");

    // Here Enter ends the answer and its first letter decides. An empty line returns 13, a line
    // starting with another letter is asked again, and Esc answers without waiting for Enter.
    struct LineCase {
        std::vector<uint16_t> keys;
        int answer;
    } lines[] = {
        {{0x1C0D}, 13},
        {{0x1579, 0x1C0D}, 'Y'},
        {{0x316E, 0x1865, 0x1C0D}, 'N'},  // "ne"
        {{0x011B}, 27},
        {{0x1E61, 0x1C0D, 0x1C0D}, 13},   // "a" is asked again
        {{0x1E61, 0x1C0D, 0x316E, 0x1C0D}, 'N'},
    };
    for (const LineCase &c : lines) {
        con_gotoxy(10, 7);
        for (uint16_t k : c.keys)
            pckbd_push(k);
        EXPECT_EQ(input_yes_no(), c.answer);
        EXPECT_FALSE(kbd_hit());
    }

    // The cursor starts in column 1 to show that key_at moves to column 3 itself before it echoes
    // the upper-cased key.
    con_gotoxy(1, 9);
    pckbd_push(0x1E61);
    EXPECT_EQ(key_at(3, 9), 'A');
    EXPECT_EQ(row_text(9, 3, 3), "A");
}

TEST_F(CommonTest, Handles)
{
    // A DOS program has 20 handles by default and the standard devices hold 0 to 4, which leaves
    // 15. New handles therefore start at 5.
    const int free0 = free_handle_count();
    EXPECT_EQ(free0, 15);
    int a = dos_create("C:\\A.TXT", 0);
    int b = dos_create("C:\\B.TXT", 0);
    FILE *s = dos_fdopen(dos_create("C:\\C.TXT", 0), "w");
    ASSERT_GE(a, 5);
    ASSERT_GE(b, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(free_handle_count(), free0 - 3);
    // The stream counts as one file, like the two bare handles. After this call a, b and s are
    // closed and must not be used again.
    EXPECT_EQ(close_all_files(), 3);
    EXPECT_EQ(free_handle_count(), free0);
    EXPECT_EQ(close_all_files(), 0);
}

TEST_F(CommonTest, PathsAndSmallTexts)
{
    char out[160];
    path_join(out, "C:\\ZR", "ZR.CNF");
    EXPECT_STREQ(out, "C:\\ZR\\ZR.CNF");
    strcpy(zrpath_dir, "D:\\HOME");
    home_path(out, "ZR.LOG");
    EXPECT_STREQ(out, "D:\\HOME\\ZR.LOG");
    // zrpath_dir is a global that outlives this test, so it is emptied once home_path has been
    // checked.
    zrpath_dir[0] = 0;

    char buf[16];
    // Filled with z so that the end of the text can only come from copy_bounded. Its size includes
    // the terminator: 5 leaves room for ABCD.
    memset(buf, 'z', sizeof buf);
    copy_bounded(buf, "ABCDEFG", 5);
    EXPECT_STREQ(buf, "ABCD");
    copy_bounded(buf, "AB", 5);
    EXPECT_STREQ(buf, "AB");
    // This count leaves the terminator out, so five dashes take six bytes of buf.
    EXPECT_STREQ(fill_text(buf, '-', 5), "-----");
    EXPECT_STREQ(fill_text(buf, '-', 0), "");
    strcpy(buf, "   left ");
    trim_leading_blanks(buf);
    EXPECT_STREQ(buf, "left ");
    // The literal is split because c is a hex digit and would otherwise become part of the \x01
    // escape.
    strcpy(buf, "a\tb\x01" "c\x1b");
    scrub_controls(buf);
    EXPECT_STREQ(buf, "a_b_c_");

    // With several bits set, the highest-ranking one picks the letter: directory, volume label,
    // system, hidden, read-only. 0x06 is system and hidden and gives s. The archive bit 0x20 has
    // no letter and gives a blank.
    struct AttrCase {
        int attr;
        char letter;
    } attrs[] = {{0x10, '\\'}, {0x11, '\\'}, {0x08, 'v'}, {0x04, 's'}, {0x06, 's'},
                 {0x02, 'h'}, {0x03, 'h'}, {0x01, 'r'}, {0x20, ' '}, {0x00, ' '}};
    for (const AttrCase &c : attrs) {
        // Starts at 0 so that the blank expected for 0x00 and 0x20 has to be stored by the
        // function.
        char l = 0;
        attribute_letter(c.attr, &l);
        EXPECT_EQ(l, c.letter) << c.attr;
    }

    // print_at takes the column first, row_text the row first. The calls after it write columns 1
    // and 2 and clear from column 4, so the 7 in column 3 must survive.
    print_at(3, 4, "%d-%s", 7, "x");
    EXPECT_EQ(row_text(4, 3, 5), "7-x");
    print_text_at(1, 4, "ab");
    clear_eol_at(4, 4);
    EXPECT_EQ(row_text(4, 1, 6), "ab7   ");

    char drive = 0;
    con_gotoxy(1, 6);
    print_current_dir(&drive);
    EXPECT_EQ(drive, 'C');
    EXPECT_EQ(row_text(6, 1, 24), "   Current Directory: C:");
}

TEST_F(CommonTest, TextRoutines)
{
    // Positions count from 0, -1 means not found, and an empty needle is found at 0. In "aaab" the
    // try at 0 fails on its third letter, and the search must go on at 1, not behind the letters
    // already compared.
    struct FindCase {
        const char *hay, *needle;
        int exact, nocase;
    } finds[] = {
        {"CONNECT 2400", "2400", 8, 8},
        {"Hello World", "world", -1, 6},
        {"abc", "", 0, 0},
        {"ab", "abc", -1, -1},
        {"aaab", "aab", 1, 1},
        {"", "x", -1, -1},
    };
    for (const FindCase &c : finds) {
        EXPECT_EQ(str_find(c.hay, c.needle), c.exact) << c.hay << "/" << c.needle;
        EXPECT_EQ(str_find_nocase(c.hay, c.needle), c.nocase) << c.hay << "/" << c.needle;
    }

    // A question mark stands for exactly one character, so the lengths must agree; the other
    // characters match with regard to case.
    struct WildCase {
        const char *pattern, *text;
        int match;
    } wilds[] = {
        {"CON??CT", "CONNECT", 1}, {"???", "abc", 1}, {"??", "abc", 0},
        {"abc", "ab", 0}, {"", "", 1}, {"a?c", "aXd", 0}, {"A", "a", 0},
    };
    for (const WildCase &c : wilds)
        EXPECT_EQ(str_match_wild(c.pattern, c.text), c.match) << c.pattern << "/" << c.text;

    // Positions count from 1 and size includes the terminator. With size 6 and "abc" there is room
    // for 5 - 3 = 2 more characters, so "XYZ" is cut to "XY" and the old tail is kept. A position
    // past the end appends.
    struct InsertCase {
        const char *start;
        int size, pos;
        const char *text, *result;
    } inserts[] = {
        {"abef", 16, 3, "cd", "abcdef"},
        {"abc", 16, 1, "X", "Xabc"},
        {"abc", 16, 9, "X", "abcX"},
        {"abc", 6, 2, "XYZ", "aXYbc"},   // only what fits
        {"abcde", 6, 2, "X", "abcde"},
    };
    for (const InsertCase &c : inserts) {
        char buf[16];
        strcpy(buf, c.start);
        str_insert(buf, c.size, c.pos, c.text);
        EXPECT_STREQ(buf, c.result) << c.start << "+" << c.text;
    }

    // Positions count from 1. A count that runs past the end is cut there; position 0, or one
    // behind the last character, deletes nothing.
    struct DeleteCase {
        const char *start;
        int pos, count;
        const char *result;
    } deletes[] = {
        {"abcdef", 2, 2, "adef"}, {"abcdef", 5, 9, "abcd"}, {"abc", 4, 1, "abc"},
        {"abc", 0, 1, "abc"}, {"abc", 1, 3, ""},
    };
    for (const DeleteCase &c : deletes) {
        char buf[16];
        strcpy(buf, c.start);
        str_delete(buf, c.pos, c.count);
        EXPECT_STREQ(buf, c.result) << c.start;
    }

    // Only ASCII letters change; the byte 0x82 must come through as it is.
    char up[] = "ab\x82z9";
    str_upper(up);
    EXPECT_STREQ(up, "AB\x82Z9");
}
