// The text-window layer: clipping, scrolling and wrapping inside the
// window, the window-relative cursor, line insertion and deletion, and
// the attribute rules.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/conio.h"
#include "platform/platform.h"
#include "platform/speaker.h"
#include "platform/video.h"

namespace {

// Characters of screen row `row` (1-based), columns from..to.
std::string row_text(int row, int from = 1, int to = 80)
{
    std::string s;
    // A cell is 16 bits with the character in the low byte; the 1-based row and column become an
    // index into 80 cells a row.
    for (int c = from; c <= to; c++)
        s += char(vid_mem()[(row - 1) * 80 + c - 1] & 0xFF);
    return s;
}

// The attribute is the cell's high byte. The column comes first here, while row_text takes the row
// first.
uint8_t attr_at(int col, int row) { return uint8_t(vid_mem()[(row - 1) * 80 + col - 1] >> 8); }

struct Conio : ::testing::Test {
    void SetUp() override
    {
        plat_test_init();
        vid_set_mode(3);
        con_reset();
    }
    // Fill the screen with a letter per row so moves and clears show.
    void fill_screen()
    {
        // Row 1 gets 'a', row 3 'c' and row 25 'y', all in attribute 0x07. Writing straight to
        // video memory leaves the window and cursor alone.
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++)
                vid_mem()[r * 80 + c] = uint16_t(0x0700 | ('a' + r));
    }
    void expect_cursor(int x, int y)
    {
        EXPECT_EQ(con_wherex(), x);
        EXPECT_EQ(con_wherey(), y);
    }
};

} // namespace

TEST_F(Conio, WindowHomesCursorAndBadRectanglesAreIgnored)
{
    con_window(10, 5, 20, 8);
    expect_cursor(1, 1);
    // The video layer counts from 0 over the whole screen, so the window's cell 1,1 at column 10,
    // row 5 reads as 9,4.
    int col, row;
    vid_get_cursor(&col, &row);
    EXPECT_EQ(col, 9);
    EXPECT_EQ(row, 4);
    // In turn: left edge 0, right before left, right past column 80, bottom past row 25, bottom
    // above top. Each must leave the earlier window in force.
    for (auto w : {std::array{0, 1, 10, 10}, std::array{5, 5, 4, 10}, std::array{1, 1, 81, 25},
                   std::array{1, 3, 80, 26}, std::array{1, 9, 80, 8}}) {
        con_window(w[0], w[1], w[2], w[3]);
        int l, t, r, b;
        con_get_window(&l, &t, &r, &b);
        EXPECT_EQ(l, 10);
        EXPECT_EQ(t, 5);
        EXPECT_EQ(r, 20);
        EXPECT_EQ(b, 8);
    }
}

TEST_F(Conio, GotoxyIsWindowRelativeAndIgnoresOutsidePositions)
{
    con_window(10, 5, 20, 8);
    con_gotoxy(3, 2);
    expect_cursor(3, 2);
    // The window is 11 columns by 4 rows, so column 12 and row 5 are the first positions outside;
    // 11,4 below is the last one inside.
    struct { int x, y; } outside[] = {{0, 1}, {1, 0}, {12, 1}, {1, 5}, {-3, -3}};
    for (auto p : outside) {
        con_gotoxy(p.x, p.y);
        expect_cursor(3, 2);
    }
    con_gotoxy(11, 4);
    expect_cursor(11, 4);
}

TEST_F(Conio, WritesWrapAtTheWindowEdgeAndScrollOnlyTheWindow)
{
    fill_screen();
    con_window(11, 3, 15, 4);   // 5 columns, 2 rows
    con_clrscr();
    con_cputs("ABCDEFGHIJKL");
    // ABCDE then FGHIJ filled both rows; K wrapped and scrolled.
    EXPECT_EQ(row_text(3, 11, 15), "FGHIJ");
    EXPECT_EQ(row_text(4, 11, 15), "KL   ");
    expect_cursor(3, 2);
    // Outside the window nothing moved.
    EXPECT_EQ(row_text(3, 1, 10), std::string(10, 'c'));
    EXPECT_EQ(row_text(3, 16, 80), std::string(65, 'c'));
    EXPECT_EQ(row_text(2), std::string(80, 'b'));
    EXPECT_EQ(row_text(5), std::string(80, 'e'));
}

// The wrap happens with the character that fills the last column, not with the next one as on many
// terminals. A full last row therefore scrolls at once and leaves an empty row.
TEST_F(Conio, LastColumnWrapsAtOnceEvenOnTheLastRow)
{
    con_window(1, 1, 4, 2);
    con_clrscr();
    con_cputs("abcdwxyz");
    // The eighth character filled the last cell: the window has scrolled.
    EXPECT_EQ(row_text(1, 1, 4), "wxyz");
    EXPECT_EQ(row_text(2, 1, 4), "    ");
    expect_cursor(1, 2);
}

