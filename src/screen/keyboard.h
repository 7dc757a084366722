// Keyboard input. Every key the program reads goes through kbd_poll, which
// turns BIOS keystrokes into a key record, lets macros and the playback
// file feed keys, records keys for the recorder, starts a macro for a
// function key, and runs the idle tick.
//
// Key record: 4 bytes read as a NUL-terminated string. Empty = no key; one
// character = an ordinary key; ESC followed by a scan code = an extended key.
#pragma once
#include <cstdint>

// Scan codes the program names.
enum : uint8_t {
    SC_ALT_Q = 0x10, SC_ALT_W = 0x11, SC_ALT_E = 0x12, SC_ALT_R = 0x13, SC_ALT_T = 0x14,
    SC_ALT_Y = 0x15, SC_ALT_U = 0x16, SC_ALT_I = 0x17, SC_ALT_O = 0x18, SC_ALT_P = 0x19,
    SC_ALT_A = 0x1E, SC_ALT_S = 0x1F, SC_ALT_D = 0x20, SC_ALT_F = 0x21, SC_ALT_G = 0x22,
    SC_ALT_H = 0x23, SC_ALT_J = 0x24, SC_ALT_K = 0x25, SC_ALT_L = 0x26,
    SC_ALT_Z = 0x2C, SC_ALT_X = 0x2D, SC_ALT_C = 0x2E, SC_ALT_V = 0x2F, SC_ALT_B = 0x30,
    SC_ALT_N = 0x31, SC_ALT_M = 0x32,
    SC_SHIFT_TAB = 0x0F,
    SC_F1 = 0x3B, SC_F10 = 0x44,
    SC_HOME = 0x47, SC_UP = 0x48, SC_PGUP = 0x49, SC_LEFT = 0x4B, SC_RIGHT = 0x4D,
    SC_END = 0x4F, SC_DOWN = 0x50, SC_PGDN = 0x51, SC_INS = 0x52, SC_DEL = 0x53,
    SC_SHIFT_F1 = 0x54, SC_CTRL_F1 = 0x5E, SC_ALT_F1 = 0x68, SC_ALT_F10 = 0x71,
    SC_CTRL_PRTSC = 0x72, SC_CTRL_END = 0x75, SC_CTRL_PGDN = 0x76, SC_CTRL_HOME = 0x77,
    SC_ALT_1 = 0x78, SC_ALT_2 = 0x79, SC_ALT_3 = 0x7A, SC_ALT_4 = 0x7B, SC_ALT_5 = 0x7C,
    SC_ALT_6 = 0x7D, SC_ALT_7 = 0x7E, SC_ALT_8 = 0x7F, SC_ALT_9 = 0x80, SC_ALT_0 = 0x81,
    SC_ALT_MINUS = 0x82, SC_ALT_EQUALS = 0x83, SC_CTRL_PGUP = 0x84,
    SC_F11 = 0x85, SC_F12 = 0x86, SC_SHIFT_F11 = 0x87, SC_SHIFT_F12 = 0x88,
};

extern int alarm_base_hz;      // L: 660 by default, -L digit chooses another
extern bool quiet_mode;        // -Q, Alt-9: no beeps

int kbd_bios_peek();
uint16_t kbd_bios_read();
int kbd_hit();
int kbd_getc();
void kbd_poll(char *key);
// The bytes the keyboard recorder writes for a key record (at most 4 and a
// NUL): nothing for F11 and the macro function keys (they are recorded
// through the text their macro produces), 00h + scan code for any other
// extended key, "%37", "%123", "%124", "%126" for '%', '{', '|', '~', else
// the character. Returns the count.
int kbd_record_bytes(const char *key, char *out);
// Forget the scan code kept between the two steps of kbd_getc (tests).
void kbd_reset();
void kbd_wait(char *key);
int kbd_pause(int ms);
void kbd_pause_discard(int ms);
void beep(int hz, int ms);
void beep_short();
// Two-tone alarm until a key (consumed): n x 17 turns, 75 when n is 0.
int alarm_until_key(int n);
// The same, but the key that stops it is kept for the next kbd_poll (Esc
// only stops it): the alarm at the end of a transfer must not cost the
// user the key typed next.
int alarm_until_key_kept(int n);
// Hand a key record back: the next kbd_poll returns it first. Esc alone is
// dropped.
void kbd_keep(const char *key);
// The same until a key; n > 0 stops after 101 turns unless a script asked
// for an unending alarm, n <= 0 never stops by itself.
void alarm_repeat(int n);
