// The window stack: exact restoration when nested, refusals, frames with
// explosion and whistle, titles, the highlighted-text printer.
#include <random>
#include <tuple>

#include "screen_fixture.h"

namespace {

// Everything a window must give back, in one value. The defaulted == compares the cells and each
// number, so one comparison covers the whole state. A field added here must also be filled in
// snapshot(): the ints have no initial values, and an unset one would make equal states differ at
// random.
struct TextState {
    std::vector<uint16_t> cells;
    int l, t, r, b, attr, fg, bg, wl, wt, wr, wb, col, row, depth;
    bool operator==(const TextState &) const = default;
};

// Only reads, so it can be taken between any two steps. The cells are copied rather than referred
// to, which lets a later state be held against an earlier one after the screen has been
// overwritten.
TextState snapshot()
{
    TextState s;
    s.cells.assign(std::begin(video.cells), std::end(video.cells));
    con_get_window(&s.l, &s.t, &s.r, &s.b);
    s.attr = con_get_attr();
    s.fg = cur_fg;
    s.bg = cur_bg;
    s.wl = win_left;
    s.wt = win_top;
    s.wr = win_right;
    s.wb = win_bottom;
    vid_get_cursor(&s.col, &s.row);
    s.depth = win_depth;
    return s;
}

// Corners in win_open's order, counted from 1 and inclusive: {1, 1, 80, 24} is the largest
// rectangle used, since row 25 is refused.
struct Rect {
    int x1, y1, x2, y2;
};

class WindowTest : public ScreenTest {};

} // namespace

// Nested windows over random screen contents, in every output mode: each
// close gives back exactly what its open found (cells, text window,
// attribute, colours, rectangle, cursor), down to the state before the first.
TEST_F(WindowTest, NestedWindowsRestoreEverythingExactly)
{
    // The rectangles contain, cross and miss one another and touch the edges, so a window that put
    // back cells from the wrong level would show. All are open at once, so their number must not
    // exceed WIN_MAX.
    const Rect rects[] = {{1, 1, 80, 24}, {10, 5, 40, 15}, {30, 10, 70, 20}, {2, 2, 5, 5},
                          {60, 1, 80, 24}, {1, 20, 80, 24}, {35, 11, 45, 13}};
    const std::tuple<const char *, const char *> modes[] = {
        {"FALSE", "FALSE"}, {"TRUE", "FALSE"}, {"MIXED", "TRUE"}, {"FALSE", "TRUE"}};
    // The seed is fixed, so a failure repeats. The generator runs on through the modes, giving
    // each its own screen contents.
    std::mt19937 rng(1234);
    for (auto [so, ew] : modes) {
        SCOPED_TRACE(std::string("SO=") + so + " EW=" + ew);
        strcpy(settings.SO, so);
        strcpy(settings.EW, ew);
        for (auto &c : video.cells)
            c = static_cast<uint16_t>(rng());
        // A starting state unlike a plain full screen: a smaller text window, 14 on 1 (attribute
        // 1Eh = 1 * 16 + 14) and a cursor away from the corner. A close that merely reset to
        // defaults would fail on the first window.
        con_window(3, 4, 70, 22);
        con_textattr(0x1E);
        cur_fg = 14;
        cur_bg = 1;
        con_gotoxy(7, 9);
        std::vector<TextState> before;
        for (const Rect &r : rects) {
            // Taken before the open, so before[i] is what closing window i must bring back. The
            // scribbling, colours and cursor move below make each level differ from the one under
            // it.
            before.push_back(snapshot());
            ASSERT_EQ(win_open(r.x1, r.y1, r.x2, r.y2, "Title"), 1);
            con_cputs("scribble over the whole interior and beyond, wrapping and scrolling\n\n\n");
            set_colors(4, 2);
            con_gotoxy(2, 1);
        }
        // Last opened, first closed. The test compares before it decrements, so the body sees 6
        // down to 0 and the unsigned index is never used below zero.
        for (size_t i = std::size(rects); i-- > 0;) {
            ASSERT_EQ(win_close(), 1);
            TextState now = snapshot();
            // Narrows a mismatch down before the assertion ends the test: the first differing
            // cell, then the two groups of numbers. Index 1761, for example, is reported as column
            // 1761 % 80 + 1 = 2, row 1761 / 80 + 1 = 23.
            if (!(now == before[i])) {
                const TextState &w = before[i];
                for (size_t k = 0; k < now.cells.size(); k++)
                    if (now.cells[k] != w.cells[k]) { ADD_FAILURE() << "cell " << k % 80 + 1 << "," << k / 80 + 1; break; }
                EXPECT_EQ(std::tie(now.l, now.t, now.r, now.b, now.attr, now.fg, now.bg), std::tie(w.l, w.t, w.r, w.b, w.attr, w.fg, w.bg));
                EXPECT_EQ(std::tie(now.wl, now.wt, now.wr, now.wb, now.col, now.row, now.depth), std::tie(w.wl, w.wt, w.wr, w.wb, w.col, w.row, w.depth));
            }
            ASSERT_TRUE(now == before[i]) << "after closing window " << i;
        }
        // The stack must be empty again here, or the next mode would start at a wrong depth.
        EXPECT_EQ(win_close(), 0);
    }
}

