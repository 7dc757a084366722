// Video cells, cursor and mode.
#include <gtest/gtest.h>

#include "platform/video.h"

// Checks cells, cursor and mode after the calls that change them. A cell holds the attribute in
// its high byte and the character in its low byte, at index row * 80 + column, so 0x0720 is a
// blank in the normal attribute. The screen is shared by the tests, so those that read cells set a
// mode first, which clears it.
TEST(Video, ResetBlanksScreenAndSetsShapeForMode)
{
    struct Case { int mode; uint8_t start, end; };
    for (Case c : {Case{3, 6, 7}, Case{7, 11, 12}}) {
        vid_set_mode(c.mode);
        vid_mem()[5] = 0x1F41;
        vid_set_cursor(10, 10);
        vid_reset();
        EXPECT_EQ(vid_mode(), c.mode);
        EXPECT_EQ(vid_mem()[5], 0x0720);
        EXPECT_EQ(vid_mem()[VID_ROWS * VID_COLS - 1], 0x0720);
        int col, row;
        vid_get_cursor(&col, &row);
        EXPECT_EQ(col, 0);
        EXPECT_EQ(row, 0);
        EXPECT_EQ(video.cur_start, c.start);
        EXPECT_EQ(video.cur_end, c.end);
        EXPECT_FALSE(video.cur_hidden);
    }
    vid_set_mode(3);
}

TEST(Video, ModeSetClearsAndOnlyKnowsThreeAndSeven)
{
    vid_set_mode(3);
    vid_mem()[0] = 0x4E58;
    vid_set_mode(7);
    EXPECT_EQ(vid_mode(), 7);
    EXPECT_EQ(vid_mem()[0], 0x0720);
    // Starting from mode 7 shows that an unknown mode falls back to 3 rather than being ignored.
    vid_set_mode(13);
    EXPECT_EQ(vid_mode(), 3);
}

TEST(Video, BiosCellWritesReachDirectMemoryAndMoveTheCursor)
{
    vid_set_mode(3);
    vid_write_cell(79, 24, 0x7041);
    EXPECT_EQ(vid_mem()[24 * 80 + 79], 0x7041);
    vid_mem()[3 * 80 + 2] = 0x1E42;
    EXPECT_EQ(vid_read_cell(2, 3), 0x1E42);
    int col, row;
    // The read moved the cursor too, away from 79, 24.
    vid_get_cursor(&col, &row);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(row, 3);
    // Off the screen nothing is written, and nothing wraps into a neighbour.
    vid_write_cell(80, 0, 0x0758);
    // Index 80 is the first cell of row 1, where column 80 of row 0 would land.
    EXPECT_EQ(vid_mem()[80], 0x0720);
    EXPECT_EQ(vid_read_cell(-1, 0), 0x0720);
}

TEST(Video, CursorTypeBitFiveHides)
{
    vid_set_cursor_type(0x20, 0x00);
    EXPECT_TRUE(video.cur_hidden);
    vid_set_cursor_type(1, 7);
    EXPECT_FALSE(video.cur_hidden);
    EXPECT_EQ(video.cur_start, 1);
    EXPECT_EQ(video.cur_end, 7);
}