TEST_F(Conio, ControlCharacters)
{
    con_window(5, 2, 14, 4);
    con_clrscr();
    struct Case { const char *text; int x, y; const char *row1, *row2; };
    // Carriage return and backspace move the cursor without erasing, so X overwrites one letter
    // and the others stay. A line feed also goes back to column 1.
    const Case cases[] = {
        {"abc\rX", 2, 1, "Xbc       ", "          "},
        {"abc\nX", 2, 2, "abc       ", "X         "},
        {"ab\b\bX", 2, 1, "Xb        ", "          "},
        {"\b\bX", 2, 1, "X         ", "          "},   // not past column 1
        {"a\ab", 3, 1, "ab        ", "          "},     // BEL prints nothing
    };
    for (const Case &c : cases) {
        con_clrscr();
        con_cputs(c.text);
        SCOPED_TRACE(c.text);
        expect_cursor(c.x, c.y);
        EXPECT_EQ(row_text(2, 5, 14), c.row1);
        EXPECT_EQ(row_text(3, 5, 14), c.row2);
    }
}

TEST_F(Conio, LineFeedOnTheLastRowScrolls)
{
    con_window(1, 1, 3, 2);
    con_clrscr();
    // The second line feed comes on the bottom row, so "ab" scrolls out and "cd" moves up.
    con_cputs("ab\ncd\nef");
    EXPECT_EQ(row_text(1, 1, 3), "cd ");
    EXPECT_EQ(row_text(2, 1, 3), "ef ");
}

TEST_F(Conio, BelSoundsATone)
{
    spk_record(true);
    con_putch(7);
    bool on = false, off = false;
    for (size_t i = 0; i < spk_event_count(); i++) {
        if (spk_events()[i].hz > 0 && spk_events()[i].kind == SPK_BEEP) on = true;
        // Silence counts only after a beep has been seen, so an earlier off event cannot pass for
        // the end of the tone.
        if (on && spk_events()[i].hz == 0) off = true;
    }
    spk_record(false);
    EXPECT_TRUE(on);
    EXPECT_TRUE(off);
    EXPECT_FALSE(spk_is_on());
}

TEST_F(Conio, CursorOutsideTheWindowIsBroughtInsideBeforeWriting)
{
    con_window(10, 10, 12, 11);
    con_clrscr();
    // These coordinates are 0-based screen positions, above and to the left of the window; the
    // write must land in the window's nearest cell, its first.
    vid_set_cursor(0, 0);          // moved through the BIOS, far outside
    con_putch('Q');
    EXPECT_EQ(vid_mem()[0] & 0xFF, ' ');
    EXPECT_EQ(row_text(10, 10, 12), "Q  ");
}

TEST_F(Conio, ClearsUseTheCurrentAttributeAndStayInTheWindow)
{
    fill_screen();
    con_window(3, 2, 6, 3);
    con_textattr(0x1E);
    // Window position 2,2 is screen column 4, row 3. Clearing to the end of the line blanks
    // columns 4 to 6 only, so the c in column 3 and those from column 7 on remain.
    con_gotoxy(2, 2);
    con_clreol();
    EXPECT_EQ(row_text(3, 1, 8), "ccc   cc");
    EXPECT_EQ(attr_at(4, 3), 0x1E);
    EXPECT_EQ(attr_at(7, 3), 0x07);
    // con_clreol leaves the cursor where it was, while con_clrscr below sends it home.
    expect_cursor(2, 2);
    con_clrscr();
    EXPECT_EQ(row_text(2, 1, 8), "bb    bb");
    EXPECT_EQ(row_text(3, 1, 8), "cc    cc");
    EXPECT_EQ(attr_at(3, 2), 0x1E);
    EXPECT_EQ(row_text(4, 1, 8), "dddddddd");
    expect_cursor(1, 1);
}

TEST_F(Conio, InsertAndDeleteLinesMoveOnlyTheWindowBelowTheCursor)
{
    fill_screen();
    con_window(2, 2, 4, 5);   // rows b..e, columns 2-4
    con_gotoxy(2, 2);         // screen row 3
    con_insline();
    EXPECT_EQ(row_text(2, 1, 5), "bbbbb");
    EXPECT_EQ(row_text(3, 1, 5), "c   c");
    EXPECT_EQ(row_text(4, 1, 5), "dcccd");
    EXPECT_EQ(row_text(5, 1, 5), "eddde");   // e fell off the window
    EXPECT_EQ(row_text(6, 1, 5), "fffff");
    expect_cursor(2, 2);
    // After the insertion, rows 3 to 5 of the window hold blank, c, d. The first deletion leaves
    // c, d, blank and the second d, blank, blank; columns 1 and 5 never move.
    con_delline();
    con_delline();
    EXPECT_EQ(row_text(2, 1, 5), "bbbbb");
    EXPECT_EQ(row_text(3, 1, 5), "cdddc");
    EXPECT_EQ(row_text(4, 1, 5), "d   d");
    EXPECT_EQ(row_text(5, 1, 5), "e   e");
    EXPECT_EQ(row_text(6, 1, 5), "fffff");
}