TEST_F(WindowTest, RefusedWindowsChangeNothing)
{
    // One broken limit each: row 25, column 0, row 0, column 81, right edge left of the left one,
    // then two frames with no room inside. Columns 10 and 11 would both be border, with nothing
    // between them.
    const Rect bad[] = {{1, 1, 80, 25}, {0, 1, 10, 10}, {1, 0, 10, 10}, {70, 1, 81, 10},
                        {10, 10, 5, 20}, {10, 10, 11, 20}, {10, 10, 20, 11}};
    for (const Rect &r : bad) {
        TextState s = snapshot();
        EXPECT_EQ(win_open(r.x1, r.y1, r.x2, r.y2, "x"), 0) << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
        EXPECT_TRUE(snapshot() == s);
    }

    // Each window lies one column and one row further on. The bottom row 10 + i must stay within
    // 24, so this staircase holds for a WIN_MAX of up to 15.
    for (int i = 0; i < WIN_MAX; i++)
        ASSERT_EQ(win_open(1 + i, 1 + i, 30 + i, 10 + i, ""), 1);
    TextState s = snapshot();
    // Measured with the stack full, so a refusal that had already taken its save buffer would show
    // as lost memory.
    size_t free_before = far_free_bytes();
    EXPECT_EQ(win_open(40, 12, 60, 20, "eleventh"), 0);
    EXPECT_TRUE(snapshot() == s);
    EXPECT_EQ(far_free_bytes(), free_before);
    win_close_all();
    EXPECT_EQ(win_depth, 0);
    EXPECT_EQ(win_close(), 0);
}

