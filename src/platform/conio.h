// Text-window output layer with the semantics of a conio-style console:
// a current text window (screen rectangle, 1-based) in which output is
// clipped and scrolls, a cursor relative to that window (it is the video
// device's hardware cursor), and a current attribute.
//
// con_putch: CR moves to column 1; LF moves to column 1 of the next row
// (scrolling the window when on its last row); BS moves one left (not past
// column 1); BEL sounds a short tone; every other byte is written as its
// code-page-437 glyph and the cursor advances, wrapping to the next row
// (and scrolling) after the window's last column.
#pragma once
#include <cstdarg>
#include <cstdint>

void con_window(int left, int top, int right, int bottom);
void con_get_window(int *left, int *top, int *right, int *bottom);
// Window-relative, 1-based. A position outside the window is ignored.
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();

void con_putch(int c);
void con_cputs(const char *s);
int con_cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int con_vcprintf(const char *fmt, va_list ap);

void con_clrscr();    // clear the window in the current attribute, cursor home
void con_clreol();    // clear from the cursor to the window's right edge
void con_insline();   // insert a blank line at the cursor row, lower rows move down
void con_delline();   // delete the cursor row, lower rows move up

void con_textcolor(int fg);        // low four bits and the blink bit 80h
void con_textbackground(int bg);   // three bits
void con_textattr(int attr);
int con_get_attr();

// Sound the short tone of a BEL (con_putch(7)): a beep on the speaker.
void con_bell();
// Start-up state: the whole screen as the window, attribute 07h, direct writes.
void con_reset();

// true: writes go "direct" to video memory; false: through the BIOS. Both
// reach the same cells here; the flag is kept so that callers behave as written.
void con_set_direct(bool direct);
bool con_get_direct();
