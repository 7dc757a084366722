// Keyboard device: the BIOS keystroke queue (INT 16h) of 16-bit keystrokes,
// scan code in the high byte and ASCII in the low byte, and the shift-state
// byte at 0040:0017. The tty display decodes host input into it; tests push
// keys directly.
#pragma once
#include <cstdint>

// Shift-state bits (0040:0017).
constexpr uint8_t KBD_RSHIFT = 0x01, KBD_LSHIFT = 0x02, KBD_CTRL = 0x04, KBD_ALT = 0x08,
                  KBD_SCROLL = 0x10, KBD_NUM = 0x20, KBD_CAPS = 0x40, KBD_INSERT = 0x80;

// A little larger than the BIOS's 15, and host input waits in the terminal
// while the queue is full, so a paste is not cut off.
constexpr int PCKBD_QUEUE_SIZE = 32;

// Append a keystroke (a full queue drops it). Ins (5200h) toggles KBD_INSERT
// as it arrives, as the BIOS does.
void pckbd_push(uint16_t key);
int pckbd_peek();                   // INT 16h 01h: 1 when a keystroke waits (pumps host input first)
uint16_t pckbd_read();              // INT 16h 00h: waits (sleeping) for a keystroke
void pckbd_flush();
int pckbd_room();                   // free places in the queue (PCKBD_QUEUE_SIZE in all)
uint8_t pckbd_shift_state();
void pckbd_set_shift_state(uint8_t flags);

// A readable name for a keystroke ("F1", "Shift-F1", "Alt-X", "PgDn", "Esc",
// "a", "Ctrl-A", "Enter"; a character above 7Fh is itself, a CP437 byte).
const char *pckbd_key_name(uint16_t key);

// `zr --keys`: show each key's record and name until Esc is pressed twice
// (0), or until the shutdown is asked for (128 + the signal).
int pckbd_keys_mode();
