// Display: shows the video cells to a person. `tty` draws them on the host
// terminal through ncursesw (CP437 glyphs as Unicode, the 16 PC colours,
// blink, only changed cells sent) and turns its input into PC keys;
// `none` shows nothing (tests, batch runs); `sdl` is a window of its own
// (display_sdl.h) with the VGA font and the PC's keyboard. The host terminal is restored
// on every way out, including signals (disp_emergency_restore).
#pragma once

enum DisplayKind { DISPLAY_NONE = 0, DISPLAY_TTY = 1, DISPLAY_SDL = 2 };

// 0 on success, -1 with a message on stderr. The tty display draws on
// /dev/tty (standard output when there is none) and needs at least 80x25;
// a smaller terminal shows a notice until it is made larger.
int disp_open(DisplayKind kind);
// The tty display on a terminal descriptor the caller keeps (tests: a pty).
int disp_open_tty_fd(int fd);
void disp_close();
DisplayKind disp_kind();

// Draw whatever changed since the last refresh (and take a pending resize,
// sig_take_resize). Cheap when nothing changed, and then writes nothing.
void disp_refresh();
// Refresh at most every DISP_TICK_MS; the keyboard poll (pckbd_peek) and
// plat_idle call it, so a busy program still shows its output, and a draw
// it puts off is a deadline (disp_next_deadline_ms) for plat_idle.
constexpr int DISP_TICK_MS = 25;
void disp_tick();

// Hand the host terminal to a child program in its normal mode / take it back.
void disp_suspend();
void disp_resume();
// While suspended for a child that does not read the host terminal (one
// that has the line instead): keys are read into the keyboard queue all
// the same, the terminal without echo and line editing; its signal keys
// and output stay as the child's. Undone by off or disp_resume.
void disp_child_keys(bool on);

// Async-signal-safe restore of the host terminal (fatal signals, fatal_abort).
void disp_emergency_restore();

// Host input descriptor to wait on (-1 when none, and while the keyboard
// queue is full: the bytes then wait in the terminal, nothing is lost), and
// reading what it has into the keyboard queue (pckbd.h).
int disp_input_fd();
void disp_pump_input();
// The same right after a wait on disp_input_fd(): quiet says the wait's own
// poll found nothing on it when it returned, so only the key timers (a lone
// Esc) run and the terminal is not asked again.
void disp_pump_after_wait(bool quiet);
// Milliseconds until the display needs attention without input (a pending
// lone Esc, a pending redraw), or -1.
int disp_next_deadline_ms();
