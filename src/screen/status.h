// Status line (row 25, TF on TB) and screen blanker. The line is redrawn
// only when something it shows changed; the blanker replaces the screen by
// a wandering clock after SB idle minutes.
//
// The fields of row 25 (code-page-437 B3h between them): the connection
// name or the capture indicator from column 2, the line box at 31 (off
// line / cable mode) or the elapsed connection time at 39, Caps and Num
// Lock at 46-47, VT, HDX, Q, PR, CD, Chk/SCR, the port's baud text and the
// time of day up to column 79.
#pragma once
#include <cstdint>

extern bool status_suppressed;      // Shift-F12
extern bool status_name_changed;
extern bool cable_mode;             // -C
extern uint32_t blanker_timeout;    // SB x 6000 centiseconds, 0 = never
extern uint32_t blanker_stamp;

void status_line_draw();
void status_line_init();
void status_capture_field();
void status_force_redraw();         // lock-key cache = 0Fh
void blanker_check();
// Milliseconds until the status line's text changes with time alone (the
// clock's minute, a call's elapsed minute) or the blanker is due: how long
// a program with nothing else to do may sleep.
int status_next_change_ms();
// The blanker: blanker_begin saves the screen and shows the clock at
// column 1, row 1; each blanker_turn waits up to 10 s and returns 1 when a
// key (consumed) or a received byte (left in the ring) arrived, else moves
// the clock one column right and one row down; blanker_end brings the
// screen back. screen_blanker runs the three; the steps are public so
// that the wandering clock can be watched.
void screen_blanker();
void blanker_begin();
int blanker_turn();
void blanker_end();
void blanker_position(int *col, int *row);