TEST_F(WindowTest, FrameTitleAndInterior)
{
    // Six different values for frame, title and interior, so that a swapped pair of settings
    // cannot pass unnoticed.
    settings.WR = 15;
    settings.WS = 1;
    settings.WF = 14;
    settings.WB = 4;
    settings.WU = 10;
    settings.WV = 2;
    ASSERT_EQ(win_open(10, 5, 30, 9, "Dial"), 1);
    const int frame = attr_of(15, 1);
    // A cell holds the attribute in its high byte and the CP437 character in its low one. The
    // frame has double horizontal and single vertical lines, hence corners of the mixed kind.
    EXPECT_EQ(cell(10, 5), frame << 8 | 0xD5);
    EXPECT_EQ(cell(30, 5), frame << 8 | 0xB8);
    EXPECT_EQ(cell(10, 9), frame << 8 | 0xD4);
    EXPECT_EQ(cell(30, 9), frame << 8 | 0xBE);
    EXPECT_EQ(cell(20, 9), frame << 8 | 0xCD);
    EXPECT_EQ(cell(10, 7), frame << 8 | 0xB3);
    EXPECT_EQ(cell(30, 7), frame << 8 | 0xB3);
    // Title at x1 + (x2 - x1 - n - 3) / 2 = 10 + 13 / 2 = 16, in WU on WV.
    EXPECT_EQ(row_text(5, 16, 23), "\x11 Dial \x10");
    // Column 16 is the left arrow, so the title's colours cover its arrows as well as its text.
    EXPECT_EQ(attr_at(16, 5), attr_of(10, 2));
    // Interior cleared in WF on WB; text window and colours are the interior's.
    EXPECT_EQ(cell(11, 6), attr_of(14, 4) << 8 | ' ');
    int l, t, r, b;
    con_get_window(&l, &t, &r, &b);
    EXPECT_EQ(std::tie(l, t, r, b), std::make_tuple(11, 6, 29, 8));
    EXPECT_EQ(std::tie(cur_fg, cur_bg), std::make_tuple(14, 4));
    EXPECT_EQ(std::tie(win_left, win_top, win_right, win_bottom), std::make_tuple(11, 6, 29, 8));
    win_close();

    // A title longer than its window still shows, starting left of x1.
    ASSERT_EQ(win_open(40, 5, 50, 9, "A much longer title"), 1);
    // 40 + (10 - 19 - 3) / 2 = 34
    EXPECT_EQ(row_text(5, 34, 56), "\x11 A much longer title \x10");
}

// The whistle: every drawn line of every frame one step higher; a single
// frame without explosion, a series from 123 Hz with it, silence with WN.
TEST_F(WindowTest, WhistleAndExplosion)
{
    // A first_hz of 0 stands for silence; series chooses between the two line counts expected
    // below.
    struct Case {
        const char *ew, *wn;
        unsigned first_hz, step;
        bool series;
    } cases[] = {
        {"FALSE", "FALSE", 493, 30, false},
        {"TRUE", "FALSE", 123, 10, true},
        {"TRUE", "TRUE", 0, 0, true},
        {"FALSE", "TRUE", 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("EW=") + c.ew + " WN=" + c.wn);
        strcpy(settings.EW, c.ew);
        strcpy(settings.WN, c.wn);
        spk_record(true);
        ASSERT_EQ(win_open(20, 5, 60, 15, ""), 1);
        std::vector<unsigned> tones;
        // Events with 0 Hz are left out, which leaves just the tones in the order they sounded.
        // Reading from index 0 requires that the recording holds nothing older than this open.
        for (size_t i = 0; i < spk_event_count(); i++)
            if (spk_events()[i].hz)
                tones.push_back(spk_events()[i].hz);
        EXPECT_FALSE(spk_is_on());
        if (c.first_hz == 0) {
            EXPECT_TRUE(tones.empty());
        } else {
            ASSERT_FALSE(tones.empty());
            // The pitch climbs across frames without starting over: the plain frame ends at 493 +
            // 10 * 30 = 793 Hz, the series at 123 + 91 * 10 = 1033 Hz.
            for (size_t i = 0; i < tones.size(); i++)
                ASSERT_EQ(tones[i], c.first_hz + i * c.step);
            // A frame sounds once per drawn line: its top, its bottom and each
            // row between. One frame of 11 rows; exploding from the middle,
            // the frames (39,12)-(41,14), (38,11)-(42,15), (37,10)-(43,15),
            // (36,9)-(44,15), (34,8)-(46,15), (32,7)-(48,15), (30,6)-(50,15),
            // (27,5)-(53,15), (24,5)-(56,15), (21,5)-(59,15), then the window
            // itself: 3+5+6+7+8+9+10+11+11+11+11 = 92 lines.
            EXPECT_EQ(tones.size(), c.series ? 92u : 11u);
        }
        win_close();
    }
}

