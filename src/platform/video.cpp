// The video cells, the hardware cursor and the mode. Everything that draws
// ends up here; the display (display.cpp) only reads these cells.
#include "platform/video.h"

#include <algorithm>
#include <iterator>

VideoState video = [] {
    VideoState v{};
    std::fill(std::begin(v.cells), std::end(v.cells), uint16_t(0x0720));
    v.cur_start = 6;
    v.cur_end = 7;
    v.mode = 3;
    return v;
}();

static bool vid_on_screen(int col, int row)
{
    return col >= 0 && col < VID_COLS && row >= 0 && row < VID_ROWS;
}

// The same memory in both modes: only the segment differs on the PC.
uint16_t *vid_mem() { return video.cells; }

void vid_write_cell(int col, int row, uint16_t cell)
{
    vid_set_cursor(col, row);
    if (vid_on_screen(col, row))
        video.cells[row * VID_COLS + col] = cell;
}

uint16_t vid_read_cell(int col, int row)
{
    vid_set_cursor(col, row);
    if (!vid_on_screen(col, row))
        return 0x0720;
    return video.cells[row * VID_COLS + col];
}

// The BIOS keeps any position it is given (one off the screen simply makes
// the cursor vanish); the display hides a cursor that is off the screen.
void vid_set_cursor(int col, int row)
{
    video.cur_col = col;
    video.cur_row = row;
}

void vid_get_cursor(int *col, int *row)
{
    if (col) *col = video.cur_col;
    if (row) *row = video.cur_row;
}

void vid_set_cursor_type(uint8_t start, uint8_t end)
{
    video.cur_start = start;
    video.cur_end = end;
    video.cur_hidden = (start & 0x20) != 0;
}

int vid_mode() { return video.mode; }

void vid_set_mode(int mode)
{
    video.mode = (mode == 7) ? 7 : 3;
    vid_reset();
}

void vid_reset()
{
    std::fill(std::begin(video.cells), std::end(video.cells), uint16_t(0x0720));
    video.cur_col = 0;
    video.cur_row = 0;
    if (video.mode == 7)
        vid_set_cursor_type(11, 12);
    else
        vid_set_cursor_type(6, 7);
}
