// Video device: the PC's 80x25 text screen as one array of 16-bit cells
// (character in the low byte, attribute in the high byte), the hardware
// cursor and the video mode. "Direct video" writes go to vid_mem(); "BIOS"
// writes go through vid_write_cell(); both reach the same cells, and the
// display (display.h) shows whatever the cells hold. Coordinates here are
// 0-based like the BIOS's (column 0-79, row 0-24).
#pragma once
#include <cstdint>

constexpr int VID_COLS = 80;
constexpr int VID_ROWS = 25;

struct VideoState {
    uint16_t cells[VID_ROWS * VID_COLS];
    int cur_col, cur_row;          // hardware cursor, 0-based
    uint8_t cur_start, cur_end;    // cursor scan lines (INT 10h 01h)
    bool cur_hidden;               // start line with bit 5 set (2000h) hides it
    int mode;                      // 3 colour text, 7 monochrome text
};

extern VideoState video;

// Segment B800h (B000h in mode 7): row r, column c at index r * 80 + c.
uint16_t *vid_mem();
// INT 10h 09h / 08h at a position (the cursor is moved there, as the callers do).
void vid_write_cell(int col, int row, uint16_t cell);
uint16_t vid_read_cell(int col, int row);
// INT 10h 02h / 03h.
void vid_set_cursor(int col, int row);
void vid_get_cursor(int *col, int *row);
// INT 10h 01h: CH = start, CL = end; 20h in the start line hides the cursor.
void vid_set_cursor_type(uint8_t start, uint8_t end);
// INT 10h 0Fh and mode set (3 or 7); setting a mode clears the screen.
int vid_mode();
void vid_set_mode(int mode);
// Blank screen (20h in attribute 07h), cursor home, shape 6-7 (11-12 in mode 7).
void vid_reset();