// With explosion the last frame is the full-size one and covers the others.
TEST_F(WindowTest, ExplodedWindowLooksLikeAPlainOne)
{
    ASSERT_EQ(win_open(5, 3, 75, 21, "T"), 1);
    std::vector<uint16_t> plain = cells();
    // Closing first puts both windows on the same background, so a remnant of a smaller frame or a
    // cell changed outside the window would also count as a difference.
    win_close();
    strcpy(settings.EW, "TRUE");
    ASSERT_EQ(win_open(5, 3, 75, 21, "T"), 1);
    EXPECT_EQ(cells(), plain);
}

TEST_F(WindowTest, PrintMarkedHighlights)
{
    settings.OF = 7;
    settings.OB = 0;
    settings.HF = 15;
    settings.HB = 1;
    // Square brackets are shown and are themselves highlighted: "[" starts a stretch that runs to
    // "]" or the end of the text. A "%" takes no cell and affects the one character after it: B
    // comes out blinking, x merely highlighted.
    const int lo = attr_of(7, 0), hi = attr_of(15, 1), blink = attr_of(15 | 0x80, 1);
    struct Case {
        const char *text, *shown;
        std::vector<int> attrs;
    } cases[] = {
        {"[X]it", "[X]it", {hi, hi, hi, lo, lo}},
        {"a[bc", "a[bc", {lo, hi, hi, hi}},
        {"%B%x", "Bx", {blink, hi}},
        {"]z", "]z", {hi, lo}},
    };
    con_window(1, 1, 80, 25);
    // Colours unlike both pairs in the settings, so the checks after each print prove that the
    // caller's attribute and colours come back.
    set_colors(2, 3);
    const int attr = con_get_attr();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        print_marked_at(1, 2, c.text);
        EXPECT_EQ(row_text(2, 1, static_cast<int>(strlen(c.shown))), c.shown);
        for (size_t i = 0; i < c.attrs.size(); i++)
            EXPECT_EQ(attr_at(static_cast<int>(i) + 1, 2), c.attrs[i]) << i;
        EXPECT_EQ(con_get_attr(), attr);
        EXPECT_EQ(std::tie(cur_fg, cur_bg), std::make_tuple(2, 3));
    }
}

// Both ways of saving a rectangle keep the same bytes in the same layout.
TEST_F(WindowTest, RectangleCopyThroughBiosAndDirect)
{
    for (const char *so : {"TRUE", "FALSE"}) {
        strcpy(settings.SO, so);
        // The values stay below 65536, so no two cells are alike and a misplaced one is noticed.
        // Cell 80,24 has index 1919 and holds 13436, or 347Ch.
        for (int i = 0; i < VID_ROWS * VID_COLS; i++)
            video.cells[i] = static_cast<uint16_t>(i * 7 + 3);
        // Room for 24 rows of 160 bytes. A cell's place follows from its screen position, not from
        // the rectangle's corner, so even a small rectangle needs the whole buffer.
        std::vector<uint8_t> buf(3840, 0);
        vid_set_cursor(5, 6);
        scr_copy_rect(buf.data(), 0, 70, 20, 80, 24);
        // The character lies at the even offset, the attribute at the odd one after it.
        EXPECT_EQ(buf[(24 - 1) * 160 + (80 - 1) * 2], (((23 * 80 + 79) * 7 + 3) & 0xFF));
        EXPECT_EQ(buf[(20 - 1) * 160 + (70 - 1) * 2 + 1], (((19 * 80 + 69) * 7 + 3) >> 8));
        std::vector<uint16_t> saved = cells();
        // With the screen zeroed, the cells found afterwards can only come from the buffer, and
        // cell 1,1 staying 0 shows that nothing outside the rectangle was written.
        for (auto &c : video.cells)
            c = 0;
        scr_copy_rect(buf.data(), 1, 70, 20, 80, 24);
        for (int r = 20; r <= 24; r++)
            for (int c = 70; c <= 80; c++)
                ASSERT_EQ(cell(c, r), saved[(r - 1) * 80 + c - 1]);
        EXPECT_EQ(cell(1, 1), 0);
        EXPECT_EQ(video.cur_col, 5);
        EXPECT_EQ(video.cur_row, 6);
        EXPECT_FALSE(cursor_hidden());
    }
}

