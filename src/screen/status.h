// Status line (row 25, TF on TB) and screen blanker. The line is redrawn
// only when something it shows changed; the blanker replaces the screen by
// a wandering clock after SB idle minutes.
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
void screen_blanker();