// A window of whole rows moves and clears as one block: the rows around it
// stay as they were, and the blanks take the attribute of the moment.
TEST_F(Conio, WholeRowWindowScrollsInsertsDeletesAndClearsOnlyItsRows)
{
    fill_screen();
    con_window(1, 3, 80, 6);   // rows c..f
    con_textattr(0x1E);
    con_gotoxy(1, 2);          // screen row 4
    // Rows 3 to 6 start as c, d, e, f. The deletion gives c, e, f, blank; the two insertions give
    // c, blank, e, f and then c, blank, blank, e.
    con_delline();
    con_insline();
    con_insline();
    const char *want[] = {"b", "c", "", "", "e", "g", "h"};   // f fell off
    for (int r = 2; r <= 8; r++)
        EXPECT_EQ(row_text(r), want[r - 2][0] ? std::string(80, want[r - 2][0]) : std::string(80, ' ')) << r;
    EXPECT_EQ(attr_at(80, 4), 0x1E);
    EXPECT_EQ(attr_at(1, 5), 0x1E);
    // The row of e moved with its own attribute; only the new blank rows take 0x1E.
    EXPECT_EQ(attr_at(1, 6), 0x07);
    con_gotoxy(1, 4);
    con_putch('\n');          // on the last row: the window scrolls up
    EXPECT_EQ(row_text(3), std::string(80, ' '));
    EXPECT_EQ(row_text(5), std::string(80, 'e'));
    EXPECT_EQ(row_text(6), std::string(80, ' '));
    EXPECT_EQ(row_text(7), std::string(80, 'g'));
    con_clrscr();
    for (int r = 3; r <= 6; r++) {
        EXPECT_EQ(row_text(r), std::string(80, ' '));
        EXPECT_EQ(attr_at(40, r), 0x1E);
    }
    EXPECT_EQ(row_text(2), std::string(80, 'b'));
    EXPECT_EQ(row_text(7), std::string(80, 'g'));
}

TEST_F(Conio, ColourRules)
{
    struct Step { char op; int value; int attr; };
    // Each step works on the attribute left by the one before, so their order matters. A
    // foreground sets bits 0-3 and the blink bit 7, a background bits 4-6. For example, background
    // 0x0F on 0x9C keeps 0x8C and adds 0x70 from its low three bits, giving 0xFC.
    const Step steps[] = {
        {'a', 0x07, 0x07},
        {'f', 0x0E, 0x0E},
        {'b', 0x01, 0x1E},
        {'f', 0x8C, 0x9C},    // blink bit kept with the foreground
        {'b', 0x0F, 0xFC},
        {'f', 0x72, 0x72},    // bits 4-6 of a foreground are ignored
        {'f', 0x03, 0x73},
        {'a', 0xCF, 0xCF},
    };
    for (const Step &s : steps) {
        if (s.op == 'a') con_textattr(s.value);
        if (s.op == 'f') con_textcolor(s.value);
        if (s.op == 'b') con_textbackground(s.value);
        EXPECT_EQ(con_get_attr(), s.attr) << s.op << " " << s.value;
    }
    con_textattr(0x4F);
    con_putch('Z');
    // Attribute 0x4F sits in the high byte and 'Z', 0x5A, in the low one.
    EXPECT_EQ(vid_mem()[0], 0x4F5A);
}

TEST_F(Conio, CprintfCountsAndHandlesLongText)
{
    EXPECT_EQ(con_cprintf("%d-%s", 42, "x"), 4);
    EXPECT_EQ(row_text(1, 1, 4), "42-x");
    // From row 3, 300 characters fill rows 3 to 5 with 240 and put 60 on row 6, leaving the cursor
    // in column 61.
    std::string big(300, 'w');
    con_gotoxy(1, 3);
    EXPECT_EQ(con_cprintf("%s", big.c_str()), 300);
    EXPECT_EQ(row_text(6, 1, 60), std::string(60, 'w'));
    expect_cursor(61, 6);
}

TEST_F(Conio, DirectFlagIsKept)
{
    // Both values are set in turn, so a getter with a fixed answer would fail.
    con_set_direct(false);
    EXPECT_FALSE(con_get_direct());
    con_set_direct(true);
    EXPECT_TRUE(con_get_direct());
}