TEST_F(WindowTest, TerminalRegionAndStatusArea)
{
    term_set_region(1, 3, 80, 20);
    EXPECT_EQ(std::tie(term_top, term_bottom), std::make_tuple(3, 20));
    // The cursor must survive both changes of text window, to the full 24 rows and back to the
    // region.
    vid_set_cursor(10, 12);
    term_window_full();
    int l, t, r, b;
    con_get_window(&l, &t, &r, &b);
    EXPECT_EQ(std::tie(l, t, r, b), std::make_tuple(1, 1, 80, 24));
    term_window();
    con_get_window(&l, &t, &r, &b);
    EXPECT_EQ(std::tie(l, t, r, b), std::make_tuple(1, 3, 80, 20));
    EXPECT_EQ(std::tie(video.cur_col, video.cur_row), std::make_tuple(10, 12));

    settings.TF = 0;
    settings.TB = 7;
    TextState s = snapshot();
    status_clear_field(5, 76);   // never column 80: that would scroll
    EXPECT_EQ(row_text(25, 76, 79), "    ");
    EXPECT_EQ(attr_at(76, 25), attr_of(0, 7));
    // The cells were meant to change, so the new ones are taken over and the comparison covers all
    // the rest: cursor, colours, attribute and windows.
    s.cells = cells();
    EXPECT_TRUE(snapshot() == s);
}

TEST_F(WindowTest, PadTrimAndMemory)
{
    char buf[16] = "abc";
    // Returns the length before the change, also when the text is cut: 8 for "abcdefgh" cut to 4.
    // The buffer must hold the width plus the terminator.
    EXPECT_EQ(pad_right(buf, 6), 3);
    EXPECT_STREQ(buf, "abc   ");
    strcpy(buf, "abcdefgh");
    EXPECT_EQ(pad_right(buf, 4), 8);
    EXPECT_STREQ(buf, "abcd");
    strcpy(buf, "   a b  ");
    trim_blanks(buf);
    EXPECT_STREQ(buf, "a b");
    strcpy(buf, "    ");
    trim_blanks(buf);
    EXPECT_STREQ(buf, "");

    far_heap_reset(10 * 1024);
    EXPECT_EQ(mem_free_kb(), 10);
    EXPECT_EQ(win_open(1, 1, 10, 10, ""), 1);
    // 10240 - 3840 = 6400 bytes, 6.25 KB, rounded down.
    EXPECT_EQ(mem_free_kb(), 6);   // 3840 bytes held
    win_close();
    EXPECT_EQ(mem_free_kb(), 10);
}

TEST_F(WindowTest, TooLittleMemoryForAWindowEndsTheProgram)
{
    // This style runs the test anew in a child process up to the statement that exits, so the
    // small heap is set up there too and the test runner lives on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 4096 bytes are more than the 3840 a window holds, yet the open must still end the program:
    // the bare buffer size is not enough.
    far_heap_reset(4 * 1024);
    EXPECT_EXIT(win_open(1, 1, 10, 10, ""), ::testing::ExitedWithCode(1), "");
}

TEST_F(WindowTest, CursorShapes)
{
    cursor_shape(1, 7);
    EXPECT_EQ(std::tie(video.cur_start, video.cur_end), std::make_tuple(uint8_t(1), uint8_t(7)));
    cursor_hide();
    EXPECT_TRUE(video.cur_hidden);
    EXPECT_TRUE(cursor_hidden());
    cursor_show();
    EXPECT_EQ(std::tie(video.cur_start, video.cur_end), std::make_tuple(uint8_t(1), uint8_t(7)));
    EXPECT_FALSE(video.cur_hidden);
    video.mode = 7;
    cursor_shape(6, 7);
    EXPECT_EQ(std::tie(video.cur_start, video.cur_end), std::make_tuple(uint8_t(11), uint8_t(12)));
    video.mode = 3;
}
